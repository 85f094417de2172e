/*
 * Answers the IPortalClient interface from memory, so that code driving a portal can run without a
 * browser. Free helpers build small tables, sheets, query attempts and files, and the default
 * callbacks of the fake return or write them. An overridden method that has a callback first adds
 * its line to the shared call log and then runs the callback, so a callback that throws still
 * leaves its call on record. Two results depend on earlier calls: the profile scrape picks its
 * answer by counting log entries, and the declaration detail scrape uses the form last opened.
 */
#pragma once
// A scripted portal client for the pipeline and entry tests. By default every
// operation succeeds with data for every stage; each behaviour can be replaced,
// and every call is logged as "operation arg arg ...".
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "capture/errors.h"
#include "entry/portal_client.h"

namespace crawler_cdp::testing_support {

using pipeline::DetailScrape;
using pipeline::InvoiceQuery;
using pipeline::NoticeHarvest;
using pipeline::QueryOutcome;
using pipeline::ScrapedProfile;
using pipeline::TargetRecord;

// One table whose cells hold the given values.
inline cdp::TableModel table_of(const std::vector<std::string>& values) {
  // Each value takes the next column, so {"a", "1"} gives columns 0 and 1, rowCount 1 and
  // columnCount 2. An empty list still gives rowCount 1, with no cells and columnCount 0.
  cdp::TableModel t;
  int column = 0;
  for (const auto& v : values) {
    cdp::TableCell c;
    c.value = v;
    c.column = column++;
    t.cells.push_back(c);
  }
  t.rowCount = 1;
  t.columnCount = column;
  return t;
}

// Sheets with one filled table each.
inline cdp::SheetTables sheets_named(const std::vector<std::string>& names) {
  cdp::SheetTables out;
  // The sheet's name is also its first cell, so content read back later can be traced to its
  // sheet.
  for (const auto& n : names) out.emplace_back(n, std::vector<cdp::TableModel>{table_of({n, "1"})});
  return out;
}

// An attempt with a single HTTP 200. The period fields are not set here, so a test that needs them
// must fill them in its own callback.
inline models::QueryAttempt attempt_of(std::string kind, std::string start, std::string end,
                                       int record_count) {
  models::QueryAttempt a;
  a.query_kind = std::move(kind);
  a.filing_start = std::move(start);
  a.filing_end = std::move(end);
  a.http_statuses = {200};
  a.record_count = record_count;
  return a;
}

// Creates the missing parent folders first, because opening an output stream does not create them.
// A file already at the path is replaced.
inline void write_file(const std::filesystem::path& path, const std::string& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

class FakePortal : public pipeline::IPortalClient {
 public:
  std::string url = "http://127.0.0.1:9333/";
  // Entries stand in call order. Clearing the list also restarts the profile sequence, since the
  // scrape derives its position from it.
  std::vector<std::string> calls;

  // Login checks: (timeout, verify_by_reload); default: logged in.
  std::function<TargetRecord(double, bool)> home = [](double, bool) {
    return TargetRecord{{"id", "home"}, {"type", "page"}};
  };
  std::function<bool()> preserved = [] { return true; };
  std::function<int()> cleanup = [] { return 0; };
  // Scrapes in order; the last one repeats.
  std::vector<ScrapedProfile> profiles{{{"company_name", "甲公司"},
                                        {"tax_no", "91310000MA1K000001"},
                                        {"tax_rating", "A级纳税人"},
                                        {"industry", "批发业"},
                                        {"business_scope", "软件"}}};
  std::function<void(const TargetRecord&, const std::string&)> screenshot =
      [](const TargetRecord&, const std::string& path) { write_file(path, "PNG"); };
  // (form, filing start, filing end, period start, period end)
  std::function<QueryOutcome(const std::string&, const std::string&, const std::string&,
                             const std::string&, const std::string&)>
      declaration_query = [](const std::string& form, const std::string& s, const std::string& e,
                             const std::string&, const std::string&) {
        return QueryOutcome{true, attempt_of(form, s, e, 1)};
      };
  // Receives the form most recently opened, or an empty string when no detail was opened before
  // the scrape.
  std::function<DetailScrape(const std::string& form)> declaration_detail =
      [](const std::string& form) {
        // A form containing this text gets one sheet and a second status without a value. Any
        // other form gets the three sheets below, annual and prepayment returns together, so one
        // default answer covers several forms.
        if (form.find("增值税") != std::string::npos)
          return DetailScrape{sheets_named({"增值税及附加税费申报表"}), {200, std::nullopt}};
        return DetailScrape{
            sheets_named({"职工薪酬支出及纳税调整明细表",
                          "中华人民共和国企业所得税年度纳税申报表（A类）",
                          "A200000中华人民共和国企业所得税月（季）度预缴纳税申报表"}),
            {200}};
      };
  // (filing start, filing end, period start, period end, mode)
  std::function<QueryOutcome(const std::string&, const std::string&, const std::string&,
                             const std::string&, const std::string&)>
      financial_query = [](const std::string& s, const std::string& e, const std::string&,
                           const std::string&, const std::string&) {
        // The kind is fixed, because the sub-type is only logged and does not reach this callback.
        return QueryOutcome{true, attempt_of("财务报表", s, e, 1)};
      };
  std::function<DetailScrape()> financial_detail = [] {
    return DetailScrape{sheets_named({"资产负债表", "利润表"}), {200, 200}};
  };
  std::function<InvoiceQuery(const std::string& query_type)> invoice_query =
      [](const std::string& q) {
        // The dates stay empty here because query_invoice fills them in from its own arguments
        // afterwards.
        return InvoiceQuery{{}, {}, attempt_of(q, "", "", 3)};
      };
  std::function<std::vector<std::filesystem::path>(const std::filesystem::path& destination)>
      invoice_export = [](const std::filesystem::path& destination) {
        write_file(destination, "xlsx");
        return std::vector<std::filesystem::path>{destination};
      };
  // The invoices the written workbook holds; none: the total the export was given.
  std::optional<int> exported_invoices;
  // (start, end, download folder)
  std::function<NoticeHarvest(const std::string&, const std::string&,
                              const std::optional<std::filesystem::path>&)>
      harvest = [](const std::string& s, const std::string& e,
                   const std::optional<std::filesystem::path>& folder) {
        // The notice is the same whatever window is asked; only the attempt carries the requested
        // dates. Without a folder no file is written and the artifact list stays empty.
        NoticeHarvest h;
        client::NoticeRecord n{"税务事项通知书", "已读", "2025-03-01 10:00:00", std::nullopt};
        if (folder) {
          const auto path = *folder / "税务通知书_01_20250301_100000_税务事项通知书.pdf";
          write_file(path, "%PDF-1.4");
          // The record holds the bare file name while the artifact holds the full path, and both
          // must name the same file.
          n.file_name = path.filename().string();
          h.artifacts.push_back(path);
        }
        h.notices.push_back(n);
        h.attempt = attempt_of("税务通知书", s, e, 1);
        return h;
      };

  // Matches the whole entry or a prefix ending at a space, so an operation is not confused with a
  // longer name that begins alike. Leading arguments may be included: "open_declaration_query
  // fresh" counts only the fresh openings.
  int count(const std::string& operation) const {
    int n = 0;
    for (const auto& c : calls)
      if (c == operation || c.rfind(operation + " ", 0) == 0) ++n;
    return n;
  }

  // Adds nothing to the log, so reading the address does not disturb a test's expected call
  // sequence.
  std::string cdp_url() const override { return url; }
  int cleanup_stale_tabs() override {
    log("cleanup_stale_tabs");
    return cleanup();
  }
  bool minimize_browser_window() override {
    log("minimize_browser_window");
    return true;
  }
  bool restore_browser_window() override {
    log("restore_browser_window");
    return true;
  }
  TargetRecord authenticated_home(double timeout, bool verify) override {
    log("authenticated_home " + number(timeout) + (verify ? " reload" : ""));
    return home(timeout, verify);
  }
  bool login_is_preserved() override {
    log("login_is_preserved");
    return preserved();
  }
  ScrapedProfile scrape_taxpayer_info(const TargetRecord&) override {
    // Counted before this call is logged, so the first scrape gets index 0; logging first would
    // skip the first profile. With two profiles, three scrapes use 0, 1, 1. An empty list makes
    // at() throw std::out_of_range.
    const std::size_t i = static_cast<std::size_t>(count("scrape_taxpayer_info"));
    log("scrape_taxpayer_info");
    return profiles.at(std::min(i, profiles.size() - 1));
  }
  void capture_target_screenshot(const TargetRecord& target, const std::string& path) override {
    // The open methods return distinct ids, so this entry shows which page was captured, for
    // example "capture_target_screenshot invoice-query". The path is left out of the entry.
    log("capture_target_screenshot " + json_string_member(target, "id"));
    screenshot(target, path);
  }
  TargetRecord open_declaration_query(bool fresh) override {
    log(std::string("open_declaration_query") + (fresh ? " fresh" : ""));
    return TargetRecord{{"id", "declaration-query"}};
  }
  QueryOutcome query_declaration_once(const TargetRecord&, const std::string& form,
                                      const std::string& fs, const std::string& fe,
                                      const std::string& ps, const std::string& pe) override {
    log("query_declaration_once " + form + " " + fs + " " + fe + " " + ps + " " + pe);
    return declaration_query(form, fs, fe, ps, pe);
  }
  TargetRecord open_declaration_detail(const TargetRecord&, const std::string& form) override {
    log("open_declaration_detail " + form);
    // Kept for scrape_declaration_detail, which is given only a target and could not otherwise
    // tell which form to answer for.
    last_form_ = form;
    return TargetRecord{{"id", "declaration-detail"}};
  }
  DetailScrape scrape_declaration_detail(const TargetRecord&) override {
    log("scrape_declaration_detail");
    return declaration_detail(last_form_);
  }
  TargetRecord open_financial_query() override {
    log("open_financial_query");
    return TargetRecord{{"id", "financial-query"}};
  }
  QueryOutcome query_financial_once(const TargetRecord&, const std::string& sub_type,
                                    const std::string& fs, const std::string& fe,
                                    const std::string& ps, const std::string& pe,
                                    const std::string& mode) override {
    log("query_financial_once " + sub_type + " " + fs + " " + fe + " " + ps + " " + pe + " " +
        mode);
    return financial_query(fs, fe, ps, pe, mode);
  }
  TargetRecord open_financial_detail(const TargetRecord&, const std::string& sub_type,
                                     const std::string& mode, const std::string& ps,
                                     const std::string& pe) override {
    log("open_financial_detail " + sub_type + " " + mode + " " + ps + " " + pe);
    return TargetRecord{{"id", "financial-detail"}};
  }
  DetailScrape scrape_financial_detail(const TargetRecord&) override {
    log("scrape_financial_detail");
    return financial_detail();
  }
  TargetRecord open_invoice_query() override {
    log("open_invoice_query");
    return TargetRecord{{"id", "invoice-query"}};
  }
  InvoiceQuery query_invoice(const TargetRecord&, const std::string& q, const std::string& s,
                             const std::string& e) override {
    log("query_invoice " + q + " " + s + " " + e);
    InvoiceQuery out = invoice_query(q);
    // Overwrites whatever dates the callback set, so the attempt always reports the window that
    // was asked for.
    out.attempt.filing_start = s;
    out.attempt.filing_end = e;
    return out;
  }
  std::vector<std::filesystem::path> download_invoice_sequential(
      const TargetRecord&, const std::filesystem::path& destination, const std::string& q,
      const std::string& s, const std::string& e, std::optional<int> total,
      int& invoices) override {
    // Logs only the file name of the destination, so expected entries do not depend on the test's
    // folder.
    log("download_invoice_sequential " + destination.filename().string() + " " + q + " " + s + " " +
        e + " " + (total ? std::to_string(*total) : "none"));
    std::vector<std::filesystem::path> written = invoice_export(destination);
    // No written file means 0 invoices, even when exported_invoices is set. Otherwise that
    // override wins, then the given total, then 0: a total of 3 reports 3, or 2 when the override
    // is 2.
    invoices = written.empty() ? 0 : exported_invoices.value_or(total.value_or(0));
    return written;
  }
  TargetRecord open_reminder_center() override {
    log("open_reminder_center");
    return TargetRecord{{"id", "reminder"}};
  }
  NoticeHarvest harvest_tax_notices(const TargetRecord&, const std::string& s, const std::string& e,
                                    const std::optional<std::filesystem::path>& folder) override {
    log("harvest_tax_notices " + s + " " + e + (folder ? " download" : ""));
    return harvest(s, e, folder);
  }

 private:
  void log(std::string entry) { calls.push_back(std::move(entry)); }
  // Drops the trailing zeros of to_string and then a bare point, so 30.0 is logged as "30" and 2.5
  // as "2.5". The point stops the erasing, so the zero in "30" survives.
  static std::string number(double v) {
    std::string s = std::to_string(v);
    s.erase(s.find_last_not_of('0') + 1);
    if (!s.empty() && s.back() == '.') s.pop_back();
    return s;
  }

  std::string last_form_;
};

}  // namespace crawler_cdp::testing_support
