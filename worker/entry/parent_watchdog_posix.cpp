// POSIX form of the watchdog: the same contract as on Windows, built on a pidfd
// (Linux 5.3 and later) and, where that is missing, on polling the id's existence.
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <limits>
#include <system_error>
#include <thread>
#include <utility>

#include "entry/parent_watchdog.h"
#include "entry/parent_watchdog_posix.h"

namespace crawler_cdp::parent_watchdog {
namespace {

void name_this_thread() { pthread_setname_np(pthread_self(), "parent-watchdog"); }

// Waits until the pidfd is readable, which it becomes when the process exits.
void wait_on_pidfd(int fd) {
  name_this_thread();
  pollfd p{fd, POLLIN, 0};
  while (::poll(&p, 1, -1) < 0 && errno == EINTR) {
  }
  // Readable, or the wait itself failed: either way the parent counts as ended.
  end_process_now(WATCHDOG_EXIT_CODE);
}

bool exists(pid_t pid) {
  // EPERM: the process is there but belongs to someone else; still alive.
  return ::kill(pid, 0) == 0 || errno == EPERM;
}

void poll_existence(pid_t pid, std::chrono::milliseconds interval) {
  name_this_thread();
  while (exists(pid)) std::this_thread::sleep_for(interval);
  end_process_now(WATCHDOG_EXIT_CODE);
}

// A detached thread; false when none can be started (as when CreateThread fails).
template <class Body>
bool start_thread(Body body) {
  try {
    std::thread(std::move(body)).detach();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

}  // namespace

namespace posix {

bool arm_with_pidfd(pid_t pid) {
#ifdef SYS_pidfd_open
  const long fd = ::syscall(SYS_pidfd_open, pid, 0);
  if (fd >= 0) {
    // The descriptor stays open for the life of the process, like the handle on Windows.
    return start_thread([fd] { wait_on_pidfd(static_cast<int>(fd)); });
  }
  if (errno == ESRCH) end_process_now(WATCHDOG_EXIT_CODE);  // already gone
    // No pidfds here (old kernel, a sandbox refusing the call, no descriptors left):
    // watching by polling still keeps the contract.
#endif
  return arm_with_polling(pid, std::chrono::milliseconds(250));
}

bool arm_with_polling(pid_t pid, std::chrono::milliseconds interval) {
  if (!exists(pid)) end_process_now(WATCHDOG_EXIT_CODE);
  return start_thread([pid, interval] { poll_existence(pid, interval); });
}

}  // namespace posix

bool detail::arm(std::uint32_t pid) {
  if (pid > static_cast<std::uint32_t>(std::numeric_limits<pid_t>::max())) return false;
  return posix::arm_with_pidfd(static_cast<pid_t>(pid));
}

void end_process_now(int code) { ::_exit(code); }

}  // namespace crawler_cdp::parent_watchdog
