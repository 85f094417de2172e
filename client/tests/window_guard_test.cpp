// The window guard, the exit dialog, the window options and the title bar,
// offscreen against a fake window.
#include <QPointer>
#include <QPushButton>
#include <QTest>

#include "app/window_guard.h"
#include "support/gui_fixture.h"
#include "widgets/app_bar.h"
#include "widgets/message_dialog.h"
#include "widgets/theme.h"
#include "window/window_options.h"

namespace app::testing {
namespace {

// Checks how a close request becomes a question, a quit or nothing, and what the title bar and the
// start options ask of the window. GuardTest puts a WindowGuard on a fake window; its hooks read
// the fixture's flags and log to events. Tests play the system's close by calling
// window.onCloseRequested, and the replaced askExit keeps the answer in pending until a test gives
// it. The remaining tests press the buttons and keys of ExitDialog, run the start options on a
// made-up screen and send mouse events to CustomAppBar, mostly reading the fake window's recorded
// calls.
class GuardTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        WindowGuard::Hooks hooks;
        // Differs from hasLogin in one state only: with loginDeferred set and loggedIn unset this
        // says true and hasLogin false. That is how the guard can tell a login that has ended from
        // a live one.
        hooks.isLoggedIn = [this] { return loggedIn || loginDeferred; };
        hooks.hasLogin = [this] { return loggedIn; };
        hooks.isCaptureRunning = [this] { return capturing; };
        hooks.isDark = [this] { return dark; };
        hooks.stopWorker = [this] { events << "stopWorker"; };
        hooks.exitProcess = [this](int code) { events << QStringLiteral("exit %1").arg(code); };
        // The tests start with prevention on; with it off, a close by a logged-in user passes
        // without a question.
        window.preventClose = true;
        guard = std::make_unique<WindowGuard>(window, hooks, nullptr);
        guard->askExit = [this](const ExitPrompt &prompt, std::function<void(bool)> answer) {
            prompts.push_back(prompt);
            // The question counts as open until the test calls pending, with true to quit and
            // false to stay.
            pending = std::move(answer);
        };
    }
    // The window logs "destroy" in its own calls, apart from events, so the two lists are joined
    // here for a single comparison. The place right after "stopWorker" is given here, not
    // measured. Without a "stopWorker", indexOf() returns -1 and "destroy" goes to the front.
    QStringList quitEvents() const
    {
        QStringList out = events;
        if (window.calls.contains("destroy"))
            out.insert(out.indexOf("stopWorker") + 1, "destroy");
        return out;
    }

    // Declared before guard so that it outlives it: the guard unregisters from the window when it
    // is destroyed.
    FakeWindowHost window;
    std::unique_ptr<WindowGuard> guard;
    bool loggedIn = false;
    bool loginDeferred = false; // the platform ended the login while a capture runs
    bool capturing = false;
    bool dark = false;
    QStringList events;
    std::vector<ExitPrompt> prompts;
    // Empty until a question has been asked; calling it before that throws.
    std::function<void(bool)> pending;
};

TEST_F(GuardTest, LoggedOutQuitsAtOnce)
{
    window.onCloseRequested();
    EXPECT_TRUE(prompts.empty());
    // Prevention is on here, yet without a login there is nothing to ask. The worker is stopped
    // before the process exits.
    EXPECT_EQ(quitEvents(), QStringList({"stopWorker", "destroy", "exit 0"}));
}

TEST_F(GuardTest, LoggedInAsksWithTheTextFixedWhenItOpens)
{
    struct Case
    {
        const char *what;
        bool capturing;
        QString text;
    };
    const std::vector<Case> cases = {
        {"no capture", false, QStringLiteral("您确定要关闭并退出Quillmere系统吗？")},
        {"capture running", true,
            QStringLiteral(
                "正在采集数据，退出将中断本次采集。您确定要关闭并退出Quillmere系统吗？")},
    };
    loggedIn = true;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        prompts.clear();
        capturing = c.capturing;
        // Tied to capturing, so that two cases cover both values of both flags.
        dark = c.capturing;
        window.onCloseRequested();
        ASSERT_EQ(prompts.size(), 1u);
        EXPECT_EQ(prompts[0].text, c.text);
        EXPECT_EQ(prompts[0].dark, c.capturing);
        EXPECT_EQ(prompts[0].captureRunning, c.capturing);
        // A second request while it is open asks nothing more.
        capturing = !capturing;
        window.onCloseRequested();
        EXPECT_EQ(prompts.size(), 1u);
        // Closes the question as well as declining it; otherwise the next round's close would be
        // swallowed like the second request above.
        pending(false); // 取消
        EXPECT_TRUE(events.isEmpty());
        EXPECT_FALSE(window.calls.contains("destroy"));
    }
    // After two refusals the guard must still be able to ask, and only a yes runs the quit steps.
    window.onCloseRequested();
    pending(true); // 确定退出
    EXPECT_EQ(quitEvents(), QStringList({"stopWorker", "destroy", "exit 0"}));
}

TEST_F(GuardTest, PreventCloseOffLetsTheWindowCloseByItself)
{
    loggedIn = true;
    // With a login and prevention off, the guard neither asks nor destroys: the window's own close
    // goes ahead.
    window.preventClose = false;
    window.onCloseRequested();
    EXPECT_TRUE(prompts.empty());
    EXPECT_TRUE(events.isEmpty());
    // The title bar's close button does not ask about prevent-close.
    guard->onTitleBarClose();
    EXPECT_EQ(prompts.size(), 1u);
    // The login ends while the question is open. The no still counts, as the single quit sequence
    // below shows: a quit by pending(false) would have put a second one into events.
    loggedIn = false;
    pending(false);
    guard->onTitleBarClose();
    EXPECT_EQ(quitEvents(), QStringList({"stopWorker", "destroy", "exit 0"}));
}

// The platform ended the login while a capture runs: the dashboard stays and asks
// before quitting, but once the installer has switched prevention off the close
// quits, so that the capture's worker is stopped and not left running.
TEST_F(GuardTest, ALoginEndedDuringACaptureAsksOrQuitsByPrevention)
{
    loginDeferred = true;
    capturing = true;
    window.onCloseRequested();
    ASSERT_EQ(prompts.size(), 1u);
    EXPECT_TRUE(events.isEmpty());
    pending(false);

    // Prevention off lets a logged-in window close by itself, but here hasLogin is false while
    // isLoggedIn is true, and the guard must run the whole quit instead.
    window.preventClose = false;
    window.onCloseRequested();
    // Still the one question from the first close; the second close went straight to quitting.
    EXPECT_EQ(prompts.size(), 1u);
    EXPECT_EQ(quitEvents(), QStringList({"stopWorker", "destroy", "exit 0"}));
}

// The taskbar's close of a minimised window: it comes back, shown as the active
// window, before the question opens in it; a close that quits at once brings
// nothing back.
TEST_F(GuardTest, AMinimisedWindowComesBackBeforeItAsks)
{
    struct Case
    {
        const char *what;
        bool minimized;
        bool loggedIn;
        QStringList callsBeforeTheAnswer;
    };
    const std::vector<Case> cases = {
        {"minimised, logged in", true, true, {"show", "focus"}},
        {"shown, logged in", false, true, {}},
        {"minimised, logged out", true, false, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        window.calls.clear();
        window.minimized = c.minimized;
        loggedIn = c.loggedIn;
        QStringList callsWhenAsked;
        // Starts as true so that the check below also fails when the question is never asked.
        bool minimizedWhenAsked = true;
        guard->askExit = [&](const ExitPrompt &, std::function<void(bool)> answer) {
            callsWhenAsked = window.calls;
            minimizedWhenAsked = window.minimized;
            pending = std::move(answer);
        };
        window.onCloseRequested();
        if (c.loggedIn) {
            // Copied at the moment of asking, so "show" and "focus" must have come before the
            // question, not merely at some time during the close.
            EXPECT_EQ(callsWhenAsked, c.callsBeforeTheAnswer);
            EXPECT_FALSE(minimizedWhenAsked);
            // The answer works as ever: 取消 keeps everything, 确定退出 quits.
            pending(false);
            EXPECT_TRUE(events.isEmpty());
        } else {
            EXPECT_EQ(quitEvents(), QStringList({"stopWorker", "destroy", "exit 0"}));
            EXPECT_FALSE(window.calls.contains("show"));
            // The fake exit returns and the fixture lives on, so the logged quit has to be emptied
            // before later checks.
            events.clear();
        }
    }
    window.minimized = true;
    loggedIn = true;
    window.onCloseRequested();
    pending(true);
    EXPECT_EQ(quitEvents(), QStringList({"stopWorker", "destroy", "exit 0"}));
}

// A dialog open in the shown window takes the window's close first, as Esc does:
// it closes as rejected and nothing else happens; the next close asks (or quits)
// as usual. Minimised, the window comes back with the dialog still open.
TEST_F(GuardTest, ADialogOpenInTheWindowTakesTheCloseFirst)
{
    QWidget screen;
    screen.resize(1280, 720);
    screen.show();
    // Run with and without a login, because an open dialog comes before both the question and the
    // immediate quit.
    for (const bool logged : {true, false}) {
        SCOPED_TRACE(logged ? "logged in" : "logged out");
        loggedIn = logged;
        window.calls.clear();
        events.clear();
        prompts.clear();
        // A QPointer, as the dialog may be deleted once closed; the checks after the close
        // therefore accept a null pointer as well as a hidden dialog.
        QPointer<MessageDialog> dialog
            = showNotice(&screen, MessageDialog::Tone::Warning, QStringLiteral("任务提交失败"),
                QStringLiteral("平台任务编号：QM-1"), QStringLiteral("关闭"));
        ASSERT_TRUE(dialog && dialog->isVisible());
        ASSERT_EQ(ClientDialog::front(), dialog.data());

        // First close of three: a minimised window is only brought back, and the dialog stays as
        // it was.
        window.minimized = true;
        window.onCloseRequested();
        EXPECT_EQ(window.calls, QStringList({"show", "focus"}));
        ASSERT_TRUE(dialog && dialog->isVisible());
        EXPECT_TRUE(prompts.empty());
        EXPECT_TRUE(events.isEmpty());

        // Second close: the window is shown now, so the same request rejects the dialog and goes
        // no further.
        window.onCloseRequested();
        EXPECT_TRUE(!dialog || !dialog->isVisible());
        if (dialog)
            EXPECT_EQ(dialog->result(), QDialog::Rejected);
        EXPECT_TRUE(prompts.empty());
        EXPECT_TRUE(events.isEmpty());
        EXPECT_FALSE(window.calls.contains("destroy"));
        // Gives events posted by the close their turn before the front dialog is expected to be
        // gone.
        QApplication::processEvents();
        EXPECT_EQ(ClientDialog::front(), nullptr);

        // Third close: with no dialog in the way, the login decides again between asking and
        // quitting.
        window.onCloseRequested();
        if (logged) {
            EXPECT_EQ(prompts.size(), 1u);
            // Leaves no question open for the logged-out round.
            pending(false);
        } else {
            EXPECT_EQ(quitEvents(), QStringList({"stopWorker", "destroy", "exit 0"}));
        }
    }
}

// The exit question is such a dialog too: a second Alt+F4 while it is open answers
// it as 取消 does, and the client stays.
TEST_F(GuardTest, ASecondCloseWhileTheQuestionIsOpenCancelsIt)
{
    QWidget screen;
    screen.resize(1280, 720);
    screen.show();
    loggedIn = true;
    // hasLogin, isDark and stopWorker stay unset, so the guard has to manage without them. The
    // quit at the end therefore logs "exit 0" alone.
    WindowGuard::Hooks hooks;
    hooks.isLoggedIn = [] { return true; };
    hooks.isCaptureRunning = [] { return false; };
    hooks.exitProcess = [this](int code) { events << QStringLiteral("exit %1").arg(code); };
    // The new guard is built before the assignment destroys the old one. Without this reset, the
    // old guard would on its way out clear the handler that the new one had just set.
    guard.reset(); // it unregisters from the window
    // askExit is not replaced this time, so the guard opens its real ExitDialog over screen.
    guard = std::make_unique<WindowGuard>(window, hooks, &screen);
    window.onCloseRequested();
    QPointer<ClientDialog> question = ClientDialog::front();
    ASSERT_NE(question, nullptr);
    EXPECT_TRUE(question->inherits("app::ExitDialog"));
    window.onCloseRequested();
    EXPECT_TRUE(!question || !question->isVisible());
    EXPECT_TRUE(events.isEmpty());
    EXPECT_FALSE(window.calls.contains("destroy"));
    QApplication::processEvents();
    // Asked again, and 确定退出 quits.
    window.onCloseRequested();
    question = ClientDialog::front();
    ASSERT_NE(question, nullptr);
    findByText<QPushButton>(question, "确定退出")->click();
    EXPECT_EQ(events, QStringList({"exit 0"}));
    EXPECT_TRUE(window.calls.contains("destroy"));
}

TEST_F(GuardTest, GuardGoneLeavesTheWindowAlone)
{
    guard.reset();
    // An empty handler, so a later close cannot call into a guard that no longer exists.
    EXPECT_FALSE(window.onCloseRequested);
}

TEST(ExitDialogTest, ButtonsAnswerTheQuestion)
{
    for (const bool confirm : {false, true}) {
        SCOPED_TRACE(confirm);
        // Kept on the stack so that result() can still be read after the click has closed it. The
        // third value, for a running capture, is left at its default.
        ExitDialog dialog({WindowGuard::exitText(false), true});
        dialog.show();
        EXPECT_EQ(dialog.windowTitle(), "退出提示");
        EXPECT_TRUE(hasLabel(&dialog, "您确定要关闭并退出Quillmere系统吗？"));
        findByText<QPushButton>(&dialog, confirm ? "确定退出" : "取消")->click();
        EXPECT_EQ(dialog.result(), confirm ? QDialog::Accepted : QDialog::Rejected);
    }
}

TEST(ExitDialogTest, EnterAnswersTheDefaultButtonEscCancels)
{
    struct Case
    {
        const char *what;
        bool capturing;
        Qt::Key key;
        QString defaultButton;
        QDialog::DialogCode result;
    };
    // The default button changes with the capture: Enter quits when nothing runs, but cancels
    // while a capture would be lost. Esc rejects in both states, whichever button is the default.
    const std::vector<Case> cases = {
        {"Enter, no capture", false, Qt::Key_Return, QStringLiteral("确定退出"), QDialog::Accepted},
        {"keypad Enter, no capture", false, Qt::Key_Enter, QStringLiteral("确定退出"),
            QDialog::Accepted},
        {"Enter while a capture runs", true, Qt::Key_Return, QStringLiteral("取消"),
            QDialog::Rejected},
        {"Esc, no capture", false, Qt::Key_Escape, QStringLiteral("确定退出"), QDialog::Rejected},
        {"Esc while a capture runs", true, Qt::Key_Escape, QStringLiteral("取消"),
            QDialog::Rejected},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ExitDialog dialog({WindowGuard::exitText(c.capturing), false, c.capturing});
        dialog.show();
        dialog.activateWindow();
        // Only an active window has a focus widget; without this wait the key below could have no
        // receiver.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
        auto *chosen = findByText<QPushButton>(&dialog, c.defaultButton);
        ASSERT_NE(chosen, nullptr);
        // The one default button, with the focus, so the key reaches it first.
        for (QPushButton *b : dialog.findChildren<QPushButton *>())
            EXPECT_EQ(b->isDefault(), b == chosen) << b->text().toStdString();
        EXPECT_EQ(QApplication::focusWidget(), chosen);
        // A real keypad Enter comes with the keypad modifier, so it is sent that way here.
        QTest::keyClick(QApplication::focusWidget(), c.key,
            c.key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);
        EXPECT_FALSE(dialog.isVisible());
        EXPECT_EQ(dialog.result(), c.result);
    }
}

TEST(WindowOptionsTest, StartOptionsInOrderThenShow)
{
    FakeWindowHost window;
    // Both states are set so that the steps that leave them show up in the recorded calls.
    window.fullScreen = window.maximized = true;
    class OneScreen : public ScreenQuery
    {
    public:
        std::vector<Display> displays() const override { return {primaryDisplay()}; }
        // 1920x1080 at 150 % with a 48-px task bar: 1280x688 free, so the window and
        // its minimum are cut to that (the rule's cases are in the screen rules test).
        Display primaryDisplay() const override
        {
            // At 150 % the screen is 1920 / 1.5 = 1280 by 1080 / 1.5 = 720, and the task bar takes
            // 48 / 1.5 = 32, which leaves 720 - 32 = 688.
            return {QRect(0, 0, 1280, 720), QRect(0, 0, 1280, 688)};
        }
        QPoint cursorPosition() const override { return {5, 5}; }
    } screens;
    const QSize size = applyWindowOptions(window, screens);
    showWindowWhenReady(window, size);
    // Both functions write to the same list, so it fixes the order across them. Full screen and
    // maximised are left before the size is set, and the window is shown only after every option,
    // with just the focus to follow.
    EXPECT_EQ(window.calls,
        QStringList({"titleBarHidden", "leaveFullScreen", "unmaximize", "size 1280x688",
            "position 0,0", "minimumSize 1280x688", "background #00000000", "skipTaskbar 0",
            "preventClose 1", "minimumSize 1280x688", "show", "focus"}));
}

class AppBarTest : public ::testing::Test
{
protected:
    // Builds a new bar and drops any earlier one, along with its buttons. Set window's state and
    // the theme before calling this, as the bar reads the window's state when it is built.
    CustomAppBar &makeBar()
    {
        bar = std::make_unique<CustomAppBar>(
            QStringLiteral("Quillmere客户端"), QList<QWidget *>{}, &window, [this] { ++closes; });
        bar->resize(1280, CustomAppBar::kHeight);
        bar->show();
        return *bar;
    }
    // The tests rely on this order: 0 minimises, 1 switches between maximised and restored, 2
    // closes.
    QList<WindowControlButton *> buttons() { return bar->findChildren<WindowControlButton *>(); }

    // The bar keeps a pointer to this, so it is declared first and outlives the bar.
    FakeWindowHost window;
    std::unique_ptr<CustomAppBar> bar;
    int closes = 0;
};

TEST_F(AppBarTest, DoubleClickOnTheTitleTogglesMaximisedButtonsDoNot)
{
    makeBar();
    EXPECT_EQ(bar->height(), 36);
    // The point lies in the title area, away from the buttons, at half the bar's height of 36.
    QTest::mouseDClick(bar.get(), Qt::LeftButton, {}, QPoint(300, 18));
    EXPECT_TRUE(window.maximized);
    QTest::mouseDClick(bar.get(), Qt::LeftButton, {}, QPoint(300, 18));
    EXPECT_FALSE(window.maximized);
    // A press alone does not start a move (a window manager would then swallow
    // the double click); moving with the button down does.
    window.calls.clear();
    QTest::mousePress(bar.get(), Qt::LeftButton, {}, QPoint(300, 18));
    EXPECT_TRUE(window.calls.isEmpty());
    // Built by hand to state that the left button is held: a move has no button of its own, so
    // that goes into the separate set of held buttons.
    QMouseEvent move(QEvent::MouseMove, QPointF(340, 18), QPointF(340, 18),
        bar->mapToGlobal(QPointF(340, 18)), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(bar.get(), &move);
    EXPECT_EQ(window.calls, QStringList({"startDragging"}));
    // Ends the drag, so the clicks below do not start with a button still held.
    QTest::mouseRelease(bar.get(), Qt::LeftButton, {}, QPoint(340, 18));

    // A maximised window: press, release and the second click restore it.
    window.maximized = true;
    window.calls.clear();
    QTest::mouseClick(bar.get(), Qt::LeftButton, {}, QPoint(300, 18));
    QTest::mouseDClick(bar.get(), Qt::LeftButton, {}, QPoint(300, 18));
    // The exact list matters: one "restore", with no "startDragging" from the presses and no
    // second toggle that would maximise the window again.
    EXPECT_EQ(window.calls, QStringList({"restore"}));
    EXPECT_FALSE(window.maximized);

    window.calls.clear();
    ASSERT_EQ(buttons().size(), 3);
    WindowControlButton *minimise = buttons()[0];
    // A double click on a button must stay with the button and not reach the title behind it.
    QTest::mouseDClick(minimise, Qt::LeftButton, {}, QPoint(20, 18));
    EXPECT_FALSE(window.calls.contains("maximize"));
    EXPECT_FALSE(window.calls.contains("startDragging"));
}

TEST_F(AppBarTest, ButtonsMinimiseToggleAndClose)
{
    makeBar();
    const auto tap = [](QWidget *w) { QTest::mouseClick(w, Qt::LeftButton, {}, QPoint(20, 18)); };
    tap(buttons()[1]);
    EXPECT_TRUE(window.maximized);
    // The icon shows what the next press will do, so a maximised window has the restore icon.
    EXPECT_EQ(buttons()[1]->icon(), IconName::Restore);
    tap(buttons()[1]);
    EXPECT_FALSE(window.maximized);
    EXPECT_EQ(buttons()[1]->icon(), IconName::Maximize);
    tap(buttons()[0]);
    EXPECT_TRUE(window.minimized);
    // Closing is passed to the callback given to the bar, which here only counts, so the owner
    // decides what a close means.
    tap(buttons()[2]);
    EXPECT_EQ(closes, 1);
}

TEST_F(AppBarTest, MaximiseIconComesFromTheWindowWhenBuilt)
{
    // Must be set before makeBar(): no change is announced, so the bar can only learn it by asking
    // the window.
    window.maximized = true;
    makeBar();
    EXPECT_EQ(buttons()[1]->icon(), IconName::Restore);
}

TEST_F(AppBarTest, HoverColours)
{
    struct Case
    {
        bool dark;
        int button;
        bool hovered;
        QColor cell, icon;
    };
    // Idle buttons have no background of their own. Hovering lays a thin veil over the first two,
    // black at 31 of 255 (about 12 %) in light and white at 26 of 255 (about 10 %) in dark, while
    // the close button turns the same red in both themes.
    const std::vector<Case> cases = {
        {false, 0, false, Qt::transparent, QColor(0x4E, 0x59, 0x69)},
        {true, 0, false, Qt::transparent, QColor(0xBD, 0xBD, 0xBD)},
        {false, 0, true, QColor(0, 0, 0, 31), QColor(0x1D, 0x21, 0x29)},
        {true, 1, true, QColor(255, 255, 255, 26), Qt::white},
        {false, 2, true, QColor(0xF5, 0x3F, 0x3F), Qt::white},
        {true, 2, true, QColor(0xF5, 0x3F, 0x3F), Qt::white},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(::testing::Message()
            << "dark " << c.dark << " button " << c.button << " hovered " << c.hovered);
        Theme::instance().apply(c.dark);
        makeBar();
        WindowControlButton *b = buttons()[c.button];
        if (c.hovered) {
            // The hover is sent as an event, so the test does not depend on where the real pointer
            // is.
            QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
            QApplication::sendEvent(b, &enter);
        }
        EXPECT_EQ(b->isHovered(), c.hovered);
        EXPECT_EQ(b->cellColor(), c.cell);
        EXPECT_EQ(b->iconColor(), c.icon);
        // Sent to buttons that were never hovered too; leaving must end in the same state either
        // way.
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(b, &leave);
        EXPECT_FALSE(b->isHovered());
    }
    // The theme is shared by the whole process, so the last dark case must not leak into later
    // tests.
    Theme::instance().apply(false);
}

} // namespace
} // namespace app::testing
