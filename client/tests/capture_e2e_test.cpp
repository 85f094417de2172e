// The capture tab end to end: the client's own worker control starts the real
// gleanhand against the fixture portal in headless Chromium, and the tab follows
// its events to a page with a way on; the platform side is the fake platform
// over real HTTP.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QPushButton>
#include <QTemporaryDir>
#include <csignal>

#include "chromium_harness.h"
#include "portal_fixture.h"
#include "screens/capture_tab.h"
#include "support/capture_fakes.h"
#include "support/gui_fixture.h"

namespace app::testing {
namespace {

using quillmere::testing::PortalFixture;

const std::string kSessionPath = "/home/api/session.json";

PortalFixture &portal()
{
    static PortalFixture *fixture = [] {
        auto *p = new PortalFixture();
        p->export_environment();
        return p;
    }();
    return *fixture;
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
    }
    void SetUp() override
    {
        ASSERT_TRUE(root.isValid());
        qputenv("QUILLMERE_GLEANHAND", QByteArray(GLEANHAND_PATH));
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
    }

    bool runEnded(int timeoutMs)
    {
        return waitUntil([this] { return !tab->state()->isWorkerBusy(); }, timeoutMs);
    }
    QString logText() const { return tab->state()->logLines().join(QString()); }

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
    QApplication::processEvents();
    EXPECT_TRUE(tab->overlay()->isVisible());
    EXPECT_TRUE(hasLabel(tab.get(), QStringLiteral("【防误触提示】等待电子税务局登录")));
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
    EXPECT_EQ(s.failureCode(), QStringLiteral("WORKER_EXIT"));
    EXPECT_FALSE(s.waitingForLogin());
    EXPECT_TRUE(logText().contains(QStringLiteral("【提示】爬虫程序执行完毕，退出码: -9")));
    QApplication::processEvents();
    QPushButton *change = findByText<QPushButton>(tab.get(), QStringLiteral("修改任务信息"));
    ASSERT_NE(change, nullptr);
    change->click();
    QApplication::processEvents();
    EXPECT_EQ(s.page(), 0);
    EXPECT_FALSE(tab->overlay()->isVisible());
    EXPECT_TRUE(QFileInfo(folder).isDir()); // the folder of the run stays
}

TEST_F(CaptureEndToEndTest, ALoginDuringTheWaitContinuesAndTheRunEndsWithAWayOn)
{
    setLoggedIn(false);
    findByText<QPushButton>(tab.get(), QStringLiteral("开始采集全部数据"))->click();
    ASSERT_TRUE(waitUntil([this] { return tab->state()->waitingForLogin(); }, 60000))
        << logText().toStdString();
    setLoggedIn(true);
    ASSERT_TRUE(runEnded(600000)) << logText().toStdString();
    EXPECT_TRUE(titles.contains(QStringLiteral("税局登录成功"))) << titles.join(u'|').toStdString();
    const TaskCaptureTabState &s = *tab->state();
    // Whatever the portal gave, the tab is on the preview or shows the failure
    // card with its button back to the task.
    EXPECT_TRUE(s.page() == 2 || (s.page() == 1 && s.failureCode())) << logText().toStdString();
    EXPECT_TRUE(logText().contains(QStringLiteral("【提示】爬虫程序执行完毕，退出码: ")));
}

} // namespace
} // namespace app::testing
