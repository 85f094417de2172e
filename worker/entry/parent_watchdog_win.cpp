// Windows form of the watchdog: a handle with SYNCHRONIZE access on the parent and
// a thread that waits on it without a time limit.
#include <windows.h>

#include "entry/parent_watchdog.h"

namespace crawler_cdp::parent_watchdog {
namespace {

DWORD WINAPI wait_for_parent(LPVOID handle) {
  // SetThreadDescription exists from Windows 10 1607; looked up so an older
  // kernel32 does not stop the program from loading.
  using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
  if (HMODULE kernel = GetModuleHandleW(L"kernel32.dll")) {
    if (auto set = reinterpret_cast<SetDescription>(
            reinterpret_cast<void*>(GetProcAddress(kernel, "SetThreadDescription")))) {
      set(GetCurrentThread(), L"parent-watchdog");
    }
  }
  // Signalled or failed, the parent counts as ended.
  WaitForSingleObject(static_cast<HANDLE>(handle), INFINITE);
  end_process_now(WATCHDOG_EXIT_CODE);
}

}  // namespace

bool detail::arm(std::uint32_t pid) {
  // The handle is kept for the rest of the process's life and never closed.
  HANDLE parent = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
  if (parent == nullptr) end_process_now(WATCHDOG_EXIT_CODE);
  // A plain OS thread: it never keeps the process alive once main returns.
  HANDLE thread = CreateThread(nullptr, 0, wait_for_parent, parent, 0, nullptr);
  if (thread == nullptr) return false;
  CloseHandle(thread);
  return true;
}

void end_process_now(int code) {
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(code));
  ExitProcess(static_cast<UINT>(code));  // not reached
}

}  // namespace crawler_cdp::parent_watchdog
