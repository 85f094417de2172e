// The change of theme as an animation: the old look fades into the new one.
#pragma once

#include <QWidget>

namespace app {

// How long a theme change animates.
inline constexpr int kThemeAnimationMs = 200;

// Covers `root` with a picture of how it looks now and fades that picture out over
// `ms` milliseconds, then removes it; call it right before the new look is
// applied. The cover (object name "themeFade") lets every input through.
// Nothing happens while `root` is hidden.
QWidget *fadeFromCurrentLook(QWidget *root, int ms = kThemeAnimationMs);

} // namespace app
