#pragma once
// The worker's command line. The desktop client always passes "--opt value" pairs;
// a rejected command line ends the worker with exit code 2 before any event.
#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "portal/constants.h"
#include "entry/pipeline_config.h"

namespace CLI {
class App;
}

namespace crawler_cdp::cli {

// The longest login wait in seconds: the option's default and its upper bound.
inline constexpr int MAX_LOGIN_WAIT_SECONDS = 1200;

inline constexpr std::string_view PARSER_DESCRIPTION =
    "Pure-CDP eight-stage financial and tax crawler";

// Parsed option values. Integers are kept as given (saturated to 64 bits); the
// entry clamps them where they are used.
struct Options {
  std::string type = "all";
  std::string cdp_url = "http://127.0.0.1:9333";
  std::string declaration_start = pipeline::defaults::DECLARATION_START;
  std::string declaration_end = pipeline::defaults::DECLARATION_END;
  std::string tax_period_start = pipeline::defaults::TAX_PERIOD_START;
  std::string tax_period_end = pipeline::defaults::TAX_PERIOD_END;
  std::string income_tax_period_start;
  std::string income_tax_period_end;
  bool quarterly = false;
  std::string income_tax_declaration_start;
  std::string income_tax_declaration_end;
  bool financial_latest_month = false;
  std::string notice_start;
  std::string notice_end;
  std::string financial_start = pipeline::defaults::FINANCIAL_START;
  std::string financial_end = pipeline::defaults::FINANCIAL_END;
  std::string financial_period_start = pipeline::defaults::FINANCIAL_START;
  std::string financial_period_end = pipeline::defaults::FINANCIAL_END;
  std::string financial_sub_type{client::DEFAULT_FINANCIAL_SUB_TYPE};
  std::string vat_form_type{client::FORM_VAT_GENERAL};
  std::string invoice_start = pipeline::defaults::INVOICE_START;
  std::string invoice_end = pipeline::defaults::INVOICE_END;
  std::filesystem::path output_dir{"crawler_cdp/downloads"};
  std::optional<std::filesystem::path> report_path;
  bool no_save = false;
  std::int64_t login_timeout_seconds = MAX_LOGIN_WAIT_SECONDS;
  bool automatic_retry = true;
  std::int64_t max_retries = 1;
  std::int64_t parent_pid = 0;
};

// A parser that writes into the given values (which start as the defaults). The
// values must outlive the parser.
std::unique_ptr<CLI::App> build_parser(Options& values);

struct ParseOutcome {
  std::optional<Options> options;  // set when the run may go on
  int exit_code = 0;               // the process's exit code when options is empty
};

// Parses the arguments (without the program name). Help goes to out (exit code 0);
// every rejection writes a usage line and a message naming the option to err
// (exit code 2) and nothing to out.
ParseOutcome parse_options(const std::vector<std::string>& args, std::ostream& out,
                           std::ostream& err);

// Reads a decimal integer with an optional sign; values beyond 64 bits saturate.
// Empty when the text is not an integer.
std::optional<std::int64_t> parse_integer(std::string_view text);

}  // namespace crawler_cdp::cli
