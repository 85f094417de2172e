// The tax-notice harvest: the reminder table page by page, its pager, and each
// notice's attachment downloaded through the browser into the capture folder.
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "base/json_file.h"
#include "base/log.h"
#include "base/paths.h"
#include "base/text.h"
#include "cdp/ax_nodes.h"
#include "cdp/dom_reads.h"
#include "capture/errors.h"
#include "cdp/table_loading.h"
#include "portal/client.h"
#include "portal/temporary_folders.h"

namespace crawler_cdp::client {
namespace fs = std::filesystem;
namespace {

constexpr double kHarvestSessionTimeout = 90.0;
constexpr double kAfterNextPagePause = 1.5;
constexpr double kPageChangeTimeout = 15.0;
constexpr double kPageChangePoll = 0.5;
constexpr double kCloseTabsTimeout = 10.0;
constexpr double kCloseTabSessionTimeout = 10.0;
constexpr double kCloseTabsPoll = 0.2;
constexpr std::size_t kHeadBytes = 512;
constexpr const char* kQueryOperation = "tax notice query";
constexpr const char* kQueryKind = "税务通知书";
constexpr const char* kTempPrefix = ".notice-download-";

using Signature = std::vector<std::vector<std::string>>;

Signature signature_of(const std::vector<NoticeRow>& rows) {
  Signature signature;
  for (const NoticeRow& row : rows) signature.push_back(row.cells);
  return signature;
}

std::set<std::string> page_target_ids(const std::vector<TargetRecord>& targets) {
  std::set<std::string> ids;
  for (const TargetRecord& t : targets)
    if (json_string_member(t, "type") == "page") ids.insert(json_string_member(t, "id"));
  return ids;
}

std::string read_head(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error("Could not read " + paths::to_utf8(file));
  std::string head(kHeadBytes, '\0');
  in.read(head.data(), static_cast<std::streamsize>(head.size()));
  head.resize(static_cast<std::size_t>(in.gcount()));
  return head;
}

Json download_behavior(const std::string& behavior, const std::optional<fs::path>& folder) {
  Json params{{"behavior", behavior}};
  if (folder) {
    params["downloadPath"] = paths::to_utf8(fs::absolute(*folder));
    params["eventsEnabled"] = true;
  }
  return params;
}

}  // namespace

std::vector<NoticeRow> PureCdpClient::_read_notice_table(PageSession& session,
                                                         bool with_title_links, bool* loading) {
  // The table re-renders while a page changes: a node read in between is gone, and
  // the read starts again from a fresh document.
  return _retry_stale_dom_read("notice table", [&] {
    if (loading) *loading = false;
    session.call("DOM.enable");
    const long long root = cdp::document_root(session);
    // The notice table is the first shown table with a 标题 column; a lone
    // rendered table is taken by its box, of two or more only those the user sees.
    // Where head and body are drawn as two tables, the rows are the body's.
    std::vector<long long> tables;
    std::vector<cdp::TableFacts> facts;
    for (const long long candidate : cdp::query_all(session, root, "table")) {
      const BorderQuad border = cdp::border_or_empty(session, Json{{"nodeId", candidate}});
      if (border.empty()) continue;
      const auto b = cdp::quad_bounds(border);
      if (b.right <= b.left || b.bottom <= b.top) continue;
      tables.push_back(candidate);
      facts.push_back({b, 0, cdp::query_all(session, candidate, "tbody tr").size()});
    }
    std::vector<bool> shown(tables.size(), true);
    if (tables.size() > 1) shown = cdp::nodes_shown(session, tables);
    std::vector<long long> seen;
    std::vector<cdp::TableFacts> seen_facts;
    for (std::size_t i = 0; i < tables.size(); ++i) {
      if (!shown[i]) continue;
      seen.push_back(tables[i]);
      seen_facts.push_back(facts[i]);
    }
    std::optional<std::size_t> head;
    for (std::size_t i = 0; i < seen.size() && !head; ++i) {
      const std::vector<long long> heads = cdp::query_all(session, seen[i], "thead th");
      seen_facts[i].header_cells = heads.size();
      for (const long long th : heads) {
        if (text::contains(_cell_value(session, th), "标题")) {
          head = i;
          break;
        }
      }
    }
    std::vector<NoticeRow> rows;
    if (!head) return rows;
    for (std::size_t i = *head + 1; i < seen.size(); ++i)
      seen_facts[i].header_cells = cdp::query_all(session, seen[i], "thead th").size();
    const std::optional<long long> table =
        seen[cdp::body_table_of(seen_facts, *head).value_or(*head)];
    // Only an indicator over the notice table counts, not one over a widget beside it.
    if (loading) *loading = cdp::loading_mask_over_table(session, root, *table);
    for (const long long tr : cdp::query_all(session, *table, "tbody tr")) {
      if (cdp::border_or_empty(session, Json{{"nodeId", tr}}).empty()) continue;
      NoticeRow row;
      bool placeholder = false;
      for (const long long td : cdp::query_all(session, tr, ":scope > td")) {
        row.cells.push_back(_cell_value(session, td));
        placeholder = placeholder || text::contains(row.cells.back(), "暂无数据");
      }
      // A row that says nothing but that it loads; a 查询 beside a notice is data.
      if (cdp::is_loading_row(row.cells)) {
        placeholder = true;
        if (loading) *loading = true;
      }
      if (row.cells.empty() || placeholder) continue;
      if (with_title_links) {
        // The row's own link: a page-wide list paired by position would file one
        // notice's document under another's name when a row lacks its link.
        for (const long long link : cdp::query_all(session, tr, "span.a_blue")) {
          row.title_link = cdp::border_or_empty(session, Json{{"nodeId", link}});
          if (!row.title_link.empty()) {
            // The backend id outlives the next "DOM.getDocument", which drops node ids.
            const Json described = session.call("DOM.describeNode", Json{{"nodeId", link}});
            row.title_link_node =
                described.value("node", Json::object()).value("backendNodeId", 0LL);
            break;
          }
        }
      }
      rows.push_back(std::move(row));
    }
    return rows;
  });
}

std::vector<std::vector<std::string>> PureCdpClient::_read_notice_table_rows(PageSession& session) {
  return signature_of(_read_notice_table(session, false));
}

int PureCdpClient::_notice_total_count(PageSession& session, int fallback) {
  try {
    const long long root = cdp::document_root(session);
    int largest = 0;
    for (const long long label : cdp::query_all(session, root, ".t-pagination__total"))
      largest = std::max(largest, parse_notice_total_count(_cell_value(session, label)));
    if (largest > 0) return largest;
  } catch (const std::exception&) {
    // The accessibility tree below still shows the pager's text.
  }
  for (const Json& node : _accessibility_tree(session)) {
    if (cdp::ax_node_ignored(node)) continue;
    if (const int total = parse_notice_total_count(_node_name(node)); total > 0) return total;
  }
  return fallback;
}

bool PureCdpClient::_click_tdesign_next_page(PageSession& session) {
  const long long root = cdp::document_root(session);
  for (const long long button : cdp::query_all(session, root, ".t-pagination__btn-next")) {
    const BorderQuad border = cdp::border_or_empty(session, Json{{"nodeId", button}});
    if (border.empty()) continue;
    const auto attributes = _attributes(session, button);
    const auto cls = attributes.find("class");
    if (attributes.count("disabled") ||
        (cls != attributes.end() && text::contains(cls->second, "t-is-disabled")))
      return false;
    // A pager below the window would take no click at its old place.
    _click_in_view(session, Json(button), "下一页");
    return true;
  }
  return false;
}

std::vector<BorderQuad> PureCdpClient::_notice_title_borders(PageSession& session) {
  const long long root = cdp::document_root(session);
  std::vector<BorderQuad> borders;
  for (const long long link : cdp::query_all(session, root, "tbody span.a_blue")) {
    BorderQuad border = cdp::border_or_empty(session, Json{{"nodeId", link}});
    if (!border.empty()) borders.push_back(std::move(border));
  }
  return borders;
}

fs::path PureCdpClient::_wait_notice_download(const fs::path& temp_dir,
                                              const std::set<std::string>& known_names,
                                              double timeout) {
  return wait_for_settled_download(clock(), temp_dir, known_names, timeout);
}

void PureCdpClient::_close_page_target_ids(const std::vector<std::string>& target_ids) {
  const double deadline = clock().wall() + kCloseTabsTimeout;
  std::vector<std::string> pending;
  for (const std::string& id : target_ids)
    if (!id.empty()) pending.push_back(id);
  for (const std::string& id : pending) {
    const auto target = target_by_id(id);
    const std::string ws = target ? json_string_member(*target, "webSocketDebuggerUrl") : "";
    if (ws.empty()) continue;
    cdp::PageSessionPtr session = open_session(ws, kCloseTabSessionTimeout);
    cdp::SessionCloser closer{*session};
    try {
      session->call("Page.close");
    } catch (const std::exception&) {
      // Waited for like the others below.
    }
  }
  while (!pending.empty() && clock().wall() < deadline) {
    std::set<std::string> listed;
    for (const TargetRecord& t : list_targets()) listed.insert(json_string_member(t, "id"));
    std::erase_if(pending, [&](const std::string& id) { return !listed.count(id); });
    if (!pending.empty()) clock().sleep(kCloseTabsPoll);
  }
}

fs::path PureCdpClient::_download_notice_attachment(PageSession& session, const Json& link_node,
                                                    const fs::path& temp_dir,
                                                    const fs::path& download_dir, int seq,
                                                    const std::string& title,
                                                    const std::string& received_time) {
  const std::set<std::string> tabs_before = page_target_ids(list_targets());
  const std::set<std::string> known = regular_file_names(temp_dir);
  // Lower rows of a long list lie below the window, where a click reaches nothing.
  _click_in_view(session, link_node, title);
  const fs::path file = _wait_notice_download(temp_dir, known, TAX_NOTICE_DOWNLOAD_TIMEOUT);

  std::vector<std::string> opened;
  for (const TargetRecord& t : list_targets()) {
    const std::string id = json_string_member(t, "id");
    if (json_string_member(t, "type") == "page" && !tabs_before.count(id)) opened.push_back(id);
  }
  if (!opened.empty()) _close_page_target_ids(opened);

  const std::string extension = notice_attachment_extension(read_head(file));
  if (extension != ".pdf" && extension != ".zip")
    throw cdp::LightCdpError("The notice attachment download is not a valid document file.");
  const std::string name = notice_attachment_name(seq, title, received_time, extension,
                                                  paths::to_utf8(fs::absolute(download_dir)));
  const fs::path destination = download_dir / paths::from_utf8(name);
  // The title comes from the portal: the built name must stay one plain file name,
  // so that the file lands in the download folder itself.
  if (paths::to_utf8(destination.filename()) != name ||
      paths::to_utf8(destination.lexically_normal().parent_path()) !=
          paths::to_utf8((download_dir / "x").lexically_normal().parent_path()))
    throw cdp::LightCdpError("The notice attachment name leaves the download folder: " + name);
  json_file::replace_file(file, destination);
  return destination;
}

NoticeHarvest PureCdpClient::harvest_tax_notices(const TargetRecord& target,
                                                 const std::string& start, const std::string& end,
                                                 const std::optional<fs::path>& download_dir) {
  const auto current = target_by_id(json_string_member(target, "id"));
  const std::string ws = current ? json_string_member(*current, "webSocketDebuggerUrl") : "";
  if (ws.empty()) throw cdp::LightCdpError("The reminder page disappeared.");

  cdp::PageSessionPtr session_ptr = open_session(ws, kHarvestSessionTimeout);
  PageSession& session = *session_ptr;
  cdp::SessionCloser closer{session};
  std::optional<TemporaryFolder> temp_folder;
  std::optional<fs::path> temp_dir;

  // Gives the browser back its own download handling and removes the folder.
  const auto restore = [&] {
    if (!temp_dir) return;
    try {
      session.call("Browser.setDownloadBehavior", download_behavior("default", std::nullopt));
    } catch (const std::exception& first) {
      // Left alone, the browser would keep saving every download, without asking,
      // into the folder removed below.
      try {
        cdp::PageSessionPtr fresh = open_session(ws, kHarvestSessionTimeout);
        cdp::SessionCloser fresh_closer{*fresh};
        fresh->call("Browser.setDownloadBehavior", download_behavior("default", std::nullopt));
      } catch (const std::exception& second) {
        log::client().warn("Could not restore the browser's download behaviour: {}; {}",
                           first.what(), second.what());
      }
    }
    temp_folder.reset();
  };

  NoticeHarvest harvest;
  try {
    session.call("Page.bringToFront");
    harvest.attempt.form_readback =
        _fill_reminder_search(session, std::string(TAX_NOTICE_TITLE_KEYWORD), start, end);
    const QueryRoundTrip round_trip =
        _click_query_and_wait(session, std::string(TAX_NOTICE_QUERY_ENDPOINT), kQueryOperation, {});

    if (download_dir) {
      fs::create_directories(*download_dir);
      temp_folder.emplace(*download_dir, kTempPrefix);
      temp_dir = temp_folder->path();
      session.call("Browser.setDownloadBehavior", download_behavior("allowAndName", temp_dir));
    }

    std::set<Signature> seen_pages;
    int rows_seen = 0;
    int total = 0;
    bool stopped = false;
    // The list fills in two steps (a loading row first, the rows later): the first
    // page is read once it has finished loading; later pages are waited for below.
    struct NoticeRead {
      std::vector<NoticeRow> rows;
      bool loading = false;
    };
    NoticeRead first =
        cdp::_wait_table_loaded(clock(), "tax notice table", QUERY_WAIT_SECONDS, [&] {
          NoticeRead read;
          read.rows = _read_notice_table(session, temp_dir.has_value(), &read.loading);
          return read;
        });
    std::vector<NoticeRow> next_rows = std::move(first.rows);
    for (int page = 0; page < TAX_NOTICE_MAX_PAGES && !stopped; ++page) {
      const std::vector<NoticeRow> rows = std::move(next_rows);
      total = _notice_total_count(session, total);
      const Signature signature = signature_of(rows);
      if (rows.empty() || seen_pages.count(signature)) {
        stopped = true;
        break;
      }
      seen_pages.insert(signature);
      rows_seen += static_cast<int>(rows.size());
      for (const NoticeRow& row : rows) {
        auto notice = notice_from_row(row.cells);
        if (!notice) continue;
        if (temp_dir) {
          if (row.title_link.empty())
            throw cdp::LightCdpError("The notice title link is unavailable for download.");
          const fs::path saved = _download_notice_attachment(
              session,
              row.title_link_node ? Json{{"backendDOMNodeId", row.title_link_node}} : Json(),
              *temp_dir, *download_dir, static_cast<int>(harvest.notices.size()) + 1,
              notice->title.value_or(""), notice->received_time.value_or(""));
          notice->file_name = paths::to_utf8(saved.filename());
          harvest.artifacts.push_back(saved);
        }
        harvest.notices.push_back(std::move(*notice));
      }
      if (total != 0 && rows_seen > total) {
        // More rows than the pager says: a total from before the rows settled. It is
        // read once more; the list goes on when it says more, and a pager that still
        // says fewer than were read fails the harvest with both numbers.
        total = _notice_total_count(session, total);
        if (rows_seen > total)
          throw errors::CrawlerCdpError(
              "The tax notice list disagrees with its pager: read " + std::to_string(rows_seen) +
              " reminders but the pager reports " + std::to_string(total) + ".");
      }
      if ((total != 0 && rows_seen >= total) || !_click_tdesign_next_page(session)) {
        stopped = true;
        break;
      }
      clock().sleep(kAfterNextPagePause);
      if (page + 1 < TAX_NOTICE_MAX_PAGES) {
        // A slow portal still shows the page before: wait for the new rows rather
        // than take it for a repeated page and end early.
        const double deadline = clock().wall() + kPageChangeTimeout;
        while (clock().wall() < deadline) {
          bool loading = false;
          const auto shown = _read_notice_table(session, false, &loading);
          if (!loading && !shown.empty() && signature_of(shown) != signature) break;
          clock().sleep(kPageChangePoll);
        }
        // A page still loading is no page yet, with or without a total: it is waited
        // out, and one that never finishes fails the harvest as the first page would.
        next_rows = cdp::_wait_table_loaded(clock(), "tax notice table", QUERY_WAIT_SECONDS, [&] {
                      NoticeRead read;
                      read.rows = _read_notice_table(session, temp_dir.has_value(), &read.loading);
                      return read;
                    }).rows;
      }
    }

    if (total != 0 && rows_seen < total) {
      // The pager says more reminders exist than were read: a partial list is a
      // failed harvest, so that the stage is tried again and the user is told.
      std::string reason = "The tax notice list is incomplete: read " + std::to_string(rows_seen) +
                           " of " + std::to_string(total) + " reminders";
      if (!stopped)
        reason += " within the limit of " + std::to_string(TAX_NOTICE_MAX_PAGES) + " result pages";
      throw errors::CrawlerCdpError(reason + ".");
    }
    if (!stopped) {
      const std::string note = "The tax notice list may be incomplete: stopped at the limit of " +
                               std::to_string(TAX_NOTICE_MAX_PAGES) + " result pages.";
      log::client().warn("{}", note);
      harvest.attempt.note = note;
    }

    harvest.attempt.query_kind = kQueryKind;
    harvest.attempt.filing_start = start;
    harvest.attempt.filing_end = end;
    harvest.attempt.http_statuses = {round_trip.status};
    harvest.attempt.record_count = static_cast<int>(harvest.notices.size());
  } catch (...) {
    restore();
    throw;
  }
  restore();
  return harvest;
}

}  // namespace crawler_cdp::client
