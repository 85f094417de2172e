/*
 * Finds an open top-level window by its class and its process's executable file name, then brings
 * it to the foreground. Each pass enumerates the windows with a fresh Search, which carries the
 * name in and the handle out. Passes repeat with a pause between them, which gives an instance
 * that is still starting time to create its window.
 */
#include "single_instance.h"

#include <windows.h>

#include "runner_text.h"
#include "win32_window.h"

namespace quillmere::runner {
namespace {

struct Search {
  const std::wstring* file_name;
  HWND found = nullptr;
};

bool runs_executable(HWND window, const std::wstring& file_name) {
  DWORD process_id = 0;
  GetWindowThreadProcessId(window, &process_id);
  if (process_id == 0) return false;
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, process_id);
  if (process == nullptr) return false;
  wchar_t path[MAX_PATH] = {};
  DWORD length = MAX_PATH;
  const BOOL read = QueryFullProcessImageNameW(process, 0, path, &length);
  CloseHandle(process);
  if (!read) return false;
  return same_file_name(file_name_of(std::wstring_view(path, length)), file_name);
}

void bring_to_front(HWND window) {
  // Minimised is tested first because a minimised window still counts as visible, so the
  // visibility test alone would leave it minimised.
  if (IsIconic(window)) {
    ShowWindow(window, SW_RESTORE);
  } else if (!IsWindowVisible(window)) {
    ShowWindow(window, SW_SHOW);
  }
  BringWindowToTop(window);
  SetForegroundWindow(window);
  // Windows may refuse a foreground request, so the result is checked before forcing the switch.
  if (GetForegroundWindow() != window) SwitchToThisWindow(window, TRUE);
}

}  // namespace

bool activate_running_instance(const std::wstring& executable_file_name) {
  for (int attempt = 0; attempt < 20; ++attempt) {
    Search search{&executable_file_name};
    EnumWindows(
        [](HWND window, LPARAM data) -> BOOL {
          auto* search = reinterpret_cast<Search*>(data);
          wchar_t class_name[64] = {};
          // The class is compared first, so only windows of this class cost a process lookup.
          if (GetClassNameW(window, class_name, 64) == 0 ||
              std::wstring_view(class_name) != kWindowClassName) {
            return TRUE;
          }
          if (!runs_executable(window, *search->file_name)) return TRUE;
          search->found = window;
          return FALSE;
        },
        reinterpret_cast<LPARAM>(&search));
    if (search.found != nullptr) {
      bring_to_front(search.found);
      return true;
    }
    Sleep(100);
  }
  return false;
}

}  // namespace quillmere::runner
