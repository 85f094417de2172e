#pragma once
// The run configuration and the vocabulary that the entry, the pipeline and its
// stage runners share: stage names, capture groups, taxpayer profile keys and the
// shape of the event callback.
#include <array>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "portal/constants.h"

namespace crawler_cdp::pipeline {

// Default dates of a run, shared by the command line and the run configuration.
namespace defaults {
inline constexpr const char* DECLARATION_START = "2025-01-01";
inline constexpr const char* DECLARATION_END = "2025-12-31";
inline constexpr const char* TAX_PERIOD_START = "2024-01-01";
inline constexpr const char* TAX_PERIOD_END = "2024-12-31";
inline constexpr const char* FINANCIAL_START = "2023-01-01";
inline constexpr const char* FINANCIAL_END = "2023-12-31";
inline constexpr const char* INVOICE_START = "2026-06-24";
inline constexpr const char* INVOICE_END = "2026-07-10";
}  // namespace defaults

// Built once by the entry from the command line and only read afterwards. Dates are
// YYYY-MM-DD texts as given; an empty text means "not given", and each stage applies
// its own fall-back field by field. Nothing here is validated.
struct PipelineConfig {
  std::string declaration_start = defaults::DECLARATION_START;
  std::string declaration_end = defaults::DECLARATION_END;
  std::string tax_period_start = defaults::TAX_PERIOD_START;
  std::string tax_period_end = defaults::TAX_PERIOD_END;
  std::string income_tax_period_start;  // empty: tax_period_start
  std::string income_tax_period_end;    // empty: tax_period_end
  bool quarterly = false;
  std::string income_tax_declaration_start;  // empty: declaration_start
  std::string income_tax_declaration_end;    // empty: declaration_end
  bool financial_latest_month = false;
  std::string notice_period_start;  // empty: tax_period_start
  std::string notice_period_end;    // empty: tax_period_end
  std::string financial_start = defaults::FINANCIAL_START;
  std::string financial_end = defaults::FINANCIAL_END;
  std::string financial_period_start = defaults::FINANCIAL_START;
  std::string financial_period_end = defaults::FINANCIAL_END;
  std::string financial_sub_type{client::DEFAULT_FINANCIAL_SUB_TYPE};
  std::string vat_form_type{client::FORM_VAT_GENERAL};
  std::string invoice_start = defaults::INVOICE_START;
  std::string invoice_end = defaults::INVOICE_END;
  std::filesystem::path output_dir{"crawler_cdp/downloads"};
  bool save_artifacts = true;
  bool automatic_retry = true;
  int max_retries = 1;  // the entry clamps it to 0..5
};

// Stage number -> stage name (stage 0, the taxpayer profile, has none).
inline const std::map<int, std::string_view> STAGE_NAMES{
    {1, "增值税申报表"},      {2, "企业所得税全表"}, {3, "职工薪酬明细表"},
    {4, "企业所得税A类主表"}, {5, "资产负债表"},     {6, "利润表"},
    {7, "开具发票"},          {8, "取得发票"},       {9, "税务通知书"},
};

// The capture groups of a full run, in the order of the client's task steps 1 to 6.
inline constexpr std::array<std::string_view, 6> ALL_GROUPS{
    "vat", "income_tax", "financial_report", "invoice_issued", "invoice_received", "tax_notice",
};

// Group -> its stages; the first is the stage a stop rule records against.
inline const std::map<std::string_view, std::vector<int>> GROUP_STAGES{
    {"vat", {1}},
    {"income_tax", {2, 3, 4}},
    {"financial_report", {5, 6}},
    {"invoice_issued", {7}},
    {"invoice_received", {8}},
    {"tax_notice", {9}},
};

// Keys that must be non-empty for the taxpayer profile to count as complete.
inline constexpr std::array<std::string_view, 4> REQUIRED_TAXPAYER_FIELDS{
    "company_name",
    "tax_no",
    "tax_rating",
    "industry",
};

// Labels shown to the user for missing required fields.
inline const std::map<std::string_view, std::string_view> TAXPAYER_FIELD_LABELS{
    {"company_name", "企业名称"},
    {"tax_no", "纳税人识别号"},
    {"tax_rating", "纳税信用评级"},
    {"industry", "国标行业"},
};

// Keys of the taxpayer profile in the order they are written.
inline constexpr std::array<std::string_view, 5> TAXPAYER_INFO_KEYS{
    "company_name", "tax_no", "tax_rating", "industry", "business_scope",
};

// Event name and its fields in insertion order; an empty function means "no callback".
using EventCallback = std::function<void(const std::string& event, const Json& fields)>;

}  // namespace crawler_cdp::pipeline
