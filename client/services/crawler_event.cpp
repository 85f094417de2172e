// Worker event lines: decoding the output, and the log text of each event.
#include "services/crawler_event.h"

#include <QStringDecoder>
#include <stdexcept>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace app {

namespace {

// A missing field and a JSON null both come back as nullptr, so callers need a single test. The
// pointer aims into data and holds only while data lives unchanged.
const Json *field(const Json &data, const char *name)
{
    const auto it = data.find(name);
    return it == data.end() || it->is_null() ? nullptr : &*it;
}

// A field as the log writes it: plain text form, "null" when absent.
QString text(const Json &data, const char *name)
{
    const Json *value = field(data, name);
    return value ? qstr(jsonTextForm(*value)) : QStringLiteral("null");
}

// A field that is a non-empty text, else none.
std::optional<QString> nonEmptyText(const Json &data, const char *name)
{
    const Json *value = field(data, name);
    if (!value || !value->is_string() || value->get<std::string>().empty())
        return std::nullopt;
    return qstr(value->get<std::string>());
}

// The line feed belongs to the returned part, so callers append the result without a test: a
// missing, empty or non-text report adds nothing, not even a blank line.
QString reportPart(const Json &data)
{
    const auto report = nonEmptyText(data, "report");
    return report ? QStringLiteral("\n【报告】") + *report : QString();
}

// Items that are not texts are skipped, so a list without a single text reads like no list and
// gives the saved message. For example, ["tax_no", "industry"] is logged as 纳税人识别号、国标行业.
std::optional<QString> taxpayerInfoLog(const Json &data)
{
    QStringList labels;
    if (const Json *missing = field(data, "missing_fields"); missing && missing->is_array()) {
        for (const Json &item : *missing) {
            if (item.is_string())
                labels << taxpayerFieldLabel(qstr(item.get<std::string>()));
        }
    }
    if (labels.isEmpty())
        return QStringLiteral("【阶段】企业基础信息已安全保存。");
    return QStringLiteral("【提示】企业基础信息缺少：") + labels.join(QStringLiteral("、"))
        + QStringLiteral("，达到自动重试上限后可在预览页手动补充。");
}

// Step 0 gets the incomplete-profile hint only when completed_stages is an array without an
// integer, an empty array included. With step 0 and [0], or with no such array, the ordinary
// completion text is used, as for other steps.
std::optional<QString> taskCompletedLog(const Json &data)
{
    const Json *step = field(data, "step");
    const Json *stages = field(data, "completed_stages");
    if (step && jsonIsNumber(*step, 0) && stages && stages->is_array()) {
        bool anyInteger = false;
        for (const Json &stage : *stages)
            anyInteger = anyInteger || stage.is_number_integer();
        if (!anyInteger)
            return QStringLiteral("【提示】企业基础信息未抓齐，采集完成后可在预览页手动补充。");
    }
    return QStringLiteral("【阶段】业务组 ") + text(data, "step") + QStringLiteral(" 采集完成。");
}

// The stage wording needs all three fields, since an absent one would be printed as "null" in the
// middle of the sentence. Otherwise the message is used, then a fixed text; the report is appended
// in each case.
std::optional<QString> runFailedLog(const Json &data)
{
    QString detail;
    if (field(data, "failed_stage") && field(data, "failed_name") && field(data, "reason")) {
        detail = QStringLiteral("第 ") + text(data, "failed_stage") + QStringLiteral(" 阶段“")
            + text(data, "failed_name") + QStringLiteral("”：") + text(data, "reason");
    } else {
        detail = field(data, "message") ? text(data, "message") : QStringLiteral("采集未完成。");
    }
    return QStringLiteral("【失败】") + detail + reportPart(data);
}

// Names are matched exactly, and an unlisted name gives none. The texts carry no final line feed;
// formatEventLog adds it, so a new branch here must not.
std::optional<QString> logTextOf(const QString &name, const Json &data)
{
    if (name == QLatin1String("run_started"))
        return QStringLiteral("【事件】纯 CDP 采集任务已启动。");
    if (name == QLatin1String("task_started"))
        return QStringLiteral("【阶段】开始采集业务组 ") + text(data, "step") + u'/'
            + text(data, "total_steps") + QStringLiteral("。");
    if (name == QLatin1String("taxpayer_info"))
        return taxpayerInfoLog(data);
    if (name == QLatin1String("task_completed"))
        return taskCompletedLog(data);
    if (name == QLatin1String("task_retrying"))
        return QStringLiteral("【重试】业务组 ") + text(data, "step") + QStringLiteral(" 第 ")
            + text(data, "retry_count") + u'/' + text(data, "max_retries")
            + QStringLiteral(" 次自动重试。");
    if (name == QLatin1String("task_no_data"))
        return QStringLiteral("【无数据】业务组 ") + text(data, "step") + QStringLiteral("：")
            + (field(data, "reason") ? text(data, "reason")
                                     : QStringLiteral("所选期间未获取到数据。"));
    if (name == QLatin1String("waiting_user") || name == QLatin1String("login_ready")) {
        const auto message = nonEmptyText(data, "message");
        return message ? std::optional<QString>(QStringLiteral("【提示】") + *message)
                       : std::nullopt;
    }
    if (name == QLatin1String("run_failed"))
        return runFailedLog(data);
    if (name == QLatin1String("run_completed")) {
        // Without a status of "success" nothing is logged, but handleStdoutLine still passes the
        // event itself to the run's callback.
        const Json *status = field(data, "status");
        if (!status || *status != "success")
            return std::nullopt;
        return QStringLiteral("【完成】全部采集流程已完成。") + reportPart(data);
    }
    return std::nullopt;
}

} // namespace

CrawlerEvent CrawlerEvent::fromJson(const Json &object)
{
    if (!object.is_object() || !object.contains("event") || !object["event"].is_string())
        throw std::invalid_argument("an event line is an object with a text \"event\"");
    return CrawlerEvent{qstr(object["event"].get<std::string>()), object};
}

std::optional<CrawlerEvent> parseEventLine(const QString &line)
{
    // A line that does not come out as an object with a text "event" is no error: none is
    // returned, and handleStdoutLine then logs the line as ordinary output.
    Json parsed = parseJson(u8(line), kMaxEventLineDepth);
    if (!parsed.is_object() || !parsed.contains("event") || !parsed["event"].is_string())
        return std::nullopt;
    // The name must be read before parsed is moved into the event on the next line.
    QString name = qstr(parsed["event"].get<std::string>());
    return CrawlerEvent{std::move(name), std::move(parsed)};
}

std::optional<QString> formatEventLog(const CrawlerEvent &event)
{
    auto log = logTextOf(event.event, event.data);
    if (log)
        *log += u'\n';
    return log;
}

QString taxpayerFieldLabel(const QString &key)
{
    if (key == QLatin1String("company_name"))
        return QStringLiteral("企业名称");
    if (key == QLatin1String("tax_no"))
        return QStringLiteral("纳税人识别号");
    if (key == QLatin1String("tax_rating"))
        return QStringLiteral("纳税信用评级");
    if (key == QLatin1String("industry"))
        return QStringLiteral("国标行业");
    return key;
}

// Bytes are kept until their LF arrives, so a character cut in two by a chunk border is whole
// again before it is decoded. With "ab" buffered, the chunk "c\nde\n\nf" gives "abc", "de" and an
// empty line, and leaves "f" for the next call.
QList<QByteArray> ProcessLineSplitter::push(const QByteArray &chunk)
{
    buffer_ += chunk;
    QList<QByteArray> lines;
    qsizetype start = 0;
    for (qsizetype lf = buffer_.indexOf('\n'); lf >= 0; lf = buffer_.indexOf('\n', start)) {
        lines << buffer_.mid(start, lf - start);
        start = lf + 1;
    }
    // Handled lines are removed in one go after the loop, so start stays a valid index during it.
    // Without an LF start is 0 and the whole buffer stays.
    buffer_.remove(0, start);
    return lines;
}

// The swap empties the buffer, so a second call gives none, as does output that ended with an LF.
std::optional<QByteArray> ProcessLineSplitter::finish()
{
    if (buffer_.isEmpty())
        return std::nullopt;
    QByteArray rest;
    rest.swap(buffer_);
    return rest;
}

QString decodeProcessLine(QByteArray line, const QByteArray &legacyCodec)
{
    if (line.endsWith('\r'))
        line.chop(1);
    // Stateless makes a sequence cut off at the end of the line count as an error instead of being
    // held for more input. The decoding is done on conversion to QString, so strict must be a
    // QString, not auto, for hasError to tell anything.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString strict = utf8.decode(line);
    if (!utf8.hasError())
        return strict;
#ifdef Q_OS_WIN
    Q_UNUSED(legacyCodec);
    // The first call only measures, and gives 0 when a byte is invalid in the code page; the
    // second fills a buffer of that size. An empty line is valid UTF-8 and has already returned.
    const int size = MultiByteToWideChar(
        CP_ACP, MB_ERR_INVALID_CHARS, line.constData(), int(line.size()), nullptr, 0);
    if (size > 0) {
        std::wstring wide(size, L'\0');
        MultiByteToWideChar(
            CP_ACP, MB_ERR_INVALID_CHARS, line.constData(), int(line.size()), wide.data(), size);
        return QString::fromStdWString(wide);
    }
#else
    if (!legacyCodec.isEmpty()) {
        QStringDecoder legacy(legacyCodec.constData(), QStringDecoder::Flag::Stateless);
        // A codec name unknown to Qt gives an invalid decoder, and the line falls through to the
        // replacing decoder below.
        if (legacy.isValid()) {
            const QString text = legacy.decode(line);
            if (!legacy.hasError())
                return text;
        }
    }
#endif
    return QString::fromUtf8(line);
}

} // namespace app
