// What the X display itself shows: the root window as `xwd -root` reads it, turned
// into an image. Used by the look tests on Linux and by the host that reads the
// display for the Windows build of them under wine.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QRect>
#include <QString>

namespace app::testing {

// The image of an XWD dump (xwd's file format: a big-endian header, the window's
// name, the colour table, then Z-format pixels of a TrueColor or DirectColor
// visual). A null image, with the reason in error, when bytes are not such a dump.
QImage imageFromXwd(const QByteArray &bytes, QString *error = nullptr);

// The pixels of area (root coordinates, device pixels) as `xwd -root -silent`
// reads them from the display in DISPLAY, cut to the part on the screen. A null
// image, with the reason in error, when xwd is missing or fails.
QImage rootWindowPixels(const QRect &area, QString *error = nullptr);

} // namespace app::testing
