// Waiting in tests that drive a real browser: a plain pause, and polling a condition until
// it holds or a time-out passes (the browser does its work on its own time).
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace quillmere::testing {

// Sleeps for `seconds` of wall time.
inline void pause(double seconds) {
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

// Polls `condition` every 0.1 s for up to `timeout` seconds; true once it holds.
inline bool eventually(const std::function<bool()>& condition, double timeout = 15) {
  for (double waited = 0; waited < timeout; waited += 0.1) {
    if (condition()) return true;
    pause(0.1);
  }
  return condition();
}

}  // namespace quillmere::testing
