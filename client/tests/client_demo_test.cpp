// The client demo's wiring through one whole capture, offscreen: the client
// session as the client program runs it, pointed by the demo stage's environment
// and settings file at the fake platform, the capture portal and Chromium, with the
// worker taken from the client folder. A newcomer's way through it: log in, create
// a task, capture all groups with the real gleanhand, review and submit.
#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>

#include "app/client_main.h"
#include "app/client_root.h"
#include "build_paths.h"
#include "demo_stage.h"
#include "screens/capture_tab.h"
#include "state/auth_provider.h"
#include "services/crawler_service.h"
#include "services/json_value.h"
#include "services/settings_store.h"
#include "support/capture_flow.h"
#include "support/gui_fixture.h"

namespace app::testing {
namespace {

void type(QWidget *root, const char *field, const QString &text)
{
    auto *edit = root->findChild<QLineEdit *>(QString::fromUtf8(field));
    ASSERT_NE(edit, nullptr) << field;
    edit->clear();
    QTest::keyClicks(edit, text);
}

TEST(ClientDemoTest, ANewcomerLogsInCapturesEveryGroupAndSubmits)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    quillmere::demo::DemoStage stage(folder.filePath(QStringLiteral("demo")).toStdString());
    stage.apply_client_environment();
    qunsetenv("QUILLMERE_GLEANHAND"); // the worker comes from the client folder
    prepareClientApplication();
    ASSERT_EQ(SettingsPrefStore().fileName().toStdString(), stage.settings_file().string());

    ClientSession session;
    CrawlerService &worker = CrawlerService::instance();
    worker.setClientDirectory(QString::fromUtf8(build_paths::client_folder()));
    EXPECT_EQ(worker.resolveRuntime().executable,
        QString::fromUtf8(build_paths::client_folder()) + QStringLiteral("/crawler/gleanhand"));
    ClientRoot &root = session.root();

    // Log in on the fake platform.
    ASSERT_TRUE(waitUntil([&] { return root.loginScreen() != nullptr; }, 10000));
    LoginScreen *login = root.loginScreen();
    ASSERT_TRUE(
        waitUntil([&] { return login->controller()->auth().captchaImage().has_value(); }, 30000));
    type(login, "账号名称", QString::fromLatin1(quillmere::demo::kDemoAccount));
    type(login, "登录密码", QStringLiteral("demo"));
    type(login, "验证码", QStringLiteral("1234"));
    login->findChild<QPushButton *>(QStringLiteral("submitLogin"))->click();
    ASSERT_TRUE(waitUntil([&] { return root.dashboard() != nullptr; }, 30000));
    DashboardScreen *dashboard = root.dashboard();
    const auto logins = stage.platform().requests("/api/authenticate");
    ASSERT_EQ(logins.size(), 1u);
    EXPECT_EQ(logins[0].json()["account"], quillmere::demo::kDemoAccount);

    // A new task, captured whole.
    TaskCaptureTab *tab = nullptr;
    ASSERT_NO_FATAL_FAILURE(captureEveryGroup(dashboard, &tab, 900000));
    const TaskCaptureTabState &s = *tab->state();
    const QString captured = *s.captureDirectory();
    EXPECT_EQ(QFileInfo(captured).absolutePath().toStdString(), stage.captures_folder().string());

    // Reviewed and submitted: the platform has the task and every captured file.
    QPushButton *confirm = shownButton(tab, QStringLiteral("确认并开始分析"));
    ASSERT_NE(confirm, nullptr);
    ASSERT_TRUE(confirm->isEnabled());
    confirm->click();
    // The success notice's button, in the window over its barrier.
    QPushButton *history = shownButton(tab->window(), QStringLiteral("查看历史任务"), 60000);
    ASSERT_NE(history, nullptr) << s.submissionStatus().toStdString();
    history->click();
    EXPECT_EQ(dashboard->selectedTab(), 0);

    std::vector<fake_platform::RecordedRequest> created;
    for (const auto &r : stage.platform().requests("/api/analysis_tasks"))
        if (r.method == "POST")
            created.push_back(r);
    ASSERT_EQ(created.size(), 1u);
    EXPECT_EQ(created[0].json()["name"], u8(s.taskName()));
    const auto uploads = stage.platform().requests("/api/analysis_files");
    ASSERT_EQ(uploads.size(), 1u);
    std::set<std::string> sent;
    for (const auto &part : uploads[0].parts)
        if (!part.filename.empty())
            sent.insert(part.filename);
    std::set<std::string> onDisk;
    for (const QFileInfo &f : QDir(captured).entryInfoList(QDir::Files))
        onDisk.insert(u8(f.fileName()));
    EXPECT_EQ(sent, onDisk);
    EXPECT_TRUE(onDisk.count("taxpayer_info.json"));
    EXPECT_TRUE(onDisk.count("eight_stage_cdp_report.json"));
    EXPECT_GT(onDisk.size(), 5u);
}

} // namespace
} // namespace app::testing
