// quillmere_view: the desktop client's executable. One instance per logon, a console when
// started from one, and the client's engine in a top-level window until it is closed.
#include <windows.h>
#include <io.h>
#include <objbase.h>

#include <cstdio>
#include <iostream>

#include "engine_library.h"
#include "host_window.h"
#include "runner_text.h"
#include "single_instance.h"

using namespace quillmere::runner;

namespace {

// Output reaches the parent's console; under a debugger without one, a new console.
void attach_console(const EngineLibrary* engine) {
  if (AttachConsole(ATTACH_PARENT_PROCESS) || !IsDebuggerPresent()) return;
  if (!AllocConsole()) return;
  FILE* unused = nullptr;
  if (freopen_s(&unused, "CONOUT$", "w", stdout) != 0) _dup2(_fileno(stdout), 1);
  if (freopen_s(&unused, "CONOUT$", "w", stderr) != 0) _dup2(_fileno(stdout), 2);
  std::ios::sync_with_stdio();
  if (engine != nullptr) engine->resync_output_streams();
}

}  // namespace

int APIENTRY wWinMain(HINSTANCE, HINSTANCE, wchar_t*, int) {
  // Held until the process ends, never released: it marks the first instance.
  HANDLE mutex = CreateMutexW(nullptr, TRUE, kSingleInstanceMutex);
  if (mutex != nullptr && GetLastError() == ERROR_ALREADY_EXISTS) {
    activate_running_instance(own_executable_file_name());
    CloseHandle(mutex);
    return 0;
  }

  const std::wstring data_folder = data_folder_beside_executable();
  const std::unique_ptr<EngineLibrary> engine = EngineLibrary::load(data_folder);
  attach_console(engine.get());
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);

  HostWindow window(engine.get(), EngineProject{data_folder, command_line_arguments()});
  const Origin origin =
      centred_origin(GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN));
  if (!window.create(L"Quillmere", origin, kWindowWidth, kWindowHeight)) return 1;
  window.set_quit_on_close(true);

  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  CoUninitialize();
  return 0;
}
