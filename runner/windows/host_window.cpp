/*
 * Ties the engine view's life to that of the top-level window. Creation makes the view, registers
 * the plug-ins, adopts the view's window and then asks for a frame, whose callback shows the host.
 * Messages go to the engine first and to the base window only if it declines them.
 */
#include "host_window.h"

#include "plugins/plugins.h"

namespace quillmere::runner {
namespace {

uint32_t no_dpi_query(void*) { return 96; }

}  // namespace

HostWindow::HostWindow(const EngineLibrary* engine, EngineProject project)
    : Win32Window(engine != nullptr ? engine->monitor_dpi : &no_dpi_query),
      engine_(engine),
      project_(std::move(project)) {}

HostWindow::~HostWindow() { release_view(); }

// Reached from both on_destroy and the destructor, so the second call finds null. The pointer is
// cleared before the release, so messages arriving meanwhile bypass the engine.
void HostWindow::release_view() {
  if (view_ == nullptr) return;
  QvView* view = view_;
  view_ = nullptr;
  engine_->view_release(view);
}

bool HostWindow::on_create() {
  if (!Win32Window::on_create()) return false;
  if (engine_ == nullptr) return false;
  const RECT frame = client_area();
  argv_.clear();
  for (const std::string& argument : project_.arguments) argv_.push_back(argument.c_str());
  const QvProject project{project_.data_folder.c_str(), static_cast<int>(argv_.size()),
                          argv_.data()};
  view_ = engine_->view_create(frame.right - frame.left, frame.bottom - frame.top, &project);
  // A rejected view stays in view_, and release_view frees it later.
  if (view_ == nullptr || !engine_->view_has_engine(view_) ||
      engine_->view_window(view_) == nullptr) {
    return false;
  }
  register_plugins(*engine_, view_);
  set_child_content(static_cast<HWND>(engine_->view_window(view_)));
  engine_->set_next_frame_callback(
      view_, [](void* self) { static_cast<HostWindow*>(self)->show(); }, this);
  engine_->force_redraw(view_);
  return true;
}

void HostWindow::on_destroy() { release_view(); }

LRESULT HostWindow::message_handler(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (view_ != nullptr) {
    intptr_t result = 0;
    if (engine_->view_handle_message(view_, window, message, wparam, lparam, &result)) {
      return result;
    }
  }
  if (message == WM_FONTCHANGE && view_ != nullptr) engine_->reload_fonts(view_);
  return Win32Window::message_handler(window, message, wparam, lparam);
}

}  // namespace quillmere::runner
