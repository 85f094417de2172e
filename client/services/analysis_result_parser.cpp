// Report addresses in a task's result text, and file preview addresses.
#include "services/analysis_result_parser.h"

#include <QUrl>

#include "services/json_value.h"

namespace app {
namespace {

QString stripBackquotes(QString text)
{
    text = text.trimmed();
    qsizetype start = 0;
    while (start < text.size() && text[start] == u'`')
        ++start;
    qsizetype end = text.size();
    while (end > start && text[end - 1] == u'`')
        --end;
    return text.mid(start, end - start).trimmed();
}

// Keys are tried in order and the first usable text wins: when "complete_url" holds only
// backquotes, it strips to nothing and "html_url" is read instead.
std::optional<QString> readUrl(const Json &object, std::initializer_list<const char *> keys)
{
    for (const char *key : keys) {
        const auto it = object.find(key);
        if (it == object.end() || !it->is_string())
            continue;
        const QString value = stripBackquotes(qstr(it->get<std::string>()));
        if (!value.isEmpty())
            return value;
    }
    return std::nullopt;
}

bool isHttpAddress(const QString &text)
{
    return text.startsWith(QLatin1String("http://")) || text.startsWith(QLatin1String("https://"));
}

} // namespace

QStringList _extractJsonObjects(const QString &text)
{
    // Every character that matters is ASCII, so a pass over UTF-16 units is exact.
    QStringList out;
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    qsizetype start = -1;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (inString) {
            if (escaped)
                escaped = false;
            else if (c == u'\\')
                escaped = true;
            else if (c == u'"')
                inString = false;
            continue;
        }
        if (c == u'"') {
            // A quote in the prose outside an object must not open a string, or an unpaired one
            // would hide every later brace.
            if (depth > 0)
                inString = true;
        } else if (c == u'{') {
            if (depth == 0)
                start = i;
            ++depth;
        } else if (c == u'}' && depth > 0) {
            // Nested objects stay inside their parent: in {"a":{"b":1}} the inner closing brace
            // only lowers depth from 2 to 1, and the outer one cuts out the whole.
            if (depth == 1 && start >= 0) {
                out << text.mid(start, i - start + 1);
                start = -1;
            }
            --depth;
        }
    }
    return out;
}

std::optional<FinalReportUrls> extractFinalReportUrls(const QString &result)
{
    const QStringList candidates = _extractJsonObjects(result);
    for (auto it = candidates.crbegin(); it != candidates.crend(); ++it) {
        const Json object = parseJson(u8(*it));
        if (!object.is_object())
            continue;
        FinalReportUrls urls{readUrl(object, {"complete_url", "html_url"}),
            readUrl(object, {"brief_url", "brief_html_url"})};
        if (urls.completeUrl || urls.briefUrl)
            return urls;
    }
    const QString whole = result.trimmed();
    if (isHttpAddress(whole))
        return FinalReportUrls{whole, std::nullopt};
    return std::nullopt;
}

QString buildMarkdownPreviewUrl(
    const QString &fileName, const QString &fileUrl, const QString &baseUrl)
{
    // Letters, digits and these marks stay as they are; the rest is escaped, so a name like
    // "a&b.md" becomes "a%26b.md" and cannot start a new parameter.
    static const QByteArray unreserved = "-_.!~*'()";
    QString base = baseUrl;
    if (base.endsWith(u'/'))
        base.chop(1);
    return base + QStringLiteral("/#/file-management/preview?url=")
        + QString::fromLatin1(QUrl::toPercentEncoding(fileUrl, unreserved))
        + QStringLiteral("&fileName=")
        + QString::fromLatin1(QUrl::toPercentEncoding(fileName, unreserved));
}

} // namespace app
