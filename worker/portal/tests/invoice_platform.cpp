// The scripted invoice platform of the invoice page tests.
#include "portal/tests/invoice_platform.h"

#include <algorithm>
#include <cstdio>

#include "base/json.h"
#include "portal/constants.h"

namespace crawler_cdp::client::testing {

namespace {

using quillmere::testing::RecordedRequest;
using quillmere::testing::Reply;

// Joins type and both ends with blanks into one key, so report() and on_query() must build it from
// identically written dates for an override to be found.
std::string range_key(const std::string& type, const std::string& start, const std::string& end) {
  return type + " " + start + " " + end;
}

// With exceptions turned off, malformed text parses to a discarded value, which is no object
// either; broken input, arrays and plain scalars therefore all come back as an empty object, and
// callers fall through to their defaults.
Json json_or_empty(const std::string& text) {
  Json parsed = Json::parse(text, nullptr, false);
  return parsed.is_object() ? parsed : Json::object();
}

}  // namespace

// Undoes form encoding byte by byte: "a+b%2Fc" gives "a b/c", and a multi-byte UTF-8 character is
// rebuilt from its successive escapes. A '%' without two characters after it is copied as it
// stands.
std::string url_decoded(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out.push_back(' ');
    } else if (text[i] == '%' && i + 2 < text.size()) {
      out.push_back(static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16)));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// The handlers capture this, so the platform must stay at its address while they are registered,
// and the portal must outlive it because the destructor calls back into it.
InvoicePlatform::InvoicePlatform(quillmere::testing::PortalFixture& portal) : portal_(portal) {
  portal_.script(QUERY_PATH, [this](const RecordedRequest& r) { return on_query(r); });
  portal_.script(EXPORT_PATH, [this](const RecordedRequest& r) { return on_export(r); });
}

InvoicePlatform::~InvoicePlatform() {
  portal_.unscript(QUERY_PATH);
  portal_.unscript(EXPORT_PATH);
}

void InvoicePlatform::add_day(const std::string& query_type, const std::string& day, int count) {
  std::lock_guard lock(mutex_);
  auto& invoices = by_type_[query_type];
  const std::string kind = query_type == INVOICE_ISSUED ? "1" : "2";
  std::string digits;
  for (char c : day)
    if (c != '-') digits.push_back(c);
  for (int i = 0; i < count; ++i) {
    char seq[16];
    // The sequence continues over all days of one type, which keeps numbers distinct even if a day
    // is added twice. The first issued invoice of 2024-03-05 in an empty platform becomes 25 1
    // 20240305 000000001, 20 digits without the blanks.
    std::snprintf(seq, sizeof seq, "%09d", static_cast<int>(invoices.size()) + 1);
    invoices.push_back({"25" + kind + digits + seq, day});
  }
  // Paging and range reads rely on day order, whatever order the days were added in; the stable
  // sort keeps the invoices of one day in sequence.
  std::stable_sort(invoices.begin(), invoices.end(),
                   [](const Invoice& a, const Invoice& b) { return a.day < b.day; });
}

// Overrides only the total that on_query() announces for exactly this range. The rows, numbers()
// and exports still come from the invoices added, so total and rows can be made to disagree.
void InvoicePlatform::report(const std::string& query_type, const std::string& start,
                             const std::string& end, int total) {
  std::lock_guard lock(mutex_);
  reported_[range_key(query_type, start, end)] = total;
}

// Only the status changes: the reply still carries the normal total and rows, and the query is
// still logged.
void InvoicePlatform::set_query_status(int status) {
  std::lock_guard lock(mutex_);
  query_status_ = status;
}

void InvoicePlatform::set_query_delay(double seconds) {
  std::lock_guard lock(mutex_);
  query_delay_ = seconds;
}

void InvoicePlatform::set_export_delay(double seconds) {
  std::lock_guard lock(mutex_);
  export_delay_ = seconds;
}

// Takes no lock, since its callers already hold mutex_. Both ends are inclusive, and days compare
// as text, which matches calendar order only for zero-padded year-first dates.
std::vector<InvoicePlatform::Invoice> InvoicePlatform::in_range(const std::string& query_type,
                                                                const std::string& start,
                                                                const std::string& end) const {
  std::vector<Invoice> out;
  auto it = by_type_.find(query_type);
  if (it == by_type_.end()) return out;
  for (const Invoice& invoice : it->second)
    if (invoice.day >= start && invoice.day <= end) out.push_back(invoice);
  return out;
}

std::vector<std::string> InvoicePlatform::numbers(const std::string& query_type,
                                                  const std::string& start,
                                                  const std::string& end) const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const Invoice& invoice : in_range(query_type, start, end)) out.push_back(invoice.number);
  return out;
}

std::vector<InvoicePlatform::Served> InvoicePlatform::served() const {
  std::lock_guard lock(mutex_);
  return served_;
}

std::vector<std::string> InvoicePlatform::queries() const {
  std::lock_guard lock(mutex_);
  return queries_;
}

Reply InvoicePlatform::on_query(const RecordedRequest& request) {
  std::lock_guard lock(mutex_);
  const Json body = json_or_empty(request.body);
  const Json query = json_or_empty(url_decoded(json_string_member(body, "Jmbw")));
  const std::string type = json_string_member(query, "type");
  const std::string start = json_string_member(query, "start");
  const std::string end = json_string_member(query, "end");
  // A missing page or size falls back to 1 and 10, and zero or negative values are raised to 1, so
  // the slice below never starts before the first row.
  const int page = std::max(1, query.value("page", 1));
  const int size = std::max(1, query.value("size", 10));
  queries_.push_back(type + " " + start + " " + end + " " + std::to_string(page) + "/" +
                     std::to_string(size));
  const std::vector<Invoice> invoices = in_range(type, start, end);
  auto reported = reported_.find(range_key(type, start, end));
  const int total =
      reported != reported_.end() ? reported->second : static_cast<int>(invoices.size());
  Json rows = Json::array();
  // Page 3 of size 10 over 25 invoices covers indexes 20 to 24; a page past the end yields no rows
  // but keeps the total. The first cell, i + 1, counts on across pages.
  for (std::size_t i = static_cast<std::size_t>(page - 1) * size;
       i < invoices.size() && i < static_cast<std::size_t>(page) * size; ++i)
    rows.push_back({{"id", invoices[i].number},
                    {"cells",
                     {std::to_string(i + 1), invoices[i].number, "", "",
                      invoices[i].day + " 10:00:00", "100.00"}}});
  return Reply{.status = query_status_,
               .body = Json{{"total", total}, {"rows", rows}}.dump(),
               .delay_seconds = query_delay_};
}

Reply InvoicePlatform::on_export(const RecordedRequest& request) {
  std::string bytes;
  double delay = 0;
  {
    std::lock_guard lock(mutex_);
    const std::size_t at = request.query.find("q=");
    // The value runs from behind "q=" to the end of the query string, so q has to be the last
    // parameter.
    const Json query = json_or_empty(
        url_decoded(at == std::string::npos ? std::string() : request.query.substr(at + 2)));
    Served served;
    std::vector<excel::testing::ExportInvoice> rows;
    // Records the number and the sheet row together, so the served list matches the workbook in
    // content and order.
    auto add = [&](const Invoice& invoice) {
      served.numbers.push_back(invoice.number);
      rows.push_back({invoice.number, invoice.day + " 10:00:00", 100.0});
    };
    // Selected ids are looked up across both types' lists and exported in the order requested; an
    // unknown or non-string id adds nothing, and a repeated id adds its row again.
    if (query.contains("ids")) {
      served.kind = "selected";
      for (const Json& id : query["ids"])
        for (const auto& [type, invoices] : by_type_)
          for (const Invoice& invoice : invoices)
            if (id.is_string() && invoice.number == id.get<std::string>()) add(invoice);
    } else {
      served.kind = "all";
      for (const Invoice& invoice :
           in_range(json_string_member(query, "type"), json_string_member(query, "start"),
                    json_string_member(query, "end")))
        add(invoice);
    }
    // A folder per export, gone when it is served: test programs keep their shared
    // platform to the end and never destroy it.
    const excel::testing::TempDir scratch;
    const auto path = scratch.path() / "export.xlsx";
    excel::testing::write_invoice_export(path, rows);
    served.bytes = excel::testing::read_bytes(path);
    // Copied before served is moved into the log, so the reply and the record hold the same bytes.
    bytes = served.bytes;
    served_.push_back(std::move(served));
    delay = export_delay_;
  }
  return Reply{.body = std::move(bytes),
               .content_type = "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet",
               .delay_seconds = delay,
               .headers = {{"Content-Disposition", "attachment; filename=\"fpxx.xlsx\""}}};
}

}  // namespace crawler_cdp::client::testing
