// The client library in a Windows program under wine, started by client_wine_test,
// which has pointed the client at the fake platform (its settings file), the
// fixture portal and Chromium behind the DevTools proxy (the environment). A user's
// way through it: log in, see the task list, open a task's details, save a setting,
// capture every group with crawler\gleanhand.exe from the install folder, open a
// captured file, review and submit. The capture folder is printed ("capture folder: <path>") for
// the Linux side, which compares it with what the platform received.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <cstdio>

#include "app/client_main.h"
#include "app/client_root.h"
#include "screens/analysis_tasks_tab.h"
#include "screens/capture_tab.h"
#include "screens/capture_tab_state.h"
#include "screens/dashboard_screen.h"
#include "screens/login_screen.h"
#include "screens/task_details_dialog.h"
#include "services/crawler_service.h"
#include "services/json_value.h"
#include "services/settings_store.h"
#include "support/capture_flow.h"
#include "support/client_test_main.h"
#include "state/auth_provider.h"
#include "window/window_services.h"

namespace app {
namespace {

// Types as the keyboard does, so the field sees edits and not a program's setText.
void type(QWidget *root, const char *field, const QString &text)
{
    auto *edit = root->findChild<QLineEdit *>(QString::fromUtf8(field));
    ASSERT_NE(edit, nullptr) << field;
    edit->setFocus();
    for (const QChar c : text) {
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
        QCoreApplication::sendEvent(edit, &press);
        QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(c));
        QCoreApplication::sendEvent(edit, &release);
    }
    ASSERT_EQ(edit->text(), text) << field;
}

TEST(ClientFlowWine, LogsInBrowsesTasksSavesASettingCapturesAndSubmits)
{
    const QString folder = qEnvironmentVariable("QUILLMERE_TEST_CLIENT_FOLDER");
    ASSERT_FALSE(folder.isEmpty()) << "QUILLMERE_TEST_CLIENT_FOLDER names the install folder";
    prepareClientApplication();
    ClientSession session;
    CrawlerService &worker = CrawlerService::instance();
    worker.setClientDirectory(folder);
    EXPECT_EQ(QDir::toNativeSeparators(worker.resolveRuntime().executable),
        QDir::toNativeSeparators(folder + QStringLiteral("/crawler/gleanhand.exe")));
    ClientRoot &root = session.root();
    root.window().show();

    // Log in.
    ASSERT_TRUE(testing::waitUntil([&] { return root.loginScreen() != nullptr; }, 30000));
    LoginScreen *login = root.loginScreen();
    ASSERT_TRUE(testing::waitUntil(
        [&] { return login->controller()->auth().captchaImage().has_value(); }, 60000));
    type(login, "账号名称", QStringLiteral("tester"));
    type(login, "登录密码", QStringLiteral("demo"));
    type(login, "验证码", QStringLiteral("1234"));
    login->findChild<QPushButton *>(QStringLiteral("submitLogin"))->click();
    ASSERT_TRUE(testing::waitUntil([&] { return root.dashboard() != nullptr; }, 60000));
    DashboardScreen *dashboard = root.dashboard();

    // The task list, and one task's details from a click on its row.
    auto *tasks = dashboard->findChild<AnalysisTasksTab *>();
    ASSERT_NE(tasks, nullptr);
    ASSERT_TRUE(testing::waitUntil([&] { return !tasks->state()->tasks().empty(); }, 60000));
    auto *table = tasks->findChild<QTableView *>();
    ASSERT_NE(table, nullptr);
    ASSERT_GT(table->model()->rowCount(), 0);
    emit table->clicked(table->model()->index(0, 0));
    TaskDetailsDialog *details = nullptr;
    ASSERT_TRUE(testing::waitUntil(
        [&] {
            // Drawn in the tasks tab's window, over its barrier.
            return (details = tasks->window()->findChild<TaskDetailsDialog *>())
                && details->isVisible();
        },
        30000));
    details->close();

    // A setting saved: automatic retry turned the other way.
    dashboard->selectTab(2);
    auto *retry = dashboard->findChild<QCheckBox *>(QStringLiteral("autoRetry"));
    ASSERT_NE(retry, nullptr);
    const bool retryBefore = retry->isChecked();
    retry->click();
    QPushButton *save = dashboard->findChild<QPushButton *>(QStringLiteral("saveSettings"));
    ASSERT_NE(save, nullptr);
    save->click();
    ASSERT_TRUE(testing::waitUntil(
        [&] {
            return SettingsPrefStore().getBool(prefkeys::crawlerAutoRetryEnabled)
                == std::optional<bool>(!retryBefore);
        },
        30000));
    if (retry->isChecked() != retryBefore) {
        // Retries back as they were, so the capture below runs as the defaults say.
        retry->click();
        save->click();
        ASSERT_TRUE(testing::waitUntil(
            [&] {
                return SettingsPrefStore().getBool(prefkeys::crawlerAutoRetryEnabled)
                    == std::optional<bool>(retryBefore);
            },
            30000));
    }

    // A new task, captured whole by the Windows worker.
    dashboard->selectTab(0);
    TaskCaptureTab *tab = nullptr;
    ASSERT_NO_FATAL_FAILURE(testing::captureEveryGroup(dashboard, &tab, 1200000));
    const TaskCaptureTabState &s = *tab->state();
    std::printf(
        "capture folder: %s\n", u8(QDir::toNativeSeparators(*s.captureDirectory())).c_str());
    std::fflush(stdout);

    // A captured file opens with the program the system has for its kind.
    QPushButton *preview = testing::shownButton(tab, QStringLiteral("打开预览"));
    ASSERT_NE(preview, nullptr);
    preview->click();

    // Reviewed and submitted.
    QPushButton *confirm = testing::shownButton(tab, QStringLiteral("确认并开始分析"));
    ASSERT_NE(confirm, nullptr);
    ASSERT_TRUE(confirm->isEnabled());
    confirm->click();
    // The success notice's button, in the window over its barrier.
    QPushButton *history
        = testing::shownButton(tab->window(), QStringLiteral("查看历史任务"), 120000);
    ASSERT_NE(history, nullptr) << u8(s.submissionStatus());
    history->click();
    EXPECT_EQ(dashboard->selectedTab(), 0);
}

} // namespace
} // namespace app

int main(int argc, char **argv)
{
    return app::testing::runClientTests(argc, argv);
}
