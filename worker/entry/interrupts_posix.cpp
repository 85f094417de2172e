// POSIX form: SIGINT and SIGTERM are blocked in every thread and taken by one thread
// that waits for them, so the clean-up runs as ordinary code rather than in a signal
// handler; afterwards the signal is raised again with its default action, and the
// worker ends as killed by it.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <system_error>
#include <thread>

#include "entry/interrupts.h"

namespace crawler_cdp::interrupts {
namespace {

// The stop signals that the worker was not started ignoring: a shell starts a
// background job with SIGINT ignored, and that choice stays its parent's.
sigset_t stop_signals() {
  sigset_t set;
  sigemptyset(&set);
  for (const int signal_number : {SIGINT, SIGTERM}) {
    struct sigaction current {};
    if (sigaction(signal_number, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) continue;
    sigaddset(&set, signal_number);
  }
  return set;
}

void wait_for_stop(sigset_t set) {
  pthread_setname_np(pthread_self(), "interrupts");
  int signal_number = 0;
  while (sigwait(&set, &signal_number) != 0) {
  }
  detail::run_cleanup();
  ::signal(signal_number, SIG_DFL);
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  ::raise(signal_number);
  ::_exit(128 + signal_number);  // not reached: the default action ends the process
}

}  // namespace

void detail::arm_platform() {
  const sigset_t set = stop_signals();
  if (sigisemptyset(&set) || pthread_sigmask(SIG_BLOCK, &set, nullptr) != 0) return;
  try {
    std::thread(wait_for_stop, set).detach();
  } catch (const std::system_error&) {
    // No thread: the signals keep their default action, as without arm().
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  }
}

}  // namespace crawler_cdp::interrupts
