// The window's start-up options: size, centring on the display under the cursor,
// minimum size, and the steps when it is ready to show.
#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>

#include "window/window_services.h"

namespace app {

inline constexpr QSize kWindowSize(1280, 720);

// The display the window starts on: the first whose visible origin with its full
// size contains the cursor, else the primary display.
Display startDisplay(const ScreenQuery &screens);

// The start size, which is also the smallest: kWindowSize, cut down to the work area
// (the display's visible size, its full size when none is reported) in each
// direction where kWindowSize does not fit, so that no part of the window lies
// under a task bar and the user can still size it.
QSize windowSizeFor(const Display &display);

// Top-left corner that centres a window of size on the display, never above or left
// of its work area.
QPoint centredPosition(const Display &display, const QSize &size);
QPoint centredPosition(const ScreenQuery &screens, const QSize &size);

// The start options, in order: title bar hidden, out of full-screen, maximised and
// minimised state, size, centred, minimum size, transparent background, taskbar.
// Returns the size it gave the window, the minimum size to set again when it shows.
QSize applyWindowOptions(WindowHost &window, const ScreenQuery &screens);

// When the window is ready: prevent-close on, minimum size again, show, focus.
void showWindowWhenReady(WindowHost &window, const QSize &minimumSize);

} // namespace app
