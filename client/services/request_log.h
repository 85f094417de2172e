#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <optional>
#include <utility>
#include <vector>

#include "services/json_value.h"

namespace app {

using HeaderList = std::vector<std::pair<QString, QString>>;

namespace request_log {

// The environment variable that switches the log to the debug console.
inline constexpr const char *kTestModeVariable = "QUILLMERE_TEST_MODE";

// Top-level keys password, refresh_token, token, authorization and code (any
// letter case) become "***"; nested maps stay as they are.
Json redactLogData(const Json &data);

// Headers as a map, every header named authorization (any case) as "***".
Json redactHeaders(const HeaderList &headers);

QString requestLine(const QString &method, const QString &path, const QString &baseUrl,
    const QString &fullUrl, const HeaderList &headers, const Json &query, const QString &data);
QString responseLine(int status, const QString &path);
QString errorLine(const QString &kind, const QString &path, const std::optional<int> &status,
    const std::optional<QString> &underlying, const std::optional<QString> &message);

// Appends "[yyyy-MM-dd HH:mm:ss.SSS] line" to log/yyyy-MM-dd.log under the working
// directory (or to the debug console in test mode). Never throws: a failure is
// reported on the debug console as "Failed to write log: ...".
void writeLog(const QString &line, const QDateTime &now);

} // namespace request_log
} // namespace app
