/*
 * Offers the real clocks as one shared object and a manual clock behind the same interface. The
 * manual one keeps its times, sleep record and observer under one mutex, and a sleep returns at
 * once after moving both times by the same amount.
 */
#include "base/clock.h"

#include <chrono>
#include <thread>

namespace crawler_cdp {
namespace {

class SystemClock final : public Clock {
 public:
  double wall() override {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
  }
  double monotonic() override {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
  }
  void sleep(double seconds) override {
    if (seconds > 0) std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  }
};

}  // namespace

Clock& system_clock() {
  // Built on the first call, which C++ makes thread-safe.
  static SystemClock clock;
  return clock;
}

FakeClock::FakeClock(double wall_start, double mono_start) : wall_(wall_start), mono_(mono_start) {}

double FakeClock::wall() {
  std::lock_guard lock(mutex_);
  return wall_;
}

double FakeClock::monotonic() {
  std::lock_guard lock(mutex_);
  return mono_;
}

void FakeClock::sleep(double seconds) {
  std::function<void(double)> observer;
  {
    std::lock_guard lock(mutex_);
    // Zero and negative sleeps are recorded too, though they move no time.
    sleeps_.push_back(seconds);
    if (seconds > 0) {
      wall_ += seconds;
      mono_ += seconds;
    }
    // Copied so that it runs after the unlock: an observer that reads this clock would otherwise
    // deadlock on the mutex.
    observer = observer_;
  }
  if (observer) observer(seconds);
}

void FakeClock::on_sleep(std::function<void(double)> observer) {
  std::lock_guard lock(mutex_);
  observer_ = std::move(observer);
}

// Moves time without recording a sleep or calling the observer.
void FakeClock::advance(double seconds) {
  std::lock_guard lock(mutex_);
  wall_ += seconds;
  mono_ += seconds;
}

std::vector<double> FakeClock::sleeps() const {
  std::lock_guard lock(mutex_);
  return sleeps_;
}

}  // namespace crawler_cdp
