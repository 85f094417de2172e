// The client library as the host program's engine, in one process under wine: the
// host's own window code (runner/windows) loads data\app.dll from the folder beside
// this program, as quillmere_view.exe does, and the probe watches what a user would
// see. Started by client_wine_test beside the install folder's data and qt.conf,
// with the worker (QUILLMERE_GLEANHAND) a stand-in that only the client's stop ends
// and the DevTools address (QUILLMERE_CDP_URL) one that answers.
//   engine_host_probe <font file>
// The host window stays hidden until the view has drawn its first frame (the
// client's own widgets painted); a font the system gains while the client runs is
// among Qt's families once the window hears WM_FONTCHANGE; and with close prevention
// off (as once the update installer has started), a close request to a client
// without a login quits it, which stops its worker. Exit code 0 means every check
// passed; each failure prints one line.
#include <windows.h>
#include <tlhelp32.h>

#include <QApplication>
#include <QCoreApplication>
#include <QFile>
#include <QFontDatabase>
#include <QWidget>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>

#include "app/client_root.h"
#include "engine_library.h"
#include "host_window.h"
#include "probe_checks.h"
#include "services/crawler_service.h"
#include "window/window_services.h"
#include "window_geometry.h"

using namespace quillmere::runner;
using app::probe::check;

namespace {

// Paints of the client's own widgets: those inside the engine's view, not the view.
class PaintCounter : public QObject
{
public:
    int paints = 0;

protected:
    bool eventFilter(QObject *object, QEvent *event) override
    {
        if (event->type() == QEvent::Paint) {
            const auto *widget = qobject_cast<QWidget *>(object);
            if (widget && widget->objectName() != u"engineView"
                && widget->window()->objectName() == u"engineView")
                ++paints;
        }
        return false;
    }
};

PaintCounter *counter = nullptr;
WNDPROC hostProcedure = nullptr;
int paintsWhenShown = -1; // the client's paints before the window first became visible

LRESULT CALLBACK watchShowing(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    if (message == WM_SHOWWINDOW && wparam && paintsWhenShown < 0)
        paintsWhenShown = counter->paints;
    return CallWindowProcW(hostProcedure, window, message, wparam, lparam);
}

// Runs the message loop until condition holds, the quit message comes or time is up.
bool pumpUntil(const std::function<bool()> &condition, int milliseconds)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (!condition() && std::chrono::steady_clock::now() < end) {
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            if (message.message == WM_QUIT)
                return condition();
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
    }
    return condition();
}

// A copy of a font file whose family is renamed (same length, so no table moves):
// a family that no font of the machine has.
const char kFamilyFrom[] = "DejaVu Sans";
const char kFamilyTo[] = "QmTest Face";

int renameFamily(QByteArray &font)
{
    const auto utf16be = [](const char *text) {
        QByteArray out;
        for (; *text; ++text)
            out.append('\0').append(*text);
        return out;
    };
    int renamed = 0;
    for (const auto &[from, to] : {std::pair(QByteArray(kFamilyFrom), QByteArray(kFamilyTo)),
             std::pair(utf16be(kFamilyFrom), utf16be(kFamilyTo))}) {
        for (qsizetype at = font.indexOf(from); at >= 0; at = font.indexOf(from, at + to.size())) {
            font.replace(at, to.size(), to);
            ++renamed;
        }
    }
    return renamed;
}

void fontsAddedWhileRunning(HWND host, const QString &sourceFont)
{
    QFile source(sourceFont);
    check(source.open(QIODevice::ReadOnly), "the font file opens: " + sourceFont.toStdString());
    QByteArray font = source.readAll();
    check(renameFamily(font) > 0, "the font names its family");
    wchar_t temp[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, temp);
    const std::wstring path = std::wstring(temp) + L"qm-engine-probe-"
        + std::to_wstring(GetCurrentProcessId()) + L".ttf";
    QFile copy(QString::fromStdWString(path));
    check(
        copy.open(QIODevice::WriteOnly) && copy.write(font) == font.size(), "the copy is written");
    copy.close();

    const QString family = QString::fromLatin1(kFamilyTo);
    check(!QFontDatabase::families().contains(family), "the family is new to the client");
    check(AddFontResourceExW(path.c_str(), FR_PRIVATE, nullptr) > 0, "the system takes the font");
    // Qt read the system's fonts at start: until told, it does not look again.
    check(!QFontDatabase::families().contains(family), "the client saw the font before told");
    SendMessageW(host, WM_FONTCHANGE, 0, 0);
    check(QFontDatabase::families().contains(family),
        "after WM_FONTCHANGE the client's font database has the new family");
    RemoveFontResourceExW(path.c_str(), FR_PRIVATE, nullptr);
    DeleteFileW(path.c_str());
}

// Processes of this wine prefix (its server's) running the program file `name`.
int processesNamed(const wchar_t *name)
{
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return -1;
    int count = 0;
    PROCESSENTRY32W entry = {};
    entry.dwSize = sizeof(entry);
    for (BOOL more = Process32FirstW(snapshot, &entry); more;
         more = Process32NextW(snapshot, &entry))
        count += _wcsicmp(entry.szExeFile, name) == 0;
    CloseHandle(snapshot);
    return count;
}

bool eventually(const std::function<bool()> &condition, int milliseconds)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (!condition() && std::chrono::steady_clock::now() < end)
        Sleep(100);
    return condition();
}

app::ClientRoot *clientRoot()
{
    for (QWidget *widget : QApplication::allWidgets())
        if (widget->objectName() == u"clientRoot")
            return static_cast<app::ClientRoot *>(widget);
    return nullptr;
}

// Close prevention off, no login, a worker running: the close request quits at once,
// and the quit stops the worker before the window goes.
void unpreventedCloseQuits(HWND host)
{
    const wchar_t worker[] = L"worker_standin.exe";
    app::ClientRoot *root = clientRoot();
    check(root && root->loginScreen(), "the client shows its login screen");
    if (!root)
        return;
    check(processesNamed(worker) == 0, "no worker runs before the capture");
    wchar_t temp[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, temp);
    app::CrawlerRunRequest capture;
    capture.taskType = QStringLiteral("all");
    capture.queryStart = QStringLiteral("2025-01-01");
    capture.queryEnd = QStringLiteral("2025-12-31");
    capture.outputDir = QString::fromWCharArray(temp);
    app::CrawlerService::instance().runCrawler(std::move(capture));
    check(pumpUntil([&] { return processesNamed(worker) > 0; }, 60000), "the worker starts");

    root->window().setPreventClose(false); // what starting the update installer does
    PostMessageW(host, WM_CLOSE, 0, 0);
    check(pumpUntil([&] { return !IsWindow(host); }, 30000), "the close request ends the window");
    check(eventually([&] { return processesNamed(worker) == 0; }, 15000),
        "the quit stopped the worker (" + std::to_string(processesNamed(worker)) + " left)");
}

} // namespace

int wmain(int argc, wchar_t **argv)
{
    if (argc < 2) {
        std::printf("usage: engine_host_probe <font file>\n");
        return 2;
    }
    const std::wstring data = data_folder_beside_executable();
    const std::unique_ptr<EngineLibrary> engine = EngineLibrary::load(data);
    check(engine != nullptr, "data\\app.dll loads with every export");
    if (!engine)
        return 1;
    HostWindow window(engine.get(), EngineProject{data, {}});
    const Origin origin
        = centred_origin(GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN));
    check(
        window.create(L"Quillmere", origin, kWindowWidth, kWindowHeight), "the window is created");
    window.set_quit_on_close(true);
    HWND host = window.handle();
    if (!host || !QCoreApplication::instance())
        return 1;

    counter = new PaintCounter;
    QCoreApplication::instance()->installEventFilter(counter);
    hostProcedure = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrW(host, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&watchShowing)));
    check(!IsWindowVisible(host), "the window is hidden when created");
    check(pumpUntil([&] { return IsWindowVisible(host) != 0; }, 60000), "the window shows");
    check(paintsWhenShown > 0,
        "the window showed only after the view had drawn its first frame (client paints before "
        "it: "
            + std::to_string(paintsWhenShown) + ")");

    fontsAddedWhileRunning(host, QString::fromWCharArray(argv[1]));

    unpreventedCloseQuits(host);
    return app::probe::finish();
}
