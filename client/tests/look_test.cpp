// The client's look in both themes, the same source on Linux (Xvfb) and as a
// Windows program under wine, where Qt's Windows style would otherwise show
// through: scroll bars in the theme's colours without arrow buttons, one font
// family with the screens' sizes in every widget class, dialogs in the client's
// own frame centred on the window, and a focus mark for the keyboard only.
// Screenshots of the mended screens go to the screenshot folder
// ("look-..." on Linux, "wine-look-..." under wine) for people to look at.
#include <functional>

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QLabel>
#include <QListView>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QStyleOption>
#include <QTableView>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <QWindow>

#include "screens/analysis_tasks_tab.h"
#include "screens/capture_tab.h"
#include "screens/login_screen.h"
#include "services/api_service.h"
#include "state/auth_provider.h"
#include "support/capture_fakes.h"
#include "support/client_test_main.h"
#include "support/fakes.h"
#include "widgets/message_dialog.h"
#include "widgets/option_combo.h"
#include "widgets/theme.h"
#include "window/window_services.h"

namespace app::testing {
namespace {

QString shotFolder()
{
    const QString given = qEnvironmentVariable("QUILLMERE_LOOK_SHOTS");
    return given.isEmpty() ? QStringLiteral(QUILLMERE_SCREENSHOT_DIR) : given;
}

void settle()
{
    for (int i = 0; i < 5; ++i)
        QApplication::processEvents();
}

// Runs the event loop until `done` holds or five seconds have passed; whether it holds.
bool settleUntil(const std::function<bool()> &done)
{
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < 5000)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

// How many pixels of image have colour (alpha ignored).
int pixelsOf(const QImage &image, const QColor &colour)
{
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            n += (image.pixel(x, y) | 0xFF000000u) == (colour.rgb() | 0xFF000000u);
    return n;
}

class LookTest : public ::testing::TestWithParam<bool>
{
protected:
    void SetUp() override
    {
        Theme::instance().apply(dark());
        QDir().mkpath(shotFolder());
    }
    bool dark() const { return GetParam(); }
    const Palette &palette() const { return dark() ? darkPalette() : lightPalette(); }
    QString shotPath(const QString &name) const
    {
#ifdef Q_OS_WIN
        const QString system = QStringLiteral("wine-look-");
#else
        const QString system = QStringLiteral("look-");
#endif
        return shotFolder() + u'/' + system + name + u'-'
            + (dark() ? QStringLiteral("dark") : QStringLiteral("light")) + QStringLiteral(".png");
    }
    void save(const QImage &image, const QString &name) const
    {
        EXPECT_TRUE(image.save(shotPath(name))) << shotPath(name).toStdString();
    }
    // What the screen shows of widget's window (dialogs over it included).
    static QImage onScreen(QWidget *window)
    {
        const QRect area(window->mapToGlobal(QPoint(0, 0)), window->size());
        return window->screen()
            ->grabWindow(0, area.x(), area.y(), area.width(), area.height())
            .toImage();
    }
    static void showAndWait(QWidget *w)
    {
        w->show();
        for (int i = 0; i < 200 && !w->windowHandle()->isExposed(); ++i) {
            QApplication::processEvents(QEventLoop::AllEvents, 20);
        }
        settle();
    }
};

TEST_P(LookTest, ScrollBarsTakeTheThemesColoursAndHaveNoArrowButtons)
{
    QScrollArea page;
    page.setObjectName(QStringLiteral("page"));
    page.setWidgetResizable(true);
    auto *content = new QWidget;
    content->setMinimumSize(900, 2000);
    page.setWidget(content);
    page.resize(400, 300);
    showAndWait(&page);
    QScrollBar *bar = page.verticalScrollBar();
    ASSERT_TRUE(bar->isVisible());
    const QImage image = bar->grab().toImage();
    save(image, QStringLiteral("scrollbar"));
    // The handle is drawn in the theme's colour.
    EXPECT_GT(pixelsOf(image, palette().scrollHandle), image.height() / 10);
    // No arrow buttons: the handle's groove is the whole bar.
    QStyleOptionSlider option;
    option.initFrom(bar);
    option.orientation = Qt::Vertical;
    option.minimum = bar->minimum();
    option.maximum = bar->maximum();
    option.pageStep = bar->pageStep();
    option.sliderPosition = bar->value();
    option.rect = bar->rect();
    const QRect groove = bar->style()->subControlRect(
        QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarGroove, bar);
    EXPECT_EQ(groove.height(), bar->height());
    if (dark()) {
        // Nothing of the light system bar: every pixel is dark.
        int light = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                light += QColor(image.pixel(x, y)).lightness() > 120;
        EXPECT_EQ(light, 0);
    }
}

TEST_P(LookTest, EveryWidgetClassTakesTheThemesFont)
{
    QWidget host;
    auto *column = new QVBoxLayout(&host);
    auto *table = new QTableView(&host);
    auto *model = new QStandardItemModel(3, 2, table);
    model->setHorizontalHeaderLabels({QStringLiteral("任务名称"), QStringLiteral("状态")});
    table->setModel(model);
    column->addWidget(table);
    auto *combo = new OptionCombo({QStringLiteral("年度报告"), QStringLiteral("季度报告")}, &host);
    column->addWidget(combo);
    auto *button = new QPushButton(QStringLiteral("保存"), &host);
    column->addWidget(button);
    auto *label = new QLabel(QStringLiteral("说明"), &host);
    column->addWidget(label);
    struct Case
    {
        const char *what;
        QFont font;
    };
    const std::vector<Case> cases = {
        {"table heading", table->horizontalHeader()->font()},
        {"table cell", table->font()},
        {"drop-down list", combo->view()->font()},
        {"button", button->font()},
        {"label", label->font()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_FALSE(c.font.families().isEmpty());
        EXPECT_EQ(c.font.families().first(), QStringLiteral("Segoe UI"));
        EXPECT_EQ(c.font.families(), fontFamilies());
        EXPECT_EQ(c.font.pixelSize(), 14);
        EXPECT_EQ(c.font.weight(), QFont::Normal);
    }
    // A size and weight a screen sets stays its own.
    QLabel *heading = styledLabel(QStringLiteral("标题"), 20, QFont::DemiBold, &host);
    EXPECT_EQ(heading->font().pixelSize(), 20);
    EXPECT_EQ(heading->font().weight(), QFont::DemiBold);
    EXPECT_EQ(heading->font().families().first(), QStringLiteral("Segoe UI"));
}

TEST_P(LookTest, DialogsOpenCentredOnTheWindowInTheClientsFrame)
{
    QWidget window;
    window.setObjectName(QStringLiteral("page"));
    window.resize(1280, 720);
    auto *column = new QVBoxLayout(&window);
    column->addWidget(styledLabel(QStringLiteral("Quillmere 客户端"), 20, QFont::Bold, &window));
    column->addStretch(1);
    showAndWait(&window);
    MessageDialog *dialog
        = showNotice(&window, MessageDialog::Tone::Warning, QStringLiteral("任务提交失败"),
            QStringLiteral("平台任务编号：QM-1，可点击确认按钮继续上传未完成的文件。"),
            QStringLiteral("关闭"));
    for (int i = 0; i < 200 && !(dialog->windowHandle() && dialog->windowHandle()->isExposed());
         ++i)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    settle();
    EXPECT_TRUE(dialog->windowFlags() & Qt::FramelessWindowHint);
    const QRect area(window.mapToGlobal(QPoint(0, 0)), window.size());
    EXPECT_LE((dialog->frameGeometry().center() - area.center()).manhattanLength(), 1)
        << "dialog at " << dialog->frameGeometry().x() << "," << dialog->frameGeometry().y();
    EXPECT_FALSE(dialog->mask().contains(QPoint(0, 0)));
    EXPECT_TRUE(dialog->mask().contains(QPoint(dialog->width() / 2, dialog->height() / 2)));
    save(onScreen(&window), QStringLiteral("dialog"));
    // The edge: a border colour apart from the dialog's inside, halfway down the
    // left side.
    const QImage face = dialog->grab().toImage();
    const QColor edge = face.pixelColor(0, face.height() / 2);
    EXPECT_NE(edge.rgb(), palette().dialog.rgb());
    dialog->close();
    settle();
}

TEST_P(LookTest, TheFocusMarkIsForTheKeyboardOnly)
{
    QWidget host;
    auto *button = new QPushButton(QStringLiteral("取消"), &host);
    button->setProperty("role", QStringLiteral("text"));
    button->resize(120, 40);
    const auto drawn = [&](QStyle::State extra) {
        QImage image(120, 40, QImage::Format_ARGB32);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        QStyleOptionFocusRect option;
        option.initFrom(button);
        option.rect = image.rect();
        option.state = QStyle::State_Enabled | QStyle::State_HasFocus | extra;
        button->style()->drawPrimitive(QStyle::PE_FrameFocusRect, &option, &painter, button);
        painter.end();
        int marked = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                marked += qAlpha(image.pixel(x, y)) > 0;
        return marked;
    };
    EXPECT_EQ(drawn(QStyle::State_None), 0) << "a click leaves no mark";
    EXPECT_GT(drawn(QStyle::State_KeyboardFocusChange), 100) << "the keyboard's focus is marked";
}

TEST_P(LookTest, AClickedButtonShowsNoFocusMarkATabbedOneDoes)
{
    QWidget window;
    window.setObjectName(QStringLiteral("page"));
    auto *column = new QVBoxLayout(&window);
    auto *first = new QPushButton(QStringLiteral("分析任务"), &window);
    auto *second = new QPushButton(QStringLiteral("系统设置"), &window);
    for (QPushButton *b : {first, second}) {
        b->setProperty("role", QStringLiteral("text"));
        b->setMinimumSize(200, 44);
        column->addWidget(b);
    }
    window.resize(260, 140);
    showAndWait(&window);
    window.activateWindow();
    // Focus goes only to a widget of the active window, which the platform makes active
    // in its own time.
    ASSERT_TRUE(settleUntil([&] { return QApplication::activeWindow() == &window; }));
    // Pixels of the theme's primary colour: the mark (the text is not in it).
    const auto marked = [&](QPushButton *b) {
        const QImage image = b->grab().toImage();
        int n = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QColor c = image.pixelColor(x, y);
                const QColor p = palette().primary;
                n += std::abs(c.red() - p.red()) + std::abs(c.green() - p.green())
                        + std::abs(c.blue() - p.blue())
                    < 60;
            }
        return n;
    };
    const QPoint inside = first->rect().center();
    QMouseEvent press(QEvent::MouseButtonPress, inside, first->mapToGlobal(inside), Qt::LeftButton,
        Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(first, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, inside, first->mapToGlobal(inside),
        Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(first, &release);
    ASSERT_TRUE(settleUntil([&] { return first->hasFocus(); }));
    save(window.grab().toImage(), QStringLiteral("focus-click"));
    EXPECT_EQ(marked(first), 0);
    QKeyEvent tab(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier);
    QApplication::sendEvent(first, &tab);
    ASSERT_TRUE(settleUntil([&] { return second->hasFocus(); }));
    save(window.grab().toImage(), QStringLiteral("focus-keyboard"));
    EXPECT_GT(marked(second), 100);
}

TEST_P(LookTest, CaptureScreensInTheirTheme)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    MemoryPrefStore store;
    FixedClock clock(QDateTime(QDate(2026, 5, 10), QTime(12, 0, 7)));
    FakeCaptureWorker worker;
    TaskCaptureTab tab(
        worker, &store, [] { return nullptr; }, clock);
    tab.state()->captureDirectoryFor
        = [&](const QString &stamp) { return root.filePath(QStringLiteral("captures/") + stamp); };
    tab.resize(1280, 560);
    showAndWait(&tab);
    save(tab.grab().toImage(), QStringLiteral("capture-form"));

    tab.findChild<QPushButton *>(QStringLiteral("startCapture"))->click();
    settle();
    ASSERT_EQ(worker.requests.size(), 1u);
    const QString folder = *tab.state()->captureDirectory();
    for (const char *name : {"taxpayer_info.json", "VATData_1.xlsx", "VATData_2.xlsx",
             "IncomeTaxData_1.xlsx", "BalanceSheet_1.xlsx", "IncomeStatement_1.xlsx",
             "InvoiceReceived_1.xlsx", "InvoiceIssued_1.xlsx", "税务通知书_1.pdf"})
        writeFile(QDir(folder).filePath(QString::fromUtf8(name)), "{}");
    worker.exit(0);
    settle();
    tab.refreshNow();
    settle();
    ASSERT_EQ(tab.state()->page(), 2);
    const QImage preview = tab.grab().toImage();
    save(preview, QStringLiteral("capture-preview"));
    // The preview's list scrolls with the theme's bar.
    auto *list = tab.findChild<QWidget *>(QStringLiteral("previewList"));
    ASSERT_NE(list, nullptr);
    auto *area = qobject_cast<QScrollArea *>(list->parentWidget()->parentWidget());
    ASSERT_NE(area, nullptr);
    if (area->verticalScrollBar()->isVisible()) {
        EXPECT_GT(pixelsOf(area->verticalScrollBar()->grab().toImage(), palette().scrollHandle), 0);
    }
}

// Opens nothing: the screens below only show.
class NoUrlOpener : public UrlOpener
{
public:
    bool canLaunch(const QUrl &) const override { return false; }
    bool launch(const QUrl &) override { return false; }
};

TEST_P(LookTest, LoginWithItsServerDialogAndTheTaskTable)
{
    MemoryPrefStore store;
    FakeTokenProtector protector;
    auto api = std::make_unique<ApiService>();
    // Nobody answers: the screens show their failure states, without a platform.
    api->setBaseUrl(QStringLiteral("http://127.0.0.1:9/api"));
    AuthProvider auth(std::move(api), store, protector);
    LoginScreen login(auth, nullptr, nullptr);
    login.resize(1280, 720);
    showAndWait(&login);
    QElapsedTimer fade;
    fade.start();
    while (fade.elapsed() < 1500) // the card's fade-in
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    ServerAddressDialog *dialog = login.showServerSettingsDialog();
    for (int i = 0; i < 200 && !(dialog->windowHandle() && dialog->windowHandle()->isExposed());
         ++i)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    settle();
    const QRect area(login.mapToGlobal(QPoint(0, 0)), login.size());
    EXPECT_LE((dialog->frameGeometry().center() - area.center()).manhattanLength(), 1);
    save(onScreen(&login), QStringLiteral("login-server-dialog"));
    dialog->reject();
    settle();

    NoUrlOpener opener;
    AnalysisTasksTab tasks(&auth.apiService(), &opener);
    tasks.resize(1280, 720);
    showAndWait(&tasks);
    auto *table = tasks.findChild<QTableView *>();
    ASSERT_NE(table, nullptr);
    const QFont heading = table->horizontalHeader()->font();
    EXPECT_EQ(heading.families().first(), QStringLiteral("Segoe UI"));
    EXPECT_EQ(heading.pixelSize(), 14);
    QElapsedTimer loading;
    loading.start();
    while (tasks.state()->isLoading() && loading.elapsed() < 15000)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    settle();
    save(tasks.grab().toImage(), QStringLiteral("tasks"));
}

INSTANTIATE_TEST_SUITE_P(Themes, LookTest, ::testing::Values(false, true),
    [](const auto &info) { return info.param ? "dark" : "light"; });

} // namespace
} // namespace app::testing

int main(int argc, char **argv)
{
    return app::testing::runClientTests(argc, argv);
}
