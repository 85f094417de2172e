#pragma once
// What the worker does when it is told to stop (SIGINT or SIGTERM on POSIX, a console
// control event on Windows): it runs one clean-up, such as removing the temporary
// folders of its downloads, and then ends as the stop would have ended it.
//
// Depends on the standard library and the operating system only, like the watchdog.
#include <functional>

namespace crawler_cdp::interrupts {

// Takes the stop requests over, once per process, before any other thread is
// started (POSIX threads inherit the blocked signals from the one that starts
// them). Calling it again does nothing. Without it a stop ends the worker at once.
void arm();

// The clean-up that a stop runs before the process ends; replaces the previous one
// (empty: none). It runs on a thread of its own while the others go on, so it must
// not wait for them; its errors are ignored.
void set_cleanup(std::function<void()> cleanup);

namespace detail {
// The platform's part of arm().
void arm_platform();
// Runs the clean-up set last, if any.
void run_cleanup() noexcept;
}  // namespace detail

}  // namespace crawler_cdp::interrupts
