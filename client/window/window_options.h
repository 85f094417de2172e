// The window's start-up options: size, centring on the display under the cursor,
// minimum size, and the steps when it is ready to show.
#pragma once

#include <QPoint>
#include <QSize>

#include "window/window_services.h"

namespace app {

inline constexpr QSize kWindowSize(1280, 720);

// Top-left corner that centres a window of size on the display under the cursor
// (the first whose visible origin with its full size contains it), else on the
// primary display; never above or left of that display's work area.
QPoint centredPosition(const ScreenQuery &screens, const QSize &size);

// The start options, in order: title bar hidden, out of full-screen, maximised and
// minimised state, size, centred, minimum size, transparent background, taskbar.
void applyWindowOptions(WindowHost &window, const ScreenQuery &screens);

// When the window is ready: prevent-close on, minimum size again, show, focus.
void showWindowWhenReady(WindowHost &window);

} // namespace app
