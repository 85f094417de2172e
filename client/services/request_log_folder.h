// Where the request log goes: "log" under the working folder, as always, unless
// that folder cannot take files (an install folder under Program Files started as
// its own working folder): then "log" in the client's data folder.
#pragma once

#include <QString>

namespace app::request_log {

// The log folder for the current working folder, created. When the working folder's "log" cannot be
// written, the data folder's (defaultDataDirectory() + "/log") is used and standard error says so,
// once per process. Empty when neither can be created.
QString logFolder();

// The rule behind logFolder(): `preferred` when a file can be created in it (it is
// created first), else `fallback` likewise, else empty.
QString writableLogFolder(const QString &preferred, const QString &fallback);

} // namespace app::request_log
