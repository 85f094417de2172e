// The capture tab's tables and pure rules.
#include "screens/capture_rules.h"

#include <QFileInfo>

#include "services/capture_options_settings.h"
#include "services/capture_period_service.h"
#include "services/crawler_command_line.h"
#include "services/crawler_service.h"

namespace app {

namespace cps = capture_period_service;

// Holds the constant tables and pure rules of data capture: which blocks belong to a task step and
// which files to a block, the texts for failures and file sizes, the match between names of
// financial standards, and the check of dates entered for a retry. The lookups answer unknown
// input with a default, null or an empty list. retryParametersFor joins the date helpers: it
// validates both texts, parses and compares them, then derives the query range.
bool CaptureBlock::matchesFile(const QString &path) const
{
    // Either separator may occur; with neither, cut is -1 and the whole text counts as the name.
    // Both sides are lowered, so out/vatdata_1.xlsx matches the prefix VATData_.
    const qsizetype cut = std::max(path.lastIndexOf(u'\\'), path.lastIndexOf(u'/'));
    const QString base = path.mid(cut + 1).toLower();
    for (const QString &prefix : filePrefixes)
        if (base.startsWith(prefix.toLower()))
            return true;
    return false;
}

const std::vector<CaptureBlock> &captureBlocks()
{
    // Built on first use and never changed, so the pointers that captureBlock() and
    // _blocksForTaskStep() hand out stay valid. A step can own several blocks: step 2 has ids 2, 3
    // and 4.
    static const std::vector<CaptureBlock> blocks = {
        {0, 0, QStringLiteral("企业基础信息"),
            QStringLiteral("企业名称、纳税人识别号与纳税信用评级"),
            {QStringLiteral("taxpayer_info"), QStringLiteral("TaxpayerInfo_")}, false},
        {1, 1, QStringLiteral("增值税"), QStringLiteral("增值税及附加税费申报表"),
            {QStringLiteral("VATData_"), QStringLiteral("增值税")}, false},
        {2, 2, QStringLiteral("所得税"), QStringLiteral("企业所得税年度申报表及全部附表"),
            {QStringLiteral("IncomeTaxData_"), QStringLiteral("所得税_")}, false},
        {3, 2, QStringLiteral("职工薪酬"), QStringLiteral("职工薪酬支出及纳税调整明细表"),
            {QStringLiteral("职工薪酬支出及纳税调整明细表_")}, false},
        {4, 2, QStringLiteral("营业收入及利润指标"),
            QStringLiteral("营业收入、营业成本、期间费用、税金及附加、研发费用、利润总额"),
            {QStringLiteral("中华人民共和国企业所得税年度纳税申报表"),
                QStringLiteral("中华人民共和国企业所得税月（季）度预缴纳税申报表（A类）"),
                QStringLiteral("预缴纳税申报表")},
            false},
        {5, 3, QStringLiteral("资产负债表"), QStringLiteral("所选会计准则对应的资产负债表"),
            {QStringLiteral("资产负债表_")}, false},
        {6, 3, QStringLiteral("利润表"), QStringLiteral("所选会计准则对应的利润表"),
            {QStringLiteral("利润表_")}, false},
        {7, 4, QStringLiteral("供应商开票"), QStringLiteral("税务系统开具发票数据"),
            {QStringLiteral("开具发票_")}, false},
        {8, 5, QStringLiteral("销售收入"), QStringLiteral("税务系统取得发票数据"),
            {QStringLiteral("取得发票_")}, false},
        {9, 6, QStringLiteral("税务通知书"),
            QStringLiteral("我的提醒中标题带“通知书”的税务通知书及其附件"),
            {QStringLiteral("税务通知书")}, true},
    };
    return blocks;
}

// Returns null for an unknown id, so callers must check before using the block.
const CaptureBlock *captureBlock(int id)
{
    for (const CaptureBlock &b : captureBlocks())
        if (b.id == id)
            return &b;
    return nullptr;
}

// Keeps the table's order, which blockTitles() then shows; a step with no blocks gives an empty
// list.
std::vector<const CaptureBlock *> _blocksForTaskStep(int taskStep)
{
    std::vector<const CaptureBlock *> out;
    for (const CaptureBlock &b : captureBlocks())
        if (b.taskStep == taskStep)
            out.push_back(&b);
    return out;
}

QString blockTitles(const std::vector<const CaptureBlock *> &blocks)
{
    QStringList titles;
    for (const CaptureBlock *b : blocks)
        titles << b->title;
    return titles.join(QStringLiteral("、"));
}

// A missing code and an unlisted one get the same general title. WORKER_EXIT from
// workerExitFailure() is not listed and ends there.
QString _failureTitle(const std::optional<QString> &code)
{
    static const std::pair<const char *, const char *> titles[] = {
        {"LOGIN_TIMEOUT", "登录等待超时"},
        {"LOGIN_REQUIRED", "尚未登录税务系统"},
        {"CHROME_UNAVAILABLE", "无法打开采集浏览器"},
        {"HTTP_REJECTED", "税务系统拒绝了本次请求"},
        {"NO_RECORD", "所选期间没有查询到数据"},
        {"NO_ARTIFACT", "没有生成可用文件"},
        {"SCRAPE_FAILED", "数据提取失败"},
        {"WORKER_MISSING", "未找到爬虫 worker"},
        {"WORKER_START_FAILED", "爬虫程序未能启动"},
        {"WORKER_CRASHED", "爬虫程序意外退出"},
    };
    if (code)
        for (const auto &[c, title] : titles)
            if (*code == QLatin1String(c))
                return QString::fromUtf8(title);
    return QStringLiteral("本次采集未完成");
}

// Pairs a code that _failureTitle() can look up with a longer message for the user. Exit codes
// other than the three named ones share the general WORKER_EXIT failure.
WorkerExitFailure workerExitFailure(int exitCode)
{
    switch (exitCode) {
    case CrawlerService::kWorkerMissing:
        return {QStringLiteral("WORKER_MISSING"),
            QStringLiteral("客户端目录中没有爬虫 worker（crawler 文件夹），无法开始采集。"
                           "请检查安装包或开发环境是否完整，日志中有它应在的位置。")};
    case CrawlerService::kStartFailed:
        return {QStringLiteral("WORKER_START_FAILED"),
            QStringLiteral("爬虫程序没有启动，原因见详细日志。处理后请重新采集。")};
    case CrawlerService::kWorkerCrashed:
        return {QStringLiteral("WORKER_CRASHED"),
            QStringLiteral("爬虫程序在采集中途退出，请根据日志检查后重新采集。")};
    default:
        break;
    }
    return {
        QStringLiteral("WORKER_EXIT"), QStringLiteral("采集未完成，请根据日志检查后重新采集。")};
}

QString _fileSizeLabel(qint64 bytes)
{
    if (bytes < 1024)
        return QStringLiteral("%1 B").arg(bytes);
    // Tenths of a KB, an exact half rounded up: 1076 B is 1.1 KB.
    const qint64 tenths = (bytes * 10 * 2 + 1024) / (1024 * 2);
    // 1536 bytes give 15 tenths and show as 1.5 KB. KB is the largest unit, so 1048576 bytes show
    // as 1024.0 KB.
    return QStringLiteral("%1.%2 KB").arg(tenths / 10).arg(tenths % 10);
}

QString _platformFinancialStandard(const QString &financialStandard)
{
    // The order matters: 小企业会计准则 contains 企业会计准则, so the longer name has to be tried first or
    // small enterprises would get the wrong standard.
    static const QStringList shortNames = {QStringLiteral("小企业会计准则"),
        QStringLiteral("企业会计准则"), QStringLiteral("企业会计制度"),
        QStringLiteral("政府会计制度"), QStringLiteral("民间非营利组织会计制度")};
    for (const QString &name : shortNames)
        if (financialStandard.contains(name))
            return name;
    return financialStandard;
}

// Goes the opposite way to _platformFinancialStandard(), from the platform's short name to the
// client's option. An empty or unknown name gives the first option, so the option list must not be
// empty.
QString financialStandardForPlatform(const QString &platformStandard)
{
    const QStringList &options = CaptureOptionsSettings::financialStandardOptions();
    if (platformStandard.isEmpty())
        return options.first();
    // "企业会计准则" is contained in the small-enterprise entry's name too: the
    // entry whose own short name it is comes first.
    for (const QString &entry : options)
        if (_platformFinancialStandard(entry) == platformStandard)
            return entry;
    // Reached only when no option shortens to exactly this text; an option that merely contains it
    // is then good enough.
    for (const QString &entry : options)
        if (entry.contains(platformStandard))
            return entry;
    return options.first();
}

bool isOpenableCaptureFile(const QString &path)
{
    static const QStringList kinds = {QStringLiteral("xlsx"), QStringLiteral("pdf"),
        QStringLiteral("png"), QStringLiteral("jpg"), QStringLiteral("json"), QStringLiteral("ofd"),
        QStringLiteral("zip")};
    const qsizetype cut = std::max(path.lastIndexOf(u'\\'), path.lastIndexOf(u'/'));
    const QString base = path.mid(cut + 1);
    const qsizetype dot = base.lastIndexOf(u'.');
    // A dot at position 0 is refused, so .pdf alone counts as a name without an extension, while
    // report.PDF passes. Dots in folder names play no part, as base starts after the last
    // separator.
    return dot > 0 && kinds.contains(base.mid(dot + 1).toLower());
}

const QStringList &requiredTaxpayerKeys()
{
    static const QStringList keys = {QStringLiteral("company_name"), QStringLiteral("tax_no"),
        QStringLiteral("tax_rating"), QStringLiteral("industry")};
    return keys;
}

std::optional<QDate> parseCaptureDay(const QString &text)
{
    return capture_period_service::parseIsoDay(text);
}

// Returns the message for a bad date and nothing for a good one. An empty text is told apart from
// a malformed one, because the user has to act differently.
std::optional<QString> _validateDate(const QString &text)
{
    if (text.isEmpty())
        return QStringLiteral("请选择日期");
    if (!parseCaptureDay(text))
        return QStringLiteral("日期格式不正确");
    return std::nullopt;
}

bool isInvoiceStep(int taskStep)
{
    return taskStep == 4 || taskStep == 5;
}

std::pair<QString, QString> retryDateLabels(int taskStep)
{
    if (isInvoiceStep(taskStep))
        return {QStringLiteral("开票日期起"), QStringLiteral("开票日期止")};
    if (taskStep == 3)
        return {QStringLiteral("报表所属期起"), QStringLiteral("报表所属期止")};
    return {QStringLiteral("税款所属期起"), QStringLiteral("税款所属期止")};
}

// Invoice steps read the query dates and other steps the tax period. The error's number names the
// field at fault: 0 for the start, 1 for the end, -1 when only the pair is wrong.
std::variant<RetryParameters, RetryDialogError> retryParametersFor(
    const RetryDialogInput &in, const Clock &clock)
{
    const bool invoice = isInvoiceStep(in.step);
    const QString &startText = invoice ? in.queryStart : in.taxPeriodStart;
    const QString &endText = invoice ? in.queryEnd : in.taxPeriodEnd;
    const auto [startLabel, endLabel] = retryDateLabels(in.step);
    if (const auto m = _validateDate(startText))
        return RetryDialogError{0, startLabel + QStringLiteral("：") + *m};
    if (const auto m = _validateDate(endText))
        return RetryDialogError{1, endLabel + QStringLiteral("：") + *m};
    // Both texts passed _validateDate() above, which uses the same parser, so the results can be
    // dereferenced.
    const QDate start = *parseCaptureDay(startText);
    const QDate end = *parseCaptureDay(endText);
    // Equal dates pass, so a range of a single day is allowed.
    if (start > end)
        return RetryDialogError{-1, QStringLiteral("开始日期不能晚于结束日期")};

    RetryParameters out;
    // Invoices are queried by the entered dates themselves, and their tax period stays unset. For
    // returns the entered dates are the period, and the query range is worked out from it.
    if (invoice) {
        out.queryStart = _formatDay(start);
        out.queryEnd = _formatDay(end);
    } else {
        // A quarter's returns are filed in the months after it: the annual rule's
        // window (from January of the next year) would miss them.
        const CaptureDateRange range = in.quarterly
            ? cps::calculateQueryRangeFromQuarterEnd(end, clock)
            : cps::calculateQueryDateRange({.taxPeriodEnd = end, .taxPeriodStart = start}, clock);
        out.queryStart = _formatDay(range.start);
        out.queryEnd = _formatDay(range.end);
        out.taxPeriodStart = startText;
        out.taxPeriodEnd = endText;
    }
    // The standard is filled in only for step 3 and the VAT form type only for step 1; elsewhere
    // they keep their defaults, whatever the input holds.
    if (in.step == 3)
        out.financialStandard = in.financialStandard;
    if (in.step == 1)
        out.vatFormType = in.vatFormType;
    return out;
}

} // namespace app
