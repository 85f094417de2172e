#pragma once

#include <QDateTime>
#include <QString>
#include <optional>

namespace app {

// ISO-8601 date or date-time as the platform writes it: dashes and colons
// optional, "T" or a blank before the time, minutes, seconds and fraction
// optional, then "Z" or a numeric offset (which make it UTC); without a zone it
// is local time. Anything else, surrounding blanks included, gives none.
std::optional<QDateTime> parseIsoDateTime(const QString &text);

// The stored form: 2026-01-31T12:00:00.000 for a local time, with a trailing Z
// for a UTC one.
QString toIsoText(const QDateTime &at);

} // namespace app
