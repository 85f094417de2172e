#pragma once
// A scripted invoice platform behind the fixture invoice query page
// (testing/portal/site/invoice/query.html): invoices by query type and billing
// day, the query endpoint with its pages and totals, and the export endpoint that
// serves portal-shaped workbooks made on the fly for a range or a selection.
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "excel/tests/fixtures.h"
#include "portal_fixture.h"

namespace crawler_cdp::client::testing {

class InvoicePlatform {
 public:
  static constexpr const char* QUERY_PATH = "/szzhzz/qlfpcx/v1/queryfpjcxx";
  static constexpr const char* EXPORT_PATH = "/szzhzz/qlfpcx/v1/exportfpjcxx";

  // Scripts both endpoints on the fixture; the destructor removes them.
  explicit InvoicePlatform(quillmere::testing::PortalFixture& portal);
  ~InvoicePlatform();
  InvoicePlatform(const InvoicePlatform&) = delete;
  InvoicePlatform& operator=(const InvoicePlatform&) = delete;

  // `count` invoices of query_type billed on day ("YYYY-MM-DD").
  void add_day(const std::string& query_type, const std::string& day, int count);
  // Makes the query of exactly this range report `total` instead of its count.
  void report(const std::string& query_type, const std::string& start, const std::string& end,
              int total);
  // Status of every query reply (2xx replies carry the page).
  void set_query_status(int status);
  // Seconds each query reply is held back.
  void set_query_delay(double seconds);
  // Seconds each export reply is held back.
  void set_export_delay(double seconds);

  // The 数电发票号码 of the range's invoices, oldest first.
  std::vector<std::string> numbers(const std::string& query_type, const std::string& start,
                                   const std::string& end) const;
  // One served export: "all" or "selected", its invoice numbers and its bytes.
  struct Served {
    std::string kind;
    std::vector<std::string> numbers;
    std::string bytes;
  };
  std::vector<Served> served() const;
  // Ranges the query endpoint was asked for, as "type start end page/size".
  std::vector<std::string> queries() const;

 private:
  struct Invoice {
    std::string number;
    std::string day;
  };
  std::vector<Invoice> in_range(const std::string& query_type, const std::string& start,
                                const std::string& end) const;
  quillmere::testing::Reply on_query(const quillmere::testing::RecordedRequest& request);
  quillmere::testing::Reply on_export(const quillmere::testing::RecordedRequest& request);

  quillmere::testing::PortalFixture& portal_;
  mutable std::mutex mutex_;
  std::map<std::string, std::vector<Invoice>> by_type_;  // kept in day order
  std::map<std::string, int> reported_;                  // "type start end" -> total
  int query_status_ = 200;
  double query_delay_ = 0;
  double export_delay_ = 0;
  std::vector<Served> served_;
  std::vector<std::string> queries_;
};

// The text of a URL-encoded parameter ("%XX" escapes and "+" decoded).
std::string url_decoded(const std::string& text);

}  // namespace crawler_cdp::client::testing
