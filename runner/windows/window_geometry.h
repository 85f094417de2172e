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

}  // namespace quillmere::runner
