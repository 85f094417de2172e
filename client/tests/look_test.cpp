// The client's look in both themes, the same source on Linux (Xvfb) and as a
// Windows program under wine, where Qt's Windows style would otherwise show
// through: scroll bars in the theme's colours without arrow buttons, one font
// family with the screens' sizes in every widget class, texts as heavy in one
// theme as in the other, dialogs in the client's own frame centred on the window
// and drawn on the display itself (its own pixels, not a grab of the window), and
// a focus mark for the keyboard only. Screenshots of the mended screens go to the
// screenshot folder ("look-..." on Linux, "wine-look-..." under wine) for people to
// look at.
#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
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
#include "app/window_guard.h"
#include "build_paths.h"
#include "screens/capture_tab.h"
#include "screens/login_screen.h"
#include "screens/task_details_dialog.h"
#include "services/capture_options_settings.h"
#include "services/api_service.h"
#include "state/auth_provider.h"
#include "support/capture_fakes.h"
#include "support/client_test_main.h"
#include "support/fakes.h"
#ifndef Q_OS_WIN
#include "support/root_window_pixels.h"
#endif
#include "widgets/app_bar.h"
#include "widgets/message_dialog.h"
#include "widgets/option_combo.h"
#include "widgets/theme.h"
#include "window/window_services.h"

namespace app::testing {
namespace {

QString shotFolder()
{
    const QString given = qEnvironmentVariable("QUILLMERE_LOOK_SHOTS");
    return given.isEmpty() ? QString::fromUtf8(build_paths::screenshot_dir()) : given;
}

void settle()
{
    for (int i = 0; i < 5; ++i)
        QApplication::processEvents();
}

// Runs the event loop until `done` holds or a minute has passed (a busy machine can
// take seconds to show a window or answer for the display); whether it holds.
bool settleUntil(const std::function<bool()> &done)
{
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < 60000)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

// How many pixels of image have colour, give or take tolerance (the sum of the
// three channels' differences; alpha ignored).
int pixelsOf(const QImage &image, const QColor &colour, int tolerance = 0)
{
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            n += std::abs(c.red() - colour.red()) + std::abs(c.green() - colour.green())
                    + std::abs(c.blue() - colour.blue())
                <= tolerance;
        }
    return n;
}

// What the display itself shows of area (global coordinates): the X root window's
// pixels as xwd -root reads them, which is what a screen reader shows. A grab of
// the window, or a copy of the root with its subwindows (Qt's grabWindow(0)), can
// show a window that xwd shows black. Under wine the Linux host that runs this
// program (look_wine_host) reads them for it, as an X client. A null image when
// they cannot be read.
QImage displayPixels(const QRect &area)
{
#ifdef Q_OS_WIN
    const QString folder = qEnvironmentVariable("QUILLMERE_ROOT_GRAB_DIR");
    if (folder.isEmpty())
        return {};
    static int asked = 0;
    const int n = ++asked;
    // The display counts device pixels; Qt's coordinates are scaled by the system's DPI.
    const qreal scale = QGuiApplication::primaryScreen()->devicePixelRatio();
    std::printf("quillmere-root-grab %d %d %d %d %d\n", n, qRound(area.x() * scale),
        qRound(area.y() * scale), qRound(area.width() * scale), qRound(area.height() * scale));
    std::fflush(stdout);
    const QString path = folder + QStringLiteral("/root-%1.png").arg(n);
    if (!settleUntil([&] { return QFileInfo::exists(path); }))
        return {};
    return QImage(path);
#else
    QString error;
    const QImage pixels = rootWindowPixels(area, &error);
    if (pixels.isNull())
        std::fprintf(stderr, "no root window pixels: %s\n", qPrintable(error));
    return pixels;
#endif
}

// Whether dialog is on screen: shown, in a window the platform has exposed (its
// own, or the client's window it is drawn in).
bool dialogExposed(const QWidget *dialog)
{
    const QWindow *window = dialog->window()->windowHandle();
    return dialog->isVisible() && window && window->isExposed();
}

// Where dialog is, in global coordinates.
QRect globalBox(const QWidget *dialog)
{
    return QRect(dialog->mapToGlobal(QPoint(0, 0)), dialog->size());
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
    // What the display shows of widget's window (dialogs over it included).
    static QImage onScreen(QWidget *window)
    {
        return displayPixels(QRect(window->mapToGlobal(QPoint(0, 0)), window->size()));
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
    ASSERT_TRUE(settleUntil([&] { return dialogExposed(dialog); }));
    settle();
    EXPECT_TRUE(dialog->windowFlags() & Qt::FramelessWindowHint);
    const QRect area(window.mapToGlobal(QPoint(0, 0)), window.size());
    EXPECT_LE((globalBox(dialog).center() - area.center()).manhattanLength(), 1)
        << "dialog at " << globalBox(dialog).x() << "," << globalBox(dialog).y();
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
    const auto marked
        = [&](QPushButton *b) { return pixelsOf(b->grab().toImage(), palette().primary, 59); };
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

// A capture tab over a scripted worker, at size, its captures in a folder of its own.
struct CaptureTabFixture
{
    explicit CaptureTabFixture(QSize size)
    {
        tab.state()->captureDirectoryFor = [this](const QString &stamp) {
            return root.filePath(QStringLiteral("captures/") + stamp);
        };
        tab.resize(size);
    }
    QTemporaryDir root;
    MemoryPrefStore store;
    FixedClock clock{QDateTime(QDate(2026, 5, 10), QTime(12, 0, 7))};
    FakeCaptureWorker worker;
    TaskCaptureTab tab{worker, &store, [] { return nullptr; }, clock};
};

TEST_P(LookTest, CaptureScreensInTheirTheme)
{
    CaptureTabFixture fixture(QSize(1280, 560));
    ASSERT_TRUE(fixture.root.isValid());
    TaskCaptureTab &tab = fixture.tab;
    FakeCaptureWorker &worker = fixture.worker;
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
    ASSERT_TRUE(settleUntil([&] { return dialogExposed(dialog); }));
    settle();
    const QRect area(login.mapToGlobal(QPoint(0, 0)), login.size());
    EXPECT_LE((globalBox(dialog).center() - area.center()).manhattanLength(), 1);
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

// The share of shown's pixels that are picture's, give or take tolerance (the
// sum of the three channels' differences), over the part both cover.
double sharedPixels(const QImage &shown, const QImage &picture, int tolerance)
{
    const int width = std::min(shown.width(), picture.width());
    const int height = std::min(shown.height(), picture.height());
    if (width <= 0 || height <= 0)
        return 0;
    int same = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const QRgb a = shown.pixel(x, y);
            const QRgb b = picture.pixel(x, y);
            same += std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b))
                    + std::abs(qBlue(a) - qBlue(b))
                <= tolerance;
        }
    return double(same) / (double(width) * height);
}

// Whether the display shows dialog as it draws itself in the theme: its own picture
// pixel for pixel nearly everywhere (not the page beneath it, which may be as light),
// mostly the dialog's colour, its texts, next to no black. Waits for it a while (a
// window manager or wine may show it a little later); what it showed last.
QImage dialogOnDisplay(QDialog *dialog, const Palette &palette, bool *drawn, double *shared)
{
    const QRect area = globalBox(dialog);
    QImage shot;
    *drawn = settleUntil([&] {
        shot = displayPixels(area);
        if (shot.isNull())
            return false;
        const double all = double(shot.width()) * shot.height();
        *shared = sharedPixels(shot, dialog->grab().toImage(), 30);
        return *shared > 0.9 && pixelsOf(shot, palette.dialog, 6) > 0.3 * all
            && pixelsOf(shot, Qt::black, 6) < 0.02 * all
            && pixelsOf(shot, palette.onSurface, 40) > 20;
    });
    return shot;
}

TEST_P(LookTest, EveryDialogShowsOnTheDisplayInItsColours)
{
    CaptureTabFixture fixture(QSize(1280, 720));
    ASSERT_TRUE(fixture.root.isValid());
    TaskCaptureTab &tab = fixture.tab;
    FakeTokenProtector protector;
    auto api = std::make_unique<ApiService>();
    api->setBaseUrl(QStringLiteral("http://127.0.0.1:9/api"));
    AuthProvider auth(std::move(api), fixture.store, protector);
    showAndWait(&tab);
    NoUrlOpener opener;
    CaptureTabUi &ui = tab.state()->ui;
    const auto shown = [&tab](const QString &name) {
        QDialog *found = nullptr;
        for (QDialog *d : tab.findChildren<QDialog *>(name))
            if (d->isVisible())
                found = d;
        return found;
    };
    AnalysisTask task;
    task.taskNo = QStringLiteral("QM-20260510-1");
    task.name = QStringLiteral("2025 年度报告");
    task.year = 2025;
    task.reportPeriodType = QStringLiteral("annual");

    struct Case
    {
        const char *name;
        std::function<QDialog *()> open;
    };
    const std::vector<Case> cases = {
        {"server-address",
            [&] {
                auto *d = new ServerAddressDialog(auth, &tab);
                d->setAttribute(Qt::WA_DeleteOnClose);
                d->open();
                return d;
            }},
        {"details",
            [&] {
                auto *d = new TaskDetailsDialog(
                    task, &auth.apiService(), &opener, [](std::function<void()> done) { done(); },
                    &tab);
                d->setAttribute(Qt::WA_DeleteOnClose);
                d->open();
                return d;
            }},
        {"exit-question",
            [&] {
                auto *d = new ExitDialog({WindowGuard::exitText(false), dark()}, &tab);
                d->setAttribute(Qt::WA_DeleteOnClose);
                d->open();
                return d;
            }},
        {"submitted",
            [&] {
                ui.showSubmitted(
                    QStringLiteral(
                        "任务编号：QM-1\n平台已接收全部采集文件，可在历史任务中查看处理进度。"),
                    [] {});
                return shown(QStringLiteral("messageDialog"));
            }},
        {"retry",
            [&] {
                RetryDialogRequest request;
                request.step = 3;
                request.title = QStringLiteral("重新抓取：资产负债表、利润表");
                request.input.step = 3;
                request.input.taxPeriodStart = QStringLiteral("2025-01-01");
                request.input.taxPeriodEnd = QStringLiteral("2025-12-31");
                request.input.financialStandard
                    = CaptureOptionsSettings::financialStandardOptions().value(0);
                ui.askRetryParameters(request, [](std::optional<RetryParameters>) {});
                return shown(QStringLiteral("retryDialog"));
            }},
        {"taxpayer",
            [&] {
                ui.askTaxpayerInfo(Json{{"company_name", "示例科技有限公司"}, {"tax_no", nullptr}},
                    [](std::optional<TaxpayerInput>) {});
                return shown(QStringLiteral("taxpayerDialog"));
            }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QPointer<QDialog> dialog = c.open();
        ASSERT_NE(dialog, nullptr);
        ASSERT_TRUE(settleUntil([&] { return dialogExposed(dialog); }));
        // The window it shows in is opaque: a frameless one with an alpha channel is
        // a per-pixel alpha (layered) window on Windows, which shows black where
        // nothing composites it.
        QWidget *shownIn = dialog->window();
        EXPECT_FALSE(shownIn->windowHandle()->format().hasAlpha());
#ifdef Q_OS_WIN
        EXPECT_FALSE(GetWindowLongPtrW(HWND(shownIn->winId()), GWL_EXSTYLE) & WS_EX_LAYERED);
#endif
        bool drawn = false;
        double shared = 0;
        const QImage shot = dialogOnDisplay(dialog, palette(), &drawn, &shared);
        ASSERT_FALSE(shot.isNull()) << "the display's pixels could not be read";
        save(shot, QStringLiteral("dialog-") + QString::fromLatin1(c.name));
        const double all = double(shot.width()) * shot.height();
        EXPECT_TRUE(drawn) << "its own picture " << shared << ", dialog colour "
                           << pixelsOf(shot, palette().dialog, 6) / all << ", black "
                           << pixelsOf(shot, Qt::black, 6) / all << ", text pixels "
                           << pixelsOf(shot, palette().onSurface, 40);
        // The edge halfway down the left side stands apart from the page and from
        // the dialog's inside.
        const QColor edge = shot.pixelColor(0, shot.height() / 2);
        for (const QColor &next : {palette().background, palette().dialog})
            EXPECT_GE(std::abs(edge.lightness() - next.lightness()), 50)
                << edge.name().toStdString() << " next to " << next.name().toStdString();
        dialog->reject();
        ASSERT_TRUE(settleUntil([&] { return !dialog || !dialog->isVisible(); }));
    }
}

INSTANTIATE_TEST_SUITE_P(Themes, LookTest, ::testing::Values(false, true),
    [](const auto &info) { return info.param ? "dark" : "light"; });

// How heavy text looks: each pixel's share of the way from the background to the
// text colour, by grey level as the eye reads it, summed over area of image.
double inkOf(const QImage &image, const QRect &area, const QColor &background, const QColor &text)
{
    const int from = qGray(background.rgb());
    const int span = qGray(text.rgb()) - from;
    double ink = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            ink += std::clamp(double(qGray(image.pixel(x, y)) - from) / span, 0.0, 1.0);
    return ink;
}

// The title bar's title and the dialogs' texts and buttons take the same weight in
// both themes, and look it. Renderers that blend text in linear light (Qt on Windows
// with greyscale smoothing, FreeType darkening the stems of CFF faces) draw dark
// text on a light ground lighter than light text on a dark one; more than a quarter
// apart reads as another weight.
TEST(ThemeWeightTest, TitleBarAndDialogTextsLookEquallyHeavyInBothThemes)
{
    struct Text
    {
        int weight = 0; // as resolved for drawing
        int pixelSize = 0;
        double ink = 0;
    };
    const auto measure = [](bool dark) {
        Theme::instance().apply(dark);
        const Palette &p = Theme::current();
        std::map<std::string, Text> texts;
        const auto add = [&](const std::string &name, QWidget *w, QWidget *drawn,
                             const QColor &background, const QColor &text, int inset) {
            const QImage image = drawn->grab().toImage();
            const QRect area = QRect(w->mapTo(drawn, QPoint(0, 0)), w->size())
                                   .adjusted(inset, inset / 2, -inset, -inset / 2);
            const QFontInfo font(w->font());
            texts[name] = {font.weight(), font.pixelSize(), inkOf(image, area, background, text)};
        };
        CustomAppBar bar(QStringLiteral("Quillmere客户端"), {}, nullptr, [] {});
        bar.resize(1280, CustomAppBar::kHeight);
        bar.ensurePolished();
        auto *title = bar.findChild<QLabel *>(QStringLiteral("appBarTitle"));
        add("title bar", title, &bar, p.dark ? QColor(0x13, 0x13, 0x1A) : QColor(Qt::white),
            p.dark ? QColor(Qt::white) : QColor(0x1D, 0x21, 0x29), 0);
        MessageDialog notice(MessageDialog::Tone::Success, QStringLiteral("任务提交成功"),
            QStringLiteral("平台已接收全部采集文件。"));
        QPushButton *primary = notice.addButton(
            QStringLiteral("查看历史任务"), QStringLiteral("primary"), true, true);
        QPushButton *text = notice.addButton(QStringLiteral("取消"), QStringLiteral("text"), false);
        notice.adjustSize();
        notice.grab(); // lays it out
        add("dialog title", notice.findChild<QLabel *>(QStringLiteral("messageTitle")), &notice,
            p.dialog, p.onSurface, 0);
        add("dialog text", notice.findChild<QLabel *>(QStringLiteral("messageText")), &notice,
            p.dialog, p.onSurface, 0);
        add("primary button", primary, &notice, p.primary, p.onPrimary, 8);
        add("text button", text, &notice, p.dialog, p.onSurface, 8);
        return texts;
    };
    const auto light = measure(false);
    const auto dark = measure(true);
    for (const auto &[name, inLight] : light) {
        SCOPED_TRACE(name);
        const Text &inDark = dark.at(name);
        EXPECT_EQ(inLight.weight, inDark.weight);
        EXPECT_EQ(inLight.pixelSize, inDark.pixelSize);
        ASSERT_GT(inDark.ink, 20.0);
        const double ratio = inLight.ink / inDark.ink;
        EXPECT_GT(ratio, 0.75) << "light " << inLight.ink << ", dark " << inDark.ink;
        EXPECT_LT(ratio, 1.0 / 0.75) << "light " << inLight.ink << ", dark " << inDark.ink;
    }
}

} // namespace
} // namespace app::testing

int main(int argc, char **argv)
{
    return app::testing::runClientTests(argc, argv);
}
