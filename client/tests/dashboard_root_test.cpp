// The dashboard and the root that swaps the login screen and the dashboard under
// one window guard, offscreen over the real account state and the fake platform.
#include <QApplication>
#include <QImage>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QToolButton>
#include <QTest>

#include "app/client_root.h"
#include "app/window_guard.h"
#include "screens/analysis_tasks_tab.h"
#include "screens/dashboard_screen.h"
#include "screens/login_screen.h"
#include "screens/settings_tab.h"
#include "widgets/theme.h"
#include "support/auth_fixture.h"

namespace app::testing {
namespace {

using fake_platform::Json;
using fake_platform::Reply;

TEST(DashboardRulesTest, AvatarLetter)
{
    // The letter is the first whole character in upper case, not the first UTF-16 unit. "ß" grows
    // to two letters, the emoji is a surrogate pair that must not be split, and an empty name
    // falls back to "U".
    const std::vector<std::pair<QString, QString>> cases = {
        {"", "U"}, {"alice", "A"}, {"测试用户", "测"}, {"ßeta", "SS"}, {"😀x", "😀"}, {"Bob", "B"}};
    for (const auto &[nickname, letter] : cases) {
        SCOPED_TRACE(nickname.toStdString());
        EXPECT_EQ(avatarLetter(nickname), letter);
    }
}

// Members of this class are destroyed before those of AuthFixture, so the dashboard is gone before
// the account state it refers to.
class DashboardTest : public AuthFixture
{
protected:
    DashboardScreen &make(DashboardParts parts = {})
    {
        // Filled in only when a test brings none of its own, so that the dashboard counts update
        // checks instead of starting a real one.
        if (!parts.startUpdateCheck)
            parts.startUpdateCheck = [this](QWidget *) { ++updateChecks; };
        // On a second call the new dashboard is built before the old one is destroyed, so pointers
        // into the earlier screen are stale afterwards.
        dashboard
            = std::make_unique<DashboardScreen>(*auth, &window, nullptr, &opener, std::move(parts));
        // Has to be shortened before show(), because the delay runs from the first frame.
        dashboard->updateCheckDelayMs = 20;
        dashboard->resize(1280, 720);
        dashboard->show();
        return *dashboard;
    }
    // Looks the entry up in the current dashboard, so make() must have been called.
    QPushButton *entry(const char *title)
    {
        return findByText<QPushButton>(dashboard.get(), title);
    }

    std::unique_ptr<DashboardScreen> dashboard;
    // Counts across all dashboards a test makes; make() does not set it back.
    int updateChecks = 0;
};

TEST_F(DashboardTest, TabsSwitchTheHeaderAndKeepTheirPages)
{
    // Test mode keeps the update check from starting.
    TestModeScope silent(true);
    logIn();
    auto *capture = new QWidget;
    // The lambda fills the first field of DashboardParts by position, so a field put ahead of it
    // would change what this sets. Taking the given parent hands ownership of the page to the
    // dashboard.
    make({[&](QWidget *parent) {
        capture->setParent(parent);
        return capture;
    }});
    EXPECT_EQ(dashboard->selectedTab(), 0);
    EXPECT_EQ(dashboard->headerTitle(), "分析任务");
    // Tab 0 is selected at the start, so it comes last: that way each click is a real change.
    for (int i : {1, 2, 0}) {
        entry(u8(DashboardScreen::tabTitles[i]).c_str())->click();
        EXPECT_EQ(dashboard->selectedTab(), i);
        EXPECT_EQ(dashboard->headerTitle(), DashboardScreen::tabTitles[i]);
    }
    // The same widget is still there after switching away, so pages are kept rather than built
    // again.
    EXPECT_EQ(dashboard->page(1), capture);
    EXPECT_TRUE(hasLabel(dashboard.get(), "已登录分析平台"));
    EXPECT_EQ(dashboard->findChild<QLabel *>("nickname")->text(), "测试用户");
    EXPECT_EQ(dashboard->findChild<QLabel *>("avatar")->text(), "测");
}

TEST_F(DashboardTest, EmptyNicknameShowsTheDefaultUser)
{
    // Has to be set before logIn(), since the nickname arrives with the login reply.
    server.setReply("POST", "/api/authenticate",
        Reply::ok(
            {{"accessToken", "a"}, {"refreshToken", "r"}, {"username", "u"}, {"nickname", ""}}));
    logIn();
    make();
    EXPECT_EQ(dashboard->findChild<QLabel *>("nickname")->text(), "普通用户");
    // The letter is taken from the empty nickname, not from the default name shown beside it,
    // which would give "普".
    EXPECT_EQ(dashboard->findChild<QLabel *>("avatar")->text(), "U");
}

TEST_F(DashboardTest, AnEntryClickedAfterAKeyPressShowsNoFocusMark)
{
    TestModeScope silent(true);
    Theme::instance().apply(false); // the client's style, which draws the focus mark
    logIn();
    make();
    dashboard->activateWindow();
    // A widget only really has keyboard focus in an active window, so the checks below depend on
    // this.
    ASSERT_TRUE(QTest::qWaitForWindowActive(dashboard.get()));
    QPushButton *settings = entry("系统设置");
    // The keyboard has been used: from now on the window marks the focus it moves.
    QWidget *focused = QApplication::focusWidget();
    // Right after activation no widget may have the focus; the key then goes to the window itself.
    QTest::keyClick(focused ? focused : dashboard.get(), Qt::Key_Tab);
    ASSERT_TRUE(dashboard->testAttribute(Qt::WA_KeyboardFocusChange));

    QTest::mouseClick(settings, Qt::LeftButton);
    ASSERT_EQ(dashboard->selectedTab(), 2);
    // Without the focus on the entry the two pictures would be equal for the wrong reason.
    ASSERT_TRUE(settings->hasFocus());
    const QImage clicked = settings->grab().toImage();
    settings->clearFocus();
    // The entry is still the selected one, so the focus is the only thing that differs between the
    // pictures.
    const QImage unfocused = settings->grab().toImage();
    EXPECT_TRUE(clicked == unfocused) << "a click leaves no focus mark";

    // Tabbed to, the entry shows the mark again.
    settings->setFocus(Qt::MouseFocusReason);
    // Tab moves the focus away and Shift+Tab brings it back, so this time it arrives by keyboard
    // and not by the mouse reason set just before.
    QTest::keyClick(settings, Qt::Key_Tab);
    ASSERT_FALSE(settings->hasFocus());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
    ASSERT_TRUE(settings->hasFocus());
    // This also proves that the comparison above is able to see a focus mark.
    EXPECT_FALSE(settings->grab().toImage() == unfocused) << "the keyboard's focus is marked";
}

TEST_F(DashboardTest, TasksTabDrivesTheCaptureTabAndBack)
{
    logIn();
    QStringList calls;
    DashboardParts parts;
    // The recorded calls stand in for the capture page, so the test sees only what the dashboard
    // passes on.
    parts.startNewTask = [&] { calls << "new"; };
    parts.resumeTask = [&](const AnalysisTask &t, const std::vector<AnalysisTaskFile> &files) {
        calls << QStringLiteral("resume %1 %2").arg(t.taskNo).arg(files.size());
    };
    make(parts);
    ASSERT_TRUE(waitUntil([&] { return !dashboard->tasksTab()->state()->isLoading(); }));
    findByText<QPushButton>(dashboard->tasksTab(), "创建分析任务")->click();
    EXPECT_EQ(dashboard->selectedTab(), 1);
    // The task number comes from the JSON and the file list is empty, which gives the entry
    // "resume T7 0".
    dashboard->tasksTab()->onResumeTask(AnalysisTask::fromJson(Json{{"task_no", "T7"}}), {});
    EXPECT_EQ(calls, QStringList({"new", "resume T7 0"}));
    EXPECT_EQ(dashboard->selectedTab(), 1);

    // Moves off the first page, so that the page=1 in the last request can only come from
    // viewHistory going back to the start.
    dashboard->tasksTab()->state()->changePage(3);
    ASSERT_TRUE(waitUntil([&] { return !dashboard->tasksTab()->state()->isLoading(); }));
    dashboard->viewHistory();
    EXPECT_EQ(dashboard->selectedTab(), 0);
    ASSERT_TRUE(waitUntil([&] { return !dashboard->tasksTab()->state()->isLoading(); }));
    EXPECT_EQ(server.requests("/api/analysis_tasks").back().queryValue("page"), "1");
}

TEST_F(DashboardTest, UpdateCheckStartsOnceAfterTheFirstFrameOutsideTestMode)
{
    logIn();
    {
        TestModeScope silent(true);
        make();
        // Five times the 20 ms delay, long enough for a check to have started if test mode did not
        // prevent it.
        runPast(5 * dashboard->updateCheckDelayMs);
        EXPECT_EQ(updateChecks, 0);
    }
    // The earlier scope closed with its block, so the two modes do not overlap.
    TestModeScope normal(false);
    make();
    ASSERT_TRUE(waitUntil([&] { return updateChecks == 1; }));
    // Showing the same dashboard again must not start a second check.
    dashboard->hide();
    dashboard->show();
    runPast(5 * dashboard->updateCheckDelayMs);
    EXPECT_EQ(updateChecks, 1);
    // Gone before the delay is over: nothing starts.
    make();
    // The pending delay has to end together with the dashboard, or the check would run with a
    // destroyed parent widget.
    dashboard.reset();
    runPast(100); // five times the delay
    EXPECT_EQ(updateChecks, 1);
}

TEST_F(DashboardTest, LogoutAsksFirstOnlyWhileACaptureRuns)
{
    logIn();
    bool capturing = true;
    DashboardParts parts;
    // Asked again at each logout, so the test can change the variable later.
    parts.isCaptureRunning = [&] { return capturing; };
    make(parts);
    std::function<void(bool)> answer;
    dashboard->askLogoutDuringCapture = [&](std::function<void(bool)> a) { answer = a; };
    int questions = 0;
    dashboard->askLogoutDuringCapture = [&](std::function<void(bool)> a) {
        ++questions;
        answer = a;
    };
    findByText<QPushButton>(dashboard.get(), "退出登录")->click();
    // Stops here if no question was asked, because calling an empty std::function throws.
    ASSERT_TRUE(answer);
    EXPECT_TRUE(auth->isAuthenticated());
    // A second press while the question is open asks nothing more.
    findByText<QPushButton>(dashboard.get(), "退出登录")->click();
    EXPECT_EQ(questions, 1);
    answer(false);
    EXPECT_TRUE(auth->isAuthenticated());
    // After a refusal the question must be possible again, so the mark for an open question has to
    // be cleared by either answer.
    findByText<QPushButton>(dashboard.get(), "退出登录")->click();
    answer(true);
    EXPECT_FALSE(auth->isAuthenticated());

    logIn();
    capturing = false;
    // Cleared so that the answer left from the first half cannot pass for a new question.
    answer = nullptr;
    findByText<QPushButton>(dashboard.get(), "退出登录")->click();
    EXPECT_FALSE(answer);
    EXPECT_FALSE(auth->isAuthenticated());
}

// Runs the root with hooks that only record: stopping the worker and leaving the process become
// entries in events, and exit questions stay open until the test calls answer. Set parts before
// make(), because they are copied into the hooks there; capturing and hooksStop are read at each
// call and may change at any time.
class RootTest : public AuthFixture
{
protected:
    ClientRoot &make()
    {
        RootHooks hooks;
        hooks.isCaptureRunning = [this] { return capturing; };
        hooks.stopWorker = [this] {
            events << "stopWorker";
            if (hooksStop)
                hooksStop();
        };
        hooks.exitProcess = [this](int code) { events << QStringLiteral("exit %1").arg(code); };
        hooks.dashboard = parts;
        root = std::make_unique<ClientRoot>(*auth, *theme, opener, hooks, &window);
        // Replaces the real dialog. The callback is kept and not called at once, so a test can
        // look at the state while the question is open.
        root->guard().askExit = [this](const ExitPrompt &p, std::function<void(bool)> a) {
            prompts << p.text;
            answer = a;
        };
        root->resize(1280, 720);
        root->show();
        return *root;
    }
    // Which of the two screens the user sees, or null if neither is visible. The root must be
    // shown first, since isVisible() is false for children of a hidden window.
    QWidget *shown() const
    {
        if (root->loginScreen() && root->loginScreen()->isVisible())
            return root->loginScreen();
        if (root->dashboard() && root->dashboard()->isVisible())
            return root->dashboard();
        return nullptr;
    }

    // Test mode holds for the whole test. Tests that read the toast history open an inner scope
    // that turns it off.
    TestModeScope silent{true};
    DashboardParts parts;
    std::unique_ptr<ClientRoot> root;
    bool capturing = false;
    QStringList events;
    std::function<void()> hooksStop;
    QStringList prompts;
    std::function<void(bool)> answer;
};

TEST_F(RootTest, LoginAndLogoutSwapScreensUnderTheSameGuard)
{
    make();
    ASSERT_NE(root->loginScreen(), nullptr);
    EXPECT_EQ(shown(), root->loginScreen());
    // Kept to compare addresses later: the guard must survive the change of screens and not be
    // created again.
    WindowGuard *guard = &root->guard();

    LoginController &c = *root->loginScreen()->controller();
    // The captcha arrives from the server by itself, and the login can only be sent once its id is
    // known.
    ASSERT_TRUE(waitUntil([&] { return auth->captchaId().has_value(); }));
    c.setText(LoginField::Account, "tester");
    c.setText(LoginField::Password, "pw");
    c.setText(LoginField::Captcha, "ab12");
    c.submit();
    ASSERT_TRUE(waitUntil([&] { return root->dashboard() != nullptr; }));
    EXPECT_EQ(shown(), root->dashboard());
    EXPECT_EQ(&root->guard(), guard);

    // Alt+F4 on the dashboard asks; 取消 changes nothing.
    window.preventClose = true;
    window.onCloseRequested();
    EXPECT_EQ(prompts, QStringList({WindowGuard::exitText(false)}));
    answer(false);
    // A refused exit neither stops the worker nor ends the process.
    EXPECT_TRUE(events.isEmpty());

    findByText<QPushButton>(root->dashboard(), "退出登录")->click();
    ASSERT_TRUE(waitUntil([&] { return root->loginScreen() != nullptr; }));
    EXPECT_EQ(shown(), root->loginScreen());
    // Alt+F4 on the login screen quits at once.
    window.onCloseRequested();
    // Still the one question from the dashboard: preventClose is still set, yet the login screen
    // asks nothing.
    EXPECT_EQ(prompts.size(), 1);
    // The order matters: the worker is stopped before the process ends, or it would be left
    // running.
    EXPECT_EQ(events, QStringList({"stopWorker", "exit 0"}));
    EXPECT_TRUE(window.calls.contains("destroy"));
}

TEST_F(RootTest, ThemeChosenInTheSettingsTabRebuildsOnTheSameTab)
{
    // The lambda reads theme when the page is built, so it gets the provider that replaces the
    // fixture's own a few lines down.
    parts.makeSettingsPage = [this](QWidget *parent) {
        return new SettingsTab(*auth, *theme, store, UpdateSeams{}, parent);
    };
    // Starts from a known light theme, so that choosing dark is a real change. The provider is
    // made after this, and before make(), because the root is handed a reference to it.
    store.setString(prefkeys::themeMode, "light");
    theme = std::make_unique<ThemeProvider>(store);
    logIn();
    make();
    root->dashboard()->selectTab(2);
    root->dashboard()->setSettingsPanel(3);
    // Only its address is compared later. The rebuild replaces this dashboard, so the pointer must
    // not be followed afterwards.
    DashboardScreen *before = root->dashboard();
    findByText<QToolButton>(root->dashboard(), QStringLiteral("暗色"))->click();
    EXPECT_TRUE(Theme::instance().isDark());
    // The old look fades over the new one in 200 ms, then goes.
    QPointer<QWidget> fade = root->findChild<QWidget *>(QStringLiteral("themeFade"));
    ASSERT_NE(fade, nullptr);
    // Later children are drawn above earlier ones, so the last child is the one on top.
    EXPECT_EQ(root->children().last(), fade.data()); // on top of the screen built anew
    EXPECT_EQ(fade->geometry(), root->rect());
    auto *animation = fade->findChild<QPropertyAnimation *>();
    ASSERT_NE(animation, nullptr);
    EXPECT_EQ(animation->duration(), 200);
    // The QPointer turns null when the widget is deleted, which shows that the fade removes itself
    // and is not just hidden.
    EXPECT_TRUE(waitUntil([&] { return fade.isNull(); }, 5000));
    ASSERT_NE(root->dashboard(), nullptr);
    EXPECT_NE(root->dashboard(), before); // built again in the new colours
    EXPECT_EQ(root->dashboard()->selectedTab(), 2);
    EXPECT_EQ(root->dashboard()->settingsPanel(), 3); // and on the same panel
    EXPECT_EQ(shown(), root->dashboard());
    // The theme instance is shared by the whole process, so light is put back for the tests that
    // follow.
    findByText<QToolButton>(root->dashboard(), QStringLiteral("亮色"))->click();
}

TEST_F(RootTest, StoredLoginOpensOnTheDashboard)
{
    // The login comes before the root is built, so the root has to choose its first screen from
    // the account state alone.
    logIn();
    make();
    EXPECT_EQ(shown(), root->dashboard());
    EXPECT_EQ(root->loginScreen(), nullptr);
}

TEST_F(RootTest, PlatformLogoutDuringACaptureWaitsForTheRunToEnd)
{
    logIn();
    make();
    QWidget *dashboard = root->dashboard();
    capturing = true;
    // The platform ends the login (a 40000 reply on the task list's poll).
    server.setReply("GET", "/api/analysis_tasks", Reply::envelope(40000, nullptr));
    // Asks for the list at once instead of waiting for the next poll.
    root->dashboard()->tasksTab()->state()->reload();
    ASSERT_TRUE(waitUntil([&] { return !auth->isAuthenticated(); }));
    // The logout has happened, but the login screen is held back so that the running capture keeps
    // its page.
    EXPECT_TRUE(waitUntil([&] { return root->isLoginDeferred(); }));
    settle(); // what the logout queued has run: the dashboard is still shown
    EXPECT_EQ(shown(), dashboard);
    // The exit question still warns about the capture.
    window.preventClose = true;
    window.onCloseRequested();
    // The account is already logged out, so the wording must follow the capture and not the login
    // state.
    EXPECT_EQ(prompts, QStringList({WindowGuard::exitText(true)}));
    answer(false);
    EXPECT_TRUE(events.isEmpty());

    // The end of the run brings the login screen by itself.
    capturing = false;
    // The test only flips a variable and sends no signal, so the root has to notice the end by
    // asking isCaptureRunning again.
    ASSERT_TRUE(waitUntil([&] { return !root->isLoginDeferred(); }));
    ASSERT_NE(root->loginScreen(), nullptr);
    EXPECT_EQ(shown(), root->loginScreen());
}

TEST_F(RootTest, LogoutDuringACaptureStopsItAndShowsTheLoginScreen)
{
    TestModeScope toastsOn(false);
    logIn();
    capturing = true;
    // With no stop of its own from the capture page, the root has to fall back on the stopWorker
    // hook.
    parts.stopCapture = {};
    make();
    std::function<void(bool)> confirm;
    int questions = 0;
    root->dashboard()->askLogoutDuringCapture = [&](std::function<void(bool)> a) {
        ++questions;
        confirm = a;
    };
    // A run still preparing stays "running" for a moment after the stop.
    findByText<QPushButton>(root->dashboard(), "退出登录")->click();
    ASSERT_TRUE(confirm);
    confirm(true);
    // The worker is stopped on the quit road's own stop, and the login screen
    // replaces the dashboard at once: no deferral, no toast about a lost login.
    EXPECT_EQ(events, QStringList({"stopWorker"}));
    // capturing is still true here. A logout the user has confirmed must not wait for the run,
    // unlike one that comes from the platform.
    EXPECT_FALSE(root->isLoginDeferred());
    ASSERT_NE(root->loginScreen(), nullptr);
    EXPECT_EQ(shown(), root->loginScreen());
    EXPECT_EQ(questions, 1);
    // The user asked for this logout, so the message about a lost login would be misleading.
    for (const QString &toast : ToastHost::of(root.get())->history())
        EXPECT_FALSE(toast.contains(QStringLiteral("登录已失效"))) << toast.toStdString();
}

TEST_F(RootTest, LoginEndedByThePlatformSaysWhy)
{
    // Test mode is turned off so that toasts reach the history.
    TestModeScope toastsOn(false);
    logIn();
    make();
    server.setReply("GET", "/api/analysis_tasks", Reply::envelope(40000, nullptr));
    root->dashboard()->tasksTab()->state()->reload();
    ASSERT_TRUE(waitUntil([&] { return root->loginScreen() != nullptr; }));
    // A history entry starts with the kind of toast, so this checks the error kind as well as the
    // text.
    EXPECT_TRUE(ToastHost::of(root.get())
                    ->history()
                    .contains(QStringLiteral("error: 登录已失效，请重新登录")));
}

} // namespace
} // namespace app::testing
