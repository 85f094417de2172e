// The client library's entry: the window, the platform client, the account and
// theme state, and the root screen, then the event loop.
#pragma once

#include <QLocale>
#include <memory>

namespace app {

class ClientRoot;

// The client's only locale, with Qt's own Chinese texts for its controls.
void installChineseLocale();

// Everything the running client holds, built in a process that already has its
// QApplication: the window is shown once the start options are applied.
class ClientSession
{
public:
    ClientSession();
    ~ClientSession();
    ClientRoot &root() const;

private:
    struct Parts;
    std::unique_ptr<Parts> parts_;
};

// Runs the client in a process without a QApplication yet; returns the exit code.
int clientMain(int argc, char **argv);

} // namespace app
