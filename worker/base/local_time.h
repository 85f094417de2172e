#pragma once
// Local time with its UTC offset in ISO 8601 form ("2026-03-01T08:30:00+08:00").
// The offset is computed from the broken-down local time, never taken from %z
// and never written as "Z".
#include <chrono>
#include <ctime>
#include <string>

namespace crawler_cdp::local_time {

using TimePoint = std::chrono::system_clock::time_point;

// Offset of local time from UTC at the given instant, in seconds (east positive).
long utc_offset_seconds(std::time_t t);

// Formatting from the parts, for tests and for the functions below.
// millis < 0 writes whole seconds only; millis are truncated, not rounded.
std::string format_iso(const std::tm& local, long offset_seconds, int millis);

std::string iso_seconds(TimePoint t);  // "2026-03-01T08:30:00+08:00"
std::string iso_millis(TimePoint t);   // "2026-03-01T08:30:00.123+08:00"
std::string iso_seconds_now();
std::string iso_millis_now();

// File-name stamp yyyyMMdd_HHmmss in local time.
std::string file_stamp(TimePoint t);

// Local calendar date "YYYY-MM-DD".
std::string local_date(TimePoint t);

}  // namespace crawler_cdp::local_time
