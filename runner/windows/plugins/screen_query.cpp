// Screen query over the monitors Windows reports, in physical pixels.
#include <windows.h>

#include <vector>

#include "plugins.h"

namespace quillmere::runner {
namespace {

// Falls back to 96 DPI, a scale of 1.0, when the library, the function or the query fails.
double monitor_scale(HMONITOR monitor) {
  // GetDpiForMonitor lives in shcore, which older systems lack.
  HMODULE shcore = LoadLibraryW(L"Shcore.dll");
  UINT dpi_x = 96, dpi_y = 96;
  if (shcore != nullptr) {
    using Fn = HRESULT(WINAPI*)(HMONITOR, int, UINT*, UINT*);
    auto query =
        reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(shcore, "GetDpiForMonitor")));
    if (query == nullptr || query(monitor, 0 /* effective DPI */, &dpi_x, &dpi_y) != S_OK) {
      dpi_x = 96;
    }
    FreeLibrary(shcore);
  }
  // Horizontal DPI alone sets the scale: 144 gives 1.5.
  return dpi_x / 96.0;
}

// Turns edges into origin and size: left -1920 and right 0 give x -1920 and width 1920.
QvRect rect_of(const RECT& r) { return {r.left, r.top, r.right - r.left, r.bottom - r.top}; }

bool describe(HMONITOR monitor, QvDisplay* out) {
  MONITORINFO info = {};
  // GetMonitorInfoW fails unless the size is filled in first.
  info.cbSize = sizeof(info);
  if (!GetMonitorInfoW(monitor, &info)) return false;
  out->frame = rect_of(info.rcMonitor);
  out->visible = rect_of(info.rcWork);
  out->scale = monitor_scale(monitor);
  return true;
}

std::vector<HMONITOR> monitors() {
  std::vector<HMONITOR> out;
  EnumDisplayMonitors(
      nullptr, nullptr,
      [](HMONITOR monitor, HDC, LPRECT, LPARAM list) -> BOOL {
        reinterpret_cast<std::vector<HMONITOR>*>(list)->push_back(monitor);
        // Returning TRUE keeps the enumeration going to the next monitor.
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&out));
  return out;
}

// The entries are positional and must follow the field order of QvScreenQuery. The context is null
// because no state is kept between calls.
QvScreenQuery screen_query_service = {
    nullptr,
    [](void*) { return static_cast<int>(monitors().size()); },
    [](void*, int index, QvDisplay* out) {
      // Enumerated afresh on every call, so the index is checked against the monitors present now.
      const std::vector<HMONITOR> all = monitors();
      if (index < 0 || static_cast<size_t>(index) >= all.size() || out == nullptr) return 0;
      return describe(all[static_cast<size_t>(index)], out) ? 1 : 0;
    },
    [](void*, QvDisplay* out) {
      if (out == nullptr) return 0;
      // The primary monitor holds the desktop's origin, so the point 0,0 finds it.
      return describe(MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY), out) ? 1 : 0;
    },
    [](void*, int32_t* x, int32_t* y) {
      POINT point = {};
      // On failure neither output is written.
      if (!GetCursorPos(&point) || x == nullptr || y == nullptr) return 0;
      *x = point.x;
      *y = point.y;
      return 1;
    },
};

}  // namespace

void register_screen_query_plugin(QvRegistrar* registrar) {
  if (registrar == nullptr) return;
  registrar->publish(registrar, &screen_query_service);
}

}  // namespace quillmere::runner
