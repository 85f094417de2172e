// The client's dialogs as parts of the window they open over: real clicks and keys
// through the window (offscreen), so what the barrier lets through is what a user's
// press would reach.
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>
#include <QWindow>
#include <optional>

#include "support/fakes.h"
#include "support/gui_fixture.h"
#include "widgets/message_dialog.h"
#include "widgets/theme.h"
#include "widgets/toasts.h"

namespace app::testing {
namespace {

class ClientDialogTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        window.resize(1280, 720);
        auto *column = new QVBoxLayout(&window);
        screen = new QWidget(&window);
        auto *row = new QVBoxLayout(screen);
        beneath = new QPushButton(QStringLiteral("创建新任务"), screen);
        row->addWidget(beneath);
        field = new QLineEdit(screen);
        row->addWidget(field);
        column->addWidget(screen);
        QObject::connect(beneath, &QPushButton::clicked, [this] { ++pressedBeneath; });
        window.show();
        window.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        ASSERT_TRUE(waitUntil([&] { return QApplication::activeWindow() == &window; }));
        field->setFocus();
    }
    // The exit question over the screen; answers land in answers.
    MessageDialog *ask()
    {
        MessageDialog *d
            = askQuestion(screen, MessageDialog::Tone::Danger, QStringLiteral("退出提示"),
                QStringLiteral("您确定要关闭并退出Quillmere系统吗？"), QStringLiteral("取消"),
                QStringLiteral("确定退出"), [this](bool yes) { answers.push_back(yes); });
        QApplication::processEvents();
        return d;
    }
    void clickAt(QPoint inWindow)
    {
        QTest::mouseClick(window.windowHandle(), Qt::LeftButton, Qt::NoModifier, inWindow);
        QApplication::processEvents();
    }
    QPoint centreOf(QWidget *w) const { return w->mapTo(&window, w->rect().center()); }

    QWidget window;
    QWidget *screen = nullptr;
    QPushButton *beneath = nullptr;
    QLineEdit *field = nullptr;
    int pressedBeneath = 0;
    std::vector<bool> answers;
};

TEST_F(ClientDialogTest, ItIsDrawnInTheWindowCentredAndTheScreenBeneathTakesNoClick)
{
    QPointer<MessageDialog> dialog = ask();
    ASSERT_TRUE(dialog && dialog->isVisible());
    EXPECT_FALSE(dialog->isWindow());
    EXPECT_EQ(dialog->window(), &window);
    EXPECT_EQ(dialog->hostWindow(), &window);
    const QRect box(dialog->mapTo(&window, QPoint(0, 0)), dialog->size());
    EXPECT_LE((box.center() - window.rect().center()).manhattanLength(), 1);
    // A press on the button beneath reaches the barrier, not the button; so does
    // one in the window's corner.
    clickAt(centreOf(beneath));
    clickAt(QPoint(3, 3));
    EXPECT_EQ(pressedBeneath, 0);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_TRUE(answers.empty());
    // The dialog's own buttons answer.
    clickAt(centreOf(findByText<QPushButton>(dialog, QStringLiteral("取消"))));
    EXPECT_EQ(answers, std::vector<bool>({false}));
    ASSERT_TRUE(waitUntil([&] { return !dialog; }));
    // Gone, barrier and all: the screen answers again, and its focus is back.
    clickAt(centreOf(beneath));
    EXPECT_EQ(pressedBeneath, 1);
}

TEST_F(ClientDialogTest, EnterAndEscAnswerAndTabStaysInTheDialog)
{
    struct Case
    {
        const char *what;
        Qt::Key key;
        bool answer;
    };
    const std::vector<Case> cases = {
        {"Enter takes the default button", Qt::Key_Return, true},
        {"Esc closes as no", Qt::Key_Escape, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        answers.clear();
        field->setFocus();
        QPointer<MessageDialog> dialog = ask();
        ASSERT_TRUE(dialog);
        // The keyboard is the dialog's, and Tab goes round its own buttons only.
        ASSERT_TRUE(waitUntil([&] { return dialog->isAncestorOf(QApplication::focusWidget()); }));
        for (int i = 0; i < 4; ++i) {
            QTest::keyClick(window.windowHandle(), Qt::Key_Tab);
            EXPECT_TRUE(dialog->isAncestorOf(QApplication::focusWidget()));
        }
        // On the other button now: Enter still means the default one.
        QTest::keyClick(window.windowHandle(), Qt::Key_Tab);
        QTest::keyClick(window.windowHandle(), c.key);
        QApplication::processEvents();
        EXPECT_EQ(answers, std::vector<bool>({c.answer}));
        ASSERT_TRUE(waitUntil([&] { return !dialog; }));
        EXPECT_EQ(QApplication::focusWidget(), field) << "the focus goes back where it was";
        EXPECT_EQ(pressedBeneath, 0);
    }
}

TEST_F(ClientDialogTest, ItStaysCentredWhenTheWindowChangesSizeAndGoesWithTheScreen)
{
    QPointer<MessageDialog> dialog = ask();
    ASSERT_TRUE(dialog);
    window.resize(1600, 900);
    ASSERT_TRUE(waitUntil([&] { return window.size() == QSize(1600, 900); }));
    QApplication::processEvents();
    const QRect box(dialog->mapTo(&window, QPoint(0, 0)), dialog->size());
    EXPECT_LE((box.center() - QRect(0, 0, 1600, 900).center()).manhattanLength(), 1);
    const QPointer<QWidget> barrier = dialog->parentWidget();
    ASSERT_TRUE(barrier);
    EXPECT_EQ(barrier->geometry(), window.rect());
    // The screen that opened it goes (a logout replaces it): so do the dialog and
    // its barrier, as a child of it would.
    delete screen;
    screen = nullptr;
    EXPECT_FALSE(dialog);
    EXPECT_TRUE(waitUntil([&] { return !barrier; }));
    EXPECT_TRUE(answers.empty() || answers == std::vector<bool>({false}));
}

TEST_F(ClientDialogTest, AOnlyLookedAtDialogClosesOnAPressBesideItAndNoOtherDialogDoes)
{
    // The exit question waits for its answer: a press beside it changes nothing.
    QPointer<MessageDialog> question = ask();
    ASSERT_TRUE(question);
    clickAt(QPoint(3, 3));
    EXPECT_TRUE(question->isVisible());
    question->reject();
    ASSERT_TRUE(waitUntil([&] { return !question || !question->isVisible(); }));

    // A dialog that is only looked at (the task details) closes on a press beside
    // it, as on Esc, and not on one inside it; the screen beneath takes neither.
    QPointer<ClientDialog> details = new ClientDialog(screen);
    details->setAttribute(Qt::WA_DeleteOnClose);
    details->setClosesOnOutsideClick(true);
    details->resize(400, 300);
    int rejected = 0;
    QObject::connect(details, &QDialog::rejected, [&] { ++rejected; });
    details->open();
    QApplication::processEvents();
    ASSERT_EQ(details->hostWindow(), &window);
    clickAt(details->mapTo(&window, QPoint(200, 150)));
    EXPECT_TRUE(details->isVisible());
    EXPECT_EQ(rejected, 0);
    clickAt(QPoint(3, 3));
    ASSERT_TRUE(waitUntil([&] { return rejected == 1; }));
    EXPECT_EQ(pressedBeneath, 0);
    EXPECT_TRUE(!details || !details->isVisible());
}

// A toast shown while a dialog is open stands clear of it: at its usual place when
// that is free, above or below the dialog when there is room, and with no room on
// either side still below the dialog's heading, which it never covers.
TEST_F(ClientDialogTest, AToastStandsClearOfAnOpenDialogsHeading)
{
    struct Case
    {
        const char *what;
        int height; // of the dialog
        std::optional<int> top; // where it is moved after opening, else centred
        bool clearOfTheDialog; // there is room for the toast beside it
    };
    const std::vector<Case> cases = {
        {"a short dialog leaves the usual place free", 300, std::nullopt, true},
        {"a tall one leaves room above", 560, std::nullopt, true},
        {"one moved to the top leaves room below", 400, 20, true},
        {"one as tall as the window leaves room nowhere", 700, std::nullopt, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        QPointer<ClientDialog> dialog = new ClientDialog(screen);
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        auto *column = new QVBoxLayout(dialog);
        column->setContentsMargins(24, 20, 24, 20);
        auto *heading = new QLabel(QStringLiteral("任务详情"), dialog);
        dialog->setHeading(heading);
        column->addWidget(heading);
        column->addStretch(1);
        dialog->setFixedSize(520, c.height);
        dialog->open();
        QApplication::processEvents();
        if (c.top)
            dialog->move(dialog->x(), *c.top);
        ToastHost *host = ToastHost::of(&window);
        host->showToast(ToastKind::Error, QStringLiteral("重试失败：平台暂不可用"), 60000);
        QApplication::processEvents();
        QWidget *toast = nullptr;
        for (QWidget *t : host->findChildren<QWidget *>(QStringLiteral("toast")))
            if (t->isVisible())
                toast = t;
        ASSERT_NE(toast, nullptr);
        const QRect toastBox(toast->mapTo(&window, QPoint(0, 0)), toast->size());
        const QRect box(dialog->mapTo(&window, QPoint(0, 0)), dialog->size());
        const QRect headingBox(heading->mapTo(&window, QPoint(0, 0)), heading->size());
        saveShot(window.grab().toImage(),
            QStringLiteral("toast-over-dialog-%1px-%2")
                .arg(c.height)
                .arg(c.top ? "moved" : "centred"));
        EXPECT_TRUE(window.rect().contains(toastBox));
        EXPECT_FALSE(toastBox.intersects(headingBox))
            << "toast " << toastBox.top() << ".." << toastBox.bottom() << ", heading "
            << headingBox.top() << ".." << headingBox.bottom();
        if (c.clearOfTheDialog)
            EXPECT_FALSE(toastBox.intersects(box))
                << "toast " << toastBox.top() << ".." << toastBox.bottom() << ", dialog "
                << box.top() << ".." << box.bottom();
        delete toast;
        dialog->reject();
        ASSERT_TRUE(waitUntil([&] {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return !dialog;
        }));
    }
}

// After a Tab onto the default button of the exit question, the focus mark goes
// round inside the button's edge, clear of its text, and shows on its colour.
TEST_F(ClientDialogTest, TheFocusMarkOfATabbedButtonLeavesItsTextClear)
{
    Theme::instance().apply(false); // the client's style, which draws the mark
    QPointer<MessageDialog> dialog = ask();
    ASSERT_TRUE(dialog);
    QPushButton *yes = findByText<QPushButton>(dialog, QStringLiteral("确定退出"));
    ASSERT_NE(yes, nullptr);
    ASSERT_TRUE(waitUntil([&] { return dialog->isAncestorOf(QApplication::focusWidget()); }));
    // Tab away and back: the keyboard has moved the focus.
    QTest::keyClick(window.windowHandle(), Qt::Key_Tab);
    ASSERT_FALSE(yes->hasFocus());
    const QImage plain = yes->grab().toImage();
    QTest::keyClick(window.windowHandle(), Qt::Key_Tab);
    ASSERT_TRUE(yes->hasFocus());
    const QImage marked = yes->grab().toImage();
    saveShot(dialog->grab().toImage(), QStringLiteral("exit-question-tab-focus"));
    ASSERT_EQ(plain.size(), marked.size());
    // The text's ink: what differs from the button's fill, away from its edge.
    const QColor fill = plain.pixelColor(plain.width() / 2, 4);
    QRect ink;
    for (int y = 3; y < plain.height() - 3; ++y)
        for (int x = 3; x < plain.width() - 3; ++x) {
            const QColor p = plain.pixelColor(x, y);
            if (std::abs(p.red() - fill.red()) + std::abs(p.green() - fill.green())
                    + std::abs(p.blue() - fill.blue())
                > 90)
                ink |= QRect(x, y, 1, 1);
        }
    ASSERT_FALSE(ink.isEmpty());
    const QRect keepClear = ink.adjusted(-2, -2, 2, 2);
    int crossing = 0, mark = 0;
    for (int y = 0; y < plain.height(); ++y)
        for (int x = 0; x < plain.width(); ++x)
            if (plain.pixel(x, y) != marked.pixel(x, y))
                ++(keepClear.contains(x, y) ? crossing : mark);
    EXPECT_EQ(crossing, 0) << "the mark crosses the text " << ink.left() << "," << ink.top() << " "
                           << ink.width() << "x" << ink.height();
    EXPECT_GT(mark, 60) << "no mark to be seen";
    dialog->reject();
    ASSERT_TRUE(waitUntil([&] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return !dialog;
    }));
}

} // namespace
} // namespace app::testing
