/*
 * Turns instants into local-time text. parts_of splits a time point into whole seconds and
 * milliseconds and breaks the seconds down into local fields; format_iso, file_stamp and
 * local_date print those fields. The UTC offset is worked out afresh for the instant being
 * printed, so it follows daylight saving changes.
 */
#include "base/local_time.h"

#include <cstdio>
#include <cstdlib>

namespace crawler_cdp::local_time {
namespace {

// Uses the reentrant calls, which fill the caller's struct rather than a shared static one. The
// two platforms take their arguments in opposite order.
std::tm local_tm(std::time_t t) {
  std::tm out{};
#ifdef _WIN32
  localtime_s(&out, &t);
#else
  localtime_r(&t, &out);
#endif
  return out;
}

// Reads the fields as if they were UTC, whatever zone they came from. The struct is taken by value
// because these calls may normalise it in place.
std::time_t as_utc(std::tm tm) {
#ifdef _WIN32
  return _mkgmtime(&tm);
#else
  return timegm(&tm);
#endif
}

void split(TimePoint t, std::time_t& secs, int& millis) {
  using namespace std::chrono;
  const auto ms = duration_cast<milliseconds>(t.time_since_epoch()).count();
  // Floor division so instants before the epoch still truncate downwards.
  long long s = ms / 1000;
  long long rem = ms % 1000;
  // Division rounds toward zero, so -1500 ms first gives -1 s and -500 ms. The step back makes it
  // -2 s and 500 ms, and the millis stay within 0 to 999.
  if (rem < 0) {
    rem += 1000;
    --s;
  }
  secs = static_cast<std::time_t>(s);
  millis = static_cast<int>(rem);
}

// The local broken-down time of an instant, with its whole seconds and millis.
struct Parts {
  std::time_t secs;
  int millis;
  std::tm local;
};

Parts parts_of(TimePoint t) {
  Parts p{};
  split(t, p.secs, p.millis);
  p.local = local_tm(p.secs);
  return p;
}

}  // namespace

// Local fields read as UTC are ahead of the true instant by exactly the offset. At +08:00, instant
// 0 is 08:00 local, which reads as 28800, and 28800 - 0 is the offset.
long utc_offset_seconds(std::time_t t) { return static_cast<long>(as_utc(local_tm(t)) - t); }

std::string format_iso(const std::tm& local, long offset_seconds, int millis) {
  char buf[64];
  const char sign = offset_seconds < 0 ? '-' : '+';
  // The sign is taken off before dividing so that neither part prints a minus of its own: -12600
  // seconds is 210 minutes and becomes "-03:30".
  const long off = offset_seconds < 0 ? -offset_seconds : offset_seconds;
  const long off_min = off / 60;
  int n = std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", local.tm_year + 1900,
                        local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  std::string out(buf, static_cast<std::size_t>(n));
  if (millis >= 0) {
    n = std::snprintf(buf, sizeof buf, ".%03d", millis % 1000);
    out.append(buf, static_cast<std::size_t>(n));
  }
  n = std::snprintf(buf, sizeof buf, "%c%02ld:%02ld", sign, off_min / 60, off_min % 60);
  out.append(buf, static_cast<std::size_t>(n));
  return out;
}

std::string iso_seconds(TimePoint t) {
  const Parts p = parts_of(t);
  return format_iso(p.local, utc_offset_seconds(p.secs), -1);
}

std::string iso_millis(TimePoint t) {
  const Parts p = parts_of(t);
  return format_iso(p.local, utc_offset_seconds(p.secs), p.millis);
}

std::string iso_seconds_now() { return iso_seconds(std::chrono::system_clock::now()); }

std::string iso_millis_now() { return iso_millis(std::chrono::system_clock::now()); }

std::string file_stamp(TimePoint t) {
  const std::tm tm = parts_of(t).local;
  char buf[32];
  // The fixed-width fields sort by local time as plain text, and there is no colon, which a
  // Windows file name cannot hold.
  const int n = std::snprintf(buf, sizeof buf, "%04d%02d%02d_%02d%02d%02d", tm.tm_year + 1900,
                              tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return std::string(buf, static_cast<std::size_t>(n));
}

// The date can differ from the UTC one: at +08:00, 20:00 UTC on 1 March is already 2 March.
std::string local_date(TimePoint t) {
  const std::tm tm = parts_of(t).local;
  char buf[16];
  const int n = std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", tm.tm_year + 1900, tm.tm_mon + 1,
                              tm.tm_mday);
  return std::string(buf, static_cast<std::size_t>(n));
}

}  // namespace crawler_cdp::local_time
