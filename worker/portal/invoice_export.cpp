// Exporting the invoice list on screen through the page's own 导出 → 导出全部, with
// the browser's download steered into a private folder beside the destination.
#include "base/json_file.h"
#include "base/paths.h"
#include "base/text.h"
#include "cdp/constants.h"
#include "cdp/errors.h"
#include "portal/client.h"

namespace crawler_cdp::client {

namespace fs = std::filesystem;
using cdp::LightCdpError;
using cdp::LightCdpTimeout;

namespace {

// Caps the wait for the browser to announce a download; a smaller caller timeout wins, so 30 waits
// 30 seconds and 120 waits 45.
constexpr double kDownloadBeginSeconds = 45;
constexpr double kExportPollInterval = 0.25;

// A file name of the folder only: no separator of either system, no drive.
bool is_plain_file_name(const std::string& guid) {
  // The identifier is later joined to the download folder's path, so "..", a separator or a drive
  // colon could point the poll outside that folder.
  return !guid.empty() && guid != "." && guid != ".." &&
         guid.find_first_of("/\\:") == std::string::npos;
}

}  // namespace

// An empty domain_ means no steering took effect, so there is nothing to reset. The reset needs
// the session open, hence the close comes last, and an exception leaving a destructor would end
// the process.
DownloadBehaviorGuard::~DownloadBehaviorGuard() {
  if (!domain_.empty()) {
    try {
      session_.call(domain_ + ".setDownloadBehavior", Json{{"behavior", "default"}});
    } catch (...) {
      // Best effort: the session is closed next either way.
    }
  }
  session_.close();
}

void DownloadBehaviorGuard::steer_into(const fs::path& folder, bool events) {
  const std::string path = paths::to_utf8(folder);
  try {
    // allowAndName stores the file under its download guid, which is what lets the export find it
    // by identifier. domain_ is set after the call returns, so the destructor resets the domain
    // that accepted the setting.
    session_.call(
        "Browser.setDownloadBehavior",
        Json{{"behavior", "allowAndName"}, {"downloadPath", path}, {"eventsEnabled", events}});
    domain_ = "Browser";
    events_ = events;
  } catch (const LightCdpError&) {
    // This fallback keeps the browser's own file names and leaves events_ untouched. If it throws
    // as well, domain_ is not set here.
    session_.call("Page.setDownloadBehavior", Json{{"behavior", "allow"}, {"downloadPath", path}});
    domain_ = "Page";
  }
}

// Members go in reverse order: the behaviour and the session first, the folder last.
SteeredDownloads::SteeredDownloads(PureCdpClient& client, const std::string& websocket_url,
                                   const fs::path& parent, const std::string& prefix,
                                   double timeout, bool events)
    : folder(parent, prefix),
      session(client.open_session(websocket_url, timeout)),
      behavior(*session) {
  // All members are built by now, so a throw from either call still closes the session and removes
  // the folder.
  session->call("Page.bringToFront");
  behavior.steer_into(folder.path(), events);
}

std::string PureCdpClient::_invoice_tab_websocket(const TargetRecord& query_target) {
  auto target = target_by_id(json_string_member(query_target, "id"));
  const std::string url = target ? json_string_member(*target, "webSocketDebuggerUrl") : "";
  if (url.empty()) throw LightCdpError("The invoice query page disappeared before export.");
  return url;
}

fs::path PureCdpClient::download_invoice_export(const TargetRecord& query_target,
                                                const fs::path& destination, int timeout,
                                                std::optional<int> total_count) {
  // A count equal to the limit, or an unknown one, still goes through the single export below.
  if (total_count && *total_count > invoice_limits.export_all)
    return _download_invoice_export_paged(query_target, destination, timeout, *total_count);
  const std::string websocket_url = _invoice_tab_websocket(query_target);
  // Steering comes before the clicks so that the download lands in the private folder. That folder
  // goes when steered does, so the file must be moved out before this method returns.
  SteeredDownloads steered(*this, websocket_url, made_parent_folder(destination),
                           ".invoice-download-", timeout, true);
  const InvoiceTempFolder& temporary = steered.folder;
  PageSession* const session = steered.session.get();
  const DownloadBehaviorGuard& behavior = steered.behavior;
  // Files already there did not come from this click and are never the export.
  const std::set<std::string> before_click = temporary.names();

  _click_named(*session, "导出", {"button", "StaticText"},
               "The invoice export button is unavailable.");
  _click_named(*session, "导出全部", {"menuitem", "option", "StaticText", "button"},
               "The invoice 'export all' option is unavailable.");

  std::optional<std::string> guid;
  if (behavior.browser_events()) {
    try {
      Json begin = session->wait_for_event("Browser.downloadWillBegin", {},
                                           std::min<double>(kDownloadBeginSeconds, timeout));
      std::string id = begin.contains("guid") && begin["guid"].is_string()
                           ? begin["guid"].get<std::string>()
                           : std::string();
      if (!is_plain_file_name(id))
        throw LightCdpError("Chrome returned an invalid download identifier.");
      // Progress of other downloads and of this one while it runs is passed over; only an end
      // state of the same guid stops the wait.
      Json progress = session->wait_for_event(
          "Browser.downloadProgress",
          [&id](const Json& p) {
            if (p.value("guid", std::string()) != id) return false;
            const std::string state = p.value("state", std::string());
            return state == "completed" || state == "canceled";
          },
          timeout);
      // A cancellation is not caught below, so it ends the export without a folder poll.
      if (progress.value("state", std::string()) != "completed")
        throw LightCdpError("The invoice export download was canceled.");
      guid = id;
    } catch (const LightCdpTimeout&) {
      // A missing event is not a failure: without a guid the poll below accepts any new valid
      // workbook in the folder.
      guid.reset();
    }
  }

  std::optional<fs::path> download;
  // The poll gets a full timeout of its own after the event waits: with 60, up to 45 seconds for
  // the start, 60 for completion and 60 here.
  const double deadline = clock().wall() + timeout;
  while (!download && clock().wall() < deadline) {
    std::vector<fs::path> candidates;
    if (guid) {
      // With an identifier only its file is the export.
      candidates.push_back(temporary.path() / paths::from_utf8(*guid));
    } else {
      std::error_code ec;
      for (fs::directory_iterator it(temporary.path(), ec), end; !ec && it != end;
           it.increment(ec)) {
        const std::string name = paths::to_utf8(it->path().filename());
        std::error_code type_ec;
        if (text::ends_with(name, ".crdownload") || before_click.count(name) ||
            !it->is_regular_file(type_ec))
          continue;
        candidates.push_back(it->path());
      }
    }
    // A failed check means not ready yet, so the next candidate or the next poll gets its turn.
    for (const fs::path& candidate : candidates) {
      try {
        _validate_invoice_export(candidate);
        download = candidate;
        break;
      } catch (const LightCdpError&) {
      } catch (const fs::filesystem_error&) {
      } catch (const InvoiceExportBadZip&) {
      }
    }
    if (!download) clock().sleep(kExportPollInterval);
  }
  if (!download) throw LightCdpTimeout("Timed out waiting for the invoice XLSX export.");
  // The move comes before the folder's removal, and the second check covers the file the caller
  // will actually open.
  json_file::replace_file(*download, destination);
  _validate_invoice_export(destination);
  return destination;
}

}  // namespace crawler_cdp::client
