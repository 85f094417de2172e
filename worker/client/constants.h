#pragma once
// The portal's form and query-type names that the pipeline and the command line
// share with the portal client. They are the portal's own texts, byte for byte:
// the strict read-back compares them with what the page shows.
#include <string_view>

namespace crawler_cdp::client {

// VAT return of general taxpayers, as the portal's form list names it.
inline constexpr std::string_view FORM_VAT_GENERAL =
    "BDA0610606《增值税及附加税费申报表（一般纳税人适用）》";

// Corporate income tax annual return (A class), current and 2014 editions.
inline constexpr std::string_view FORM_INCOME_TAX_CURRENT =
    "BDA0610994《中华人民共和国企业所得税年度纳税申报表（A类）》（A100000）";
inline constexpr std::string_view FORM_INCOME_TAX_LEGACY =
    "BDA0610688《中华人民共和国企业所得税年度纳税申报表（A类）》（A100000）（2014年版）";

// Corporate income tax monthly/quarterly prepayment return, 2021 and 2018 editions.
inline constexpr std::string_view FORM_INCOME_TAX_QUARTERLY_CURRENT =
    "BDA0611159《A200000中华人民共和国企业所得税月（季）度预缴纳税申报表（A类，2021年版）》";
inline constexpr std::string_view FORM_INCOME_TAX_QUARTERLY_LEGACY =
    "BDA0611033《A200000中华人民共和国企业所得税月（季）度预缴纳税申报表（A类，2018年版）》";

// Financial report sub-type of the small-enterprise accounting standard.
inline constexpr std::string_view DEFAULT_FINANCIAL_SUB_TYPE =
    "财务报表报送与信息采集（小企业会计准则）";

// Invoice query types; each equals the name of its capture stage.
inline constexpr std::string_view INVOICE_ISSUED = "开具发票";
inline constexpr std::string_view INVOICE_RECEIVED = "取得发票";

}  // namespace crawler_cdp::client
