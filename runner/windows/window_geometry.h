#pragma once
// Where the host window starts and how big it is created: plain arithmetic kept apart
// from Win32 so the rules are checked on any platform.
#include <cstdint>

namespace quillmere::runner {

inline constexpr int32_t kWindowWidth = 1280;
inline constexpr int32_t kWindowHeight = 720;

struct Origin {
  int32_t x = 0;
  int32_t y = 0;
};

// Centres the default window on a screen of the given pixel size. Signed on purpose: a
// screen smaller than the window gives a negative origin (1024 x 768 gives -128, 24).
constexpr Origin centred_origin(int32_t screen_width, int32_t screen_height) {
  return {(screen_width - kWindowWidth) / 2, (screen_height - kWindowHeight) / 2};
}

// A logical length at a monitor's DPI, truncated as the window is created with it.
constexpr int32_t scaled(int32_t logical, uint32_t dpi) {
  return static_cast<int32_t>(static_cast<double>(logical) * (static_cast<double>(dpi) / 96.0));
}

// A rectangle in screen pixels, edges as Win32's RECT holds them (right and bottom
// exclusive).
struct Rect {
  int32_t left = 0;
  int32_t top = 0;
  int32_t right = 0;
  int32_t bottom = 0;
  friend constexpr bool operator==(const Rect&, const Rect&) = default;
};

// The client rectangle of the maximised frameless window. Windows proposes the
// window's rectangle grown by the frame's borders past the monitor's edges, and with
// the whole window as client area those borders would be cut off and the taskbar
// covered; the proposal is clamped to the work area of the monitor it lies on, edge by
// edge. A proposal that does not meet the work area at all gives the work area.
constexpr Rect maximised_client_rect(const Rect& proposed, const Rect& work_area) {
  Rect out{proposed.left > work_area.left ? proposed.left : work_area.left,
           proposed.top > work_area.top ? proposed.top : work_area.top,
           proposed.right < work_area.right ? proposed.right : work_area.right,
           proposed.bottom < work_area.bottom ? proposed.bottom : work_area.bottom};
  if (out.left >= out.right || out.top >= out.bottom) return work_area;
  return out;
}

}  // namespace quillmere::runner
