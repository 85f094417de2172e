#pragma once
// The host's top-level window: class RUNNER_WIN32_WINDOW, created at the monitor's DPI,
// hidden until its content draws, with one child content window that fills it.
#include <windows.h>

#include <optional>
#include <string>

#include "window_geometry.h"

namespace quillmere::runner {

inline constexpr wchar_t kWindowClassName[] = L"RUNNER_WIN32_WINDOW";

// The DPI of a monitor as the window is to be created on it; 96 when unknown.
using MonitorDpiQuery = uint32_t (*)(void* monitor);

class Win32Window {
 public:
  explicit Win32Window(MonitorDpiQuery dpi_query = nullptr);
  virtual ~Win32Window();
  Win32Window(const Win32Window&) = delete;
  Win32Window& operator=(const Win32Window&) = delete;

  // Creates the window hidden, at origin and size scaled by the DPI of the monitor
  // nearest to origin. False when no window results or on-create refuses.
  bool create(const std::wstring& title, Origin origin, int32_t width, int32_t height);
  // Runs on-destroy, destroys the window; the last live window unregisters the class.
  void destroy();
  RECT client_area() const;
  // Makes content a child that fills the client area and has the keyboard focus.
  void set_child_content(HWND content);
  void set_quit_on_close(bool quit_on_close) { quit_on_close_ = quit_on_close; }
  void show();
  // Dark title bar when the user's apps theme is dark; unchanged when it cannot be read.
  static void update_theme(HWND window);

  HWND handle() const { return window_; }
  HWND child_content() const { return child_; }

 protected:
  virtual LRESULT message_handler(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  virtual bool on_create() { return true; }
  virtual void on_destroy() {}

 private:
  static LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

  MonitorDpiQuery dpi_query_;
  HWND window_ = nullptr;
  HWND child_ = nullptr;
  bool quit_on_close_ = false;
};

// The apps-theme value AppsUseLightTheme of the current user, none when unreadable.
std::optional<DWORD> apps_use_light_theme();

}  // namespace quillmere::runner
