// Test program for the Windows parent watchdog, run under wine (one case per start):
//   own      arming on our own id returns true and leaves us running
//   child    a worker watching a sleeper child ends with 3 soon after the child is killed
//   ended    a worker given the id of an ended process ends with 3 at once
//   invalid  unusable ids arm nothing
// Helper modes started by the cases: "sleep <ms>" and "arm <pid> <ms>".
// Exit code 0 means the case passed.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "entry/parent_watchdog.h"

namespace {

using crawler_cdp::parent_watchdog::start_parent_watchdog;
using crawler_cdp::parent_watchdog::WATCHDOG_EXIT_CODE;

int fail(const char* what) {
  std::printf("FAIL: %s\n", what);
  std::fflush(stdout);
  return 1;
}

std::wstring own_path() {
  wchar_t buf[MAX_PATH * 2];
  const DWORD n = GetModuleFileNameW(nullptr, buf, static_cast<DWORD>(std::size(buf)));
  return std::wstring(buf, n);
}

// Starts this program with the given arguments; the caller owns the handles.
PROCESS_INFORMATION spawn(const std::wstring& args) {
  const std::wstring exe = own_path();
  std::wstring cmdline = L"\"" + exe + L"\" " + args;
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(exe.c_str(), cmdline.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si,
                      &pi)) {
    std::printf("CreateProcess failed: %lu\n", GetLastError());
    std::exit(1);
  }
  return pi;
}

void close(PROCESS_INFORMATION& pi) {
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
}

// Waits for the process; ends it (our own child) when it outlives the limit.
bool wait_exit(PROCESS_INFORMATION& pi, DWORD limit_ms, DWORD& code, ULONGLONG& elapsed_ms) {
  const ULONGLONG start = GetTickCount64();
  const DWORD r = WaitForSingleObject(pi.hProcess, limit_ms);
  elapsed_ms = GetTickCount64() - start;
  if (r != WAIT_OBJECT_0) {
    TerminateProcess(pi.hProcess, 99);
    WaitForSingleObject(pi.hProcess, INFINITE);
    return false;
  }
  GetExitCodeProcess(pi.hProcess, &code);
  return true;
}

int case_own() {
  const DWORD self = GetCurrentProcessId();
  if (!start_parent_watchdog(static_cast<std::int64_t>(self))) return fail("own id not armed");
  if (!start_parent_watchdog(std::to_string(self))) return fail("own id as text not armed");
  Sleep(1500);  // the watchdog threads wait; we are still here
  std::printf("PASS: own id armed, still running\n");
  std::fflush(stdout);
  return 0;  // and main's return ends the process despite the waiting threads
}

int case_child() {
  PROCESS_INFORMATION parent = spawn(L"sleep 60000");
  PROCESS_INFORMATION worker = spawn(L"arm " + std::to_wstring(parent.dwProcessId) + L" 30000");
  Sleep(1500);
  if (WaitForSingleObject(worker.hProcess, 0) != WAIT_TIMEOUT) {
    TerminateProcess(parent.hProcess, 1);
    return fail("the worker ended while its parent was alive");
  }
  TerminateProcess(parent.hProcess, 1);
  DWORD code = 0;
  ULONGLONG elapsed = 0;
  const bool ended = wait_exit(worker, 10000, code, elapsed);
  close(parent);
  close(worker);
  if (!ended) return fail("the worker outlived its parent");
  std::printf("worker exit %lu after %llu ms\n", code, elapsed);
  if (code != static_cast<DWORD>(WATCHDOG_EXIT_CODE)) return fail("wrong exit code");
  if (elapsed > 5000) return fail("the worker ended too late");
  std::printf("PASS: parent killed, worker ended with 3\n");
  return 0;
}

// Starts a worker watching pid and expects it to end with 3 within the limit.
int expect_watchdog_exit(DWORD pid, DWORD limit_ms, const char* what) {
  PROCESS_INFORMATION worker = spawn(L"arm " + std::to_wstring(pid) + L" 30000");
  if (worker.dwProcessId == pid) return fail("the id was reused at once; case not meaningful");
  DWORD code = 0;
  ULONGLONG elapsed = 0;
  const bool ended = wait_exit(worker, 10000, code, elapsed);
  close(worker);
  std::printf("%s: worker exit %lu after %llu ms\n", what, code, elapsed);
  if (!ended) return fail("the worker did not end");
  if (code != static_cast<DWORD>(WATCHDOG_EXIT_CODE)) return fail("wrong exit code");
  if (elapsed > limit_ms) return fail("the worker did not end at once");
  return 0;
}

int case_ended() {
  PROCESS_INFORMATION parent = spawn(L"sleep 60000");
  const DWORD pid = parent.dwProcessId;
  TerminateProcess(parent.hProcess, 1);
  WaitForSingleObject(parent.hProcess, INFINITE);
  close(parent);  // with no handle left, the id names no live process
  if (expect_watchdog_exit(pid, 5000, "ended process") != 0) return 1;
  // An id no process ever had (ids are multiples of 4): OpenProcess gives no handle.
  if (expect_watchdog_exit(0xFFFFFFF1u, 5000, "unknown id") != 0) return 1;
  std::printf("PASS: ended parent, worker ended with 3 at once\n");
  return 0;
}

int case_invalid() {
  if (start_parent_watchdog(std::int64_t{0})) return fail("0 armed");
  if (start_parent_watchdog(std::int64_t{-1})) return fail("-1 armed");
  if (start_parent_watchdog(std::int64_t{1} << 32)) return fail("2^32 armed");
  if (start_parent_watchdog(std::string_view("abc"))) return fail("abc armed");
  if (start_parent_watchdog(std::string_view(""))) return fail("empty text armed");
  if (start_parent_watchdog(std::string_view("-7"))) return fail("-7 armed");
  std::printf("PASS: unusable ids armed nothing\n");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "sleep" && argc > 2) {
    Sleep(static_cast<DWORD>(std::strtoul(argv[2], nullptr, 10)));
    return 0;
  }
  if (mode == "arm" && argc > 3) {
    const bool armed = start_parent_watchdog(std::string_view(argv[2]));
    std::printf("armed: %d\n", armed ? 1 : 0);
    std::fflush(stdout);
    Sleep(static_cast<DWORD>(std::strtoul(argv[3], nullptr, 10)));
    return armed ? 0 : 10;
  }
  if (mode == "own") return case_own();
  if (mode == "child") return case_child();
  if (mode == "ended") return case_ended();
  if (mode == "invalid") return case_invalid();
  std::printf("usage: watchdog_probe own|child|ended|invalid\n");
  return 2;
}
