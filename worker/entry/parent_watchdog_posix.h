#pragma once
// The two ways the POSIX watchdog can watch a process; exposed so tests can drive
// the fall-back on kernels that do have pidfds.
#include <sys/types.h>

#include <chrono>

namespace crawler_cdp::parent_watchdog::posix {

// Watches through a pidfd; falls back to polling where the kernel has none.
bool arm_with_pidfd(pid_t pid);
// Watches by checking the id's existence at each interval.
bool arm_with_polling(pid_t pid, std::chrono::milliseconds interval);

}  // namespace crawler_cdp::parent_watchdog::posix
