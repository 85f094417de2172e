#pragma once
// The Windows client's install folder under wine, as the Linux tests see it: the
// prefix and virtual display of cmake/wine-gui-run.sh (WINEPREFIX, DISPLAY), wine
// processes started in that folder, the client's windows through xdotool, and
// screenshots of the display.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QProcess>
#include <QRect>
#include <QScreen>
#include <QSet>
#include <QStringList>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <pwd.h>
#include <thread>
#include <unistd.h>

namespace app::wine {

inline bool eventually(const std::function<bool()> &condition, double seconds)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return condition();
}

inline QString prefix()
{
    return qEnvironmentVariable("WINEPREFIX");
}

// Runs a program to its end: its exit code, or -1 when it did not end normally in time.
inline int run(const QString &program, const QStringList &args, int timeoutMs = 120000,
    QByteArray *output = nullptr, const QString &folder = QString(),
    const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment())
{
    QProcess p;
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);
    if (!folder.isEmpty())
        p.setWorkingDirectory(folder);
    p.start(program, args);
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished();
        return -1;
    }
    if (output)
        *output = p.readAll();
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

inline QStringList xdotool(const QStringList &args)
{
    QByteArray out;
    run(QStringLiteral("xdotool"), args, 30000, &out);
    return QString::fromUtf8(out).split(u'\n', Qt::SkipEmptyParts);
}

// The Windows user's profile folder inside the prefix.
inline QString profileFolder()
{
    const passwd *pw = getpwuid(getuid());
    const QString user = pw ? QString::fromLocal8Bit(pw->pw_name) : QStringLiteral("root");
    return prefix() + QStringLiteral("/drive_c/users/") + user;
}

// The Windows client's settings file (QSettings' per-user INI file under APPDATA),
// named from quillmere_view.exe's version block: company Quillmere, product
// quillmere_view.
inline QString settingsFile()
{
    return profileFolder() + QStringLiteral("/AppData/Roaming/Quillmere/quillmere_view.ini");
}

// The file of the names the client used before, which it moves to settingsFile() at
// its first start; programs without a version block (the Windows test programs) keep
// using it.
inline QString legacySettingsFile()
{
    return profileFolder() + QStringLiteral("/AppData/Roaming/Quillmere/Quillmere.ini");
}

struct Window
{
    QString id;
    QString title;
    QRect rect;
};

inline std::optional<Window> windowInfo(const QString &id)
{
    Window w{id, xdotool({QStringLiteral("getwindowname"), id}).value(0), {}};
    int x = 0, y = 0, width = 0, height = 0;
    for (const QString &line :
        xdotool({QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), id})) {
        const auto kv = line.split(u'=');
        if (kv.size() != 2)
            continue;
        const int v = kv[1].toInt();
        if (kv[0] == u"X")
            x = v;
        else if (kv[0] == u"Y")
            y = v;
        else if (kv[0] == u"WIDTH")
            width = v;
        else if (kv[0] == u"HEIGHT")
            height = v;
    }
    if (width <= 0 || height <= 0)
        return std::nullopt;
    w.rect = QRect(x, y, width, height);
    return w;
}

// Every visible window with a title: a missing-DLL or missing-plug-in message
// would be one of them.
inline std::vector<Window> visibleWindows()
{
    std::vector<Window> windows;
    for (const QString &id : xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"),
             QStringLiteral("--name"), QStringLiteral(".")}))
        if (auto w = windowInfo(id))
            windows.push_back(*w);
    return windows;
}

inline QString describe(const std::vector<Window> &windows)
{
    QStringList parts;
    for (const Window &w : windows)
        parts
            << QStringLiteral("\"%1\" %2x%3").arg(w.title).arg(w.rect.width()).arg(w.rect.height());
    return parts.join(QStringLiteral(", "));
}

// A visible window titled `title`.
inline std::optional<Window> windowTitled(QStringView title)
{
    for (const Window &w : visibleWindows())
        if (w.title == title)
            return w;
    return std::nullopt;
}

// A window titled `title` once it shows; none when it has not within `seconds`.
inline std::optional<Window> shownWindow(QStringView title, double seconds)
{
    std::optional<Window> shown;
    eventually([&] { return (shown = windowTitled(title)).has_value(); }, seconds);
    return shown;
}

// The client's main window: visible and titled "Quillmere".
inline std::optional<Window> clientWindow()
{
    return windowTitled(u"Quillmere");
}

inline QImage grab(const QRect &area)
{
    static int argc = 1;
    static char name[] = "wine_client";
    static char *argv[] = {name, nullptr};
    if (!QGuiApplication::instance())
        new QGuiApplication(argc, argv);
    return QGuiApplication::primaryScreen()->grabWindow(0).toImage().copy(area);
}

// A dialog of the client in `window`: the client draws its dialogs inside its window,
// so a dialog is found by its outer edge line (#4A4A5C dark, #A9AFBA light), whose
// straight top and bottom runs between the rounded corners give its box. The id is
// the client window's, the title empty; none when no dialog shows.
inline std::optional<Window> dialogIn(const Window &window)
{
    constexpr int kRadius = 12;
    const QImage shot = grab(window.rect);
    for (const QRgb edge : {qRgb(0x4A, 0x4A, 0x5C), qRgb(0xA9, 0xAF, 0xBA)}) {
        const auto isEdge = [&](int x, int y) {
            const QRgb p = shot.pixel(x, y);
            return std::abs(qRed(p) - qRed(edge)) + std::abs(qGreen(p) - qGreen(edge))
                + std::abs(qBlue(p) - qBlue(edge))
                <= 6;
        };
        // Per row, its longest run of the edge's colour.
        std::optional<QRect> top;
        std::optional<QRect> bottom;
        for (int y = 0; y < shot.height(); ++y) {
            int bestStart = 0, bestLength = 0;
            for (int x = 0; x < shot.width();) {
                int end = x;
                while (end < shot.width() && isEdge(end, y))
                    ++end;
                if (end - x > bestLength) {
                    bestStart = x;
                    bestLength = end - x;
                }
                x = end + 1;
            }
            if (bestLength < 120)
                continue;
            const QRect run(bestStart, y, bestLength, 1);
            if (!top)
                top = run;
            else if (std::abs(run.left() - top->left()) <= 1
                && std::abs(run.right() - top->right()) <= 1)
                bottom = run;
        }
        if (top && bottom && bottom->y() - top->y() > 60)
            return Window{window.id, QString(),
                QRect(window.rect.x() + top->left() - kRadius, window.rect.y() + top->y(),
                    top->width() + 2 * kRadius, bottom->y() - top->y() + 1)};
    }
    return std::nullopt;
}

// The client's dialog once it shows; none when it has not within `seconds`.
inline std::optional<Window> shownDialog(double seconds)
{
    std::optional<Window> shown;
    eventually(
        [&] {
            const std::optional<Window> window = clientWindow();
            return window && (shown = dialogIn(*window)).has_value();
        },
        seconds);
    return shown;
}

// Whether the client's window shows no dialog now.
inline bool noDialogShown()
{
    const std::optional<Window> window = clientWindow();
    return window && !dialogIn(*window).has_value();
}

// Colours on a grid of every other pixel: a blank or single-colour window has few.
inline int distinctColours(const QImage &image)
{
    QSet<QRgb> colours;
    for (int y = 0; y < image.height(); y += 2)
        for (int x = 0; x < image.width(); x += 2)
            colours.insert(image.pixel(x, y));
    return int(colours.size());
}

// This process's environment for a Windows program: without the Linux Qt platform
// this test's screenshots use, which the Windows Qt does not have.
inline QProcessEnvironment wineEnvironment()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    return env;
}

// A path as Windows programs under wine see it: drive Z: is the Unix root.
inline QString windowsPath(const QString &unixPath)
{
    return QStringLiteral("Z:") + QString(unixPath).replace(u'/', u'\\');
}

// The Unix path of a Windows path on drive Z: or C: (the prefix's drive_c).
inline QString unixPath(QString windowsPath)
{
    windowsPath.replace(u'\\', u'/');
    if (windowsPath.startsWith(QStringLiteral("Z:"), Qt::CaseInsensitive))
        return windowsPath.mid(2);
    if (windowsPath.startsWith(QStringLiteral("C:"), Qt::CaseInsensitive))
        return prefix() + QStringLiteral("/drive_c") + windowsPath.mid(2);
    return windowsPath;
}

// A wine process started in the install folder, as a user starts the client.
inline std::unique_ptr<QProcess> startWine(const QString &folder, const QString &exe,
    const QStringList &args = {}, const QProcessEnvironment &env = wineEnvironment(),
    QProcess::ProcessChannelMode channels = QProcess::ForwardedChannels)
{
    auto p = std::make_unique<QProcess>();
    p->setProcessEnvironment(env);
    p->setWorkingDirectory(folder);
    p->setProcessChannelMode(channels);
    p->start(QStringLiteral("wine"), QStringList{folder + u'/' + exe} + args);
    return p;
}

// Ends the prefix's wine processes, which are this test's own: the prefix is locked
// for it by the run script.
inline void endWineProcesses()
{
    run(QStringLiteral("wineserver"), {QStringLiteral("-k")}, 60000);
    run(QStringLiteral("wineserver"), {QStringLiteral("-w")}, 60000);
}

} // namespace app::wine
