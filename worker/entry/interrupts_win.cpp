// Windows form: a console control handler. The system calls it on a thread of its
// own for Ctrl+C, Ctrl+Break, the console window's closing, logoff and shutdown; it
// runs the clean-up and ends the process with the code a Ctrl+C would give.
#include <windows.h>

#include "entry/interrupts.h"

namespace crawler_cdp::interrupts {
namespace {

// STATUS_CONTROL_C_EXIT, what the default handler ends a process with.
constexpr UINT kControlCExit = 0xC000013A;

BOOL WINAPI on_control(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      detail::run_cleanup();
      // Not ExitProcess: the other threads are still running and may hold locks
      // that exit handlers would wait for.
      TerminateProcess(GetCurrentProcess(), kControlCExit);
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace

void detail::arm_platform() { SetConsoleCtrlHandler(on_control, TRUE); }

}  // namespace crawler_cdp::interrupts
