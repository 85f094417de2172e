/*
 * Reads ISO-8601 texts into date-times and writes them back in one fixed form. Writing clamps to
 * the four-digit years, because a longer year would not fit the written pattern. Times from epoch
 * milliseconds are held to the same bounds, which are built in the zone of the value at hand.
 */
#include "services/iso_date_time.h"

#include <QRegularExpression>
#include <algorithm>
#include <utility>

namespace app {

std::optional<QDateTime> parseIsoDateTime(const QString &text)
{
    // Groups 1 to 3 are the date, 4 to 7 the time with its fraction, 8 the whole zone, and 9 to 11
    // the sign, hours and minutes of an offset.
    static const QRegularExpression pattern(QRegularExpression::anchoredPattern(
        QStringLiteral(R"(([+-]?\d{4,6})-?(\d\d)-?(\d\d))"
                       R"((?:[ T](\d\d)(?::?(\d\d)(?::?(\d\d)(?:[.,](\d+))?)?)?)"
                       R"(( ?[zZ]| ?([-+])(\d\d)(?::?(\d\d))?)?)?)")));
    const auto m = pattern.match(text);
    if (!m.hasMatch())
        return std::nullopt;
    // A group that took no part reads as 0, so a date alone means midnight.
    const auto number = [&](int group) { return m.captured(group).toInt(); };
    const QDate date(number(1), number(2), number(3));
    if (!date.isValid())
        return std::nullopt;
    int msec = 0;
    // Padded and cut to three digits, not rounded: "5" gives 500 and "123456" gives 123.
    if (const QString fraction = m.captured(7); !fraction.isEmpty())
        msec = (fraction + QStringLiteral("00")).left(3).toInt();
    const QTime time(number(4), number(5), number(6), msec);
    if (!time.isValid())
        return std::nullopt;
    if (m.captured(8).isEmpty())
        return QDateTime(date, time);
    QDateTime utc(date, time, Qt::UTC);
    if (!m.captured(9).isEmpty()) {
        const int offset = number(10) * 3600 + number(11) * 60;
        // The offset is taken away to reach UTC: 12:00+08:00 has offset 28800 and becomes 04:00.
        utc = utc.addSecs(m.captured(9) == QStringLiteral("-") ? offset : -offset);
    }
    return utc;
}

namespace {

// The first and the last millisecond of the four-digit years in the time zone
// `zone` (and offset, for Qt::OffsetFromUTC).
std::pair<QDateTime, QDateTime> isoYearBounds(Qt::TimeSpec zone, int offset = 0)
{
    const auto bound = [&](const QDate &date, const QTime &time) {
        return zone == Qt::OffsetFromUTC ? QDateTime(date, time, Qt::OffsetFromUTC, offset)
                                         : QDateTime(date, time, zone);
    };
    return {bound(QDate(1, 1, 1), QTime(0, 0)), bound(QDate(9999, 12, 31), QTime(23, 59, 59, 999))};
}

} // namespace

QDateTime clampedToIsoYears(const QDateTime &at)
{
    if (!at.isValid())
        return at;
    const auto [earliest, latest] = isoYearBounds(at.timeSpec(), at.offsetFromUtc());
    if (at < earliest)
        return earliest;
    if (at > latest)
        return latest;
    return at;
}

QDateTime localFromEpochMsecs(qint64 msecs)
{
    // Clamped as a number first: near the ends of the range the local time itself
    // would overflow and give an invalid date-time.
    const auto [earliest, latest] = isoYearBounds(Qt::LocalTime);
    return QDateTime::fromMSecsSinceEpoch(
        std::clamp(msecs, earliest.toMSecsSinceEpoch(), latest.toMSecsSinceEpoch()));
}

QString toIsoText(const QDateTime &at)
{
    QString text = clampedToIsoYears(at).toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
    if (at.timeSpec() == Qt::UTC)
        text += QLatin1Char('Z');
    return text;
}

} // namespace app
