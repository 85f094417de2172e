// URL rules of the platform API client.
#include "services/api_url.h"

#include <QRegularExpression>
#include <QStringList>
#include <QUrl>

namespace app::api_url {

namespace {

bool hasHttpScheme(const QString &text)
{
    return text.startsWith(QLatin1String("http://"), Qt::CaseInsensitive)
        || text.startsWith(QLatin1String("https://"), Qt::CaseInsensitive);
}

// RFC 3986 dot-segment removal over an absolute path.
QString removeDotSegments(const QString &path)
{
    const QStringList segments = path.split(u'/');
    // The empty first entry stands for the leading slash, and the size test below keeps ".." from
    // removing it. "/a/b/../c" leaves "", "a", "c" and joins to "/a/c"; "/../x" becomes "/x".
    QStringList out{QString()};
    for (qsizetype i = 1; i < segments.size(); ++i) {
        const QString &s = segments[i];
        const bool last = i == segments.size() - 1;
        if (s == QLatin1String(".") || s == QLatin1String("..")) {
            if (s == QLatin1String("..") && out.size() > 1)
                out.removeLast();
            // A dot segment at the end names a folder, so the slash stays: "/a/b/.." becomes
            // "/a/".
            if (last)
                out.push_back(QString());
        } else {
            out.push_back(s);
        }
    }
    return out.size() == 1 ? QStringLiteral("/") : out.join(u'/');
}

QString normalizeUrl(const QString &url)
{
    const qsizetype schemeEnd = url.indexOf(QLatin1String("://"));
    const qsizetype start = schemeEnd >= 0 ? schemeEnd + 3 : 0;
    qsizetype tailAt = url.size();
    for (const QChar c : {QChar(u'?'), QChar(u'#')}) {
        const qsizetype at = url.indexOf(c, start);
        if (at >= 0 && at < tailAt)
            tailAt = at;
    }
    static const QRegularExpression slashes(QStringLiteral("/{2,}"));
    QString middle = url.mid(start, tailAt - start).replace(slashes, QStringLiteral("/"));
    if (const qsizetype pathAt = middle.indexOf(u'/'); pathAt >= 0)
        middle = middle.left(pathAt) + removeDotSegments(middle.mid(pathAt));
    return url.left(start) + middle + url.mid(tailAt);
}

} // namespace

QString compose(const QString &baseUrl, const QString &path, const Json &query)
{
    QString url = hasHttpScheme(path) ? path : normalizeUrl(baseUrl + path);
    if (query.is_object() && !query.empty()) {
        QStringList pairs;
        for (const auto &[key, value] : query.items())
            pairs << QString::fromLatin1(QUrl::toPercentEncoding(qstr(key))) + QLatin1Char('=')
                    + QString::fromLatin1(QUrl::toPercentEncoding(qstr(jsonTextForm(value))));
        // The query belongs before a fragment; what follows a "#" is never sent.
        const qsizetype fragmentAt = url.indexOf(u'#');
        QString head = fragmentAt < 0 ? url : url.left(fragmentAt);
        const QString fragment = fragmentAt < 0 ? QString() : url.mid(fragmentAt);
        // With the pair b=c, "/x?a=1#top" becomes "/x?a=1&b=c#top", and "/x" becomes "/x?b=c".
        head += (head.contains(u'?') ? QLatin1Char('&') : QLatin1Char('?')) + pairs.join(u'&');
        url = head + fragment;
    }
    return url;
}

QString root(const QString &baseUrl)
{
    QString root = baseUrl.trimmed();
    if (root.endsWith(u'/'))
        root.chop(1);
    if (root.endsWith(QLatin1String("/api"), Qt::CaseInsensitive))
        root.chop(4);
    return root;
}

QString full(const QString &baseUrl, const QString &link)
{
    const QString trimmed = link.trimmed();
    if (trimmed.isEmpty())
        return {};
    // Absolute means a scheme and an authority: "mailto:x" is not.
    static const QRegularExpression absolute(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]*://"));
    if (absolute.match(trimmed).hasMatch())
        return trimmed;
    return root(baseUrl) + (trimmed.startsWith(u'/') ? trimmed : QLatin1Char('/') + trimmed);
}

bool sameOrigin(const QString &url, const QString &baseUrl)
{
    const QUrl a(url.trimmed());
    const QUrl b(baseUrl.trimmed());
    return a.scheme().compare(b.scheme(), Qt::CaseInsensitive) == 0
        && a.host().compare(b.host(), Qt::CaseInsensitive) == 0
        && a.port(a.scheme() == QLatin1String("https") ? 443 : 80)
        == b.port(b.scheme() == QLatin1String("https") ? 443 : 80);
}

} // namespace app::api_url
