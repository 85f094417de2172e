#pragma once
// Constants of the portal client, shared with the pipeline and the command line.
// Names are the portal's own texts, byte for byte: the strict read-back compares
// them with what the page shows. Header only; the two site addresses that depend
// on the deployment's hosts are functions in portal/client.h.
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

// Text of the portal dialog that refuses a financial query whose entry-date range
// spans more than one year.
inline constexpr std::string_view FINANCIAL_DATE_SPAN_MESSAGE = "录入日期起止跨度不能超过一年";

// Invoice query types; each equals the name of its capture stage.
inline constexpr std::string_view INVOICE_ISSUED = "开具发票";
inline constexpr std::string_view INVOICE_RECEIVED = "取得发票";

// Largest invoice count one export of all rows may carry; above it the billing-date
// range is split, and a segment still above it is exported page by page.
inline constexpr int INVOICE_EXPORT_ALL_LIMIT = 2500;
// Seconds without download progress after which a batch of downloads is complete.
inline constexpr double INVOICE_EXPORT_QUIET_SECONDS = 4.0;
// Most result pages a page-by-page export walks.
inline constexpr int INVOICE_EXPORT_MAX_PAGES = 500;
// Most date segments a billing-date range is first split into.
inline constexpr int INVOICE_EXPORT_MAX_SEGMENTS = 5;

// Home feature that leads to the reminder centre, and the accessible name that
// shows the centre is ready.
inline constexpr std::string_view REMINDER_HOME_FEATURE = "我的提醒";
inline constexpr std::string_view REMINDER_READY_MARKER = "服务提醒";
// Title keyword of tax notices: typed into the reminder search; rows without it
// are dropped.
inline constexpr std::string_view TAX_NOTICE_TITLE_KEYWORD = "通知书";
// Network marker of the reminder search request.
inline constexpr std::string_view TAX_NOTICE_QUERY_ENDPOINT = "listNsrXtxx";
// Most result pages one notice harvest reads.
inline constexpr int TAX_NOTICE_MAX_PAGES = 40;
// Seconds to wait for one notice attachment's download to complete.
inline constexpr int TAX_NOTICE_DOWNLOAD_TIMEOUT = 120;

}  // namespace crawler_cdp::client
