// Window management of the host's top-level window for the client, which draws its own
// title bar: sizes in logical pixels, close requests routed to the client while it
// prevents closing, and a drag that moves the window like its caption would.
#include <windows.h>

#include "plugins.h"
#include "window_geometry.h"

namespace quillmere::runner {
namespace {

struct WindowManagerState {
  // Asked each time: the view is made the window's child only after its plug-ins register.
  QvRegistrar* registrar = nullptr;
  bool prevent_close = false;
  bool title_bar_hidden = false;
  int32_t minimum_width = 0;
  int32_t minimum_height = 0;
  HBRUSH background = nullptr;  // none while the background is transparent
  void (*on_close)(void*) = nullptr;
  void* close_listener = nullptr;
};

WindowManagerState* state_of(void* context) { return static_cast<WindowManagerState*>(context); }

HWND window_of(void* context) {
  QvRegistrar* registrar = state_of(context)->registrar;
  return static_cast<HWND>(registrar->top_level_window(registrar));
}

double window_scale(HWND window) {
  using Fn = UINT(WINAPI*)(HWND);
  auto query = reinterpret_cast<Fn>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"User32.dll"), "GetDpiForWindow")));
  const UINT dpi = query != nullptr ? query(window) : 96;
  return (dpi == 0 ? 96 : dpi) / 96.0;
}

int32_t physical(HWND window, int32_t logical) {
  return static_cast<int32_t>(logical * window_scale(window));
}

void set_window_pos(HWND window, int x, int y, int width, int height, UINT flags) {
  SetWindowPos(window, nullptr, x, y, width, height, flags | SWP_NOZORDER | SWP_NOACTIVATE);
}

int delegate(void* context, void*, uint32_t message, uintptr_t wparam, intptr_t lparam,
             intptr_t* result) {
  WindowManagerState* state = state_of(context);
  switch (message) {
    case WM_CLOSE:
      // The client hears of every close request; only while it prevents closing
      // does the window stay.
      if (state->on_close != nullptr) state->on_close(state->close_listener);
      if (!state->prevent_close) return 0;
      *result = 0;
      return 1;
    case WM_GETMINMAXINFO: {
      if (state->minimum_width <= 0 && state->minimum_height <= 0) return 0;
      auto* info = reinterpret_cast<MINMAXINFO*>(lparam);
      info->ptMinTrackSize.x = physical(window_of(state), state->minimum_width);
      info->ptMinTrackSize.y = physical(window_of(state), state->minimum_height);
      *result = 0;
      return 1;
    }
    case WM_NCCALCSIZE: {
      // Without a title bar the client area is the whole window; maximised, only the
      // part of it inside the monitor's work area.
      if (!state->title_bar_hidden || wparam == FALSE) return 0;
      auto* params = reinterpret_cast<NCCALCSIZE_PARAMS*>(lparam);
      if (IsZoomed(window_of(state))) {
        MONITORINFO info = {};
        info.cbSize = sizeof(info);
        if (GetMonitorInfoW(MonitorFromRect(&params->rgrc[0], MONITOR_DEFAULTTONEAREST), &info)) {
          const RECT& p = params->rgrc[0];
          const Rect clamped = maximised_client_rect(
              {p.left, p.top, p.right, p.bottom},
              {info.rcWork.left, info.rcWork.top, info.rcWork.right, info.rcWork.bottom});
          params->rgrc[0] = {clamped.left, clamped.top, clamped.right, clamped.bottom};
        }
      }
      *result = 0;
      return 1;
    }
    case WM_ERASEBKGND: {
      // A transparent background (the client's, and the class's default) is never
      // painted over: only the view draws.
      if (state->background != nullptr) {
        RECT area = {};
        GetClientRect(window_of(state), &area);
        FillRect(reinterpret_cast<HDC>(wparam), &area, state->background);
      }
      *result = 1;
      return 1;
    }
    default:
      return 0;
  }
}

QvWindowManager make_service(WindowManagerState* state) {
  QvWindowManager service = {};
  service.context = state;
  service.set_title_bar_hidden = [](void* c, int hidden) {
    WindowManagerState* s = state_of(c);
    s->title_bar_hidden = hidden != 0;
    set_window_pos(window_of(s), 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_FRAMECHANGED);
  };
  service.set_size = [](void* c, int32_t width, int32_t height) {
    HWND w = window_of(c);
    set_window_pos(w, 0, 0, physical(w, width), physical(w, height), SWP_NOMOVE);
  };
  service.set_minimum_size = [](void* c, int32_t width, int32_t height) {
    state_of(c)->minimum_width = width;
    state_of(c)->minimum_height = height;
  };
  service.set_position = [](void* c, int32_t x, int32_t y) {
    HWND w = window_of(c);
    set_window_pos(w, physical(w, x), physical(w, y), 0, 0, SWP_NOSIZE);
  };
  service.set_background_colour = [](void* c, uint32_t argb) {
    WindowManagerState* s = state_of(c);
    if (s->background != nullptr) DeleteObject(s->background);
    s->background =
        (argb >> 24) == 0
            ? nullptr
            : CreateSolidBrush(RGB((argb >> 16) & 0xff, (argb >> 8) & 0xff, argb & 0xff));
    InvalidateRect(window_of(s), nullptr, TRUE);
  };
  service.set_skip_taskbar = [](void* c, int skip) {
    HWND w = window_of(c);
    LONG_PTR style = GetWindowLongPtrW(w, GWL_EXSTYLE);
    style = skip ? (style | WS_EX_TOOLWINDOW) & ~WS_EX_APPWINDOW
                 : (style & ~WS_EX_TOOLWINDOW) | WS_EX_APPWINDOW;
    SetWindowLongPtrW(w, GWL_EXSTYLE, style);
  };
  service.set_prevent_close = [](void* c, int prevent) { state_of(c)->prevent_close = prevent; };
  service.is_prevent_close = [](void* c) { return state_of(c)->prevent_close ? 1 : 0; };
  service.show = [](void* c) { ShowWindow(window_of(c), SW_SHOW); };
  service.focus = [](void* c) {
    HWND w = window_of(c);
    // Asked for by a close from the taskbar, the window comes to the top even
    // when the system keeps the foreground for the taskbar's process.
    BringWindowToTop(w);
    SetForegroundWindow(w);
    if (GetForegroundWindow() != w) SwitchToThisWindow(w, TRUE);
    SetFocus(w);
  };
  service.minimise = [](void* c) { ShowWindow(window_of(c), SW_MINIMIZE); };
  service.maximise = [](void* c) { ShowWindow(window_of(c), SW_MAXIMIZE); };
  service.restore = [](void* c) { ShowWindow(window_of(c), SW_RESTORE); };
  service.is_maximised = [](void* c) { return IsZoomed(window_of(c)) ? 1 : 0; };
  service.is_full_screen = [](void* c) {
    HWND w = window_of(c);
    if (IsZoomed(w) || (GetWindowLongPtrW(w, GWL_STYLE) & WS_CAPTION) == WS_CAPTION) return 0;
    MONITORINFO info = {};
    info.cbSize = sizeof(info);
    RECT frame = {};
    if (!GetMonitorInfoW(MonitorFromWindow(w, MONITOR_DEFAULTTONEAREST), &info) ||
        !GetWindowRect(w, &frame)) {
      return 0;
    }
    return EqualRect(&frame, &info.rcMonitor) ? 1 : 0;
  };
  service.start_dragging = [](void* c) {
    HWND w = window_of(c);
    ReleaseCapture();
    SendMessageW(w, WM_NCLBUTTONDOWN, HTCAPTION, 0);
  };
  service.destroy = [](void* c) {
    WindowManagerState* s = state_of(c);
    s->prevent_close = false;
    DestroyWindow(window_of(s));
  };
  service.set_close_listener = [](void* c, void (*on_close)(void*), void* listener) {
    state_of(c)->on_close = on_close;
    state_of(c)->close_listener = listener;
  };
  return service;
}

// One top-level window per process, so one service and state for its lifetime.
WindowManagerState window_state;
QvWindowManager window_service;

}  // namespace

void register_window_manager_plugin(QvRegistrar* registrar) {
  if (registrar == nullptr) return;
  window_state = WindowManagerState{};
  window_state.registrar = registrar;
  window_service = make_service(&window_state);
  registrar->add_window_proc_delegate(registrar, &delegate, &window_state);
  registrar->publish(registrar, &window_service);
}

}  // namespace quillmere::runner
