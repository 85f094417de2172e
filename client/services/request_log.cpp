/*
 * Builds the text of request log lines and appends them to a file per day. The line builders only
 * format: requestLine() masks the authorization header itself but inserts query and data as given,
 * so secrets in those have to pass redactLogData() beforehand. writeLog() takes a finished line,
 * asks for the folder and opens the file anew on each call, so a new day or folder takes effect
 * with the next line.
 */
#include "services/request_log.h"
#include "services/request_log_folder.h"

#include <QDebug>
#include <QDir>
#include <QFile>

#include <stdexcept>

namespace app::request_log {

namespace {
// Entries must be lower case, since the key is lowered before the comparison. Whole names are
// compared: "Token" matches, "token_type" does not.
const char *const kSecretKeys[] = {"password", "refresh_token", "token", "authorization", "code"};

bool isSecretKey(const QString &key)
{
    const QString lower = key.toLower();
    for (const char *secret : kSecretKeys)
        if (lower == QLatin1String(secret))
            return true;
    return false;
}

QString orNull(const std::optional<QString> &text)
{
    return text ? *text : QStringLiteral("null");
}
} // namespace

Json redactLogData(const Json &data)
{
    if (!data.is_object())
        return data;
    Json out = Json::object();
    // A secret key's value is replaced whole, even when it is a list or an object; key order is
    // kept.
    for (const auto &[key, value] : data.items())
        out[key] = isSecretKey(qstr(key)) ? Json("***") : value;
    return out;
}

Json redactHeaders(const HeaderList &headers)
{
    Json out = Json::object();
    // The name is the map key, so of headers with exactly the same name the last value is shown;
    // names differing in letter case stay separate.
    for (const auto &[name, value] : headers)
        out[u8(name)] = name.compare(QLatin1String("authorization"), Qt::CaseInsensitive) == 0
            ? "***"
            : u8(value);
    return out;
}

QString requestLine(const QString &method, const QString &path, const QString &baseUrl,
    const QString &fullUrl, const HeaderList &headers, const Json &query, const QString &data)
{
    // All texts go into one arg() call, which fills the places in a single pass; a "%2" inside a
    // URL or the data is therefore left as it is.
    return QStringLiteral("REQUEST[%1] => Path: %2 | BaseUrl: %3 | FullUrl: %4 | Headers: %5 | "
                          "QueryParams: %6 | Data: %7")
        .arg(method, path, baseUrl, fullUrl, qstr(toDisplayString(redactHeaders(headers))),
            qstr(toDisplayString(query.is_null() ? Json::object() : query)), data);
}

QString responseLine(int status, const QString &path)
{
    // The path is filled in last, so percent signs in it are not taken for places still to fill.
    return QStringLiteral("RESPONSE[%1] => Path: %2").arg(status).arg(path);
}

QString errorLine(const QString &kind, const QString &path, const std::optional<int> &status,
    const std::optional<QString> &underlying, const std::optional<QString> &message)
{
    return QStringLiteral("ERROR[%1] => Path: %2 | Status: %3 | Error: %4 | Message: %5")
        .arg(kind, path, status ? QString::number(*status) : QStringLiteral("null"),
            orNull(underlying), orNull(message));
}

void writeLog(const QString &line, const QDateTime &now)
{
    // Only whether the variable is set counts, not its value.
    if (qEnvironmentVariableIsSet(kTestModeVariable)) {
        qDebug().noquote() << QStringLiteral("[TEST_LOG] ") + line;
        return;
    }
    try {
        const QString folder = logFolder();
        // Thrown so that a missing folder is reported by the same handler as a failed open or
        // write.
        if (folder.isEmpty())
            throw std::runtime_error("cannot create the folder log");
        QFile file(folder + QLatin1Char('/') + now.toString(QStringLiteral("yyyy-MM-dd"))
            + QStringLiteral(".log"));
        if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
            throw std::runtime_error(file.errorString().toStdString());
        const QByteArray bytes
            = (QLatin1Char('[') + now.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"))
                + QStringLiteral("] ") + line + QLatin1Char('\n'))
                  .toUtf8();
        // write() may only fill a buffer; flushing here brings a failure such as a full disk to
        // light while it can still be reported.
        if (file.write(bytes) != bytes.size() || !file.flush())
            throw std::runtime_error(file.errorString().toStdString());
    } catch (const std::exception &e) {
        qDebug().noquote() << QStringLiteral("Failed to write log: ") + QString::fromUtf8(e.what());
    }
}

} // namespace app::request_log
