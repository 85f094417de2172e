// The client library's entry: the window, the platform client, the account and
// theme state, and the root screen, then the event loop.
#pragma once

#include <QLocale>

namespace app {

// The client's only locale, with Qt's own Chinese texts for its controls.
void installChineseLocale();

// Runs the client in a process without a QApplication yet; returns the exit code.
int clientMain(int argc, char **argv);

} // namespace app
