// The client library's entry: the window, the platform client, the account and
// theme state, and the root screen, then the event loop.
#pragma once

#include <QLocale>
#include <QWidget>
#include <memory>

namespace app {

class ClientRoot;
class ScreenQuery;
class UrlOpener;
class WindowHost;

// The client's only locale, with Qt's own Chinese texts for its controls.
void installChineseLocale();

// The application's names (where its settings live: the version block's company
// and product names, preferences of the former names moved there once) and its
// locale, once the QApplication exists.
void prepareClientApplication();

// What a host program gives the client in place of Qt's own window services: the
// window, the displays, the address opener, and the widget the root fills. Null
// members: the client's own over Qt (the root is then the top-level window).
struct HostServices
{
    WindowHost *window = nullptr;
    ScreenQuery *screens = nullptr;
    UrlOpener *opener = nullptr;
    QWidget *parent = nullptr;
};

// Everything the running client holds, built in a process that already has its
// QApplication: the window is shown once the start options are applied.
class ClientSession
{
public:
    explicit ClientSession(const HostServices &host = {});
    ~ClientSession();
    ClientRoot &root() const;

private:
    struct Parts;
    std::unique_ptr<Parts> parts_;
};

// Runs the client in a process without a QApplication yet; returns the exit code.
// The arguments are not used: Qt sees the program's name alone.
int clientMain(int argc, char **argv);

} // namespace app
