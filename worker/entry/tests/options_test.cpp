/*
 * Checks how a command line becomes an Options value, and what reaches the two output streams on
 * the way. Accepted command lines go through parsed(), which builds on run() and also demands
 * silence on both streams; rejections and help call run() directly, because there the exit code
 * and text are the result. Tables cover repeats, signs, blanks and values beyond 64 bits. Streams
 * and results are created anew for each call, so the tests share no state and can run in any
 * order.
 */
#include "entry/options.h"

#include <gtest/gtest.h>

#include <sstream>

#include "base/paths.h"

namespace crawler_cdp::cli {
namespace {

// Everything one parse produces: the outcome plus the text sent to each stream, kept apart so a
// test can tell usage errors from help.
struct Parsed {
  ParseOutcome outcome;
  std::string out;
  std::string err;
};

Parsed run(const std::vector<std::string>& args) {
  std::ostringstream out, err;
  // The strings start empty because the streams hold nothing until parse_options has returned;
  // they are filled just below.
  Parsed r{parse_options(args, out, err), "", ""};
  r.out = out.str();
  r.err = err.str();
  return r;
}

Options parsed(const std::vector<std::string>& args) {
  Parsed r = run(args);
  // EXPECT is used since the ASSERT macros need a function that returns void. The captured error
  // text is printed with the failure, so an unexpected rejection explains itself.
  EXPECT_TRUE(r.outcome.options.has_value()) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "");
  // Falling back to a default Options keeps a failed parse from throwing on the empty optional, so
  // the caller's remaining checks still run and report.
  return r.outcome.options.value_or(Options{});
}

TEST(OptionsTest, NoArgumentsGiveEveryDefault) {
  const Options o = parsed({});
  EXPECT_EQ(o.type, "all");
  EXPECT_EQ(o.cdp_url, "http://127.0.0.1:9333");
  EXPECT_EQ(o.declaration_start, "2025-01-01");
  EXPECT_EQ(o.declaration_end, "2025-12-31");
  EXPECT_EQ(o.tax_period_start, "2024-01-01");
  EXPECT_EQ(o.tax_period_end, "2024-12-31");
  EXPECT_EQ(o.income_tax_period_start, "");
  EXPECT_EQ(o.income_tax_period_end, "");
  EXPECT_FALSE(o.quarterly);
  EXPECT_EQ(o.income_tax_declaration_start, "");
  EXPECT_EQ(o.income_tax_declaration_end, "");
  EXPECT_FALSE(o.financial_latest_month);
  EXPECT_EQ(o.notice_start, "");
  EXPECT_EQ(o.notice_end, "");
  EXPECT_EQ(o.financial_start, "2023-01-01");
  EXPECT_EQ(o.financial_end, "2023-12-31");
  EXPECT_EQ(o.financial_period_start, "2023-01-01");
  EXPECT_EQ(o.financial_period_end, "2023-12-31");
  EXPECT_EQ(o.financial_sub_type, "财务报表报送与信息采集（小企业会计准则）");
  EXPECT_EQ(o.vat_form_type, "BDA0610606《增值税及附加税费申报表（一般纳税人适用）》");
  EXPECT_EQ(o.invoice_start, "2026-06-24");
  EXPECT_EQ(o.invoice_end, "2026-07-10");
  EXPECT_EQ(o.output_dir, std::filesystem::path("crawler_cdp/downloads"));
  // Comparing the last component as well shows that the slash in the default splits the path into
  // folders and is not part of one name.
  EXPECT_EQ(o.output_dir.filename(), "downloads");
  EXPECT_FALSE(o.report_path.has_value());
  EXPECT_FALSE(o.no_save);
  EXPECT_EQ(o.login_timeout_seconds, 1200);
  EXPECT_TRUE(o.automatic_retry);
  EXPECT_EQ(o.max_retries, 1);
  EXPECT_EQ(o.parent_pid, 0);
}

// Each option gets a value of its own, so two options wired to the same or swapped fields show up.
// Words such as "d-end" also prove that dates are passed through without validation.
TEST(OptionsTest, EveryTextOptionReachesItsField) {
  const Options o = parsed({
      "--cdp-url",
      "http://127.0.0.1:9444/",
      "--declaration-start",
      "2025/01/01",  // not checked: passed through
      "--declaration-end",
      "d-end",
      "--tax-period-start",
      "t-start",
      "--tax-period-end",
      "t-end",
      "--income-tax-period-start",
      "it-start",
      "--income-tax-period-end",
      "it-end",
      "--income-tax-declaration-start",
      "itd-start",
      "--income-tax-declaration-end",
      "itd-end",
      "--notice-start",
      "2025-01-01",
      "--notice-end",
      "2025-12-31",
      "--financial-start",
      "f-start",
      "--financial-end",
      "f-end",
      "--financial-period-start",
      "fp-start",
      "--financial-period-end",
      "fp-end",
      "--financial-sub-type",
      "财务报表报送与信息采集（企业会计准则）",
      "--vat-form-type",
      "BDA0610611《增值税及附加税费申报表（小规模纳税人适用）》",
      "--invoice-start",
      "i-start",
      "--invoice-end",
      "",
      "--output-dir",
      "C:\\captures\\20260624_091503",
      "--report-path",
      "采集/报告.json",
  });
  EXPECT_EQ(o.cdp_url, "http://127.0.0.1:9444/");
  EXPECT_EQ(o.declaration_start, "2025/01/01");
  EXPECT_EQ(o.declaration_end, "d-end");
  EXPECT_EQ(o.tax_period_start, "t-start");
  EXPECT_EQ(o.tax_period_end, "t-end");
  EXPECT_EQ(o.income_tax_period_start, "it-start");
  EXPECT_EQ(o.income_tax_period_end, "it-end");
  EXPECT_EQ(o.income_tax_declaration_start, "itd-start");
  EXPECT_EQ(o.income_tax_declaration_end, "itd-end");
  EXPECT_EQ(o.notice_start, "2025-01-01");
  EXPECT_EQ(o.notice_end, "2025-12-31");
  EXPECT_EQ(o.financial_start, "f-start");
  EXPECT_EQ(o.financial_end, "f-end");
  EXPECT_EQ(o.financial_period_start, "fp-start");
  EXPECT_EQ(o.financial_period_end, "fp-end");
  EXPECT_EQ(o.financial_sub_type, "财务报表报送与信息采集（企业会计准则）");
  EXPECT_EQ(o.vat_form_type, "BDA0610611《增值税及附加税费申报表（小规模纳税人适用）》");
  EXPECT_EQ(o.invoice_start, "i-start");
  EXPECT_EQ(o.invoice_end, "");
  // The path is compared as UTF-8 text, so the backslashes must come back exactly as given.
  EXPECT_EQ(paths::to_utf8(o.output_dir), "C:\\captures\\20260624_091503");
  ASSERT_TRUE(o.report_path.has_value());
  EXPECT_EQ(paths::to_utf8(*o.report_path), "采集/报告.json");
}

TEST(OptionsTest, DashValuesThatAreNotOptionsAreTaken) {
  // A leading dash alone does not make an option: a lone dash, negative numbers and text
  // containing spaces are values. The rejection table holds the opposite cases, where "-o" and
  // "-h" leave the option before them without a value.
  for (const char* value : {"-", "-3", "-1.5", "-.5", "-not an option"}) {
    const Options o = parsed({"--financial-sub-type", value, "--report-path", value});
    EXPECT_EQ(o.financial_sub_type, value);
    // report_path is optional; an unset one compares unequal to any path, so this also proves that
    // it was set.
    EXPECT_EQ(o.report_path, std::filesystem::path(value));
  }
}

TEST(OptionsTest, FlagsAndIntegers) {
  // Zero is a legal timeout here and must not be replaced by the default of 1200.
  const Options o = parsed({"--quarterly", "--financial-latest-month", "--no-save",
                            "--login-timeout-seconds", "0", "--parent-pid", "4242"});
  EXPECT_TRUE(o.quarterly);
  EXPECT_TRUE(o.financial_latest_month);
  EXPECT_TRUE(o.no_save);
  EXPECT_EQ(o.login_timeout_seconds, 0);
  EXPECT_EQ(o.parent_pid, 4242);
}

TEST(OptionsTest, EveryTypeChoiceIsAccepted) {
  for (const char* t : {"all", "vat", "income_tax", "financial_report", "invoice_issued",
                        "invoice_received", "tax_notice"}) {
    EXPECT_EQ(parsed({"--type", t}).type, t);
  }
}

// The last of several contradicting switches decides, and max_retries keeps its own value whatever
// the switches say: "--no-auto-retry --max-retries 4" gives false and 4. Rows without
// --max-retries expect its default of 1.
TEST(OptionsTest, RetrySwitchesAndRepeatsTakeTheLastValue) {
  struct Case {
    std::vector<std::string> args;
    bool automatic_retry;
    std::int64_t max_retries;
  };
  const Case cases[] = {
      {{"--no-auto-retry", "--max-retries", "4"}, false, 4},
      {{"--no-auto-retry", "--auto-retry"}, true, 1},
      {{"--auto-retry", "--no-auto-retry"}, false, 1},
      {{"--auto-retry", "--no-auto-retry", "--auto-retry", "--no-auto-retry"}, false, 1},
      {{"--max-retries", "2", "--max-retries", "3"}, true, 3},
      {{"--max-retries", "99"}, true, 99},
      {{"--max-retries", "-3"}, true, -3},
      {{"--max-retries", "+2"}, true, 2},
      // Unbounded in the original: accepted and saturated, the entry clamps it.
      {{"--max-retries", "99999999999999999999"}, true, INT64_MAX},
      {{"--max-retries", "-99999999999999999999"}, true, INT64_MIN},
  };
  for (const auto& c : cases) {
    const Options o = parsed(c.args);
    EXPECT_EQ(o.automatic_retry, c.automatic_retry) << testing::PrintToString(c.args);
    EXPECT_EQ(o.max_retries, c.max_retries) << testing::PrintToString(c.args);
  }
  // Later text values overwrite earlier ones, while a repeated flag stays on and does not toggle
  // back.
  const Options o = parsed({"--type", "vat", "--type", "tax_notice", "--quarterly", "--quarterly",
                            "--output-dir", "a", "--output-dir", "b"});
  EXPECT_EQ(o.type, "tax_notice");
  EXPECT_TRUE(o.quarterly);
  EXPECT_EQ(o.output_dir, std::filesystem::path("b"));
}

TEST(OptionsTest, RejectionsExitWithTwoAndNameTheOption) {
  struct Case {
    std::vector<std::string> args;
    // The "=value" rows look for the bare word without dashes, so the message may spell the flag
    // either way.
    std::string named;  // what the message must mention
  };
  const Case cases[] = {
      {{"--type", "INCOME_TAX"}, "--type"},
      {{"--type", "income-tax"}, "--type"},
      {{"--type", ""}, "--type"},
      {{"--type"}, "--type"},
      {{"--max-retries", "two"}, "--max-retries"},
      {{"--max-retries", "5abc"}, "--max-retries"},
      {{"--max-retries", ""}, "--max-retries"},
      {{"--max-retries", "1.5"}, "--max-retries"},
      {{"--login-timeout-seconds", "soon"}, "--login-timeout-seconds"},
      {{"--parent-pid", "0x10"}, "--parent-pid"},
      {{"--parent-pid"}, "--parent-pid"},
      {{"--bogus"}, "--bogus"},
      {{"--cdp-url"}, "--cdp-url"},
      // The next argument is an option, so the value is missing.
      {{"--report-path", "--no-save"}, "--report-path"},
      {{"--cdp-url", "--type", "vat"}, "--cdp-url"},
      {{"--output-dir", "-o"}, "--output-dir"},
      {{"--vat-form-type", "-h"}, "--vat-form-type"},
      {{"stray"}, "stray"},
      {{"--quarterly=yes"}, "quarterly"},
      {{"--no-save=1"}, "no-save"},
  };
  // A rejection yields no options, exit code 2 and nothing on standard output, so a caller reading
  // that stream never sees error text.
  for (const auto& c : cases) {
    const Parsed r = run(c.args);
    SCOPED_TRACE(testing::PrintToString(c.args));
    EXPECT_FALSE(r.outcome.options.has_value());
    EXPECT_EQ(r.outcome.exit_code, 2);
    EXPECT_EQ(r.out, "");
    // rfind with position 0 can match only at the start, which makes this a prefix test: the usage
    // text comes before the message.
    EXPECT_EQ(r.err.rfind("Usage: gleanhand", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(c.named), std::string::npos) << r.err;
  }
}

TEST(OptionsTest, HelpGoesToStandardOutputWithExitZero) {
  for (const char* flag : {"-h", "--help"}) {
    // Help follows a valid option here, and still no options are returned, so the caller has to
    // stop on the exit code.
    const Parsed r = run({"--type", "vat", flag});
    EXPECT_FALSE(r.outcome.options.has_value());
    EXPECT_EQ(r.outcome.exit_code, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find("Pure-CDP eight-stage financial and tax crawler"), std::string::npos);
    EXPECT_NE(r.out.find("Local Velarium CDP endpoint"), std::string::npos);
    // Options are listed in their declaration order.
    const auto type_at = r.out.find("--type");
    const auto pid_at = r.out.find("--parent-pid");
    ASSERT_NE(type_at, std::string::npos);
    // npos is the largest size_t, so without this check a missing --parent-pid would satisfy the
    // last comparison below.
    ASSERT_NE(pid_at, std::string::npos);
    EXPECT_LT(type_at, r.out.find("--cdp-url"));
    EXPECT_LT(r.out.find("--max-retries"), pid_at);
  }
}

TEST(OptionsTest, ParseIntegerTable) {
  struct Case {
    const char* text;
    std::optional<std::int64_t> value;
  };
  // Surrounding blanks, a plus sign and leading zeros are accepted. One above the maximum,
  // 9223372036854775808, saturates to INT64_MAX, while text with no digits, an exponent, a doubled
  // sign or an inner blank gives no value.
  const Case cases[] = {
      {"0", 0},
      {"-1", -1},
      {"+7", 7},
      {" 12 ", 12},
      {"007", 7},
      {"9223372036854775807", INT64_MAX},
      {"9223372036854775808", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"", std::nullopt},
      {"-", std::nullopt},
      {"1e3", std::nullopt},
      {"--1", std::nullopt},
      {"1 2", std::nullopt},
  };
  // Optionals are compared whole, so a parsed 0 and a rejected text cannot be confused.
  for (const auto& c : cases) EXPECT_EQ(parse_integer(c.text), c.value) << c.text;
}

}  // namespace
}  // namespace crawler_cdp::cli
