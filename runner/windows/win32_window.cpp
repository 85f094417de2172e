/*
 * Wraps one top-level Win32 window and the child window that fills it. create() registers the
 * shared window class when needed, scales the geometry and passes the object's pointer to Windows;
 * window_procedure stores that pointer in the window and routes later messages to message_handler.
 * The handler keeps the child sized and focused, follows DPI and theme changes, and clears the
 * handle when the window goes away. A file-wide object count and a registration flag decide when
 * the class is registered and released, without any locking.
 */
#include "win32_window.h"

#include <dwmapi.h>

namespace quillmere::runner {
namespace {

// DWMWA_USE_IMMERSIVE_DARK_MODE; older SDK headers lack the name.
constexpr DWORD kImmersiveDarkModeAttribute = 20;
constexpr int kIconResource = 101;

// Counts Win32Window objects, not open windows, so closing a window while its object lives leaves
// the class registered.
int live_windows = 0;
bool class_registered = false;

// Newer systems scale the non-client area per monitor only when asked; older ones lack
// the call, so it is looked up rather than linked.
void enable_non_client_dpi_scaling(HWND window) {
  HMODULE user32 = LoadLibraryW(L"User32.dll");
  if (user32 == nullptr) return;
  using Fn = BOOL(WINAPI*)(HWND);
  auto enable = reinterpret_cast<Fn>(
      reinterpret_cast<void*>(GetProcAddress(user32, "EnableNonClientDpiScaling")));
  if (enable != nullptr) enable(window);
  FreeLibrary(user32);
}

}  // namespace

Win32Window::Win32Window(MonitorDpiQuery dpi_query) : dpi_query_(dpi_query) { ++live_windows; }

Win32Window::~Win32Window() {
  // Lowered first, so that destroy() sees zero for the last object. During destruction
  // on_destroy() resolves to this class's empty version, so a derived class must do its cleanup in
  // its own destructor.
  --live_windows;
  destroy();
}

bool Win32Window::create(const std::wstring& title, Origin origin, int32_t width, int32_t height) {
  destroy();
  if (!class_registered) {
    WNDCLASSW window_class = {};
    window_class.style = CS_HREDRAW | CS_VREDRAW;
    window_class.lpfnWndProc = window_procedure;
    window_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.hIcon = LoadIconW(window_class.hInstance, MAKEINTRESOURCEW(kIconResource));
    window_class.lpszClassName = kWindowClassName;  // no background brush, menu or extra bytes
    // A failed registration leaves the flag false, so the next create() tries again.
    class_registered = RegisterClassW(&window_class) != 0;
  }

  const POINT point{origin.x, origin.y};
  HMONITOR monitor = MonitorFromPoint(point, MONITOR_DEFAULTTONEAREST);
  uint32_t dpi = dpi_query_ != nullptr ? dpi_query_(monitor) : 96;
  if (dpi == 0) dpi = 96;

  // Position and size are both scaled: at 144 DPI a width of 1280 becomes 1920 and an x of 320
  // becomes 480. The last argument reaches window_procedure as lpCreateParams.
  HWND window =
      CreateWindowExW(0, kWindowClassName, title.c_str(), WS_OVERLAPPEDWINDOW,
                      scaled(origin.x, dpi), scaled(origin.y, dpi), scaled(width, dpi),
                      scaled(height, dpi), nullptr, nullptr, GetModuleHandleW(nullptr), this);
  if (window == nullptr) return false;
  update_theme(window);
  // A refusal here makes create() return false but leaves the window in existence until destroy()
  // runs.
  return on_create();
}

void Win32Window::destroy() {
  // This hook can run more than once and without a window: create() starts with destroy(), and
  // DestroyWindow sends WM_DESTROY, whose handler calls destroy() again. Overrides must tolerate
  // both.
  on_destroy();
  if (window_ != nullptr) {
    HWND window = window_;
    window_ = nullptr;
    DestroyWindow(window);
  }
  if (live_windows == 0 && class_registered) {
    UnregisterClassW(kWindowClassName, GetModuleHandleW(nullptr));
    class_registered = false;
  }
}

RECT Win32Window::client_area() const {
  RECT rect = {};
  GetClientRect(window_, &rect);
  return rect;
}

void Win32Window::set_child_content(HWND content) {
  child_ = content;
  SetParent(content, window_);
  // Fitted at once, since the child would otherwise keep its old size until the next WM_SIZE.
  const RECT frame = client_area();
  MoveWindow(content, frame.left, frame.top, frame.right - frame.left, frame.bottom - frame.top,
             TRUE);
  SetFocus(child_);
}

void Win32Window::show() { ShowWindow(window_, SW_SHOWNORMAL); }

std::optional<DWORD> apps_use_light_theme() {
  DWORD value = 0;
  DWORD size = sizeof(value);
  const LSTATUS status = RegGetValueW(
      HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
      L"AppsUseLightTheme", RRF_RT_REG_DWORD, nullptr, &value, &size);
  if (status != ERROR_SUCCESS) return std::nullopt;
  return value;
}

void Win32Window::update_theme(HWND window) {
  const std::optional<DWORD> light = apps_use_light_theme();
  if (!light) return;
  const BOOL dark = *light == 0;
  DwmSetWindowAttribute(window, kImmersiveDarkModeAttribute, &dark, sizeof(dark));
}

LRESULT CALLBACK Win32Window::window_procedure(HWND window, UINT message, WPARAM wparam,
                                               LPARAM lparam) {
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
    auto* self = static_cast<Win32Window*>(create->lpCreateParams);
    // Stored at WM_NCCREATE so that the messages that follow during creation already reach the
    // object. window_ is set here too, before CreateWindowExW returns, so handlers can use it.
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    enable_non_client_dpi_scaling(window);
    self->window_ = window;
    return DefWindowProcW(window, message, wparam, lparam);
  }
  // Messages that arrive before WM_NCCREATE find no pointer and get the default handling.
  if (auto* self = reinterpret_cast<Win32Window*>(GetWindowLongPtrW(window, GWLP_USERDATA))) {
    return self->message_handler(window, message, wparam, lparam);
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

LRESULT Win32Window::message_handler(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_DESTROY:
      // Cleared first, so that destroy() does not call DestroyWindow on a window already being
      // destroyed.
      window_ = nullptr;
      destroy();
      if (quit_on_close_) PostQuitMessage(0);
      return 0;
    case WM_DPICHANGED: {
      const auto* suggested = reinterpret_cast<const RECT*>(lparam);
      // Windows supplies a rectangle already suited to the new DPI; the resulting WM_SIZE then
      // refits the child.
      SetWindowPos(window, nullptr, suggested->left, suggested->top,
                   suggested->right - suggested->left, suggested->bottom - suggested->top,
                   SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }
    case WM_SIZE:
      if (child_ != nullptr) {
        const RECT frame = client_area();
        MoveWindow(child_, frame.left, frame.top, frame.right - frame.left,
                   frame.bottom - frame.top, TRUE);
      }
      return 0;
    case WM_ACTIVATE:
      if (child_ != nullptr) SetFocus(child_);
      return 0;
    case WM_SETFOCUS:
      // Focus given to the frame (the window manager's focus request) belongs to
      // the content, which takes the keyboard.
      if (child_ != nullptr) SetFocus(child_);
      return 0;
    case WM_DWMCOLORIZATIONCOLORCHANGED:
      update_theme(window);
      return 0;
    default:
      return DefWindowProcW(window, message, wparam, lparam);
  }
}

}  // namespace quillmere::runner
