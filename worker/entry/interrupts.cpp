#include "entry/interrupts.h"

#include <mutex>
#include <utility>

namespace crawler_cdp::interrupts {
namespace {

std::mutex& cleanup_mutex() {
  static std::mutex m;
  return m;
}

std::function<void()>& current_cleanup() {
  static std::function<void()> cleanup;
  return cleanup;
}

}  // namespace

void arm() {
  static std::once_flag once;
  std::call_once(once, detail::arm_platform);
}

void set_cleanup(std::function<void()> cleanup) {
  std::lock_guard<std::mutex> lock(cleanup_mutex());
  current_cleanup() = std::move(cleanup);
}

void detail::run_cleanup() noexcept {
  std::function<void()> cleanup;
  {
    std::lock_guard<std::mutex> lock(cleanup_mutex());
    cleanup = current_cleanup();
  }
  if (!cleanup) return;
  try {
    cleanup();
  } catch (...) {
    // The process ends next either way; what could not be removed stays for the
    // next run's sweep.
  }
}

}  // namespace crawler_cdp::interrupts
