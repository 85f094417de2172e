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
// for a UTC one. A date-time outside the four-digit years is written clamped
// (see clampedToIsoYears), so the text always reads back as it was written.
QString toIsoText(const QDateTime &at);

// at moved into 0001-01-01T00:00:00.000 .. 9999-12-31T23:59:59.999 in its own time
// zone when it lies outside: a platform's far-future expiry stays far future and
// can still be stored and read back. An invalid date-time is returned as it is.
QDateTime clampedToIsoYears(const QDateTime &at);

// Milliseconds since the epoch as a local date-time, clamped like clampedToIsoYears
// over the whole 64-bit range, so that its ends are the first and last millisecond
// of the four-digit years and never an invalid date-time.
QDateTime localFromEpochMsecs(qint64 msecs);

} // namespace app
