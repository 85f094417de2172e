#pragma once
// Local ISO 8601 times for readings of the injectable wall clock.
#include <string>

namespace crawler_cdp::timestamps {

// "2026-06-24T14:05:09+08:00": the run report's form.
std::string iso_seconds_at(double wall_seconds);
// "2026-06-24T14:05:09.042+08:00": the event lines' form, milliseconds cut off.
std::string iso_millis_at(double wall_seconds);

}  // namespace crawler_cdp::timestamps
