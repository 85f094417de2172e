// The Windows client from its install folder under wine, on the virtual display of
// cmake/wine-gui-run.sh: quillmere_view.exe shows the login screen with its Chinese
// texts (screenshots in the build folder) and no other window, a second start hands
// over to the first and exits 0, a user logs into the fake platform by keyboard, and
// the token, kept under the system's data protection, logs the next start in. Its
// title bar maximises, restores, drags and minimises the host window, and closing
// asks first while logged in. The host's window code over the client library in
// one process shows the window with the view's first drawn frame, follows font
// changes, and quits on a close request without prevention and without a login,
// stopping the worker. Then
// the client library in a Windows program (client_flow_wine.exe) goes through a
// whole capture with the Windows worker of the install folder, against the fixture
// portal in the Linux Chromium behind the DevTools proxy, and submits it: the
// platform receives every file of the capture folder.
#include <gtest/gtest.h>

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>
#include <deque>
#include <set>

#include "build_paths.h"
#include "demo_stage.h"
#include "devtools_proxy.h"
#include "fake_platform_server.h"
#include "services/settings_store.h"
#include "state/stored_keys.h"
#include "support/root_window_pixels.h"
#include "windows/wine_client.h"

namespace app::wine {
namespace {

using fake_platform::FakePlatformServer;

const QString kFolder = QString::fromUtf8(build_paths::client_folder());
const QString kCrossBin = QString::fromUtf8(build_paths::cross_bin());

void saveShot(const QImage &image, const QString &name)
{
    const QString folder = QString::fromUtf8(build_paths::screenshot_dir());
    QDir().mkpath(folder);
    image.save(folder + QStringLiteral("/") + name);
}

bool requested(
    const FakePlatformServer &platform, const std::string &method, const std::string &path,
    const std::function<bool(const fake_platform::RecordedRequest &)> &match
    = [](const auto &) { return true; })
{
    for (const auto &r : platform.requests(path))
        if (r.method == method && match(r))
            return true;
    return false;
}

// The POST requests the platform received at `path`, in order.
std::vector<fake_platform::RecordedRequest> posted(
    const FakePlatformServer &platform, const std::string &path)
{
    std::vector<fake_platform::RecordedRequest> found;
    for (const auto &r : platform.requests(path))
        if (r.method == "POST")
            found.push_back(r);
    return found;
}

// The window once it shows more than a blank face and has settled (no fade or
// spinner between two looks): its screenshot.
QImage drawnWindow(const Window &window)
{
    QImage shot;
    eventually(
        [&] {
            const QImage before = grab(window.rect);
            std::this_thread::sleep_for(std::chrono::milliseconds(700));
            shot = grab(window.rect);
            return distinctColours(shot) > 40 && shot == before;
        },
        60);
    return shot;
}

// Logged out, pointed at `platform` through the stored address, kept under the
// names the client used before: quillmere_view.exe moves it to its own at start.
void pointClientAt(const FakePlatformServer &platform)
{
    QFile::remove(settingsFile());
    QFile::remove(legacySettingsFile());
    QDir().mkpath(QFileInfo(legacySettingsFile()).absolutePath());
    SettingsPrefStore settings(legacySettingsFile());
    settings.setString(prefkeys::platformBaseUrl, QString::fromStdString(platform.baseUrl()));
    ASSERT_TRUE(settings.writeError().isEmpty()) << settings.writeError().toStdString();
}

// The account field has the focus: a user types the login and presses Enter.
void logInByKeyboard(const Window &window)
{
    const auto typed = [](const char *text) {
        xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("40"),
            QString::fromLatin1(text)});
    };
    xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), window.id});
    typed("tester");
    xdotool({QStringLiteral("key"), QStringLiteral("Tab")});
    typed("demo");
    xdotool({QStringLiteral("key"), QStringLiteral("Tab")});
    typed("1234");
    xdotool({QStringLiteral("key"), QStringLiteral("Return")});
}

void click(const QPoint &at)
{
    xdotool({QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y()),
        QStringLiteral("click"), QStringLiteral("1")});
}

// The pointer off every window, so that no button shows its hover look.
void pointerAway()
{
    xdotool({QStringLiteral("mousemove"), QStringLiteral("0"), QStringLiteral("0")});
}

// The title bar's buttons, 46 px wide at the right end of its 36 px.
QPoint titleButton(const QRect &frame, int fromRight)
{
    return {frame.x() + frame.width() - 23 - 46 * fromRight, frame.y() + 18};
}

// The host window as Windows sees it: without a window manager on the virtual
// display, wine does not resize the X window of a maximised one.
struct HostState
{
    bool found = false;
    bool zoomed = false;
    bool iconic = false;
    bool visible = false;
    QRect rect;
    QRect client; // the client area on the screen
    QRect workArea; // of the monitor the window is on
    QSize minimum; // the smallest size the user can give it
    bool foreground = false;
};

HostState hostState()
{
    QByteArray out;
    HostState state;
    if (run(QStringLiteral("wine"), {kCrossBin + QStringLiteral("/window_state_probe.exe")}, 60000,
            &out, QString(), wineEnvironment())
        != 0)
        return state;
    const auto m = QRegularExpression(
        QStringLiteral(
            "zoomed=(\\d) iconic=(\\d) visible=(\\d) rect=(-?\\d+),(-?\\d+),(\\d+),(\\d+) "
            "client=(-?\\d+),(-?\\d+),(\\d+),(\\d+) work=(-?\\d+),(-?\\d+),(\\d+),(\\d+) "
            "min=(\\d+),(\\d+) foreground=(\\d)"))
                       .match(QString::fromLatin1(out));
    if (!m.hasMatch())
        return state;
    state.found = true;
    state.zoomed = m.captured(1) == u"1";
    state.iconic = m.captured(2) == u"1";
    state.visible = m.captured(3) == u"1";
    const auto rectAt = [&](int first) {
        return QRect(m.captured(first).toInt(), m.captured(first + 1).toInt(),
            m.captured(first + 2).toInt(), m.captured(first + 3).toInt());
    };
    state.rect = rectAt(4);
    state.client = rectAt(8);
    state.workArea = rectAt(12);
    state.minimum = QSize(m.captured(16).toInt(), m.captured(17).toInt());
    state.foreground = m.captured(18) == u"1";
    return state;
}

class ClientWine : public ::testing::Test
{
protected:
    void SetUp() override
    {
        endWineProcesses();
        platform.start();
        pointClientAt(platform);
    }
    void TearDown() override { endWineProcesses(); }

    std::unique_ptr<QProcess> startClient()
    {
        auto p = startWine(kFolder, QStringLiteral("quillmere_view.exe"));
        EXPECT_TRUE(p->waitForStarted());
        return p;
    }

    // The started client's window once it shows and has asked for a captcha,
    // logged in by keyboard up to the task list's first request.
    void logInWhenShown(std::optional<Window> &window)
    {
        ASSERT_TRUE(eventually([&] { return (window = clientWindow()).has_value(); }, 180));
        ASSERT_TRUE(eventually([&] { return requested(platform, "GET", "/api/captchas"); }, 60));
        drawnWindow(*window);
        logInByKeyboard(*window);
        ASSERT_TRUE(
            eventually([&] { return requested(platform, "GET", "/api/analysis_tasks"); }, 60));
    }

    FakePlatformServer platform;
};

TEST_F(ClientWine, ShowsTheLoginScreenHandsOverToASecondStartAndKeepsTheLoginProtected)
{
    auto first = startClient();
    std::optional<Window> window;
    ASSERT_TRUE(eventually([&] { return (window = clientWindow()).has_value(); }, 180))
        << "no client window; windows: " << describe(visibleWindows()).toStdString();
    EXPECT_EQ(window->rect.size(), QSize(1280, 720));
    // The login screen asks for its captcha on its way to the screen.
    ASSERT_TRUE(eventually([&] { return requested(platform, "GET", "/api/captchas"); }, 60));
    const QImage login = drawnWindow(*window);
    saveShot(login, QStringLiteral("wine_login.png"));
    EXPECT_GT(distinctColours(login), 40) << "the window stays blank";
    // Nothing else on the screen: no message about a missing DLL or plug-in.
    const auto windows = visibleWindows();
    EXPECT_EQ(windows.size(), 1u) << describe(windows).toStdString();

    // A second start fronts the first window and ends at once with 0.
    EXPECT_EQ(run(QStringLiteral("wine"), {kFolder + QStringLiteral("/quillmere_view.exe")}, 120000,
                  nullptr, kFolder),
        0);
    EXPECT_EQ(first->state(), QProcess::Running);
    ASSERT_TRUE(clientWindow().has_value());

    logInByKeyboard(*window);
    ASSERT_TRUE(eventually([&] { return requested(platform, "POST", "/api/authenticate"); }, 60));
    const auto logins = platform.requests("/api/authenticate");
    EXPECT_EQ(logins.front().json()["account"], "tester");
    EXPECT_EQ(logins.front().json()["password"], "demo");
    // The dashboard lists the account's tasks.
    ASSERT_TRUE(eventually([&] { return requested(platform, "GET", "/api/analysis_tasks"); }, 60));
    ASSERT_TRUE((window = clientWindow()).has_value());
    saveShot(drawnWindow(*window), QStringLiteral("wine_dashboard.png"));

    // The preferences saved under the former names were moved, once, to the folder the
    // version block names.
    EXPECT_FALSE(QFileInfo::exists(legacySettingsFile()));
    EXPECT_EQ(SettingsPrefStore(settingsFile()).getString(prefkeys::platformBaseUrl),
        std::optional(QString::fromStdString(platform.baseUrl())));

    // The tokens are stored sealed, never as they came.
    ASSERT_TRUE(eventually(
        [&] {
            return SettingsPrefStore(settingsFile()).getString(prefkeys::accessToken).has_value();
        },
        30));
    QFile stored(settingsFile());
    ASSERT_TRUE(stored.open(QIODevice::ReadOnly));
    const QByteArray text = stored.readAll();
    EXPECT_FALSE(text.contains("access-1")) << text.toStdString();
    EXPECT_FALSE(text.contains("refresh-1")) << text.toStdString();

    // The next start reads the token back and goes straight to the dashboard.
    endWineProcesses();
    platform.clearRequests();
    auto second = startClient();
    ASSERT_TRUE(eventually(
        [&] {
            return requested(platform, "GET", "/api/analysis_tasks", [](const auto &r) {
                return r.header("Authorization").value_or("").find("access-1") != std::string::npos;
            });
        },
        180));
    EXPECT_FALSE(requested(platform, "POST", "/api/authenticate"));
    ASSERT_TRUE(eventually([&] { return (window = clientWindow()).has_value(); }, 60));
    saveShot(drawnWindow(*window), QStringLiteral("wine_dashboard_next_start.png"));
}

TEST_F(ClientWine, TitleBarDrivesTheHostWindowAndClosingAsksWhileLoggedIn)
{
    auto client = startClient();
    std::optional<Window> window;
    ASSERT_TRUE(eventually([&] { return (window = clientWindow()).has_value(); }, 180));
    ASSERT_TRUE(eventually([&] { return requested(platform, "GET", "/api/captchas"); }, 60));
    drawnWindow(*window);
    const HostState start = hostState();
    ASSERT_TRUE(start.found);
    EXPECT_EQ(start.rect, window->rect);
    EXPECT_FALSE(start.zoomed);

    // Dragging the title bar moves the window.
    const QPoint grip(start.rect.x() + 400, start.rect.y() + 18);
    xdotool({QStringLiteral("mousemove"), QString::number(grip.x()), QString::number(grip.y()),
        QStringLiteral("mousedown"), QStringLiteral("1")});
    for (int step = 1; step <= 10; ++step)
        xdotool({QStringLiteral("mousemove"), QString::number(grip.x() + 12 * step),
            QString::number(grip.y() + 6 * step)});
    xdotool({QStringLiteral("mouseup"), QStringLiteral("1")});
    // The move starts with the first steps of the mouse, so it falls a little short.
    ASSERT_TRUE(eventually(
        [&] {
            const QPoint moved = hostState().rect.topLeft() - start.rect.topLeft();
            return moved.x() >= 60 && moved.x() <= 120 && moved.y() >= 30 && moved.y() <= 60;
        },
        30))
        << hostState().rect.x() << "," << hostState().rect.y();

    // Minimised, then brought back by a second start.
    ASSERT_TRUE((window = clientWindow()).has_value());
    click(titleButton(window->rect, 2));
    ASSERT_TRUE(eventually([&] { return hostState().iconic; }, 30));
    EXPECT_EQ(run(QStringLiteral("wine"), {kFolder + QStringLiteral("/quillmere_view.exe")}, 120000,
                  nullptr, kFolder),
        0);
    ASSERT_TRUE(eventually([&] { return !hostState().iconic && hostState().visible; }, 30));

    // Logged in, closing asks first; confirmed, the client ends with 0.
    ASSERT_TRUE(eventually([&] { return (window = clientWindow()).has_value(); }, 30));
    drawnWindow(*window);
    logInByKeyboard(*window);
    ASSERT_TRUE(eventually([&] { return requested(platform, "GET", "/api/analysis_tasks"); }, 60));

    // Alt+F4 asks, in the window; Escape leaves everything as it was.
    xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), window->id});
    xdotool({QStringLiteral("key"), QStringLiteral("alt+F4")});
    std::optional<Window> question = shownDialog(30);
    ASSERT_TRUE(question.has_value()) << describe(visibleWindows()).toStdString();
    saveShot(drawnWindow(*question), QStringLiteral("wine_exit_question.png"));
    EXPECT_EQ(client->state(), QProcess::Running);
    xdotool({QStringLiteral("key"), QStringLiteral("Escape")});
    ASSERT_TRUE(eventually([&] { return noDialogShown(); }, 30));
    EXPECT_EQ(client->state(), QProcess::Running);

    // Minimised, the taskbar's Close brings the window back, in front, with the
    // question in it.
    click(titleButton(window->rect, 2));
    ASSERT_TRUE(eventually([&] { return hostState().iconic; }, 30));
    ASSERT_EQ(run(QStringLiteral("wine"),
                  {kCrossBin + QStringLiteral("/window_state_probe.exe"), QStringLiteral("close")},
                  60000, nullptr, QString(), wineEnvironment()),
        0);
    ASSERT_TRUE(eventually(
        [&] {
            const HostState now = hostState();
            return !now.iconic && now.visible && now.foreground;
        },
        30))
        << "the minimised window stayed down";
    ASSERT_TRUE(eventually([&] { return (window = clientWindow()).has_value(); }, 30));
    question = shownDialog(30);
    ASSERT_TRUE(question.has_value()) << "no question in the restored window";
    pointerAway();
    saveShot(grab(window->rect), QStringLiteral("wine_exit_question_after_minimised_close.png"));
    EXPECT_EQ(client->state(), QProcess::Running);
    // A second Alt+F4 goes to the question, as Esc does: it closes, the client stays.
    xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), window->id});
    xdotool({QStringLiteral("key"), QStringLiteral("alt+F4")});
    ASSERT_TRUE(eventually([&] { return noDialogShown(); }, 30));
    EXPECT_EQ(client->state(), QProcess::Running);

    // Maximised by its button. Its maximised layout, the close button among it, lies
    // outside the X window wine keeps without a window manager: Alt+F4 closes.
    click(titleButton(window->rect, 1));
    ASSERT_TRUE(eventually([&] { return hostState().zoomed; }, 30));
    // Maximised, the client fills the monitor's work area exactly: the frame's borders
    // Windows puts past the monitor's edges are not part of it.
    const HostState maximised = hostState();
    EXPECT_EQ(maximised.client, maximised.workArea)
        << "window " << maximised.rect.x() << "," << maximised.rect.y() << " "
        << maximised.rect.width() << "x" << maximised.rect.height() << ", client "
        << maximised.client.x() << "," << maximised.client.y() << " " << maximised.client.width()
        << "x" << maximised.client.height();
    const QImage calm = drawnWindow(*window);
    xdotool({QStringLiteral("key"), QStringLiteral("alt+F4")});
    // The question is centred on the maximised window, outside that X window too;
    // the barrier under it dims the part the X window shows, and Enter answers with
    // the default button, "确定退出".
    const auto lightness = [](const QImage &shot) {
        double sum = 0;
        for (int y = 0; y < shot.height(); y += 4)
            for (int x = 0; x < shot.width(); x += 4)
                sum += qGray(shot.pixel(x, y));
        return sum;
    };
    ASSERT_TRUE(
        eventually([&] { return lightness(grab(window->rect)) < 0.7 * lightness(calm); }, 30))
        << "no barrier dims the window";
    EXPECT_EQ(client->state(), QProcess::Running);
    xdotool({QStringLiteral("key"), QStringLiteral("Return")});
    const bool ended = client->waitForFinished(60000);
    if (!ended)
        saveShot(grab(QRect(0, 0, 100000, 100000)), QStringLiteral("wine_exit_not_ended.png"));
    ASSERT_TRUE(ended) << describe(visibleWindows()).toStdString();
    EXPECT_EQ(client->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(client->exitCode(), 0);
}

TEST_F(ClientWine, ClosingTheLoginScreenEndsTheClientAtOnce)
{
    auto client = startClient();
    std::optional<Window> window;
    ASSERT_TRUE(eventually([&] { return (window = clientWindow()).has_value(); }, 180));
    drawnWindow(*window);
    click(titleButton(window->rect, 0));
    ASSERT_TRUE(client->waitForFinished(60000));
    EXPECT_EQ(client->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(client->exitCode(), 0);
}

// Share of the pixels two pictures of the same size differ in.
double differingShare(const QImage &a, const QImage &b)
{
    if (a.size() != b.size())
        return 1.0;
    qint64 differing = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            differing += a.pixel(x, y) != b.pixel(x, y);
    return double(differing) / (double(a.width()) * a.height());
}

TEST_F(ClientWine, QtOptionsOnTheCommandLineChangeNothing)
{
    auto plain = startClient();
    std::optional<Window> window;
    ASSERT_TRUE(eventually([&] { return (window = clientWindow()).has_value(); }, 180));
    ASSERT_TRUE(eventually([&] { return requested(platform, "GET", "/api/captchas"); }, 60));
    pointerAway();
    const QImage before = drawnWindow(*window);
    endWineProcesses();

    // A style sheet that would paint everything magenta, and a right-to-left layout.
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString sheet = folder.filePath(QStringLiteral("magenta.qss"));
    {
        QFile file(sheet);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("* { background: rgb(255, 0, 255); color: rgb(255, 0, 255); }\n");
    }
    auto optioned = startWine(kFolder, QStringLiteral("quillmere_view.exe"),
        {QStringLiteral("-reverse"), QStringLiteral("-stylesheet"), windowsPath(sheet)});
    ASSERT_TRUE(optioned->waitForStarted());
    ASSERT_TRUE(eventually([&] { return (window = clientWindow()).has_value(); }, 180));
    pointerAway();
    const QImage after = drawnWindow(*window);
    saveShot(after, QStringLiteral("wine_login_with_qt_options.png"));
    int magenta = 0;
    for (int y = 0; y < after.height(); ++y)
        for (int x = 0; x < after.width(); ++x)
            magenta += after.pixel(x, y) == qRgb(255, 0, 255);
    EXPECT_EQ(magenta, 0) << "the command line's style sheet was applied";
    // The same face: mirrored, next to nothing would be in its place (the text
    // cursor's blink may differ).
    EXPECT_LT(differingShare(before, after), 0.01) << "the layout changed";
}

// The host's own window code over data\app.dll in one process (engine_host_probe.exe,
// beside the install folder's data and qt.conf): the window shows with the view's
// first drawn frame, a font the system gains while the client runs reaches Qt with
// WM_FONTCHANGE, and with close prevention off a close request to a client without
// a login quits it and stops its worker (a stand-in without the parent watchdog, so
// that only the client's own stop ends it).
TEST_F(ClientWine, TheEngineShowsItsFirstFrameFollowsFontsAndQuitsOnAnUnpreventedClose)
{
    QTemporaryDir temporary;
    ASSERT_TRUE(temporary.isValid());
    const QString folder = temporary.path();
    ASSERT_TRUE(QFile::link(kFolder + QStringLiteral("/data"), folder + QStringLiteral("/data")));
    ASSERT_TRUE(
        QFile::copy(kFolder + QStringLiteral("/qt.conf"), folder + QStringLiteral("/qt.conf")));
    ASSERT_TRUE(QFile::copy(kCrossBin + QStringLiteral("/engine_host_probe.exe"),
        folder + QStringLiteral("/engine_host_probe.exe")));
    const QString font = QStringLiteral("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
    ASSERT_TRUE(QFileInfo::exists(font));

    // The capture browser's endpoint answers, so the worker starts at once.
    platform.setReply("GET", "/json/version",
        fake_platform::Reply::json({{"Browser", "Velarium/146"},
            {"webSocketDebuggerUrl", "ws://127.0.0.1:1/devtools/browser/standin"}}));

    QProcessEnvironment env = wineEnvironment();
    // The probe's own Qt DLLs and client library, the same files its engine is.
    env.insert(QStringLiteral("WINEPATH"), windowsPath(folder + QStringLiteral("/data")));
    env.insert(QStringLiteral("QUILLMERE_GLEANHAND"),
        windowsPath(kCrossBin + QStringLiteral("/worker_standin.exe")));
    env.insert(QStringLiteral("QUILLMERE_CDP_URL"), QString::fromStdString(platform.rootUrl()));
    QByteArray output;
    const int code = run(QStringLiteral("wine"),
        {folder + QStringLiteral("/engine_host_probe.exe"), windowsPath(font)}, 180000, &output,
        folder, env);
    EXPECT_EQ(code, 0) << output.toStdString();
    EXPECT_TRUE(output.contains(" passed, 0 failed")) << output.toStdString();
}

TEST_F(ClientWine, RequestLogGoesToTheDataFolderWhenTheInstallFolderTakesNoFiles)
{
    QTemporaryDir temporary;
    ASSERT_TRUE(temporary.isValid());
    const QString folder = temporary.filePath(QStringLiteral("Program Files/Quillmere"));
    ASSERT_TRUE(QDir().mkpath(QFileInfo(folder).absolutePath()));
    ASSERT_EQ(run(QStringLiteral("cp"), {QStringLiteral("-a"), kFolder, folder}), 0);
    QDir(folder + QStringLiteral("/log")).removeRecursively();
    // Read-only for everyone but root, who may write anywhere: for root, a file
    // where the log folder would go takes its place.
    if (geteuid() == 0) {
        QFile blocker(folder + QStringLiteral("/log"));
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    }
    ASSERT_EQ(
        run(QStringLiteral("chmod"), {QStringLiteral("-R"), QStringLiteral("a-w"), folder}), 0);
    const QString dataLog = profileFolder() + QStringLiteral("/AppData/Local/Quillmere/log");
    QDir(dataLog).removeRecursively();

    auto client = startWine(folder, QStringLiteral("quillmere_view.exe"), {}, wineEnvironment(),
        QProcess::SeparateChannels);
    ASSERT_TRUE(client->waitForStarted());
    std::optional<Window> window;
    ASSERT_TRUE(eventually([&] { return (window = clientWindow()).has_value(); }, 180));
    ASSERT_TRUE(eventually([&] { return requested(platform, "GET", "/api/captchas"); }, 60));
    drawnWindow(*window);
    // The request and its answer are in the data folder's log of the day.
    QString logged;
    ASSERT_TRUE(eventually(
        [&] {
            logged.clear();
            for (const QFileInfo &f :
                QDir(dataLog).entryInfoList({QStringLiteral("*.log")}, QDir::Files)) {
                QFile file(f.filePath());
                if (file.open(QIODevice::ReadOnly))
                    logged += QString::fromUtf8(file.readAll());
            }
            return logged.contains(QStringLiteral("RESPONSE[200] => Path: /captchas"));
        },
        60))
        << logged.toStdString();
    EXPECT_TRUE(logged.contains(QStringLiteral("REQUEST[GET] => Path: /captchas")));
    EXPECT_FALSE(QFileInfo(folder + QStringLiteral("/log")).isDir());

    click(titleButton(window->rect, 0));
    ASSERT_TRUE(client->waitForFinished(60000));
    EXPECT_EQ(client->exitCode(), 0);
    const QString said = QString::fromUtf8(client->readAllStandardError());
    EXPECT_EQ(said.count(QStringLiteral("request log: ")), 1) << said.toStdString();
    EXPECT_TRUE(said.contains(QStringLiteral("AppData\\Local\\Quillmere\\log")))
        << said.toStdString();
    run(QStringLiteral("chmod"), {QStringLiteral("-R"), QStringLiteral("u+w"), temporary.path()});
}

TEST_F(ClientWine, CapturesEveryGroupWithTheWindowsWorkerAndSubmitsIt)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    quillmere::demo::DemoStage stage(folder.filePath(QStringLiteral("stage")).toStdString());
    // The client keeps its captures below wine's own LOCALAPPDATA, on drive C:.
    quillmere::testing::DevToolsProxy proxy(
        stage.browser().port(), (prefix() + QStringLiteral("/drive_c")).toStdString());
    pointClientAt(stage.platform());

    QProcessEnvironment env = wineEnvironment();
    for (const auto &[name, value] : stage.client_environment())
        env.insert(QString::fromStdString(name), QString::fromStdString(value));
    // Settings and data in the Windows places; the browser through the proxy, which
    // turns the worker's Windows download folders into Unix ones.
    env.remove(QStringLiteral("XDG_CONFIG_HOME"));
    env.remove(QStringLiteral("LOCALAPPDATA"));
    QDir(profileFolder() + QStringLiteral("/AppData/Local/Quillmere/captures")).removeRecursively();
    env.insert(QStringLiteral("QUILLMERE_CDP_URL"), QString::fromStdString(proxy.cdp_url()));
    env.insert(QStringLiteral("QUILLMERE_TEST_CLIENT_FOLDER"), windowsPath(kFolder));
    // The program's DLLs: the client library beside it, Qt's in the install folder.
    env.insert(QStringLiteral("WINEPATH"), windowsPath(kFolder + QStringLiteral("/data")));

    // Captured files open with the program Windows has for their kind: here a probe
    // that notes the path it was given (wine reads file kinds from the machine's
    // classes only).
    const QString probe = windowsPath(kCrossBin + QStringLiteral("/open_probe.exe"));
    const QString classes = QStringLiteral("HKLM\\Software\\Classes\\");
    const auto reg = [&](const QString &key, const QString &value) {
        return run(QStringLiteral("wine"),
            {QStringLiteral("reg"), QStringLiteral("add"), classes + key, QStringLiteral("/ve"),
                QStringLiteral("/d"), value, QStringLiteral("/f")},
            120000, nullptr, QString(), wineEnvironment());
    };
    for (const char *kind : {"xlsx", "pdf", "png", "jpg", "json", "ofd", "zip"})
        ASSERT_EQ(
            reg(QStringLiteral(".") + QLatin1String(kind), QStringLiteral("QuillmereTest.Capture")),
            0);
    ASSERT_EQ(reg(QStringLiteral("QuillmereTest.Capture\\shell\\open\\command"),
                  QStringLiteral("\"%1\" \"%2\"").arg(probe, QStringLiteral("%1"))),
        0);
    const QString openLog = folder.filePath(QStringLiteral("opened.txt"));
    env.insert(QStringLiteral("QUILLMERE_OPEN_PROBE_LOG"), windowsPath(openLog));

    auto flow = startWine(
        kCrossBin, QStringLiteral("client_flow_wine.exe"), {}, env, QProcess::MergedChannels);
    ASSERT_TRUE(flow->waitForStarted());
    // The capture's log goes on this test's output as it comes.
    QByteArray output;
    const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(25);
    bool ended = false;
    while (!ended && std::chrono::steady_clock::now() < end) {
        ended = flow->waitForFinished(1000);
        const QByteArray more = flow->readAll();
        std::fwrite(more.constData(), 1, size_t(more.size()), stdout);
        output += more;
    }
    ASSERT_TRUE(ended) << output.toStdString();
    ASSERT_EQ(flow->exitStatus(), QProcess::NormalExit) << output.toStdString();
    ASSERT_EQ(flow->exitCode(), 0) << output.toStdString();

    const auto found = QRegularExpression(QStringLiteral("capture folder: ([^\\r\\n]+)"))
                           .match(QString::fromUtf8(output));
    ASSERT_TRUE(found.hasMatch()) << output.toStdString();
    const QString captured = unixPath(found.captured(1));
    std::set<std::string> onDisk;
    for (const QFileInfo &f : QDir(captured).entryInfoList(QDir::Files))
        onDisk.insert(f.fileName().toStdString());
    EXPECT_TRUE(onDisk.count("taxpayer_info.json")) << captured.toStdString();
    EXPECT_TRUE(onDisk.count("eight_stage_cdp_report.json")) << captured.toStdString();
    EXPECT_GT(onDisk.size(), 5u);

    // The file opened from the review is one of the capture's.
    QFile opened(openLog);
    ASSERT_TRUE(eventually([&] { return opened.exists() && opened.size() > 0; }, 60));
    ASSERT_TRUE(opened.open(QIODevice::ReadOnly));
    const QString openedPath = unixPath(QString::fromUtf8(opened.readLine()).trimmed());
    EXPECT_EQ(QFileInfo(openedPath).absolutePath(), QFileInfo(captured).absoluteFilePath());
    EXPECT_TRUE(onDisk.count(QFileInfo(openedPath).fileName().toStdString()))
        << openedPath.toStdString();

    // One new task, with every file of the capture folder.
    EXPECT_EQ(posted(stage.platform(), "/api/analysis_tasks").size(), 1u);
    const auto uploads = posted(stage.platform(), "/api/analysis_files");
    ASSERT_EQ(uploads.size(), 1u);
    std::set<std::string> sent;
    for (const auto &part : uploads[0].parts)
        if (!part.filename.empty())
            sent.insert(part.filename);
    EXPECT_EQ(sent, onDisk);
}

// The road a user takes, as one piece, in quillmere_view.exe from a copy of the
// install folder at a path with Chinese characters and a blank: nothing points the
// client at its worker, its folder or its browser. The capture browser of the
// install folder is a stand-in (velarium_standin.exe) that notes its start and
// serves the DevTools port by passing connections to the proxy in front of the
// Linux Chromium. Everything is done through the window: keyboard and mouse on the
// virtual display, buttons found by their fill on the screen.

// The primary colour of the dark theme, the fill of the main button of a screen.
constexpr QRgb kPrimaryDark = qRgb(0x00, 0xE5, 0xFF);

bool near(QRgb a, QRgb b)
{
    return std::abs(qRed(a) - qRed(b)) <= 6 && std::abs(qGreen(a) - qGreen(b)) <= 6
        && std::abs(qBlue(a) - qBlue(b)) <= 6;
}

// Buttons filled with `colour` on `image`: connected areas of that colour at least
// `least` and at most `most` pixels, mostly filled (the label's pixels are the
// rest), top to bottom.
std::vector<QRect> filledButtons(
    const QImage &image, QRgb colour, QSize least = {80, 24}, QSize most = {100000, 80})
{
    const int w = image.width(), h = image.height();
    std::vector<char> seen(size_t(w) * h, 0);
    std::vector<QRect> found;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            if (seen[size_t(y) * w + x] || !near(image.pixel(x, y), colour))
                continue;
            QRect box(x, y, 1, 1);
            int count = 0;
            std::deque<QPoint> queue{QPoint(x, y)};
            seen[size_t(y) * w + x] = 1;
            while (!queue.empty()) {
                const QPoint p = queue.front();
                queue.pop_front();
                ++count;
                box |= QRect(p, QSize(1, 1));
                for (const QPoint d : {QPoint(1, 0), QPoint(-1, 0), QPoint(0, 1), QPoint(0, -1)}) {
                    const QPoint q = p + d;
                    if (q.x() < 0 || q.y() < 0 || q.x() >= w || q.y() >= h
                        || seen[size_t(q.y()) * w + q.x()] || !near(image.pixel(q), colour))
                        continue;
                    seen[size_t(q.y()) * w + q.x()] = 1;
                    queue.push_back(q);
                }
            }
            if (box.width() >= least.width() && box.height() >= least.height()
                && box.width() <= most.width() && box.height() <= most.height()
                && count * 2 >= box.width() * box.height())
                found.push_back(box);
        }
    }
    std::sort(
        found.begin(), found.end(), [](const QRect &a, const QRect &b) { return a.y() < b.y(); });
    return found;
}

// The main button of the client's screen once it shows and stands still (the same
// place in two looks in a row: a page that is still being laid out or switched to
// on a busy machine moves it): its centre on the display.
std::optional<QPoint> primaryButton(const std::function<bool(const QRect &)> &where = {})
{
    std::optional<QPoint> at;
    std::optional<QPoint> seen;
    eventually(
        [&] {
            std::optional<QPoint> now;
            if (const auto window = clientWindow()) {
                for (const QRect &b : filledButtons(grab(window->rect), kPrimaryDark)) {
                    if (!where || where(b)) {
                        now = window->rect.topLeft() + b.center();
                        break;
                    }
                }
            }
            const bool still = now && seen == now;
            seen = now;
            if (still)
                at = now;
            return still;
        },
        60);
    return at;
}

// Live processes of this test's wine prefix whose command line names `exe` (wine
// shows the Windows program's path there), each as "<pid> <state> <command line>":
// only looked at, never stopped. Other tests run the same programs in prefixes of
// their own at the same time.
QStringList processesNamed(const QString &exe)
{
    QStringList found;
    const QByteArray ownPrefix = "WINEPREFIX=" + prefix().toUtf8();
    for (const QString &pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        if (!pid.front().isDigit())
            continue;
        QFile cmdline(QStringLiteral("/proc/") + pid + QStringLiteral("/cmdline"));
        if (!cmdline.open(QIODevice::ReadOnly))
            continue;
        const QString command = QString::fromUtf8(cmdline.readAll()).replace(QChar(0), u' ');
        if (!command.contains(exe, Qt::CaseInsensitive))
            continue;
        QFile environ(QStringLiteral("/proc/") + pid + QStringLiteral("/environ"));
        if (!environ.open(QIODevice::ReadOnly)
            || !environ.readAll().split('\0').contains(ownPrefix))
            continue;
        QFile stat(QStringLiteral("/proc/") + pid + QStringLiteral("/stat"));
        QString state = QStringLiteral("?");
        if (stat.open(QIODevice::ReadOnly)) {
            const QString text = QString::fromUtf8(stat.readAll());
            const qsizetype end = text.lastIndexOf(u')');
            if (end > 0 && end + 2 < text.size())
                state = text.at(end + 2);
        }
        found << pid + u' ' + state + u' ' + command;
    }
    return found;
}

int processesRunning(const QString &exe)
{
    return int(processesNamed(exe).size());
}

// The exit question once it shows (the one dialog there is then).
std::optional<Window> exitQuestion()
{
    return shownDialog(30);
}

// The top row of the login screen's submit button on `shot` of the window at
// `scale` (its gradient starts with the theme's primary colour at its left end), or
// -1 when none shows.
int submitTop(const QImage &shot, double scale = 1.0)
{
    // Just inside the left end of the button, which spans the 440-px card but its margins.
    const int x = shot.width() / 2 - int(178 * scale);
    for (int y = 0; y + 40 < shot.height(); ++y) {
        const auto primary = [&](int row) {
            const QRgb p = shot.pixel(x, row);
            return near(p, qRgb(0x16, 0x77, 0xFF)) || near(p, qRgb(0x00, 0xE5, 0xFF));
        };
        if (primary(y) && primary(y + 20) && primary(y + 40))
            return y;
    }
    return -1;
}

// A worker that fails at once at stage 5 with a retryable failure, as the real one
// does when the financial statements cannot be read: the failure card's
// "重新采集" then opens the re-capture dialog of the financial statements.
QString failingWorker(const QTemporaryDir &folder)
{
    const QString path = folder.filePath(QStringLiteral("failing_worker.cmd"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return {};
    file.write(
        "@echo off\r\n"
        "echo {\"v\": 1, \"event\": \"run_started\", \"ts\": \"2026-05-10T12:00:00.000+08:00\"}\r\n"
        "echo {\"v\": 1, \"event\": \"run_failed\", \"ts\": \"2026-05-10T12:00:01.000+08:00\", "
        "\"code\": \"SCRAPE_FAILED\", \"retryable\": true, \"failed_stage\": 5}\r\n"
        "exit /b 1\r\n");
    return path;
}

// On the dashboard: opens the task form with its 创建分析任务 and gives the form's
// start button (the one button filled with the primary colour now) in the window.
std::optional<QRect> openTaskForm(const Window &window)
{
    const auto create = primaryButton();
    if (!create)
        return std::nullopt;
    click(*create);
    pointerAway();
    std::optional<QRect> start;
    eventually(
        [&] {
            for (const QRect &b : filledButtons(drawnWindow(window), kPrimaryDark))
                if (window.rect.topLeft() + b.center() != *create)
                    start = b;
            return start.has_value();
        },
        60);
    return start;
}

// At the window's own size, 1280x720: the login card's fields stay where they are
// while the messages of a failed submit go, the task form's start button is whole,
// and the re-capture dialog lists every financial-statement standard in full.
TEST_F(ClientWine, LoginFieldsStayPutTheFormFitsAndTheRetryDialogIsWideEnough)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString worker = failingWorker(folder);
    ASSERT_FALSE(worker.isEmpty());
    // The browser answers (the platform's server stands in for its version address).
    platform.setReply("GET", "/json/version",
        fake_platform::Reply::json({{"Browser", "Velarium/146.0.7680.177"}}));
    QProcessEnvironment env = wineEnvironment();
    env.insert(QStringLiteral("QUILLMERE_GLEANHAND"), windowsPath(worker));
    env.insert(QStringLiteral("QUILLMERE_CDP_URL"),
        QString::fromStdString(platform.baseUrl()).section(u'/', 0, 2));
    auto client = startWine(kFolder, QStringLiteral("quillmere_view.exe"), {}, env);
    ASSERT_TRUE(client->waitForStarted());
    std::optional<Window> window;
    ASSERT_TRUE(eventually([&] { return (window = clientWindow()).has_value(); }, 180));
    ASSERT_TRUE(eventually([&] { return requested(platform, "GET", "/api/captchas"); }, 60));
    pointerAway();
    const QImage before = drawnWindow(*window);
    saveShot(before, QStringLiteral("wine_layout_login_before.png"));
    const int top = submitTop(before);
    ASSERT_GT(top, 0);

    // Enter on the empty form: a message under each field, nothing moves.
    xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), window->id});
    xdotool({QStringLiteral("key"), QStringLiteral("Return")});
    QImage errors;
    ASSERT_TRUE(eventually([&] { return (errors = drawnWindow(*window)) != before; }, 30));
    saveShot(errors, QStringLiteral("wine_layout_login_errors.png"));
    EXPECT_EQ(submitTop(errors), top);
    // The messages go one by one as the fields are filled.
    const auto typed = [](const char *text) {
        xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("40"),
            QString::fromLatin1(text)});
    };
    typed("tester");
    EXPECT_EQ(submitTop(drawnWindow(*window)), top) << "after the account";
    xdotool({QStringLiteral("key"), QStringLiteral("Tab")});
    typed("demo");
    EXPECT_EQ(submitTop(drawnWindow(*window)), top) << "after the password";
    xdotool({QStringLiteral("key"), QStringLiteral("Tab")});
    typed("1234");
    const QImage cleared = drawnWindow(*window);
    saveShot(cleared, QStringLiteral("wine_layout_login_cleared.png"));
    EXPECT_EQ(submitTop(cleared), top) << "after the captcha";

    xdotool({QStringLiteral("key"), QStringLiteral("Return")});
    ASSERT_TRUE(eventually([&] { return requested(platform, "GET", "/api/analysis_tasks"); }, 60));
    // The form's start button: whole, inside the window.
    const std::optional<QRect> start = openTaskForm(*window);
    ASSERT_TRUE(start.has_value()) << "no task form with its start button";
    saveShot(drawnWindow(*window), QStringLiteral("wine_layout_task_form.png"));
    EXPECT_GE(start->height(), 40) << "the start button is cut";
    EXPECT_LT(start->bottom(), window->rect.height() - 4);

    // The run fails at stage 5; its "重新采集" opens the dialog of step 3.
    click(window->rect.topLeft() + start->center());
    auto retry = primaryButton([&](const QRect &b) { return b.width() < 200; });
    ASSERT_TRUE(retry.has_value()) << "no 重新采集 on the failure card";
    pointerAway();
    saveShot(drawnWindow(*clientWindow()), QStringLiteral("wine_layout_failure_card.png"));
    click(*retry);
    const auto dialog = shownDialog(60);
    ASSERT_TRUE(dialog.has_value()) << describe(visibleWindows()).toStdString();
    saveShot(drawnWindow(*dialog), QStringLiteral("wine_layout_retry_dialog.png"));
    EXPECT_GT(dialog->rect.width(), 400) << "too narrow for the standards";
    // The choice has the keyboard: Alt+Down opens its list below it.
    const QRect area(dialog->rect.topLeft(), QSize(dialog->rect.width(), 720));
    const QImage closed = grab(area);
    xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), dialog->id});
    xdotool({QStringLiteral("key"), QStringLiteral("alt+Down")});
    ASSERT_TRUE(eventually([&] { return grab(area) != closed; }, 30));
    pointerAway();
    saveShot(drawnWindow(Window{dialog->id, dialog->title, area}),
        QStringLiteral("wine_layout_retry_dialog_list.png"));

    // With the list closed, Alt+F4 closes the dialog, as Esc does, and brings no
    // exit question over it: the window shows no dialog, and the client stays.
    xdotool({QStringLiteral("key"), QStringLiteral("Escape")});
    drawnWindow(*clientWindow());
    ASSERT_TRUE(shownDialog(30).has_value()) << "Escape closed the dialog, not its list";
    xdotool({QStringLiteral("key"), QStringLiteral("alt+F4")});
    ASSERT_TRUE(eventually([&] { return noDialogShown(); }, 30))
        << "a dialog is still shown after Alt+F4";
    pointerAway();
    saveShot(drawnWindow(*clientWindow()), QStringLiteral("wine_layout_retry_dialog_alt_f4.png"));
    EXPECT_TRUE(noDialogShown()) << "a question came after the dialog closed";
    EXPECT_EQ(client->state(), QProcess::Running);
}

// The usual laptop: 1920x1080 at 150 % (Windows' 144 dots per inch) with a 48-px
// task bar at the bottom, so 1280x720 logical pixels do not fit the work area.
// Needs the display of its own test (client_scaled_wine_test, 1920x1080).
// A 1920x1080 display with a 48-px task bar at the bottom, at `dpi` dots per inch;
// the wine processes of the prefix ended first. Wine takes the work area from the
// display's _NET_WORKAREA, as a desktop with a task bar sets it, and the system's
// scale from LogPixels.
void useScaledDisplay(int dpi)
{
    grab(QRect(0, 0, 1, 1)); // makes the application the screenshots need
    ASSERT_EQ(QGuiApplication::primaryScreen()->size(), QSize(1920, 1080))
        << "needs the 1920x1080 display of its own test";
    endWineProcesses();
    ASSERT_EQ(run(QStringLiteral("xprop"),
                  {QStringLiteral("-root"), QStringLiteral("-f"), QStringLiteral("_NET_WORKAREA"),
                      QStringLiteral("32c"), QStringLiteral("-set"),
                      QStringLiteral("_NET_WORKAREA"), QStringLiteral("0, 0, 1920, 1032")}),
        0);
    ASSERT_EQ(
        run(QStringLiteral("wine"),
            {QStringLiteral("reg"), QStringLiteral("add"),
                QStringLiteral("HKCU\\Control Panel\\Desktop"), QStringLiteral("/v"),
                QStringLiteral("LogPixels"), QStringLiteral("/t"), QStringLiteral("REG_DWORD"),
                QStringLiteral("/d"), QString::number(dpi), QStringLiteral("/f")},
            120000, nullptr, QString(), wineEnvironment()),
        0);
}

class ClientScaled : public ClientWine
{
protected:
    void SetUp() override
    {
        useScaledDisplay(144);
        if (HasFatalFailure())
            return;
        ClientWine::SetUp();
    }
};

TEST_F(ClientScaled, TheWindowAndItsMinimumFitTheWorkArea)
{
    auto client = startClient();
    std::optional<Window> window;
    ASSERT_TRUE(eventually([&] { return (window = clientWindow()).has_value(); }, 180));
    ASSERT_TRUE(eventually([&] { return requested(platform, "GET", "/api/captchas"); }, 60));
    pointerAway();
    drawnWindow(*window);
    saveShot(grab(QRect(0, 0, 1920, 1080)), QStringLiteral("wine_layout_150_work_area.png"));
    const HostState host = hostState();
    ASSERT_TRUE(host.found);
    EXPECT_EQ(host.workArea, QRect(0, 0, 1920, 1032));
    // 1280x688 logical: the whole work area, and the user can size it back to that.
    EXPECT_EQ(host.rect, QRect(0, 0, 1920, 1032));
    EXPECT_EQ(host.minimum, QSize(1920, 1032));
    EXPECT_TRUE(host.workArea.contains(host.rect));
    // The login card fits it whole: its submit button is on the screen.
    const QImage shot = grab(window->rect);
    const int top = submitTop(shot, 1.5);
    EXPECT_GT(top, 0);
    EXPECT_LE(top + 78, shot.height()) << "the submit button is cut";

    // Logged in, the task form's start button is whole above the task bar too.
    logInByKeyboard(*window);
    ASSERT_TRUE(eventually([&] { return requested(platform, "GET", "/api/analysis_tasks"); }, 60));
    const std::optional<QRect> start = openTaskForm(*window);
    ASSERT_TRUE(start.has_value()) << "no task form with its start button";
    saveShot(grab(QRect(0, 0, 1920, 1080)), QStringLiteral("wine_layout_150_task_form.png"));
    EXPECT_GE(start->height(), 60) << "the start button is cut";
    EXPECT_LT(window->rect.y() + start->bottom(), host.workArea.bottom());
}

// 系统设置 at 100, 125 and 150 % (96, 120 and 144 dots per inch) on the 1920x1080
// display with its task bar, read from the display's own pixels (xwd -root): the
// settings card is 600 logical px wide and its tab row shows its four labels
// whole, side by side, with no scroll arrows; a click on 关于 shows that panel.
// Needs the display of its own test (client_settings_scaled_wine_test).
class ClientSettingsScaled : public ClientWine, public ::testing::WithParamInterface<int>
{
protected:
    void SetUp() override
    {
        useScaledDisplay(GetParam());
        if (HasFatalFailure())
            return;
        ClientWine::SetUp();
    }
    double scale() const { return GetParam() / 96.0; }
};

// The two looks of the client: the primary colour, and the colour of the cards and
// of the sidebar.
struct Look
{
    const char *name;
    QRgb primary;
    QRgb card;
};
const Look kLooks[] = {{"dark", qRgb(0x00, 0xE5, 0xFF), qRgb(0x13, 0x13, 0x1A)},
    {"light", qRgb(0x16, 0x77, 0xFF), qRgb(0xFF, 0xFF, 0xFF)}};

int colourDistance(QRgb a, QRgb b)
{
    return std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b))
        + std::abs(qBlue(a) - qBlue(b));
}

// The display's own pixels of `area` once they have settled (no fade between two
// looks); a null image when xwd cannot read them.
QImage settledDisplay(const QRect &area)
{
    QImage shot;
    eventually(
        [&] {
            const QImage before = app::testing::rootWindowPixels(area);
            std::this_thread::sleep_for(std::chrono::milliseconds(700));
            shot = app::testing::rootWindowPixels(area);
            return !shot.isNull() && distinctColours(shot) > 40 && shot == before;
        },
        60);
    return shot;
}

// The selected sidebar entry on `shot` of the window: the box of its fill, the
// primary colour at 12 % over the sidebar, in the sidebar's 232 logical px.
std::optional<QRect> selectedEntry(const QImage &shot, double scale, const Look &look)
{
    const auto mix = [](int card, int primary) {
        return int(std::lround(card * (224 / 255.0) + primary * (31 / 255.0)));
    };
    const QRgb tint = qRgb(mix(qRed(look.card), qRed(look.primary)),
        mix(qGreen(look.card), qGreen(look.primary)), mix(qBlue(look.card), qBlue(look.primary)));
    // The rows mostly of that colour across the sidebar, the first block of them
    // as high as an entry.
    const int width = std::min(shot.width(), int(232 * scale));
    int top = -1;
    for (int y = 0; y <= shot.height(); ++y) {
        int tinted = 0;
        for (int x = 0; y < shot.height() && x < width; ++x)
            tinted += colourDistance(shot.pixel(x, y), tint) <= 12;
        if (tinted >= 120 * scale) {
            if (top < 0)
                top = y;
            continue;
        }
        if (top >= 0 && y - top >= 30 * scale) {
            int left = width, right = 0;
            for (int x = 0; x < width; ++x)
                if (colourDistance(shot.pixel(x, (top + y) / 2), tint) <= 12) {
                    left = std::min(left, x);
                    right = std::max(right, x);
                }
            return QRect(left, top, right - left + 1, y - top);
        }
        top = -1;
    }
    return std::nullopt;
}

// The selected tab's underline on `shot`: the topmost run of the primary colour
// right of the sidebar, at least 40 logical px long and at most 4 px thick (the
// filled buttons in that colour are thicker).
std::optional<QRect> tabUnderline(const QImage &shot, double scale, QRgb primary)
{
    const auto isPrimary
        = [&](int x, int y) { return colourDistance(shot.pixel(x, y), primary) <= 6; };
    for (int y = 1; y + 4 < shot.height(); ++y) {
        for (int x = int(232 * scale); x < shot.width();) {
            int end = x;
            while (end < shot.width() && isPrimary(end, y))
                ++end;
            if (end - x >= 40 * scale) {
                const int middle = (x + end) / 2;
                int thickness = 0;
                while (y + thickness < shot.height() && isPrimary(middle, y + thickness))
                    ++thickness;
                if (!isPrimary(middle, y - 1) && thickness <= 4)
                    return QRect(x, y, end - x, thickness);
            }
            x = end + 1;
        }
    }
    return std::nullopt;
}

// The tab row on a shot of the settings tab: the card's inside on the row just
// above the selected tab's underline, and, in the band of the labels' text, the
// runs of columns that hold anything but the card's colour (a label, or a scroll
// arrow), left to right.
struct TabRow
{
    QRect underline;
    int cardLeft = 0;
    int cardRight = 0;
    std::vector<std::pair<int, int>> inked; // first and last column of each run
    int textTop = 0;
    int textBottom = 0;
};

std::optional<TabRow> tabRow(const QImage &shot, double scale, const Look &look)
{
    const std::optional<QRect> underline = tabUnderline(shot, scale, look.primary);
    if (!underline)
        return std::nullopt;
    TabRow row;
    row.underline = *underline;
    const int y = underline->top() - int(std::lround(3 * scale));
    const auto isCard
        = [&](int x, int at) { return colourDistance(shot.pixel(x, at), look.card) <= 6; };
    row.cardLeft = underline->left();
    while (row.cardLeft > 0 && isCard(row.cardLeft - 1, y))
        --row.cardLeft;
    row.cardRight = underline->left();
    while (row.cardRight + 1 < shot.width() && isCard(row.cardRight + 1, y))
        ++row.cardRight;
    row.textTop = underline->top() - int(std::lround(33 * scale));
    row.textBottom = y;
    const int gap = int(std::lround(8 * scale));
    int last = -1000;
    for (int x = row.cardLeft; x <= row.cardRight; ++x) {
        bool ink = false;
        for (int at = row.textTop; at <= row.textBottom && !ink; ++at)
            ink = colourDistance(shot.pixel(x, at), look.card) > 90;
        if (!ink)
            continue;
        if (x - last > gap)
            row.inked.push_back({x, x});
        row.inked.back().second = x;
        last = x;
    }
    return row;
}

TEST_P(ClientSettingsScaled, TheSettingsCardKeepsItsWidthAndEveryTabLabelShowsWhole)
{
    const double s = scale();
    const QString dpi = QString::number(GetParam());
    auto client = startClient();
    std::optional<Window> window;
    ASSERT_NO_FATAL_FAILURE(logInWhenShown(window));
    ASSERT_TRUE((window = clientWindow()).has_value());
    pointerAway();

    // 系统设置, the third sidebar entry: two entries of 44 px and their 6-px gaps
    // below the selected first one.
    const Look *look = nullptr;
    std::optional<QRect> first;
    ASSERT_TRUE(eventually(
        [&] {
            const QImage shot = settledDisplay(window->rect);
            for (const Look &l : kLooks)
                if ((first = selectedEntry(shot, s, l))) {
                    look = &l;
                    return true;
                }
            return false;
        },
        60))
        << "no selected sidebar entry";
    SCOPED_TRACE(look->name);
    EXPECT_NEAR(first->height(), 44 * s, 3);
    click(window->rect.topLeft() + first->center()
        + QPoint(0, int(std::lround(2 * (first->height() + 6 * s)))));
    pointerAway();

    std::optional<TabRow> row;
    QImage shot;
    ASSERT_TRUE(eventually(
        [&] {
            shot = settledDisplay(window->rect);
            // Labels beside the underline: the tab row, not a line of the task list.
            return (row = tabRow(shot, s, *look)) && row->inked.size() >= 3;
        },
        60))
        << "no settings tab row"
        << (saveShot(
                shot, QStringLiteral("wine_settings_not_found_") + dpi + QStringLiteral("dpi.png")),
               "");
    saveShot(shot, QStringLiteral("wine_settings_") + dpi + QStringLiteral("dpi.png"));
    // The card: 600 logical px but its 1-px edge on each side.
    EXPECT_NEAR(row->cardRight - row->cardLeft + 1, 600 * s, 2 + 2 * s)
        << "the card is " << (row->cardRight - row->cardLeft + 1) / s << " logical px wide";
    // Four labels, each as wide as its characters (one em, 14 logical px, each),
    // and nothing else in the row: no arrows.
    const std::vector<int> characters = {6, 6, 5, 2};
    const double em = 14 * s;
    ASSERT_EQ(row->inked.size(), characters.size()) << "the tab row shows other than four labels";
    for (size_t i = 0; i < characters.size(); ++i) {
        SCOPED_TRACE(i);
        const int width = row->inked[i].second - row->inked[i].first + 1;
        EXPECT_GE(width, (characters[i] - 0.45) * em) << "a label is cut";
        EXPECT_LE(width, (characters[i] + 0.25) * em);
    }
    EXPECT_GE(row->inked.front().first, row->underline.left());
    EXPECT_LE(row->inked.front().second, row->underline.right());

    // 关于 takes a click: the underline moves under it.
    const QPoint about(
        (row->inked[3].first + row->inked[3].second) / 2, (row->textTop + row->textBottom) / 2);
    click(window->rect.topLeft() + about);
    pointerAway();
    std::optional<TabRow> aboutRow;
    ASSERT_TRUE(eventually(
        [&] {
            shot = settledDisplay(window->rect);
            aboutRow = tabRow(shot, s, *look);
            return aboutRow && aboutRow->underline.left() <= about.x()
                && aboutRow->underline.right() >= about.x();
        },
        30))
        << "关于 did not open";
    saveShot(shot, QStringLiteral("wine_settings_about_") + dpi + QStringLiteral("dpi.png"));
}

INSTANTIATE_TEST_SUITE_P(Dpi, ClientSettingsScaled, ::testing::Values(96, 120, 144),
    [](const auto &info) { return std::to_string(info.param) + "dpi"; });

// A laptop's 1366x768 screen at 100 %: the client's 1280x720 window shows the task
// table's ten rows only in part. Needs the display of its own test
// (client_wheel_wine_test, 1366x768).
class ClientWheel : public ClientWine
{
protected:
    void SetUp() override
    {
        grab(QRect(0, 0, 1, 1)); // makes the application the screenshots need
        ASSERT_EQ(QGuiApplication::primaryScreen()->size(), QSize(1366, 768))
            << "run by client_wheel_wine_test only";
        ClientWine::SetUp();
    }
};

// The pager's current page on `shot`: its button, filled with the primary colour,
// 32 px and square but for rounded corners (the flow card's step number is a
// circle of the same size), or none while the pager is out of view.
std::optional<QRect> currentPageButton(const QImage &shot)
{
    for (const QRect &b : filledButtons(shot, kPrimaryDark, {28, 28}, {40, 40}))
        if (near(shot.pixel(b.left() + 2, b.top() + 2), kPrimaryDark)
            && b.bottom() < shot.height() - 1)
            return b;
    return std::nullopt;
}

// The heading's 创建分析任务 on `shot`, whole: the one wide button in the primary
// colour, 40 px high.
std::optional<QRect> createTaskButton(const QImage &shot)
{
    for (const QRect &b : filledButtons(shot, kPrimaryDark))
        if (b.height() >= 38)
            return b;
    return std::nullopt;
}

// One turn of the wheel at `at` on the display: three notches, down or up.
void turnWheel(const QPoint &at, bool down)
{
    xdotool({QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y()),
        QStringLiteral("click"), QStringLiteral("--repeat"), QStringLiteral("3"),
        QStringLiteral("--delay"), QStringLiteral("40"),
        down ? QStringLiteral("5") : QStringLiteral("4")});
}

// The wheel over the task table moves its rows, then, on the next turns, the page:
// the pager comes into view and takes a click, and back up the heading's
// 创建分析任务 does.
TEST_F(ClientWheel, TheWheelOverTheTaskTableReachesThePagerAndTheHeading)
{
    fake_platform::Json rows = fake_platform::Json::array();
    for (int i = 1; i <= 10; ++i)
        rows.push_back(fake_platform::sampleTask("T-2026-" + std::to_string(1000 + i)));
    platform.setReply(
        "GET", "/api/analysis_tasks", fake_platform::Reply::ok({{"rows", rows}, {"total", 25}}));
    auto client = startClient();
    std::optional<Window> window;
    ASSERT_NO_FATAL_FAILURE(logInWhenShown(window));
    pointerAway();
    std::optional<QRect> create;
    QImage shot;
    ASSERT_TRUE(eventually(
        [&] { return (create = createTaskButton(shot = drawnWindow(*window))).has_value(); }, 60));
    saveShot(shot, QStringLiteral("wine_wheel_start.png"));
    ASSERT_FALSE(currentPageButton(shot)) << "the pager is in view without scrolling";

    // Down over the rows, which reach below the window's bottom.
    const QPoint overRows
        = window->rect.topLeft() + QPoint(window->rect.width() * 3 / 5, window->rect.height() - 60);
    turnWheel(overRows, true);
    const QImage first = drawnWindow(*window);
    EXPECT_NE(first, shot) << "the first turn moved nothing";
    EXPECT_EQ(createTaskButton(first), create) << "the first turn moved the page, not the rows";
    std::optional<QRect> current;
    for (int turn = 0; turn < 12 && !(current = currentPageButton(shot)); ++turn) {
        turnWheel(overRows, true);
        shot = drawnWindow(*window);
    }
    saveShot(shot, QStringLiteral("wine_wheel_pager.png"));
    ASSERT_TRUE(current.has_value()) << "the wheel did not bring the pager into view";

    // Page 2, the button beside the current one.
    const QPoint second = window->rect.topLeft() + current->center() + QPoint(36, 0);
    click(second);
    ASSERT_TRUE(eventually(
        [&] {
            return requested(platform, "GET", "/api/analysis_tasks",
                [](const auto &r) { return r.queryValue("page") == "2"; });
        },
        30))
        << "the click on page 2 did not load it";
    pointerAway();
    ASSERT_TRUE(eventually(
        [&] {
            const auto now = currentPageButton(shot = drawnWindow(*window));
            return now && std::abs(now->center().x() - current->center().x() - 36) <= 4;
        },
        30))
        << "page 2 is not shown as the current page";

    // Back up over the rows, above the pager.
    const QPoint aboveThePager
        = window->rect.topLeft() + QPoint(window->rect.width() * 3 / 5, current->top() - 150);
    create.reset();
    for (int turn = 0; turn < 16 && !(create = createTaskButton(shot)); ++turn) {
        turnWheel(aboveThePager, false);
        shot = drawnWindow(*window);
    }
    saveShot(shot, QStringLiteral("wine_wheel_heading.png"));
    ASSERT_TRUE(create.has_value()) << "the wheel did not bring 创建分析任务 back into view";
    EXPECT_GT(create->top(), 36) << "创建分析任务 is under the title bar";
}

// Whatever the road left running in the prefix ends with the test, so that the run
// script's wait for the prefix's processes ends too.
class ClientRoad : public ::testing::Test
{
protected:
    void SetUp() override { endWineProcesses(); }
    void TearDown() override { endWineProcesses(); }
};

// Whether something listens on 127.0.0.1:`port`.
bool portTaken(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool taken
        = ::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0;
    ::close(fd);
    return taken;
}

// Held while it lives: a lock of the whole machine named `name`, waited for when
// another holds it (a test run of another checkout on the same machine).
class MachineLock
{
public:
    explicit MachineLock(const char *name)
        : fd_(::open((QDir::tempPath() + QStringLiteral("/quillmere-") + QLatin1String(name)
                         + QStringLiteral(".lock"))
                         .toLocal8Bit()
                         .constData(),
            O_RDWR | O_CREAT | O_CLOEXEC, 0666))
    {
        if (fd_ >= 0)
            ::flock(fd_, LOCK_EX);
    }
    ~MachineLock()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    MachineLock(const MachineLock &) = delete;
    MachineLock &operator=(const MachineLock &) = delete;

private:
    int fd_;
};

TEST_F(ClientRoad, InstallFolderStartsTheBrowserCapturesReviewsSubmitsAndQuits)
{
    // The browser's fixed port is the machine's: a test run of another checkout takes
    // it too, so the two wait for each other (within a run, CTest keeps them apart).
    const MachineLock port("devtools-port-9333");
    // Nothing answers on the browser's fixed port, or the client would not start it.
    ASSERT_FALSE(portTaken(9333))
        << "127.0.0.1:9333 is taken: the client would not start its browser";
    QTemporaryDir temporary;
    ASSERT_TRUE(temporary.isValid());
    const QString folder = temporary.filePath(QStringLiteral("客户端 安装/Quillmere"));
    ASSERT_TRUE(QDir().mkpath(QFileInfo(folder).absolutePath()));
    ASSERT_EQ(run(QStringLiteral("cp"), {QStringLiteral("-a"), kFolder, folder}), 0);
    const QString browserFolder = folder + QStringLiteral("/browser/velarium-146.0.7680.177.5");
    ASSERT_FALSE(QFileInfo::exists(browserFolder)) << "the install folder brings no browser";
    ASSERT_TRUE(QDir().mkpath(browserFolder));
    ASSERT_TRUE(QFile::copy(kCrossBin + QStringLiteral("/velarium_standin.exe"),
        browserFolder + QStringLiteral("/chrome.exe")));

    quillmere::demo::DemoStage stage(temporary.filePath(QStringLiteral("stage")).toStdString());
    // Behind the stand-in on the browser's port; captures lie on drive C:.
    quillmere::testing::DevToolsProxy proxy(
        stage.browser().port(), (prefix() + QStringLiteral("/drive_c")).toStdString(), 9333);
    {
        QFile forward(browserFolder + QStringLiteral("/devtools_forward.txt"));
        ASSERT_TRUE(forward.open(QIODevice::WriteOnly));
        forward.write(QByteArray::number(proxy.port()));
    }
    pointClientAt(stage.platform());
    const QString captures = profileFolder() + QStringLiteral("/AppData/Local/Quillmere/captures");
    QDir(captures).removeRecursively();
    QDir(profileFolder() + QStringLiteral("/AppData/Local/Quillmere/browser-profile"))
        .removeRecursively();

    // Only the built-in addresses of the portal, the invoice platform and the login
    // service lead to the fixture; nothing names the worker, the folders or the browser.
    QProcessEnvironment env = wineEnvironment();
    for (const char *name : {"QUILLMERE_GLEANHAND", "QUILLMERE_CDP_URL",
             "QUILLMERE_VELARIUM_LAUNCHER", "QUILLMERE_VELARIUM_SHORTCUT",
             "QUILLMERE_TEST_CLIENT_FOLDER", "XDG_CONFIG_HOME", "LOCALAPPDATA", "WINEPATH"})
        env.remove(QString::fromLatin1(name));
    for (const auto &[name, value] : stage.client_environment())
        if (name.find("_BASE_URL") != std::string::npos)
            env.insert(QString::fromStdString(name), QString::fromStdString(value));

    auto client = startWine(folder, QStringLiteral("quillmere_view.exe"), {}, env);
    ASSERT_TRUE(client->waitForStarted());
    std::optional<Window> window;
    ASSERT_TRUE(eventually([&] { return (window = clientWindow()).has_value(); }, 180))
        << describe(visibleWindows()).toStdString();
    ASSERT_TRUE(
        eventually([&] { return requested(stage.platform(), "GET", "/api/captchas"); }, 60));
    drawnWindow(*window);
    logInByKeyboard(*window);
    ASSERT_TRUE(
        eventually([&] { return requested(stage.platform(), "GET", "/api/analysis_tasks"); }, 60));
    ASSERT_TRUE((window = clientWindow()).has_value());
    saveShot(drawnWindow(*window), QStringLiteral("wine_road_dashboard.png"));

    // A second start while it runs brings the minimised window back and ends with 0.
    click(titleButton(window->rect, 2));
    ASSERT_TRUE(eventually([&] { return hostState().iconic; }, 30));
    EXPECT_EQ(run(QStringLiteral("wine"), {folder + QStringLiteral("/quillmere_view.exe")}, 120000,
                  nullptr, folder, env),
        0);
    ASSERT_TRUE(eventually([&] { return !hostState().iconic && hostState().visible; }, 30));
    ASSERT_TRUE(eventually([&] { return (window = clientWindow()).has_value(); }, 30));
    drawnWindow(*window);

    // Logged in, Alt+F4 asks; Escape leaves everything as it was.
    xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), window->id});
    xdotool({QStringLiteral("key"), QStringLiteral("alt+F4")});
    auto question = exitQuestion();
    ASSERT_TRUE(question.has_value()) << describe(visibleWindows()).toStdString();
    pointerAway();
    const QImage idleQuestion = drawnWindow(*question);
    xdotool({QStringLiteral("key"), QStringLiteral("Escape")});
    ASSERT_TRUE(eventually([&] { return noDialogShown(); }, 30));
    EXPECT_EQ(client->state(), QProcess::Running);

    // A new task from the task list, then the capture of every group.
    auto create = primaryButton();
    ASSERT_TRUE(create.has_value()) << "no 创建分析任务 on the dashboard";
    click(*create);
    ASSERT_TRUE(eventually([&] { return (window = clientWindow()).has_value(); }, 30));
    saveShot(drawnWindow(*window), QStringLiteral("wine_road_task_form.png"));
    const auto another = [](const QPoint &previous) {
        return [previous](const QRect &b) {
            const auto w = clientWindow();
            return w && w->rect.topLeft() + b.center() != previous;
        };
    };
    auto start = primaryButton(another(*create));
    ASSERT_TRUE(start.has_value()) << "no 开始采集全部数据 in the task form";
    click(*start);

    // No endpoint answered: the client started the install folder's browser, with its
    // fixed arguments, in its own folder.
    const QString started = browserFolder + QStringLiteral("/started.txt");
    ASSERT_TRUE(eventually([&] { return QFileInfo::exists(started); }, 120));
    QFile record(started);
    ASSERT_TRUE(record.open(QIODevice::ReadOnly));
    QStringList lines = QString::fromUtf8(record.readAll()).split(u'\n', Qt::SkipEmptyParts);
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_EQ(unixPath(lines.takeFirst()), browserFolder);
    const QString data = QStringLiteral("C:\\users\\") + QFileInfo(profileFolder()).fileName()
        + QStringLiteral("\\AppData\\Local\\Quillmere");
    // Without --no-sandbox: the browser visits outside sites.
    const QStringList expected
        = {QStringLiteral("--user-data-dir=") + data + QStringLiteral("\\browser-profile"),
            QStringLiteral("--remote-debugging-port=9333"),
            QStringLiteral("--fingerprint=" QUILLMERE_BROWSER_FINGERPRINT_SEED),
            QStringLiteral("--fingerprint-platform=windows"),
            QStringLiteral("--fingerprint-timezone=Asia/Shanghai"),
            QStringLiteral("--fingerprint-locale=zh-CN"), QStringLiteral("--lang=zh-CN"),
            QStringLiteral("--ignore-gpu-blocklist"), QStringLiteral("--no-first-run"),
            QStringLiteral("--restore-last-session"), QStringLiteral(QUILLMERE_PORTAL_BASE_URL)};
    EXPECT_EQ(lines.join(u'\n').toLower(), expected.join(u'\n').toLower());
    EXPECT_TRUE(QFileInfo(unixPath(data + QStringLiteral("\\browser-profile"))).isDir());

    // The worker the client found beside itself runs.
    ASSERT_TRUE(
        eventually([&] { return processesRunning(QStringLiteral("gleanhand.exe")) > 0; }, 180));
    ASSERT_TRUE((window = clientWindow()).has_value());
    // A look, not a settled one: the progress spins while the capture runs.
    saveShot(grab(window->rect), QStringLiteral("wine_road_capturing.png"));
    ASSERT_GT(processesRunning(QStringLiteral("gleanhand.exe")), 0) << "the capture ended too soon";

    // While it captures, the close button asks with the capture's warning; Escape
    // leaves the capture running.
    click(titleButton(window->rect, 0));
    question = exitQuestion();
    ASSERT_TRUE(question.has_value()) << describe(visibleWindows()).toStdString();
    pointerAway();
    const QImage captureQuestion = drawnWindow(*question);
    saveShot(captureQuestion, QStringLiteral("wine_road_exit_question_capturing.png"));
    EXPECT_NE(captureQuestion, idleQuestion) << "the same question while a capture runs";
    xdotool({QStringLiteral("key"), QStringLiteral("Escape")});
    ASSERT_TRUE(eventually([&] { return noDialogShown(); }, 30));
    EXPECT_EQ(client->state(), QProcess::Running);

    // The capture ends with its report; the review shows the files.
    QString folderOfRun;
    ASSERT_TRUE(eventually(
        [&] {
            for (const QFileInfo &f :
                QDir(captures).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot))
                if (QFileInfo::exists(
                        f.filePath() + QStringLiteral("/eight_stage_cdp_report.json")))
                    folderOfRun = f.filePath();
            return !folderOfRun.isEmpty() && processesRunning(QStringLiteral("gleanhand.exe")) == 0;
        },
        1500))
        << "no finished capture below " << captures.toStdString();
    std::set<std::string> onDisk;
    for (const QFileInfo &f : QDir(folderOfRun).entryInfoList(QDir::Files))
        onDisk.insert(f.fileName().toStdString());
    EXPECT_TRUE(onDisk.count("taxpayer_info.json"));
    EXPECT_GT(onDisk.size(), 5u);

    // "确认并开始分析" in the bar at the foot of the review.
    ASSERT_TRUE((window = clientWindow()).has_value());
    const int foot = window->rect.height() - 120;
    auto confirm = primaryButton([&](const QRect &b) { return b.y() > foot; });
    ASSERT_TRUE(confirm.has_value()) << "no 确认并开始分析 at the review's foot";
    saveShot(drawnWindow(*window), QStringLiteral("wine_road_review.png"));
    click(*confirm);

    // One new task, with exactly the capture folder's files.
    ASSERT_TRUE(
        eventually([&] { return !posted(stage.platform(), "/api/analysis_files").empty(); }, 180));
    EXPECT_EQ(posted(stage.platform(), "/api/analysis_tasks").size(), 1u);
    const auto uploads = posted(stage.platform(), "/api/analysis_files");
    ASSERT_EQ(uploads.size(), 1u);
    std::set<std::string> sent;
    for (const auto &part : uploads.front().parts)
        if (!part.filename.empty())
            sent.insert(part.filename);
    EXPECT_EQ(sent, onDisk);

    // The success notice's default button leads back to the task list.
    const std::optional<Window> notice = shownDialog(60);
    ASSERT_TRUE(notice.has_value()) << describe(visibleWindows()).toStdString();
    saveShot(drawnWindow(*notice), QStringLiteral("wine_road_submitted.png"));
    // The notice's button reloads the task list and switches to it: until that reload
    // the review, with primary buttons of its own, may still be on the screen.
    const auto taskListReads = [&] {
        std::size_t n = 0;
        for (const auto &r : stage.platform().requests("/api/analysis_tasks"))
            n += r.method == "GET";
        return n;
    };
    const std::size_t readsBefore = taskListReads();
    xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), notice->id});
    xdotool({QStringLiteral("key"), QStringLiteral("Return")});
    ASSERT_TRUE(eventually([&] { return taskListReads() > readsBefore; }, 60))
        << "the task list was not reloaded after the submission";
    ASSERT_TRUE(eventually([&] { return noDialogShown(); }, 30));

    // A second capture, quit while it runs: the worker goes and the client ends with 0.
    // 创建分析任务 sits at the right of the task list's heading.
    create = primaryButton([](const QRect &b) { return b.y() < 220 && b.x() > 640; });
    ASSERT_TRUE(create.has_value()) << "no 创建分析任务 on the task list";
    click(*create);
    start = primaryButton(another(*create));
    ASSERT_TRUE(start.has_value());
    click(*start);
    const bool secondRun
        = eventually([&] { return processesRunning(QStringLiteral("gleanhand.exe")) > 0; }, 180);
    if (!secondRun && (window = clientWindow()))
        saveShot(drawnWindow(*window), QStringLiteral("wine_road_second_start_failed.png"));
    ASSERT_TRUE(secondRun) << "the second capture did not start";
    ASSERT_TRUE((window = clientWindow()).has_value());
    xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), window->id});
    xdotool({QStringLiteral("key"), QStringLiteral("alt+F4")});
    question = exitQuestion();
    ASSERT_TRUE(question.has_value()) << describe(visibleWindows()).toStdString();
    // "确定退出", the right one of the two buttons at the dialog's foot.
    click(question->rect.topLeft()
        + QPoint(question->rect.width() - 55, question->rect.height() - 39));
    ASSERT_TRUE(client->waitForFinished(60000)) << describe(visibleWindows()).toStdString();
    EXPECT_EQ(client->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(client->exitCode(), 0);
    EXPECT_TRUE(
        eventually([] { return processesRunning(QStringLiteral("gleanhand.exe")) == 0; }, 60))
        << processesNamed(QStringLiteral("gleanhand.exe")).join(u'\n').toStdString();
}

} // namespace
} // namespace app::wine
