// The capture tab end to end: the client's own worker control starts the real
// gleanhand against the fixture portal in headless Chromium (set up for whole
// captures), the tab follows its events, and the captured files go to the fake
// platform over real HTTP as one multipart upload; also a stage the portal
// rejects and its re-capture, the login wait, and a worker killed mid-run.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QPushButton>
#include <QTemporaryDir>
#include <csignal>
#include <memory>

#include "build_paths.h"
#include "chromium_harness.h"
#include "entry/tests/capture_portal.h"
#include "portal_fixture.h"
#include "screens/capture_tab.h"
#include "support/capture_fakes.h"
#include "support/gui_fixture.h"
#include "widgets/theme.h"

namespace app::testing {
namespace {

using quillmere::testing::PortalFixture;

using crawler_cdp::testing_support::kSessionPath;

// The fixture portal with its invoice platform, made on first use, and the browser:
// both stop once the tests are done, before the program exits. Left running into
// the exit, the browser went on loading portal pages, and the portal's server
// threads answered them while the exit destroyed the program's static objects (the
// HTTP library's among them) under them: now and then the program crashed at its end.
class CapturePortalEnvironment : public ::testing::Environment
{
public:
    PortalFixture &portal()
    {
        if (!portal_) {
            portal_ = std::make_unique<PortalFixture>();
            invoices_ = crawler_cdp::testing_support::prepare_capture_portal(*portal_);
        }
        return *portal_;
    }
    void TearDown() override
    {
        if (!portal_)
            return; // no test ran: neither was started
        quillmere::testing::shared_browser().stop();
        invoices_.reset();
        portal_.reset(); // joins the server's threads
    }

private:
    std::unique_ptr<PortalFixture> portal_;
    std::unique_ptr<crawler_cdp::client::testing::InvoicePlatform> invoices_;
};

CapturePortalEnvironment *const capturePortal = static_cast<CapturePortalEnvironment *>(
    ::testing::AddGlobalTestEnvironment(new CapturePortalEnvironment));

PortalFixture &portal()
{
    return capturePortal->portal();
}

void setLoggedIn(bool loggedIn)
{
    portal().script(kSessionPath,
        quillmere::testing::Reply{
            .body = loggedIn ? R"({"loggedIn": true})" : R"({"loggedIn": false})"});
}

class CaptureEndToEndTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        portal();
        quillmere::testing::shared_browser();
        Theme::instance().apply(false);
    }
    void SetUp() override
    {
        ASSERT_TRUE(root.isValid());
        qputenv("QUILLMERE_GLEANHAND", QByteArray(build_paths::gleanhand()));
        qputenv("QUILLMERE_CDP_URL",
            QByteArray::fromStdString(quillmere::testing::shared_browser().cdp_url()));
        service.setPreferenceStore(&store);
        server.start();
        api.setBaseUrl(QString::fromStdString(server.baseUrl()));
        tab = std::make_unique<TaskCaptureTab>(worker, &store, [this] { return &api; });
        tab->state()->captureDirectoryFor = [this](const QString &stamp) {
            return root.filePath(QStringLiteral("captures/") + stamp);
        };
        tab->resize(1048, 612);
        tab->show();
        // Every title the progress card showed, in order.
        QObject::connect(tab->state(), &TaskCaptureTabState::changed, tab.get(), [this] {
            const QString title = tab->state()->progressTitle();
            if (titles.isEmpty() || titles.last() != title)
                titles << title;
        });
    }
    void TearDown() override
    {
        tab.reset(); // stops a worker still running
        server.stop();
        portal().unscript(kSessionPath);
        portal().script(crawler_cdp::testing_support::kFinancialQueryPath,
            crawler_cdp::testing_support::financial_rows);
    }
    // The portal home open and logged in, as the user leaves it before a capture.
    static void logInToPortal()
    {
        portal().unscript(kSessionPath);
        crawler_cdp::testing_support::open_logged_in_home(
            quillmere::testing::shared_browser().cdp_url());
    }
    bool runEnded(int timeoutMs)
    {
        return waitUntil([this] { return !tab->state()->isWorkerBusy(); }, timeoutMs);
    }
    QString logText() const { return tab->state()->logLines().join(QString()); }
    // The tab's button with that text once the view has caught up with the state.
    QPushButton *shownButton(const QString &text)
    {
        return app::testing::shownButton(tab.get(), text);
    }

    TestModeScope testMode{true};
    QTemporaryDir root;
    MemoryPrefStore store;
    CrawlerService service;
    CrawlerServiceWorker worker{service};
    FakePlatformServer server;
    ApiService api;
    std::unique_ptr<TaskCaptureTab> tab;
    QStringList titles;
};

TEST_F(CaptureEndToEndTest, TheLoginWaitShowsItsBannerAndAKilledWorkerLeavesAWayBack)
{
    setLoggedIn(false);
    findByText<QPushButton>(tab.get(), QStringLiteral("开始采集全部数据"))->click();
    ASSERT_TRUE(waitUntil([this] { return tab->state()->waitingForLogin(); }, 60000))
        << logText().toStdString();
    EXPECT_TRUE(waitUntil(
        [this] { return hasLabel(tab.get(), QStringLiteral("【防误触提示】等待电子税务局登录")); },
        30000));
    EXPECT_TRUE(tab->overlay()->isVisible());
    EXPECT_EQ(tab->state()->progressMessage(),
        QStringLiteral(
            "Quillmere-Velarium 已打开。请在 20 分钟内完成税局登录；登录成功后采集将自动继续。"));
    const QString folder = *tab->state()->captureDirectory();
    EXPECT_TRUE(logText().contains(QStringLiteral("【提示】启动程序: ")));

    // The worker dies in the middle of its wait.
    ASSERT_NE(service.process(), nullptr);
    ASSERT_EQ(::kill(pid_t(service.process()->processId()), SIGKILL), 0);
    ASSERT_TRUE(runEnded(30000));
    const TaskCaptureTabState &s = *tab->state();
    EXPECT_EQ(s.page(), 1);
    EXPECT_EQ(s.failureCode(), QStringLiteral("WORKER_CRASHED"));
    EXPECT_FALSE(s.waitingForLogin());
    EXPECT_TRUE(logText().contains(QStringLiteral("【提示】爬虫程序执行完毕，退出码: -9")));
    QApplication::processEvents();
    QPushButton *change = shownButton(QStringLiteral("修改任务信息"));
    ASSERT_NE(change, nullptr);
    change->click();
    EXPECT_EQ(s.page(), 0);
    EXPECT_TRUE(waitUntil([this] { return !tab->overlay()->isVisible(); }, 30000));
    EXPECT_TRUE(QFileInfo(folder).isDir()); // the folder of the run stays
}

TEST_F(CaptureEndToEndTest, ALoginDuringTheWaitContinuesAndAWorkerKilledMidStageLeavesAWayBack)
{
    setLoggedIn(false);
    findByText<QPushButton>(tab.get(), QStringLiteral("开始采集全部数据"))->click();
    ASSERT_TRUE(waitUntil([this] { return tab->state()->waitingForLogin(); }, 60000))
        << logText().toStdString();
    setLoggedIn(true);
    ASSERT_TRUE(waitUntil([this] { return tab->state()->currentStep() >= 1; }, 120000))
        << logText().toStdString();
    const TaskCaptureTabState &s = *tab->state();
    EXPECT_TRUE(titles.contains(QStringLiteral("税局登录成功"))) << titles.join(u'|').toStdString();
    EXPECT_FALSE(s.waitingForLogin());
    EXPECT_TRUE(s.completedBlockIds().count(0)); // the profile step passed

    ASSERT_NE(service.process(), nullptr);
    ASSERT_EQ(::kill(pid_t(service.process()->processId()), SIGKILL), 0);
    ASSERT_TRUE(runEnded(30000));
    EXPECT_EQ(s.page(), 1);
    EXPECT_EQ(s.failureCode(), QStringLiteral("WORKER_CRASHED"));
    EXPECT_EQ(s.progressTitle(), QStringLiteral("爬虫程序意外退出"));
    QApplication::processEvents();
    EXPECT_NE(shownButton(QStringLiteral("修改任务信息")), nullptr);
}

TEST_F(CaptureEndToEndTest, AWholeCaptureIsReviewedAndSubmittedAsOneMultipartUpload)
{
    logInToPortal();
    int views = 0;
    tab->state()->onViewHistory = [&views] { ++views; };
    findByText<QPushButton>(tab.get(), QStringLiteral("开始采集全部数据"))->click();
    ASSERT_TRUE(runEnded(900000)) << logText().toStdString();
    const TaskCaptureTabState &s = *tab->state();
    ASSERT_EQ(s.page(), 2) << logText().toStdString();
    EXPECT_EQ(titles.last(), QStringLiteral("全部数据采集完成"));
    EXPECT_EQ(s.completedBlockIds(), (std::set<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
    EXPECT_TRUE(s.noDataResults().empty());
    EXPECT_TRUE(s.unresolvedBlocks().empty());
    EXPECT_TRUE(s._taxpayerInfoComplete());
    QApplication::processEvents();
    QPushButton *confirm = shownButton(QStringLiteral("确认并开始分析"));
    ASSERT_NE(confirm, nullptr);
    ASSERT_TRUE(confirm->isEnabled());
    confirm->click();
    // The confirmation names the platform's task; closing it opens the task history.
    QPushButton *history = nullptr;
    ASSERT_TRUE(waitUntil(
        [&] {
            return (history = findByText<QPushButton>(tab.get(), QStringLiteral("查看历史任务")));
        },
        30000))
        << s.submissionStatus().toStdString();
    EXPECT_EQ(views, 0);
    EXPECT_TRUE(hasLabel(tab.get(),
        QStringLiteral("任务编号：T002\n平台已接收全部采集文件，可在历史任务中查看处理进度。")));
    history->click();
    ASSERT_TRUE(waitUntil([&] { return views == 1; }, 30000));

    const QString folderName = QFileInfo(*s.captureDirectory()).fileName();
    ASSERT_EQ(server.requestCount("/api/analysis_tasks"), 1u);
    const Json created = server.requests("/api/analysis_tasks")[0].json();
    EXPECT_EQ(created["name"], u8(s.taskName()));
    EXPECT_EQ(created["client_run_id"], "run_" + u8(folderName));
    EXPECT_EQ(created["report_period_type"], "annual");
    EXPECT_EQ(created["year"], s.year());
    EXPECT_EQ(created["quarter"], 0);
    EXPECT_EQ(created["query_start_date"], u8(s.queryStart()));
    EXPECT_EQ(created["query_end_date"], u8(s.queryEnd()));
    EXPECT_EQ(created["financial_standard"], "小企业会计准则");
    const auto uploads = server.requests("/api/analysis_files");
    ASSERT_EQ(uploads.size(), 1u);
    std::map<std::string, std::string> fields;
    std::set<std::string> sent;
    for (const auto &part : uploads[0].parts) {
        if (part.filename.empty())
            fields[part.name] = part.content;
        else
            sent.insert(part.filename);
    }
    EXPECT_EQ(fields["task_no"], "T002");
    std::set<std::string> onDisk;
    for (const QFileInfo &f : QDir(*s.captureDirectory()).entryInfoList(QDir::Files))
        onDisk.insert(u8(f.fileName()));
    EXPECT_EQ(sent, onDisk); // every top-level file, the screenshots' folder not
    EXPECT_TRUE(onDisk.count("taxpayer_info.json"));
    EXPECT_TRUE(onDisk.count("eight_stage_cdp_report.json"));
    EXPECT_EQ(s.submissionStatus(), QStringLiteral("平台任务已提交"));
}

TEST_F(CaptureEndToEndTest, ARejectedStageShowsTheFailureCardAndItsStepIsCapturedAgain)
{
    logInToPortal();
    portal().script(crawler_cdp::testing_support::kFinancialQueryPath,
        quillmere::testing::Reply{.status = 403, .body = "{}"});
    CaptureUiRecorder ui;
    findByText<QPushButton>(tab.get(), QStringLiteral("开始采集全部数据"))->click();
    ASSERT_TRUE(runEnded(900000)) << logText().toStdString();
    const TaskCaptureTabState &s = *tab->state();
    ASSERT_EQ(s.failureCode(), QStringLiteral("HTTP_REJECTED")) << logText().toStdString();
    EXPECT_EQ(s.page(), 1);
    EXPECT_EQ(s.failedStage(), 5);
    EXPECT_TRUE(s.retryable());
    EXPECT_EQ(s.progressTitle(), QStringLiteral("税务系统拒绝了本次请求"));
    EXPECT_TRUE(s.progressMessage().startsWith(QStringLiteral("第 5 阶段“")))
        << s.progressMessage().toStdString();
    EXPECT_TRUE(logText().contains(QStringLiteral("退出码: 40")));
    const QString folder = *s.captureDirectory();

    // The portal answers again; the failure card's retry captures step 3 alone.
    portal().script(crawler_cdp::testing_support::kFinancialQueryPath,
        crawler_cdp::testing_support::financial_rows);
    ui.attach(*tab->state());
    tab->state()->ui.askRetryParameters = [&ui](const RetryDialogRequest &r, auto done) {
        ui.retryDialogs.push_back(r);
        done(std::get<RetryParameters>(retryParametersFor(r.input)));
    };
    QApplication::processEvents();
    QPushButton *retry = shownButton(QStringLiteral("重新采集"));
    ASSERT_NE(retry, nullptr);
    ASSERT_TRUE(retry->isEnabled());
    retry->click();
    ASSERT_EQ(ui.retryDialogs.size(), 1u);
    EXPECT_EQ(ui.retryDialogs[0].step, 3);
    EXPECT_EQ(s.retryingStep(), 3);
    ASSERT_TRUE(runEnded(600000)) << logText().toStdString();
    EXPECT_EQ(ui.toasts.last(), QStringLiteral("success: 重新抓取成功，文件列表已刷新"))
        << logText().toStdString();
    EXPECT_EQ(s.page(), 2);
    EXPECT_FALSE(s.failureCode());
    EXPECT_EQ(*s.captureDirectory(), folder);
    EXPECT_EQ(s.filesOfBlock(5).size(), 1);
    EXPECT_EQ(s.filesOfBlock(6).size(), 1);
    EXPECT_EQ(s.filesOfBlock(1).size(), 1); // the first run's files stay

    // The preview after the real run, for people to look at.
    tab->refreshNow();
    for (int i = 0; i < 5; ++i)
        QApplication::processEvents();
    QDir().mkpath(QString::fromUtf8(build_paths::screenshot_dir()));
    EXPECT_TRUE(tab->grab().save(QString::fromUtf8(build_paths::screenshot_dir())
        + QStringLiteral("/capture-e2e-recaptured.png")));
}

} // namespace
} // namespace app::testing
