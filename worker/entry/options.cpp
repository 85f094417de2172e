#include "entry/options.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <limits>
#include <ostream>

#include "base/paths.h"
#include "base/text.h"
#include "entry/pipeline_config.h"

namespace crawler_cdp::cli {
namespace {

constexpr const char* kProgram = "gleanhand";

CLI::Validator integer_check() {
  return CLI::Validator(
      [](std::string& value) -> std::string {
        return parse_integer(value) ? std::string() : "Value " + value + " is not an integer";
      },
      "");
}

// "-5" or "-.5": a negative number, which is a value and not an option.
bool is_negative_number(std::string_view v) {
  std::size_t i = 1;
  while (i < v.size() && v[i] >= '0' && v[i] <= '9') ++i;
  if (i == v.size()) return i > 1;
  if (v[i] != '.' || i + 1 == v.size()) return false;
  for (++i; i < v.size(); ++i) {
    if (v[i] < '0' || v[i] > '9') return false;
  }
  return true;
}

// The parser hands a value option the next argument whatever it is, so
// "--report-path --no-save" would name a report "--no-save" and drop the switch.
// An argument that looks like an option therefore means the value is missing; a
// lone "-", a negative number and a text with a blank still count as values.
CLI::Validator not_an_option() {
  return CLI::Validator(
      [](std::string& value) -> std::string {
        const bool option_like = value.size() > 1 && value[0] == '-' &&
                                 value.find(' ') == std::string::npos && !is_negative_number(value);
        return option_like ? "expected a value, got the option " + value : std::string();
      },
      "");
}

// A text option: the value as given, no check of its form.
void text_option(CLI::App& app, const std::string& name, std::string& into,
                 const std::string& help = "") {
  app.add_option(name, into, help)->type_name("TEXT")->check(not_an_option());
}

// A path option: built from UTF-8, so Chinese folder names survive on Windows.
template <class Set>
void path_option(CLI::App& app, const std::string& name, Set set, const std::string& help = "") {
  app.add_option_function<std::string>(
         name, [set](const std::string& v) { set(paths::from_utf8(v)); }, help)
      ->type_name("PATH")
      ->check(not_an_option());
}

// A switch takes no value: "--quarterly=no" is an error, not a way to turn it off.
void flag(CLI::App& app, const std::string& name, bool& into, const std::string& help = "") {
  app.add_flag(name, into, help)->disable_flag_override();
}

void integer_option(CLI::App& app, const std::string& name, std::int64_t& into,
                    const std::string& help = "") {
  app.add_option_function<std::string>(
         name, [&into](const std::string& v) { into = *parse_integer(v); }, help)
      ->type_name("INT")
      ->check(integer_check());
}

}  // namespace

std::optional<std::int64_t> parse_integer(std::string_view raw) {
  const std::string s = text::strip(raw);
  std::size_t i = 0;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  if (i == s.size()) return std::nullopt;
  // Accumulate towards the sign so INT64_MIN is reachable; saturate on overflow.
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  std::int64_t value = 0;
  bool saturated = false;
  for (; i < s.size(); ++i) {
    const char c = s[i];
    if (c < '0' || c > '9') return std::nullopt;
    if (saturated) continue;
    const int d = c - '0';
    if (!negative) {
      if (value > (kMax - d) / 10) {
        value = kMax;
        saturated = true;
      } else {
        value = value * 10 + d;
      }
    } else {
      if (value < (kMin + d) / 10) {
        value = kMin;
        saturated = true;
      } else {
        value = value * 10 - d;
      }
    }
  }
  return value;
}

std::unique_ptr<CLI::App> build_parser(Options& v) {
  auto app = std::make_unique<CLI::App>(std::string(PARSER_DESCRIPTION), kProgram);
  // A repeated option replaces the earlier value, as the client and hand-written
  // command lines expect.
  app->option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);

  std::vector<std::string> types{"all"};
  for (const auto g : pipeline::ALL_GROUPS) types.emplace_back(g);
  app->add_option("--type", v.type)->type_name("TEXT")->check(CLI::IsMember(types));
  text_option(*app, "--cdp-url", v.cdp_url, "Local Velarium CDP endpoint");
  text_option(*app, "--declaration-start", v.declaration_start);
  text_option(*app, "--declaration-end", v.declaration_end);
  text_option(*app, "--tax-period-start", v.tax_period_start);
  text_option(*app, "--tax-period-end", v.tax_period_end);
  text_option(*app, "--income-tax-period-start", v.income_tax_period_start,
              "Income-tax annual return tax-period start; falls back to the tax period");
  text_option(*app, "--income-tax-period-end", v.income_tax_period_end,
              "Income-tax annual return tax-period end; falls back to the tax period");
  flag(*app, "--quarterly", v.quarterly,
       "Quarterly report mode: income-tax prepayment forms and financial-report quarter-period "
       "validation");
  text_option(*app, "--income-tax-declaration-start", v.income_tax_declaration_start,
              "Income-tax filing-date window start; falls back to the declaration window");
  text_option(*app, "--income-tax-declaration-end", v.income_tax_declaration_end,
              "Income-tax filing-date window end; falls back to the declaration window");
  flag(*app, "--financial-latest-month", v.financial_latest_month,
       "Quarterly financial reports: fall back to the latest monthly report inside the quarter "
       "after user "
       "confirmation");
  text_option(*app, "--notice-start", v.notice_start,
              "Tax-notice received-date window start; falls back to the tax period");
  text_option(*app, "--notice-end", v.notice_end,
              "Tax-notice received-date window end; falls back to the tax period");
  text_option(*app, "--financial-start", v.financial_start);
  text_option(*app, "--financial-end", v.financial_end);
  text_option(*app, "--financial-period-start", v.financial_period_start);
  text_option(*app, "--financial-period-end", v.financial_period_end);
  text_option(*app, "--financial-sub-type", v.financial_sub_type);
  text_option(*app, "--vat-form-type", v.vat_form_type,
              "Declaration form type used by the VAT stage");
  text_option(*app, "--invoice-start", v.invoice_start);
  text_option(*app, "--invoice-end", v.invoice_end);
  path_option(*app, "--output-dir", [&v](std::filesystem::path p) { v.output_dir = std::move(p); });
  path_option(*app, "--report-path",
              [&v](std::filesystem::path p) { v.report_path = std::move(p); });
  flag(*app, "--no-save", v.no_save, "Run and validate without writing XLSX artifacts");
  integer_option(*app, "--login-timeout-seconds", v.login_timeout_seconds,
                 "Maximum time to wait for the user to finish portal login");
  // Both switches write one setting, each as it is met on the command line, so the
  // last one given decides.
  for (const auto& [name, on] :
       {std::pair{"--auto-retry", true}, std::pair{"--no-auto-retry", false}}) {
    app->add_flag_callback(name, [&v, on = on] { v.automatic_retry = on; })
        ->trigger_on_parse()
        ->disable_flag_override();
  }
  integer_option(*app, "--max-retries", v.max_retries);
  integer_option(*app, "--parent-pid", v.parent_pid,
                 "Client process id; a watchdog force-exits the worker when the parent dies so an "
                 "orphan can never "
                 "fight a new client for the same Velarium");
  return app;
}

ParseOutcome parse_options(const std::vector<std::string>& args, std::ostream& out,
                           std::ostream& err) {
  Options values;
  auto app = build_parser(values);
  // CLI11 consumes the arguments from the back.
  std::vector<std::string> reversed(args.rbegin(), args.rend());
  try {
    app->parse(reversed);
  } catch (const CLI::CallForHelp&) {
    out << app->help() << std::flush;
    return {std::nullopt, 0};
  } catch (const CLI::CallForAllHelp&) {
    out << app->help("", CLI::AppFormatMode::All) << std::flush;
    return {std::nullopt, 0};
  } catch (const CLI::ParseError& e) {
    err << "Usage: " << kProgram << " [OPTIONS]\n"
        << kProgram << ": error: " << e.what() << "\n"
        << std::flush;
    return {std::nullopt, 2};
  }
  return {std::move(values), 0};
}

}  // namespace crawler_cdp::cli
