// The worker control with the fake worker program (QUILLMERE_GLEANHAND) and a
// fake DevTools endpoint over real HTTP: output, events, exit codes, stop.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include "build_paths.h"
#include "fake_platform_server.h"
#include "services/crawler_service.h"
#include "support/fakes.h"

namespace app::testing {
namespace {

using fake_platform::FakePlatformServer;
using fake_platform::Reply;

// Records everything a run hands back.
struct RunRecord
{
    // Entries are kept exactly as handed over, line end included, so comparisons elsewhere spell
    // out each "\n".
    QStringList logs;
    std::vector<CrawlerEvent> events;
    // A list rather than a single code, so that an exit reported twice fails the comparison with a
    // one-element vector.
    std::vector<int> exits;

    // The callbacks capture this, so the record has to stay at its address and outlive the run.
    // Tests that need a bad or moved request change the returned copy.
    CrawlerRunRequest request(const QString &outputDir)
    {
        CrawlerRunRequest r;
        r.taskType = QStringLiteral("all");
        r.queryStart = QStringLiteral("2025-01-01");
        r.queryEnd = QStringLiteral("2025-12-31");
        r.outputDir = outputDir;
        r.onLog = [this](const QString &t) { logs << t; };
        r.onEvent = [this](const CrawlerEvent &e) { events.push_back(e); };
        r.onExit = [this](int code) { exits.push_back(code); };
        return r;
    }
    // True from the first exit code on, which makes it the wait condition for the end of a run.
    bool ended() const { return !exits.empty(); }
    QStringList eventNames() const
    {
        QStringList names;
        for (const auto &e : events)
            names << e.event;
        return names;
    }
};

// Whether expected appears in log in this order (other entries may come between).
bool inOrder(const QStringList &log, const QStringList &expected)
{
    // Counts how many expected entries have been matched so far. With expected {a, c} and log {a,
    // b, c} it goes 1, 1, 2 and the result is true; with log {c, a} it ends at 1 and the result is
    // false. The size check also keeps the index in range once everything is matched, and an empty
    // expected list gives true.
    qsizetype at = 0;
    for (const QString &entry : log) {
        if (at < expected.size() && entry == expected[at])
            ++at;
    }
    return at == expected.size();
}

class CrawlerServiceTest : public ::testing::Test
{
protected:
    // The fake endpoint answers the version query, so a run finds its browser ready and goes
    // straight on to the worker. The URL is read only after the server has started.
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        server.setReply("GET", "/json/version", Reply::json({{"Browser", "Fake/1.0"}}));
        server.start();
        qputenv("QUILLMERE_GLEANHAND", QByteArray(build_paths::fake_worker()));
        qputenv("QUILLMERE_CDP_URL", QByteArray::fromStdString(server.rootUrl()));
        service.setClientDirectory(dir.filePath(QStringLiteral("client")));
        // Fixes the fallback encoding for output that is not UTF-8, so the result does not depend
        // on the machine's locale.
        service.setLegacyCodec("GBK");
        // Short polling keeps the tests that wait for a browser quick.
        service.browser().setPollIntervalMs(10);
    }
    void TearDown() override
    {
        // A run that is still readying the browser outlives this call, so the wait below lets it
        // finish while the server can still answer.
        service.stopCrawler();
        waitUntil([&] { return !service.isRunning(); }, 5000);
        server.stop();
        // The environment belongs to the whole process. The worker path and the URL are set anew
        // by each SetUp, but the script is not, so it is removed here.
        qunsetenv("QUILLMERE_FAKE_WORKER_SCRIPT");
    }

    // Writes a worker script and makes the next started worker play it.
    void script(const QString &name, const QStringList &lines)
    {
        // Call this before runCrawler, since the worker finds its script through the environment.
        // The setting stays until the next call or TearDown, and reusing a name overwrites the
        // earlier file.
        const QString path = dir.filePath(name);
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(lines.join(u'\n').toUtf8() + "\n");
        qputenv("QUILLMERE_FAKE_WORKER_SCRIPT", path.toUtf8());
    }
    // Target of the script command "args": the worker writes its working folder on the first line
    // and its arguments after it. If the file does not exist, no worker has played that command.
    QString argsFile() const { return dir.filePath(QStringLiteral("args.txt")); }

    // Members are built in this order and destroyed in reverse: the application comes before any
    // Qt object that needs it, and the service goes before the server and the folder it uses.
    QCoreApplication &qt = qtApp();
    QTemporaryDir dir;
    FakePlatformServer server;
    CrawlerService service;
};

// Only a JSON object whose "event" is a string becomes an event. The array, the numeric event and
// the broken JSON all have to come out as plain log text.
TEST_F(CrawlerServiceTest, ScriptedOutputBecomesLogsAndEvents)
{
    script(QStringLiteral("output.txt"),
        {QStringLiteral("args ") + argsFile(),
            QStringLiteral(R"(out {"v": 1, "event": "run_started", "ts": "x"})"),
            QStringLiteral(
                R"(out {"v": 1, "event": "financial_monthly_found", "period_start": "2025-01-01"})"),
            QStringLiteral(R"(out [{"event": "run_started"}])"),
            QStringLiteral(R"(out {"event": 5})"), QStringLiteral("out "),
            QStringLiteral("out plain text"), QStringLiteral("out {broken json"),
            QStringLiteral("outhex d6d0cec40a"), // GBK, not UTF-8
            QStringLiteral("outhex 63726c660d0a"), // CR LF
            QStringLiteral("outhex 637263726c660d0d0a"), // CR CR LF
            QStringLiteral("err [WARNING] slow page"), QStringLiteral("err    "),
            QStringLiteral("err [ERROR] broken"), QStringLiteral("err ValueError: bad value"),
            QStringLiteral("err Traceback: an Exception"), QStringLiteral("err [warning] quiet"),
            QStringLiteral("err [CRITICAL] stop"), QStringLiteral("err plain note"),
            QStringLiteral("outhex 7461696c"), // last line without LF
            QStringLiteral("exit 1")});
    RunRecord run;
    service.runCrawler(run.request(dir.filePath(QStringLiteral("out"))));
    // runCrawler returns while the run is still going, and the service counts as running from the
    // call on.
    EXPECT_TRUE(service.isRunning());
    ASSERT_TRUE(waitUntil([&] { return run.ended(); }));
    EXPECT_FALSE(service.isRunning());
    EXPECT_EQ(service.process(), nullptr);
    EXPECT_EQ(run.exits, std::vector<int>{1});

    EXPECT_EQ(run.eventNames(), (QStringList{"run_started", "financial_monthly_found"}));
    // The event carries the whole parsed object, not just its name.
    EXPECT_EQ(run.events[1].data["period_start"], "2025-01-01");

    // The program path is logged with native separators, while the working folder keeps the
    // forward slashes of QFileInfo.
    const QString worker = QDir::toNativeSeparators(QString::fromUtf8(build_paths::fake_worker()));
    // These come before any worker output, so their positions are fixed.
    EXPECT_EQ(run.logs.mid(0, 3),
        (QStringList{QStringLiteral("【提示】启动程序: ") + worker + u'\n',
            QStringLiteral("【提示】工作目录: ") + QFileInfo(worker).absolutePath() + u'\n',
            QStringLiteral(
                "【提示】正在连接本机 Velarium，请保持浏览器窗口和登录状态开启。\n\n")}));
    // The financial_monthly_found event has no entry here: it reaches onEvent but adds no log
    // line. Of the line ends, LF and one CR before it are taken off, so CR CR LF leaves one CR in
    // the text.
    const QStringList stdoutEntries{QStringLiteral("【事件】纯 CDP 采集任务已启动。\n"),
        QStringLiteral("[{\"event\": \"run_started\"}]\n"), QStringLiteral("{\"event\": 5}\n"),
        QStringLiteral("\n"), QStringLiteral("plain text\n"), QStringLiteral("{broken json\n"),
        QStringLiteral("中文\n"), QStringLiteral("crlf\n"), QStringLiteral("crcrlf\r\n"),
        QStringLiteral("tail\n")};
    // Standard output and standard error are separate streams with no fixed order between them, so
    // each is checked on its own.
    EXPECT_TRUE(inOrder(run.logs, stdoutEntries)) << run.logs.join(u'|').toStdString();
    // The prefix depends on upper and lower case: "[WARNING]" is marked as a warning, "[warning]"
    // passes unchanged.
    const QStringList stderrEntries{QStringLiteral("【警告】[WARNING] slow page\n"),
        QStringLiteral("【错误】[ERROR] broken\n"),
        QStringLiteral("【错误】ValueError: bad value\n"),
        QStringLiteral("【错误】Traceback: an Exception\n"), QStringLiteral("[warning] quiet\n"),
        QStringLiteral("【错误】[CRITICAL] stop\n"), QStringLiteral("plain note\n")};
    EXPECT_TRUE(inOrder(run.logs, stderrEntries)) << run.logs.join(u'|').toStdString();
    EXPECT_FALSE(run.logs.contains(QStringLiteral("   \n"))) << "a blank error line is dropped";
    // Three opening entries, 10 from standard output, 7 from standard error and the exit line make
    // 21. The exact count catches an extra entry that inOrder would skip over.
    EXPECT_EQ(run.logs.size(), 3 + stdoutEntries.size() + stderrEntries.size() + 1);
    // The exit line has to be last, so the unfinished "tail" line must be flushed before the exit
    // is reported.
    EXPECT_EQ(run.logs.back(), QStringLiteral("\n【提示】爬虫程序执行完毕，退出码: 1\n"));

    // The worker ran in its own folder with the run's command line.
    QFile args(argsFile());
    ASSERT_TRUE(args.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(args.readAll()).split(u'\n');
    // Canonical paths are compared because the same folder may be spelled differently, for
    // instance through a symbolic link.
    EXPECT_EQ(
        QDir(lines[0]).canonicalPath(), QDir(QFileInfo(worker).absolutePath()).canonicalPath());
    // Gives the argument that follows a flag. Index 0 is the working folder and -1 means not
    // found, so only i > 0 counts; a flag in last place has no value either. The marker text makes
    // a failed comparison readable.
    const auto after = [&](const QString &flag) {
        const auto i = lines.indexOf(flag);
        return i > 0 && i + 1 < lines.size() ? lines[i + 1] : QStringLiteral("(missing)");
    };
    EXPECT_EQ(after(QStringLiteral("--cdp-url")), QString::fromStdString(server.rootUrl()));
    EXPECT_EQ(after(QStringLiteral("--output-dir")), dir.filePath(QStringLiteral("out")));
    EXPECT_EQ(after(QStringLiteral("--type")), "all");
    // The worker is also told the process id of the client.
    EXPECT_TRUE(lines.contains(QString::number(QCoreApplication::applicationPid())));
}

TEST_F(CrawlerServiceTest, AnOverlyNestedLineIsLoggedAsTextNotRead)
{
    // The text is well-formed JSON, 200000 arrays deep, so it is the depth alone that must keep it
    // from being read. It names run_failed so that a wrongly accepted line would show up among the
    // events.
    const QString deep = QStringLiteral(R"({"event": "run_failed", "data": )")
        + QString(200000, u'[') + QString(200000, u']') + u'}';
    // The ordinary event after the deep line shows that reading carries on.
    script(QStringLiteral("deep.txt"),
        {QStringLiteral("out ") + deep, QStringLiteral(R"(out {"v": 1, "event": "run_started"})"),
            QStringLiteral("exit 0")});
    RunRecord run;
    service.runCrawler(run.request(dir.filePath(QStringLiteral("out"))));
    ASSERT_TRUE(waitUntil([&] { return run.ended(); }));
    EXPECT_EQ(run.exits, std::vector<int>{0});
    EXPECT_EQ(run.eventNames(), QStringList{QStringLiteral("run_started")});
    EXPECT_TRUE(run.logs.contains(deep + u'\n'));
}

TEST_F(CrawlerServiceTest, ExitCodes)
{
    struct Case
    {
        const char *name;
        QStringList lines;
        int code;
    };
    // A script without an exit command ends with 0, and other exit codes are passed on unchanged.
    // A crashed process has no meaningful exit code of its own, so the service reports a fixed one
    // instead.
    const std::vector<Case> cases = {
        {"success", {QStringLiteral("out done")}, 0},
        {"stopped after a rejection", {QStringLiteral("exit 40")}, 40},
        {"login time-out", {QStringLiteral("exit 2")}, 2},
        {"crash", {QStringLiteral("out half"), QStringLiteral("crash")},
            CrawlerService::kWorkerCrashed},
    };
    // All cases use the same service, so each one also shows that the run before it left the
    // service ready for another.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        script(QStringLiteral("exit.txt"), c.lines);
        RunRecord run;
        service.runCrawler(run.request(dir.path()));
        ASSERT_TRUE(waitUntil([&] { return run.ended(); }));
        EXPECT_EQ(run.exits, std::vector<int>{c.code});
        EXPECT_EQ(run.logs.back(),
            QStringLiteral("\n【提示】爬虫程序执行完毕，退出码: ") + QString::number(c.code)
                + u'\n');
    }
    // The crash code has to differ from success and from the codes the service uses for its own
    // failures, or a caller could not tell them apart.
    EXPECT_NE(CrawlerService::kWorkerCrashed, 0);
    for (int own : {CrawlerService::kWorkerMissing, CrawlerService::kStartFailed,
             CrawlerService::kBrowserUnavailable})
        EXPECT_NE(CrawlerService::kWorkerCrashed, own);
}

TEST_F(CrawlerServiceTest, OneRunAtATimeAndStop)
{
    // The sleep is far longer than the test, so this worker ends only by being stopped.
    script(
        QStringLiteral("long.txt"), {QStringLiteral("out started"), QStringLiteral("sleep 30000")});
    RunRecord first;
    service.runCrawler(first.request(dir.path()));
    RunRecord second;
    service.runCrawler(second.request(dir.path()));
    // A refused run gets a warning and nothing else. In particular onExit is not called, so a
    // caller must not wait for it.
    EXPECT_EQ(second.logs, QStringList{QStringLiteral("【警告】爬虫程序已在运行中。\n")});
    EXPECT_TRUE(second.events.empty());
    EXPECT_TRUE(second.exits.empty());

    // Waiting for output makes sure a worker process exists; otherwise the stop would take the
    // other path, where the browser is still being readied.
    ASSERT_TRUE(waitUntil([&] { return first.logs.contains(QStringLiteral("started\n")); }));
    ASSERT_NE(service.process(), nullptr);

    // Stop, then at once a new run: the old worker's late exit must leave it alone.
    service.stopCrawler();
    // The stop lets go of the worker at once, before its exit has arrived, which is what allows
    // the next run to start immediately.
    EXPECT_FALSE(service.isRunning());
    EXPECT_EQ(service.process(), nullptr);
    // The 1500 ms keep the new run alive while the exit of the old worker comes in.
    script(QStringLiteral("next.txt"), {QStringLiteral("out next"), QStringLiteral("sleep 1500")});
    RunRecord next;
    bool nextRunningAtOldExit = false;
    auto request = next.request(dir.path());
    service.runCrawler(std::move(request));
    ASSERT_TRUE(waitUntil([&] { return first.ended(); }));
    // Read directly after the old exit, before the new worker can finish by itself.
    nextRunningAtOldExit = service.isRunning();
    EXPECT_TRUE(nextRunningAtOldExit) << "a late exit cleared the newer run";
    EXPECT_NE(first.exits[0], 0) << "a killed worker never reads as a success";
    ASSERT_TRUE(waitUntil([&] { return next.ended(); }));
    EXPECT_EQ(next.exits, std::vector<int>{0});
    EXPECT_TRUE(next.logs.contains(QStringLiteral("next\n")));
    EXPECT_FALSE(service.isRunning());
}

TEST_F(CrawlerServiceTest, StopWhileTheBrowserIsReadiedStartsNoWorker)
{
    // The reply takes 800 ms, so the stop just after the start falls before there is a worker.
    server.setReply("GET", "/json/version", Reply::json({{"Browser", "Slow"}}).after(800));
    script(QStringLiteral("never.txt"), {QStringLiteral("args ") + argsFile()});
    RunRecord run;
    service.runCrawler(run.request(dir.path()));
    service.stopCrawler();
    EXPECT_TRUE(service.isRunning()) << "no worker yet: the run ends once readiness returns";
    ASSERT_TRUE(waitUntil([&] { return run.ended(); }));
    EXPECT_EQ(run.exits, std::vector<int>{CrawlerService::kStartFailed});
    EXPECT_FALSE(service.isRunning());
    // Gives a worker started by mistake time to write its arguments file.
    runPast(300);
    EXPECT_FALSE(QFile::exists(argsFile())) << "the worker was started after all";
    EXPECT_EQ(run.logs.back(), QStringLiteral("【运行异常】无法启动爬虫程序: 采集已停止\n"));
}

TEST_F(CrawlerServiceTest, RunsThatEndBeforeAWorker)
{
    // A missing worker, also when QUILLMERE_GLEANHAND names a missing file.
    qputenv("QUILLMERE_GLEANHAND", dir.filePath(QStringLiteral("nowhere/gleanhand")).toUtf8());
    RunRecord missing;
    service.runCrawler(missing.request(dir.path()));
    // Checked without waiting: a missing worker is reported from within runCrawler itself.
    EXPECT_EQ(missing.exits, std::vector<int>{CrawlerService::kWorkerMissing});
    // When the named file does not exist, the service falls back to the crawler folder of the
    // client, and the message shows that path. The file name comes from resolveRuntime, so the
    // test does not fix it.
    const QString fallback
        = QDir::toNativeSeparators(dir.filePath(QStringLiteral("client/crawler/"))
            + QFileInfo(service.resolveRuntime().executable).fileName());
    EXPECT_EQ(missing.logs,
        QStringList{QStringLiteral("【错误】未找到爬虫 worker: ") + fallback
            + QStringLiteral("\n请检查安装包或开发环境是否完整。\n")});
    EXPECT_FALSE(service.isRunning());
    qputenv("QUILLMERE_GLEANHAND", QByteArray(build_paths::fake_worker()));

    // A command line that cannot be built ends the run; the next one is accepted.
    RunRecord badDate;
    // February 30 does not exist, so the dates are refused while the command line is built. The
    // code is the same as for a run stopped before its worker; the message tells the two apart.
    auto request = badDate.request(dir.path());
    request.queryStart = QStringLiteral("2025-02-30");
    service.runCrawler(std::move(request));
    ASSERT_TRUE(waitUntil([&] { return badDate.ended(); }));
    EXPECT_EQ(badDate.exits, std::vector<int>{CrawlerService::kStartFailed});
    EXPECT_TRUE(badDate.logs.back().startsWith(QStringLiteral("【运行异常】无法启动爬虫程序: ")));
    EXPECT_FALSE(service.isRunning());

    // A remote endpoint that does not answer is never started: run_failed, -3.
    qputenv("QUILLMERE_CDP_URL", "https://127.0.0.2:9");
    RunRecord remote;
    service.runCrawler(remote.request(dir.path()));
    ASSERT_TRUE(waitUntil([&] { return remote.ended(); }));
    // The endpoint is a loopback address other than the usual one and counts as remote here, so
    // the test needs no outside network.
    EXPECT_EQ(remote.exits, std::vector<int>{CrawlerService::kBrowserUnavailable});
    EXPECT_EQ(remote.logs,
        QStringList{QStringLiteral(
            "【错误】CDP 地址不可用，且非本机地址，未自动启动 Velarium: https://127.0.0.2:9\n")});
    ASSERT_EQ(remote.events.size(), 1u);
    // The whole text is compared, so the order of the keys counts as well as their values.
    EXPECT_EQ(remote.events[0].data.dump(),
        R"({"event":"run_failed","code":"CHROME_UNAVAILABLE","message":"无法自动打开或连接Quillmere-Velarium，请检查客户端文件是否完整后重试。","retryable":true})");
    EXPECT_FALSE(service.isRunning());

    // A silent local endpoint with nothing to start: the browser events, then -3.
    for (const char *name : {"QUILLMERE_VELARIUM_LAUNCHER", "QUILLMERE_VELARIUM_SHORTCUT",
             "USERPROFILE", "OneDrive", "OneDriveCommercial", "PUBLIC"})
        qunsetenv(name);
    // Listening on port 0 gets a free port from the system. The number must be read before
    // closing, and afterwards nothing answers there.
    QTcpServer closed;
    closed.listen(QHostAddress::LocalHost, 0);
    const QString silent = QStringLiteral("http://127.0.0.1:%1").arg(closed.serverPort());
    closed.close();
    qputenv("QUILLMERE_CDP_URL", silent.toUtf8());
    RunRecord local;
    service.runCrawler(local.request(dir.path()));
    ASSERT_TRUE(waitUntil([&] { return local.ended(); }));
    EXPECT_EQ(local.exits, std::vector<int>{CrawlerService::kBrowserUnavailable});
    // browser_starting comes first because a local endpoint, unlike a remote one, leads to an
    // attempt to open the browser.
    EXPECT_EQ(local.eventNames(), (QStringList{"browser_starting", "run_failed"}));
    EXPECT_EQ(local.logs,
        (QStringList{QStringLiteral("【提示】未检测到本机 Velarium，正在自动打开。\n"),
            QStringLiteral(
                "【错误】未找到可用的包内 Velarium、启动脚本或“Quillmere-Velarium”快捷方式。\n")}));

    // The worker is started only after all that: a fine run still works.
    qputenv("QUILLMERE_CDP_URL", QByteArray::fromStdString(server.rootUrl()));
    script(QStringLiteral("ok.txt"), {QStringLiteral("out ok")});
    RunRecord ok;
    service.runCrawler(ok.request(dir.path()));
    ASSERT_TRUE(waitUntil([&] { return ok.ended(); }));
    EXPECT_EQ(ok.exits, std::vector<int>{0});
}

TEST_F(CrawlerServiceTest, StopWithoutAWorkerLeavesTheServiceAlone)
{
    // With no run at all, a stop must do nothing and leave no state behind.
    service.stopCrawler();
    EXPECT_FALSE(service.isRunning());
    EXPECT_EQ(service.process(), nullptr);
}

} // namespace
} // namespace app::testing
