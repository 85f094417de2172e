/*
 * Turns the JSON of analysis tasks, their files and their result pages into plain values, and
 * turns status words, business keys and exceptions into text for the user. Each fromJson looks a
 * member up with field(), which answers null for an absent one, and hands that pointer to
 * _asString, _asInt or _asDateTime, which take null as "no value" and give a default. Nothing is
 * kept between calls: the label table is constant, and the current date comes from the Clock
 * passed in.
 */
#include "models/analysis_task.h"

#include <cmath>
#include <limits>

#include "services/api_errors.h"
#include "services/iso_date_time.h"

namespace app {

namespace {

// The pointer leads into object itself, so it holds only while object lives unchanged. Null stands
// for both "not an object" and "no such member".
const Json *field(const Json &object, const char *key)
{
    if (!object.is_object())
        return nullptr;
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

const Json *field(const Json &object, const QString &key)
{
    return field(object, u8(key).c_str());
}

// Truncates toward zero, clamped to the 64-bit range; NaN gives none.
std::optional<qint64> truncatedInt(double d)
{
    // NaN compares false with both bounds below and would reach the cast, which is undefined for
    // it.
    if (std::isnan(d))
        return std::nullopt;
    // The largest qint64, 2^63 - 1, has no exact double, but 2^63 has; comparing with >= therefore
    // catches every value too big for the cast.
    constexpr double top = 9223372036854775808.0; // 2^63
    if (d >= top)
        return std::numeric_limits<qint64>::max();
    if (d <= -top)
        return std::numeric_limits<qint64>::min();
    return static_cast<qint64>(d);
}

// Accepts surrounding blanks, one optional sign and ASCII digits. Empty text, a lone sign, a
// fraction such as "1.5" or a number outside 64 bits gives none.
std::optional<qint64> parseDecimal(const QString &text)
{
    const QString t = text.trimmed();
    qsizetype i = 0;
    bool negative = false;
    if (i < t.size() && (t[i] == u'+' || t[i] == u'-'))
        negative = t[i++] == u'-';
    if (i == t.size())
        return std::nullopt;
    // Accumulate as a negative number so that the minimum value parses too.
    qint64 value = 0;
    constexpr qint64 lowest = std::numeric_limits<qint64>::min();
    for (; i < t.size(); ++i) {
        const char16_t c = t[i].unicode();
        if (c < u'0' || c > u'9')
            return std::nullopt;
        const int digit = c - u'0';
        // Tests value * 10 - digit >= lowest without overflowing; the division rounds toward zero.
        // At value -922337203685477580 the digit 8 gives that very bound and passes, reaching
        // lowest exactly, while 9 gives a bound ending in 79 and is refused.
        if (value < (lowest + digit) / 10)
            return std::nullopt;
        value = value * 10 - digit;
    }
    if (!negative) {
        // The minimum has no positive counterpart: "-9223372036854775808" parses, the same digits
        // without the minus do not.
        if (value == lowest)
            return std::nullopt;
        value = -value;
    }
    return value;
}

std::optional<qint64> optionalInt(const Json &v)
{
    // Must come before the integer test, which also holds for unsigned values: one above the
    // qint64 maximum would turn negative there instead of being clamped.
    if (v.is_number_unsigned()) {
        const auto u = v.get<unsigned long long>();
        return u > static_cast<unsigned long long>(std::numeric_limits<qint64>::max())
            ? std::numeric_limits<qint64>::max()
            : static_cast<qint64>(u);
    }
    if (v.is_number_integer())
        return v.get<qint64>();
    if (v.is_number_float())
        return truncatedInt(v.get<double>());
    return std::nullopt;
}

// Gives one entry for each business key, in the keys' order, even if the member is absent. A key
// "vat" with the suffix "_status" reads "vat_status".
BusinessValues readBusinesses(const Json &object, const char *suffix, const QString &fallback)
{
    BusinessValues values;
    for (const auto &key : analysisBusinessKeys)
        values.emplace_back(key, _asString(field(object, key + QLatin1String(suffix)), fallback));
    return values;
}

// An unknown key gives a null string, not the "notask" that readBusinesses stores for an absent
// status.
QString lookup(const BusinessValues &values, const QString &key)
{
    for (const auto &[k, v] : values)
        if (k == key)
            return v;
    return {};
}

} // namespace

// Empty text counts as missing too, so a task_status of "" becomes "notask".
QString _asString(const Json *value, const QString &fallback)
{
    if (value == nullptr || value->is_null())
        return fallback;
    const QString text = qstr(jsonTextForm(*value));
    return text.isEmpty() ? fallback : text;
}

// Whatever can't be read becomes 0, so callers can't tell it from a real 0. The number 3.9 is
// truncated to 3, but the text 3.9 fails in parseDecimal and gives 0.
qint64 _asInt(const Json *value)
{
    if (value == nullptr || value->is_null())
        return 0;
    if (value->is_number())
        return optionalInt(*value).value_or(0);
    return parseDecimal(qstr(jsonTextForm(*value))).value_or(0);
}

std::optional<QDateTime> _asDateTime(const Json *value, const Clock &clock)
{
    if (value == nullptr || value->is_null())
        return std::nullopt;
    if (value->is_number()) {
        const auto n = optionalInt(*value);
        // Zero means "no date", not 1970; a fraction such as 0.5 truncates to it as well.
        if (!n || *n == 0)
            return std::nullopt;
        // Beyond ±10^8 days from the epoch no calendar date exists.
        constexpr qint64 maxMsecs = 8'640'000'000'000'000;
        qint64 msecs = *n;
        // Magnitudes below 10^11 are taken as seconds, larger ones as milliseconds: 1700000000
        // becomes 1700000000000, which would itself be left as it is. The product stays below
        // 10^14 and can't overflow.
        if (msecs > -100'000'000'000 && msecs < 100'000'000'000)
            msecs *= 1000;
        if (msecs > maxMsecs || msecs < -maxMsecs)
            return std::nullopt;
        return _validPlatformDate(QDateTime::fromMSecsSinceEpoch(msecs), clock);
    }
    QString text = qstr(jsonTextForm(*value));
    if (text.isEmpty() || text == QLatin1String("0"))
        return std::nullopt;
    // Lets a date such as 2024/03/05 reach the ISO parser as 2024-03-05.
    text.replace(u'/', u'-');
    return _validPlatformDate(parseIsoDateTime(text), clock);
}

// Keeps years from 2000 up to five after the clock's year, both included: in 2025, 2030 passes and
// 2031 gives none.
std::optional<QDateTime> _validPlatformDate(const std::optional<QDateTime> &at, const Clock &clock)
{
    if (!at || !at->isValid())
        return std::nullopt;
    const int year = at->date().year();
    if (year < 2000 || year > clock.today().year() + 5)
        return std::nullopt;
    return at;
}

AnalysisTask AnalysisTask::fromJson(const Json &o, const Clock &clock)
{
    AnalysisTask t;
    t.taskNo = _asString(field(o, "task_no"));
    t.name = _asString(field(o, "name"));
    t.clientRunId = _asString(field(o, "client_run_id"));
    t.reportPeriodType = _asString(field(o, "report_period_type"));
    t.year = _asInt(field(o, "year"));
    t.quarter = _asInt(field(o, "quarter"));
    t.queryStartDate = _asString(field(o, "query_start_date"));
    t.queryEndDate = _asString(field(o, "query_end_date"));
    t.financialStandard = _asString(field(o, "financial_standard"));
    t.createdAt = _asDateTime(field(o, "created_at"), clock);
    t.taskStatus = _asString(field(o, "task_status"), QStringLiteral("notask"));
    t.resultStatus = _asString(field(o, "result_status"), QStringLiteral("notask"));
    t.result = _asString(field(o, "result"));
    t.resultErrMsg = _asString(field(o, "result_err_msg"));
    t.businessStatuses = readBusinesses(o, "_status", QStringLiteral("notask"));
    t.businessErrMsgs = readBusinesses(o, "_err_msg", QString());
    return t;
}

QString AnalysisTask::businessStatus(const QString &key) const
{
    return lookup(businessStatuses, key);
}

QString AnalysisTask::businessErrMsg(const QString &key) const
{
    return lookup(businessErrMsgs, key);
}

// The order of the words decides, not the position of the status: a task "success" with a result
// "running" and one business "fail" shows "fail". Words outside the list are ignored.
QString AnalysisTask::displayStatus() const
{
    std::vector<QString> seen{taskStatus, resultStatus};
    for (const auto &entry : businessStatuses)
        seen.push_back(entry.second);
    for (const char *word : {"fail", "running", "pending", "waiting", "success"})
        for (const auto &s : seen)
            if (s == QLatin1String(word))
                return s;
    return QStringLiteral("notask");
}

// A quarterly task whose quarter is not 1 to 4, such as the 0 of an absent member, gets the yearly
// label.
QString AnalysisTask::periodLabel() const
{
    if (reportPeriodType == QLatin1String("quarterly") && quarter >= 1 && quarter <= 4)
        return QStringLiteral("%1 年第 %2 季度").arg(year).arg(quarter);
    return QStringLiteral("%1 年度").arg(year);
}

// Leaves resultStatus out, so displayStatus() can be "fail" while this is false.
bool AnalysisTask::hasSubTaskFailure() const
{
    if (taskStatus == QLatin1String("fail"))
        return true;
    for (const auto &entry : businessStatuses)
        if (entry.second == QLatin1String("fail"))
            return true;
    return false;
}

AnalysisTaskFile AnalysisTaskFile::fromJson(
    const Json &o, const std::optional<QString> &fallbackFileType)
{
    AnalysisTaskFile f;
    f.name = _asString(field(o, "name"));
    f.path = _asString(field(o, "path"));
    f.fileType = _asString(field(o, "file_type"), fallbackFileType.value_or(QString()));
    f.ocrStatus = _asString(field(o, "ocr_status"), QStringLiteral("notask"));
    f.errMsg = _asString(field(o, "err_msg"));
    return f;
}

// Rows that aren't objects are dropped while total is taken as sent, so the two needn't agree.
AnalysisTaskPage AnalysisTaskPage::fromJson(const Json &o, const Clock &clock)
{
    AnalysisTaskPage page;
    if (const Json *rows = field(o, "rows"); rows != nullptr && rows->is_array())
        for (const auto &row : *rows)
            if (row.is_object())
                page.rows.push_back(AnalysisTask::fromJson(row, clock));
    page.total = _asInt(field(o, "total"));
    return page;
}

// Any other word, "notask" and empty text included, gets the last label.
QString _statusLabel(const QString &status)
{
    if (status == QLatin1String("waiting"))
        return QStringLiteral("等待处理");
    if (status == QLatin1String("pending"))
        return QStringLiteral("排队中");
    if (status == QLatin1String("running"))
        return QStringLiteral("处理中");
    if (status == QLatin1String("success"))
        return QStringLiteral("已完成");
    if (status == QLatin1String("fail"))
        return QStringLiteral("失败");
    return QStringLiteral("未分析");
}

namespace {
struct BusinessLabels
{
    const char *key;
    const char *analysis;
    const char *fileType;
};
// Received invoices are the company's sales, issued ones its suppliers' invoices.
constexpr BusinessLabels kBusinessLabels[] = {
    {"vat", "税务板块分析", "增值税"},
    {"income_tax_all", "财务报表分析", "所得税"},
    {"income_tax_wage", "综合分析&基本情况分析", "职工薪酬"},
    {"income_tax_annual", "涉税违法违章分析", "年度所得税"},
    {"balance_sheet", "纳税信用评级分析", "资产负债表"},
    {"income_statement", "关联分析", "利润表"},
    {"invoice_received", "发票分析", "销售收入"},
    {"invoice_issued", "商品分析", "供应商开票"},
};
} // namespace

// A key without a row is returned unchanged, so the user sees the key itself.
QString _businessLabel(const QString &key)
{
    for (const auto &row : kBusinessLabels)
        if (key == QLatin1String(row.key))
            return QString::fromUtf8(row.analysis);
    return key;
}

QString _fileTypeLabel(const QString &key)
{
    for (const auto &row : kBusinessLabels)
        if (key == QLatin1String(row.key))
            return QString::fromUtf8(row.fileType);
    return key;
}

// The kind of exception picks the text: only errors that match none of the API types have the
// "Exception: " prefix cut, 11 characters at its first occurrence.
QString _friendlyError(const std::exception &error)
{
    if (const auto *api = dynamic_cast<const ApiException *>(&error))
        return api->message;
    if (dynamic_cast<const ApiHttpError *>(&error) != nullptr)
        return describeRequestFailure(error);
    QString text = QString::fromUtf8(error.what());
    if (dynamic_cast<const ApiFormatError *>(&error) != nullptr)
        return text;
    const qsizetype at = text.indexOf(QLatin1String("Exception: "));
    if (at >= 0)
        text.remove(at, 11);
    return text;
}

// Rethrows to recover the type for the overload above. The pointer must not be null, as rethrowing
// a null one is undefined.
QString _friendlyError(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return _friendlyError(e);
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

} // namespace app
