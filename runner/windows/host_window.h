#pragma once
// The top-level window that hosts the engine's view: the view is created with the
// window, the plug-ins are registered with its engine, and the window is shown when the
// engine draws its first frame.
#include <string>
#include <vector>

#include "engine_library.h"
#include "win32_window.h"

namespace quillmere::runner {

// The engine project: the data folder and the entry-point arguments (UTF-8).
struct EngineProject {
  std::wstring data_folder;
  std::vector<std::string> arguments;
};

class HostWindow : public Win32Window {
 public:
  // engine may be null (then creation fails); it must outlive the window.
  HostWindow(const EngineLibrary* engine, EngineProject project);
  ~HostWindow() override;

 protected:
  LRESULT message_handler(HWND window, UINT message, WPARAM wparam, LPARAM lparam) override;
  bool on_create() override;
  void on_destroy() override;

 private:
  void release_view();

  const EngineLibrary* engine_;
  EngineProject project_;
  std::vector<const char*> argv_;
  QvView* view_ = nullptr;
};

}  // namespace quillmere::runner
