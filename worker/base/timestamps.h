#pragma once
// Local ISO 8601 times for readings of the injectable wall clock.
#include <string>

namespace crawler_cdp::timestamps {

// "2026-06-24T14:05:09+08:00": the run report's form.
std::string iso_seconds_at(double wall_seconds);
// "2026-06-24T14:05:09.042+08:00": the event lines' form, milliseconds cut off.
std::string iso_millis_at(double wall_seconds);
// "20260624_140509": the stage file names' form.
std::string file_stamp_at(double wall_seconds);
// "20260624_140509_042731": with six digits of microseconds (evidence screenshots).
std::string file_stamp_micros_at(double wall_seconds);
// "2026-06-24": the local calendar date.
std::string local_date_at(double wall_seconds);

}  // namespace crawler_cdp::timestamps
