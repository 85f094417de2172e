// Capture browser rules and start steps: endpoint and candidate rules, the
// three start methods behind a fake process runner (they are Windows programs),
// and the wait for a started browser against a fake endpoint over real HTTP.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>

#include "build_paths.h"
#include "fake_platform_server.h"
#include "services/capture_browser.h"
#include "support/fakes.h"

namespace app::testing {
namespace {

using fake_platform::FakePlatformServer;
using fake_platform::Reply;

// Sets environment variables for one scope and puts the old values back.
class ScopedEnv
{
public:
    void set(const char *name, const QString &value)
    {
        remember(name);
        qputenv(name, value.toUtf8());
    }
    void unset(const char *name)
    {
        remember(name);
        qunsetenv(name);
    }
    ~ScopedEnv()
    {
        for (const auto &[name, value] : saved_) {
            if (value)
                qputenv(name.c_str(), *value);
            else
                qunsetenv(name.c_str());
        }
    }

private:
    void remember(const char *name)
    {
        if (saved_.count(name) == 0)
            saved_[name] = qEnvironmentVariableIsSet(name)
                ? std::optional<QByteArray>(qgetenv(name))
                : std::nullopt;
    }
    std::map<std::string, std::optional<QByteArray>> saved_;
};

TEST(CaptureBrowserRulesTest, VersionEndpoint)
{
    struct Case
    {
        const char *url;
        const char *version; // nullptr: invalid
    };
    const std::vector<Case> cases = {
        {"http://127.0.0.1:9333", "http://127.0.0.1:9333/json/version"},
        {"http://127.0.0.1:9333/json", "http://127.0.0.1:9333/json/version"},
        {"http://localhost:9222/json/list?x=1#top", "http://localhost:9222/json/version"},
        {"https://cdp.example.com", "https://cdp.example.com/json/version"},
        {"ws://[::1]:9333/devtools/browser/x", "ws://[::1]:9333/json/version"},
        {"127.0.0.1:9333", nullptr},
        {"localhost:9333", nullptr},
        {"http://", nullptr},
        {"", nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.url);
        if (c.version) {
            EXPECT_EQ(cdpVersionEndpoint(QString::fromUtf8(c.url)).toStdString(), c.version);
        } else {
            try {
                cdpVersionEndpoint(QString::fromUtf8(c.url));
                ADD_FAILURE() << "accepted";
            } catch (const std::invalid_argument &e) {
                EXPECT_EQ(std::string(e.what()), std::string("Invalid CDP URL: ") + c.url);
            }
        }
    }
}

TEST(CaptureBrowserRulesTest, OnlyLocalHttpIsStartedByTheClient)
{
    struct Case
    {
        const char *url;
        bool local;
    };
    const std::vector<Case> cases = {{"http://127.0.0.1:9333", true},
        {"http://LOCALHOST:9333/json", true}, {"http://[::1]:9333", true},
        {"https://127.0.0.1:9333", false}, {"http://127.0.0.2:9333", false},
        {"http://0.0.0.0:9333", false}, {"http://my-pc:9333", false},
        {"ws://127.0.0.1:9333", false}, {"127.0.0.1:9333", false}, {"", false}};
    for (const auto &c : cases)
        EXPECT_EQ(canAutoLaunchVelarium(QString::fromUtf8(c.url)), c.local) << c.url;
}

TEST(CaptureBrowserRulesTest, FoldersAndCandidates)
{
    ScopedEnv env;
    env.set("LOCALAPPDATA", QString());
    EXPECT_EQ(defaultDataDirectory(), QDir::toNativeSeparators(QDir::tempPath() + "/Quillmere"));
    EXPECT_EQ(browserProfileDirectory(),
        QDir::toNativeSeparators(QDir::tempPath() + "/Quillmere/browser-profile"));
    env.set("LOCALAPPDATA", QStringLiteral("/home/u/local"));
    EXPECT_EQ(captureDirectoryFor(QString()),
        QDir::toNativeSeparators("/home/u/local/Quillmere/captures"));
    EXPECT_EQ(captureDirectoryFor(QStringLiteral("20260510_120000")),
        QDir::toNativeSeparators("/home/u/local/Quillmere/captures/20260510_120000"));

    env.set("QUILLMERE_VELARIUM_SHORTCUT",
        QStringLiteral("  C:\\Users\\Li\\Desktop\\Quillmere-Velarium.lnk "));
    env.set("USERPROFILE", QStringLiteral("c:\\users\\li"));
    env.set("OneDrive", QString());
    env.set("OneDriveCommercial", QStringLiteral("D:\\Work"));
    env.set("PUBLIC", QStringLiteral("C:\\Users\\Public"));
    EXPECT_EQ(velariumShortcutCandidates(),
        (QStringList{"C:\\Users\\Li\\Desktop\\Quillmere-Velarium.lnk",
            "D:\\Work\\Desktop\\Quillmere-Velarium.lnk",
            "C:\\Users\\Public\\Desktop\\Quillmere-Velarium.lnk"}));

    env.set("QUILLMERE_VELARIUM_LAUNCHER", QStringLiteral("/opt/kit/start.ps1"));
    const CrawlerRuntime runtime{
        QStringLiteral("/app/crawler/gleanhand"), QStringLiteral("/app/crawler")};
    const QString kit = QStringLiteral("windows-shortcut-kit/start_velarium_browser.ps1");
    const auto native = [](const QString &p) { return QDir::toNativeSeparators(p); };
    const QStringList candidates = browserLauncherCandidates(runtime, QStringLiteral("/app"));
    EXPECT_EQ(candidates,
        (QStringList{"/opt/kit/start.ps1", native("/app/crawler/" + kit),
            native("/app/crawler/crawler/" + kit), native("/app/" + kit)}));
    // Never the current folder or its parent.
    const QString cwd = QDir::currentPath();
    for (const QString &c : candidates)
        EXPECT_FALSE(c.startsWith(native(cwd))) << c.toStdString();
}

// Records starts; answers as told.
class FakeRunner : public ProcessRunner
{
public:
    struct Call
    {
        QString program;
        QStringList arguments;
        QString workingDirectory;
    };
    std::optional<QString> startDetached(const QString &program, const QStringList &arguments,
        const QString &workingDirectory) override
    {
        detached.push_back({program, arguments, workingDirectory});
        if (onDetached)
            onDetached();
        if (detachedErrors.empty())
            return std::nullopt;
        auto error = detachedErrors.front();
        detachedErrors.erase(detachedErrors.begin());
        return error;
    }
    void run(const QString &program, const QStringList &arguments, const QString &workingDirectory,
        std::function<void(Outcome)> done) override
    {
        attached.push_back({program, arguments, workingDirectory});
        Outcome outcome = outcomes.empty() ? Outcome{true, {}, 0, {}, {}} : outcomes.front();
        if (!outcomes.empty())
            outcomes.erase(outcomes.begin());
        QTimer::singleShot(0, [done, outcome] { done(outcome); });
    }

    std::vector<Call> detached;
    std::vector<Call> attached;
    std::vector<std::optional<QString>> detachedErrors;
    std::vector<Outcome> outcomes;
    std::function<void()> onDetached;
};

class CaptureBrowserStartTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        env.set("LOCALAPPDATA", dir.filePath(QStringLiteral("local")));
        for (const char *name : {"QUILLMERE_VELARIUM_LAUNCHER", "QUILLMERE_VELARIUM_SHORTCUT",
                 "USERPROFILE", "OneDrive", "OneDriveCommercial", "PUBLIC"})
            env.unset(name);
        env.set("WINDIR", QStringLiteral("C:\\Windows"));
        browser.setProcessRunner(&runner);
        browser.setClientDirectory(clientDir);
        browser.setPollIntervalMs(10);
    }
    QString touch(const QString &relative)
    {
        const QString path = dir.filePath(relative);
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        return QDir::toNativeSeparators(path);
    }
    bool launch()
    {
        std::optional<bool> result;
        browser.launchVelarium(
            runtime, [this](const QString &t) { logs << t; }, [&](bool ok) { result = ok; });
        EXPECT_TRUE(waitUntil([&] { return result.has_value(); }));
        return result.value_or(false);
    }

    QCoreApplication &qt = qtApp();
    ScopedEnv env;
    QTemporaryDir dir;
    QString clientDir = dir.filePath(QStringLiteral("client"));
    CrawlerRuntime runtime{
        clientDir + QStringLiteral("/crawler/gleanhand"), clientDir + QStringLiteral("/crawler")};
    FakeRunner runner;
    CaptureBrowser browser;
    QStringList logs;
};

TEST_F(CaptureBrowserStartTest, InstalledBrowserWithItsArguments)
{
    const QString chrome = installedBrowserPath(clientDir);
    EXPECT_TRUE(chrome.contains(QStringLiteral("velarium-146.0.7680.177.5")));
    touch(
        QStringLiteral("client/browser/velarium-146.0.7680.177.5/") + QFileInfo(chrome).fileName());
    EXPECT_TRUE(launch());
    EXPECT_TRUE(logs.isEmpty());
    ASSERT_EQ(runner.detached.size(), 1u);
    EXPECT_EQ(runner.detached[0].program, chrome);
    EXPECT_EQ(runner.detached[0].workingDirectory, QFileInfo(chrome).absolutePath());
    const QStringList args = runner.detached[0].arguments;
    ASSERT_EQ(args.size(), 11);
    EXPECT_EQ(args[0], QStringLiteral("--user-data-dir=") + browserProfileDirectory());
    EXPECT_EQ(args[1], "--remote-debugging-port=9333");
    EXPECT_TRUE(
        QRegularExpression(QStringLiteral("^--fingerprint=[0-9]{18}$")).match(args[2]).hasMatch());
    EXPECT_EQ(args.mid(3, 7),
        (QStringList{"--fingerprint-platform=windows", "--fingerprint-timezone=Asia/Shanghai",
            "--fingerprint-locale=zh-CN", "--lang=zh-CN", "--ignore-gpu-blocklist",
            "--no-first-run", "--restore-last-session"}));
    EXPECT_TRUE(args[10].startsWith(QLatin1String("https://")) && args[10].endsWith(":8443"));
    EXPECT_FALSE(args.contains(QStringLiteral("--no-sandbox")));
    EXPECT_TRUE(QFileInfo(browserProfileDirectory()).isDir()) << "the profile folder is made";
}

TEST_F(CaptureBrowserStartTest, FallsThroughScriptsToTheShortcut)
{
    touch(QStringLiteral("client/browser/velarium-146.0.7680.177.5/")
        + QFileInfo(installedBrowserPath(clientDir)).fileName());
    const QString own = touch(QStringLiteral("kit/mine.ps1"));
    env.set("QUILLMERE_VELARIUM_LAUNCHER", own);
    const QString packaged
        = touch(QStringLiteral("client/crawler/windows-shortcut-kit/start_velarium_browser.ps1"));
    const QString shortcut = touch(QStringLiteral("Desktop/Quillmere-Velarium.lnk"));
    env.set("QUILLMERE_VELARIUM_SHORTCUT", shortcut);
    runner.detachedErrors = {QStringLiteral("Access is denied.")};
    runner.outcomes = {ProcessRunner::Outcome{true, {}, 1, "  only stdout \r\n", " \n"},
        ProcessRunner::Outcome{true, {}, 3, {}, {}}};

    EXPECT_TRUE(launch());
    EXPECT_EQ(logs,
        (QStringList{QStringLiteral("【警告】包内 Velarium 无法执行: Access is denied.\n"),
            QStringLiteral("【警告】Velarium 启动脚本执行失败（退出码 1）: only stdout\n"),
            QStringLiteral("【警告】Velarium 启动脚本执行失败（退出码 3）\n")}));
    ASSERT_EQ(runner.attached.size(), 2u);
    EXPECT_EQ(runner.attached[0].program,
        QDir::toNativeSeparators("C:\\Windows/System32/WindowsPowerShell/v1.0/powershell.exe"));
    EXPECT_EQ(runner.attached[0].arguments,
        (QStringList{
            "-NoProfile", "-WindowStyle", "Hidden", "-ExecutionPolicy", "Bypass", "-File", own}));
    EXPECT_EQ(runner.attached[0].workingDirectory, dir.path()) << "the folder above the script's";
    EXPECT_EQ(runner.attached[1].arguments.back(), packaged);
    ASSERT_EQ(runner.detached.size(), 2u);
    EXPECT_TRUE(runner.detached[1].program.endsWith("explorer.exe"));
    EXPECT_EQ(runner.detached[1].arguments, QStringList{shortcut});
}

TEST_F(CaptureBrowserStartTest, NothingToStart)
{
    const QString script = touch(QStringLiteral("kit/mine.ps1"));
    env.set("QUILLMERE_VELARIUM_LAUNCHER", script);
    env.set("QUILLMERE_VELARIUM_SHORTCUT", dir.filePath(QStringLiteral("no-such.lnk")));
    runner.outcomes = {ProcessRunner::Outcome{false, QStringLiteral("No such file"), 0, {}, {}}};
    EXPECT_FALSE(launch());
    EXPECT_EQ(logs,
        (QStringList{QStringLiteral("【警告】启动脚本无法执行: No such file\n"),
            QStringLiteral(
                "【错误】未找到可用的包内 Velarium、启动脚本或“Quillmere-Velarium”快捷方式。\n")}));
    EXPECT_TRUE(runner.detached.empty());
}

// A local endpoint that is silent until the browser is "started".
class CaptureBrowserWaitTest : public CaptureBrowserStartTest
{
protected:
    void SetUp() override
    {
        CaptureBrowserStartTest::SetUp();
        server.start();
        touch(QStringLiteral("client/browser/velarium-146.0.7680.177.5/")
            + QFileInfo(installedBrowserPath(clientDir)).fileName());
    }
    bool ensure(
        const QString &url, std::function<bool()> keepWaiting = [] { return true; })
    {
        std::optional<bool> result;
        browser.ensureCdpReady(
            runtime, url, [this](const QString &t) { logs << t; },
            [this](const CrawlerEvent &e) { events.push_back(e); }, keepWaiting,
            [&](bool ok) { result = ok; });
        EXPECT_TRUE(waitUntil([&] { return result.has_value(); }, 20000));
        return result.value_or(false);
    }
    QString url() const { return QString::fromStdString(server.rootUrl()); }

    FakePlatformServer server;
    std::vector<CrawlerEvent> events;
};

TEST_F(CaptureBrowserWaitTest, StartedBrowserIsAwaited)
{
    runner.onDetached = [this] {
        server.setReply("GET", "/json/version", Reply::json({{"Browser", "Velarium"}}));
    };
    EXPECT_TRUE(ensure(url()));
    EXPECT_EQ(logs,
        (QStringList{QStringLiteral("【提示】未检测到本机 Velarium，正在自动打开。\n"),
            QStringLiteral("【提示】Velarium 已启动；如尚未登录，请在浏览器窗口中完成登录。\n")}));
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].data.dump(),
        R"({"event":"browser_starting","message":"正在自动打开Quillmere-Velarium，请稍候。"})");

    // Answering at once: no start, nothing logged.
    logs.clear();
    events.clear();
    EXPECT_TRUE(ensure(url() + QStringLiteral("/json")));
    EXPECT_TRUE(logs.isEmpty());
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(runner.detached.size(), 1u);
}

TEST_F(CaptureBrowserWaitTest, SilentAfterTheStartOrStopped)
{
    // The wall clock jumps 10 s a reading: the 45 s run out after a few probes.
    struct JumpingClock : Clock
    {
        QDateTime now() const override { return at = at.addSecs(10); }
        mutable QDateTime at = QDateTime(QDate(2026, 5, 10), QTime(12, 0));
    } clock;
    browser.setClock(&clock);
    EXPECT_FALSE(ensure(url()));
    EXPECT_EQ(logs.back(),
        QStringLiteral("【错误】Velarium 启动后 45 秒内未开放 CDP 地址: ") + url() + u'\n');
    const auto probes = server.requestCount("/json/version");
    EXPECT_GE(probes, 4u);
    EXPECT_LE(probes, 7u);

    // A stopped run ends the wait without the time-out message.
    browser.setClock(&systemClock());
    logs.clear();
    int asked = 0;
    EXPECT_FALSE(ensure(url(), [&] { return ++asked < 3; }));
    EXPECT_FALSE(logs.back().contains(QStringLiteral("45 秒")));
}

} // namespace
} // namespace app::testing

namespace app::testing {
namespace {

// The real runner on real programs: the fake worker and a program that does not exist.
TEST(SystemProcessRunnerTest, RunsAndStartsRealPrograms)
{
    qtApp();
    QTemporaryDir dir;
    const QString scriptPath = dir.filePath(QStringLiteral("script.txt"));
    QFile script(scriptPath);
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    script.write(
        "out on stdout\nerr on stderr\nargs " + dir.filePath("args.txt").toUtf8() + "\nexit 7\n");
    script.close();
    ScopedEnv env;
    env.set("QUILLMERE_FAKE_WORKER_SCRIPT", scriptPath);

    auto runner = makeSystemProcessRunner();
    std::optional<ProcessRunner::Outcome> outcome;
    runner->run(QString::fromUtf8(build_paths::fake_worker()),
        {QStringLiteral("-File"), QStringLiteral("x y")}, dir.path(),
        [&](ProcessRunner::Outcome o) { outcome = o; });
    ASSERT_TRUE(waitUntil([&] { return outcome.has_value(); }));
    EXPECT_TRUE(outcome->started);
    EXPECT_EQ(outcome->exitCode, 7);
    EXPECT_EQ(outcome->standardOutput, "on stdout\n");
    EXPECT_EQ(outcome->standardError, "on stderr\n");
    QFile args(dir.filePath(QStringLiteral("args.txt")));
    ASSERT_TRUE(args.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(args.readAll()).split(u'\n');
    EXPECT_EQ(QDir(lines[0]).canonicalPath(), QDir(dir.path()).canonicalPath());
    EXPECT_EQ(lines.mid(1, 2), (QStringList{"-File", "x y"}));

    const QString missing = dir.filePath(QStringLiteral("no-such-program"));
    outcome.reset();
    runner->run(missing, {}, dir.path(), [&](ProcessRunner::Outcome o) { outcome = o; });
    ASSERT_TRUE(waitUntil([&] { return outcome.has_value(); }));
    EXPECT_FALSE(outcome->started);
    EXPECT_FALSE(outcome->error.isEmpty());

    const auto error = runner->startDetached(missing, {}, dir.path());
    ASSERT_TRUE(error.has_value());
    EXPECT_FALSE(error->isEmpty());
    env.unset("QUILLMERE_FAKE_WORKER_SCRIPT"); // the detached one exits at once
    EXPECT_FALSE(
        runner->startDetached(QString::fromUtf8(build_paths::fake_worker()), {}, dir.path()));
}

} // namespace
} // namespace app::testing
