#pragma once
// Ends the worker with exit code 3 as soon as the desktop client's process has
// ended, so that an orphaned worker never competes with a new client for the same
// capture browser. Once armed it cannot be disarmed.
//
// Depends on the standard library and the operating system only: the Windows form
// is cross-built on its own and tested under wine.
#include <cstdint>
#include <string_view>

namespace crawler_cdp::parent_watchdog {

inline constexpr int WATCHDOG_EXIT_CODE = 3;

// False, with nothing armed, for an id that is not a usable process id (zero,
// negative, beyond 32 bits). Otherwise starts the background thread
// "parent-watchdog" and returns true, or, when the process cannot be watched
// (it has ended, the id is unknown, access is refused), ends the worker at once
// with WATCHDOG_EXIT_CODE and does not return.
bool start_parent_watchdog(std::int64_t parent_pid);
// The id as a decimal text with an optional sign; anything else gives false.
bool start_parent_watchdog(std::string_view parent_pid);

// Ends the process at once: no exit handlers, destructors or buffer flushing.
[[noreturn]] void end_process_now(int code);

namespace detail {
// The platform's part: watch an id that has passed the checks above.
bool arm(std::uint32_t pid);
}  // namespace detail

}  // namespace crawler_cdp::parent_watchdog
