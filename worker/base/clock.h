#pragma once
// Wall clock, monotonic clock and sleep behind one interface, so that tests of
// long waits and pacing run instantly and can check every pause.
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace crawler_cdp {

class Clock {
 public:
  virtual ~Clock() = default;
  // Seconds since the Unix epoch.
  virtual double wall() = 0;
  // Seconds on a clock that never goes back.
  virtual double monotonic() = 0;
  virtual void sleep(double seconds) = 0;
};

// The real clocks.
Clock& system_clock();

// A clock for tests: time moves only when sleep() is called or advance() is used;
// every sleep is recorded.
class FakeClock : public Clock {
 public:
  explicit FakeClock(double wall_start = 1'767'225'600.0, double mono_start = 1000.0);
  double wall() override;
  double monotonic() override;
  void sleep(double seconds) override;
  void advance(double seconds);
  std::vector<double> sleeps() const;
  // Called with each sleep's seconds after the sleep is recorded (tests that hold
  // the order of sleeps and commands log them beside the commands).
  void on_sleep(std::function<void(double)> observer);

 private:
  mutable std::mutex mutex_;
  std::function<void(double)> observer_;
  double wall_;
  double mono_;
  std::vector<double> sleeps_;
};

}  // namespace crawler_cdp
