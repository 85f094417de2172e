/*
 * Checks local times written as text under chosen time zones. ZoneGuard switches TZ for one scope,
 * at_ms builds the instant, and the results are compared as exact strings. TZ belongs to the whole
 * process, so the guard has to stay alive across the formatting calls.
 */
#include "base/local_time.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace lt = crawler_cdp::local_time;

namespace {

// Runs with TZ set to a POSIX zone and restores the old value.
class ZoneGuard {
 public:
  explicit ZoneGuard(const char* tz) {
    // The value is copied because setenv may invalidate the pointer from getenv; had_ tells an
    // unset TZ from an empty one.
    if (const char* old = std::getenv("TZ")) old_ = old, had_ = true;
    setenv("TZ", tz, 1);
    tzset();
  }
  ~ZoneGuard() {
    if (had_)
      setenv("TZ", old_.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }

 private:
  std::string old_;
  bool had_ = false;
};

lt::TimePoint at_ms(long long ms) { return lt::TimePoint(std::chrono::milliseconds(ms)); }

}  // namespace

TEST(LocalTime, OffsetsAreComputedAndNeverZ) {
  // 2026-03-01T00:30:00.123999Z
  const auto t = at_ms(1772325000123LL) + std::chrono::microseconds(999);
  struct Case {
    const char* tz;
    const char* seconds;
    const char* millis;
  };
  // POSIX zones count the offset west of Greenwich, so the sign flips: CST-8 is +08:00, and
  // NST3:30 is -03:30, which takes 00:30 back to 21:00 the day before. The extra 999 microseconds
  // are cut off, not rounded up to .124.
  const Case cases[] = {
      {"CST-8", "2026-03-01T08:30:00+08:00", "2026-03-01T08:30:00.123+08:00"},
      {"UTC0", "2026-03-01T00:30:00+00:00", "2026-03-01T00:30:00.123+00:00"},
      {"NST3:30", "2026-02-28T21:00:00-03:30", "2026-02-28T21:00:00.123-03:30"},
  };
  for (const auto& c : cases) {
    ZoneGuard zone(c.tz);
    EXPECT_EQ(lt::iso_seconds(t), c.seconds) << c.tz;
    EXPECT_EQ(lt::iso_millis(t), c.millis) << c.tz;
  }
}

TEST(LocalTime, FileStampAndDate) {
  ZoneGuard zone("CST-8");
  const auto t = at_ms(1772325000123LL);
  EXPECT_EQ(lt::file_stamp(t), "20260301_083000");
  EXPECT_EQ(lt::local_date(t), "2026-03-01");
}
