// Screenshots of the login screen, the dashboard with a task list and the task
// details dialog in the light and the dark theme, taken on a real X display
// (Xvfb) and saved as PNG files into the build folder for people to look at.
#include <QDir>
#include <QGraphicsOpacityEffect>
#include <QImage>
#include <QTabWidget>
#include <QTest>

#include "app/client_root.h"
#include "build_paths.h"
#include "screens/analysis_tasks_tab.h"
#include "screens/settings_tab.h"
#include "screens/task_details_dialog.h"
#include "screens/update_dialog.h"
#include "widgets/message_dialog.h"
#include "support/auth_fixture.h"
#include "widgets/theme.h"

namespace app::testing {
namespace {

using fake_platform::Json;
using fake_platform::Reply;
using fake_platform::sampleFile;
using fake_platform::sampleTask;

// Builds the real client over a fake platform, brings it to a chosen state and saves pictures of
// it, once for each theme. SetUp stores the theme and prepares the server's replies; each test
// then creates root, waits until the data it needs has arrived, and grabs a widget. saveThemed
// also reads the saved file back and checks its main colour and its number of colours, while plain
// save only checks that the file was written. The waits matter, since a grab taken too early would
// show a half-loaded or half-faded screen.
Json task(const std::string &no, const std::string &name, const std::string &status)
{
    Json t = sampleTask(no);
    t["name"] = name;
    t["task_status"] = status;
    t["result_status"] = status == "success" ? "success" : "notask";
    for (const auto &key : analysisBusinessKeys)
        t[u8(key) + "_status"] = status;
    return t;
}

class ScreenshotTest : public AuthFixture, public ::testing::WithParamInterface<bool>
{
protected:
    void SetUp() override
    {
        AuthFixture::SetUp();
        // The preference goes into the store first, because the theme provider on the next line is
        // built from it.
        store.setString(prefkeys::themeMode, dark() ? "dark" : "light");
        theme = std::make_unique<ThemeProvider>(store);
        Json failed = task("QM-20250301-0003", "2024 年度经营分析", "success");
        failed["vat_status"] = "fail";
        failed["vat_err_msg"] = "增值税申报表缺少附表一";
        failed["result_status"] = "fail";
        Json quarterly = task("QM-20250415-0004", "一季度税务体检", "running");
        quarterly["report_period_type"] = "quarterly";
        quarterly["year"] = 2025;
        quarterly["quarter"] = 1;
        Json done = task("QM-20250102-0001", "年度分析报告", "success");
        done["result"] = R"(分析完成 {"complete_url": "https://reports.example/full/1", )"
                         R"("brief_url": "https://reports.example/brief/1"})";
        // The tests rely on this order and number: the dashboard waits for exactly five rows, and
        // the details are opened for index 2, the failed task. The total is sent separately and
        // may exceed the rows.
        Json rows = Json::array({quarterly, task("QM-20250410-0005", "", "pending"), failed, done,
            task("QM-20241220-0002", "历史采集", "waiting")});
        server.setReply("GET", "/api/analysis_tasks", Reply::ok({{"rows", rows}, {"total", 23}}));
        Json ocrFailed = sampleFile("利润表_2024.pdf", "income_statement");
        ocrFailed["ocr_status"] = "fail";
        ocrFailed["err_msg"] = "文件识别失败，请重新上传";
        server.setReply("GET", "/api/analysis_files",
            Reply::ok(Json::array({sampleFile("增值税申报表_2024.xlsx", "vat"),
                sampleFile("资产负债表_2024.xlsx", "balance_sheet"), ocrFailed})));
        // Saving a picture does not create missing folders, so without this the check in save()
        // would fail.
        QDir().mkpath(QString::fromUtf8(build_paths::screenshot_dir()));
    }
    bool dark() const { return GetParam(); }
    // The theme is part of the file name, so the second run of a test does not overwrite the
    // pictures of the first.
    QString save(QWidget *w, const QString &name)
    {
        const QString path = QString::fromUtf8(build_paths::screenshot_dir())
            + QStringLiteral("/%1-%2.png")
                  .arg(name, dark() ? QStringLiteral("dark") : QStringLiteral("light"));
        EXPECT_TRUE(w->grab().save(path));
        return path;
    }
    // The colour most pixels of the picture have, and how many colours it uses.
    static std::pair<QRgb, int> colours(const QImage &image)
    {
        // Every third pixel in both directions is enough: 1280x720 gives 427 x 240 = 102480
        // samples instead of 921600. Alpha is forced to opaque, so pixels that differ only in it
        // count as one colour.
        std::map<QRgb, int> counts;
        for (int y = 0; y < image.height(); y += 3)
            for (int x = 0; x < image.width(); x += 3)
                ++counts[image.pixel(x, y) | 0xFF000000u];
        auto most = std::max_element(counts.begin(), counts.end(),
            [](const auto &a, const auto &b) { return a.second < b.second; });
        // The image must have at least one pixel; with an empty map there is no entry to read
        // here.
        return {most->first, int(counts.size())};
    }
    // Waits for the login card's fade-in to end: the card drops its opacity effect then.
    bool cardShown() const
    {
        // Needs a login screen, so callers assert that loginScreen() is not null first.
        return waitUntil([&] {
            return root->loginScreen()->findChildren<QGraphicsOpacityEffect *>().isEmpty();
        });
    }
    // Saves the widget once it is drawn in the theme (most pixels in background, and
    // more than a blank frame), and checks the saved picture.
    void saveThemed(QWidget *w, const QString &name, QColor background)
    {
        settle();
        // The result of the wait is not used: after a timeout the picture is saved all the same,
        // for people to see, and expectThemed reports what is wrong with it. name() leaves out
        // alpha, so only red, green and blue are compared.
        waitUntil([&] {
            const auto [common, count] = colours(w->grab().toImage());
            return QColor(common).name() == background.name() && count > 40;
        });
        expectThemed(save(w, name), background);
    }
    void expectThemed(const QString &path, QColor background)
    {
        const QImage image(path);
        ASSERT_FALSE(image.isNull());
        const auto [common, count] = colours(image);
        EXPECT_EQ(QColor(common).name(), background.name()) << path.toStdString();
        // Text, icons and chips, not a blank frame.
        EXPECT_GT(count, 40) << path.toStdString();
    }

    TestModeScope silent{true};
    // As a member of the derived class it is destroyed before the members of AuthFixture, so the
    // widgets go before the objects they were built on.
    std::unique_ptr<ClientRoot> root;
};

TEST_P(ScreenshotTest, LoginDashboardAndDetails)
{
    const Palette &p = dark() ? darkPalette() : lightPalette();
    root = std::make_unique<ClientRoot>(*auth, *theme, opener, RootHooks{}, &window);
    root->resize(1280, 720);
    root->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(root.get()));
    ASSERT_NE(root->loginScreen(), nullptr);
    ASSERT_TRUE(waitUntil([&] { return auth->captchaImage().has_value(); }));
    ASSERT_TRUE(cardShown());
    saveThemed(root.get(), QStringLiteral("login"), p.background);

    logIn();
    ASSERT_NE(root->dashboard(), nullptr);
    AnalysisTasksTab *tab = root->dashboard()->tasksTab();
    // Not loading alone could also hold before the request has begun; the five rows show that the
    // reply has reached the model.
    ASSERT_TRUE(
        waitUntil([&] { return !tab->state()->isLoading() && tab->model()->rowCount() == 5; }));
    // The table and the cards cover most of the dashboard.
    saveThemed(root.get(), QStringLiteral("dashboard"), p.surface);

    // Index 2 is the task with the failed VAT step and its error message.
    tab->showTaskDetails(tab->state()->tasks()[2]);
    auto *dialog = root->findChild<TaskDetailsDialog *>();
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(waitUntil([&] { return !dialog->state()->isLoading(); }));
    saveThemed(dialog, QStringLiteral("details"), p.dialog);
    dialog->close();
}

TEST_P(ScreenshotTest, SettingsTab)
{
    const Palette &p = dark() ? darkPalette() : lightPalette();
    RootHooks hooks;
    // Puts the real settings page into the dashboard; the parent passed in owns it, as usual for
    // Qt widgets.
    hooks.dashboard.makeSettingsPage = [this](QWidget *parent) {
        return new SettingsTab(*auth, *theme, store, UpdateSeams{}, parent);
    };
    root = std::make_unique<ClientRoot>(*auth, *theme, opener, hooks, &window);
    root->resize(1280, 720);
    root->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(root.get()));
    logIn();
    ASSERT_NE(root->dashboard(), nullptr);
    root->dashboard()->selectTab(2);
    auto *tab = root->dashboard()->findChild<SettingsTab *>();
    ASSERT_NE(tab, nullptr);
    ASSERT_TRUE(waitUntil([&] { return !tab->controller()->serverText().isEmpty(); }));
    // The card over the page: the page's colour around it, the card's inside.
    saveThemed(root.get(), QStringLiteral("settings"), p.card);
    // The first entry fixes the pair type that the second one's plain braces are converted to.
    for (const auto &[panel, name] : {std::pair(1, "settings-options"), {3, "settings-about"}}) {
        tab->panels()->setCurrentIndex(panel);
        saveThemed(root.get(), QString::fromLatin1(name), p.card);
    }
    // Automatic retry off: the count drop-down looks disabled.
    tab->controller()->setAutoRetryEnabled(false);
    // The loop above left panel 3 open, so the panel with the drop-down has to be brought back
    // before the grab.
    tab->panels()->setCurrentIndex(0);
    saveThemed(root.get(), QStringLiteral("settings-retry-off"), p.card);
}

TEST_P(ScreenshotTest, MendedScreensAndDialogs)
{
    // The login screen over a platform that cannot give a captcha.
    server.setReply("GET", "/api/captchas", Reply::text("down", 503, "text/plain"));
    // Created only after the 503 reply is set, so that its first captcha request already meets the
    // failure.
    root = std::make_unique<ClientRoot>(*auth, *theme, opener, RootHooks{}, &window);
    root->resize(1280, 720);
    root->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(root.get()));
    ASSERT_NE(root->loginScreen(), nullptr);
    auto *failure = root->findChild<QLabel *>("captchaFailure");
    // The label may not have been found; testing the pointer inside the wait turns that into a
    // failed check instead of a crash.
    ASSERT_TRUE(waitUntil([&] { return failure && failure->isVisible(); }));
    ASSERT_TRUE(cardShown());
    settle();
    save(root.get(), QStringLiteral("login-unreachable"));

    // The task details of a task with a very long name.
    server.setReply(
        "GET", "/api/captchas", Reply::ok({{"captcha_id", "cap-1"}, {"image", "iVBORw0KGgo="}}));
    logIn();
    ASSERT_NE(root->dashboard(), nullptr);
    AnalysisTasksTab *tab = root->dashboard()->tasksTab();
    ASSERT_TRUE(waitUntil([&] { return !tab->state()->isLoading(); }));
    Json named = task("QM-20250415-0004", "", "running");
    named["name"] = "2025 年度某某集团华东区域全部子公司合并口径经营分析与税务健康体检"
                    "（含增值税、企业所得税、财务报表及进销项发票全量数据）第二次复核";
    // The list now holds only the long-named task, so a request made from here on agrees with the
    // task handed to the dialog.
    server.setReply(
        "GET", "/api/analysis_tasks", Reply::ok({{"rows", Json::array({named})}, {"total", 1}}));
    tab->showTaskDetails(AnalysisTask::fromJson(named));
    auto *dialog = root->findChild<TaskDetailsDialog *>();
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(waitUntil([&] { return !dialog->state()->isLoading(); }));
    settle();
    save(dialog, QStringLiteral("details-long-name"));
    dialog->close();

    // A question and the update offer in the client's own look.
    MessageDialog *question = askQuestion(
        root.get(), MessageDialog::Tone::Warning, QStringLiteral("退出登录"),
        QStringLiteral("正在采集数据，退出登录将中断本次采集。确定要退出登录吗？"),
        QStringLiteral("取消"), QStringLiteral("退出登录"), [](bool) {}, QStringLiteral("danger"));
    // askQuestion returns while the dialog is still open, which is what lets the test grab it. The
    // answer is of no interest, hence the empty callback.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(question));
    settle();
    save(question, QStringLiteral("question"));
    question->close();
    ClientUpdate update;
    update.version = QStringLiteral("1.0.12");
    update.downloadUrl = QStringLiteral("/d/x.exe");
    update.releaseNotes = QStringLiteral("修复若干问题");
    // Lives on the stack although root is its parent: it is destroyed when the test body ends,
    // before root, and so takes itself off root's list of children in time.
    UpdateDialog offer(update, root.get());
    offer.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&offer));
    settle();
    save(&offer, QStringLiteral("update-offer"));
}

// false runs as Light and true as Dark, which gives test names such as
// Themes/ScreenshotTest.SettingsTab/Dark.
INSTANTIATE_TEST_SUITE_P(Themes, ScreenshotTest, ::testing::Values(false, true),
    [](const auto &info) { return info.param ? std::string("Dark") : std::string("Light"); });

} // namespace
} // namespace app::testing
