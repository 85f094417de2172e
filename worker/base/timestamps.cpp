#include "base/timestamps.h"

#include <chrono>
#include <cmath>
#include <cstdio>

#include "base/local_time.h"

namespace crawler_cdp::timestamps {
namespace {

// A double holds a current epoch reading to well under a microsecond, but not
// exactly: 03.042 may be stored as 03.04199999. Rounding to whole microseconds
// first keeps the later truncation to milliseconds from losing one.
local_time::TimePoint to_time_point(double wall_seconds) {
  using namespace std::chrono;
  const auto micros = static_cast<long long>(std::llround(wall_seconds * 1e6));
  return local_time::TimePoint{duration_cast<system_clock::duration>(microseconds{micros})};
}

}  // namespace

std::string iso_seconds_at(double wall_seconds) {
  return local_time::iso_seconds(to_time_point(wall_seconds));
}

std::string iso_millis_at(double wall_seconds) {
  return local_time::iso_millis(to_time_point(wall_seconds));
}

std::string file_stamp_at(double wall_seconds) {
  return local_time::file_stamp(to_time_point(wall_seconds));
}

std::string file_stamp_micros_at(double wall_seconds) {
  const auto micros = std::llround(wall_seconds * 1e6);
  const long long fraction = ((micros % 1'000'000) + 1'000'000) % 1'000'000;
  char buf[8];
  std::snprintf(buf, sizeof buf, "%06lld", fraction);
  return file_stamp_at(wall_seconds) + "_" + buf;
}

std::string local_date_at(double wall_seconds) {
  return local_time::local_date(to_time_point(wall_seconds));
}

}  // namespace crawler_cdp::timestamps
