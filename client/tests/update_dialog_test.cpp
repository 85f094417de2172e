// The dashboard's update: the silent check, the offer dialog and the download
// under a progress toast, against the fake platform over HTTPS; toasts are read
// from the window's toast host.
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>

#include "screens/update_dialog.h"
#include "support/update_fixture.h"
#include "widgets/theme.h"

namespace app::testing {
namespace {

using fake_platform::Reply;

class DashboardUpdateTest : public UpdateFixture
{
protected:
    void SetUp() override
    {
        UpdateFixture::SetUp();
        window = std::make_unique<QWidget>();
        window->resize(1280, 720);
        dashboard = new QWidget(window.get());
        window->show();
    }
    DashboardUpdater *updater(bool answerWith = true)
    {
        auto *u = new DashboardUpdater(auth->apiService(), seams, dashboard);
        u->offerUpdate = [this, answerWith](const ClientUpdate &update, auto answer) {
            offered << update.version;
            answer(answerWith);
        };
        return u;
    }
    ToastHost *toastHost() { return ToastHost::of(window.get()); }
    bool progressShown()
    {
        for (const QString &text : toastHost()->visibleTexts())
            if (text.startsWith(QStringLiteral("正在下载更新")))
                return true;
        return false;
    }
    // Waits until the platform has answered the latest-release request for the
    // count-th time since the test began, then gives the client its time to handle
    // the reply: the window of a check that nothing comes of it.
    void answeredAndHandled(size_t count)
    {
        ASSERT_TRUE(waitUntil(
            [&] { return platform.answeredCount("/api/client/updates/latest") >= count; }));
        runPast(100);
    }

    TestModeScope toastsOn{false};
    std::unique_ptr<QWidget> window;
    QWidget *dashboard = nullptr;
    QStringList offered;
};

TEST_F(DashboardUpdateTest, SilentCheckOffersOnlyANewerRelease)
{
    struct Case
    {
        const char *name;
        std::optional<Reply> reply; // none: the standing record, 1.0.12
        bool offers;
    };
    const std::vector<Case> cases = {
        {"newer", std::nullopt, true},
        {"ours", Reply::ok({{"version", "1.0.11"}, {"download_url", "/d/x.exe"}}), false},
        {"not a version", Reply::ok({{"version", "v1.0.12"}, {"download_url", "/d/x.exe"}}), false},
        {"server error", Reply::json({{"message", "down"}}, 503), false},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        offered.clear();
        if (k.reply)
            platform.queueReply("GET", "/api/client/updates/latest", *k.reply);
        const size_t before = platform.answeredCount("/api/client/updates/latest");
        updater(false)->silentCheck();
        if (k.offers)
            EXPECT_TRUE(waitUntil([&] { return !offered.isEmpty(); }));
        answeredAndHandled(before + 1);
        EXPECT_EQ(offered, k.offers ? QStringList({"1.0.12"}) : QStringList());
    }
    // Nothing but the offer is ever shown by the silent check.
    EXPECT_TRUE(toastHost()->history().isEmpty());
}

TEST_F(DashboardUpdateTest, DialogOffersTheReleaseAndStartsTheInstall)
{
    auto *u = new DashboardUpdater(auth->apiService(), seams, dashboard);
    const auto dialogShown = [&] {
        // Drawn in the dashboard's window, over its barrier.
        auto *d = dashboard->window()->findChild<UpdateDialog *>();
        return d && d->isVisible() ? d : nullptr;
    };
    u->silentCheck();
    ASSERT_TRUE(waitUntil([&] { return dialogShown() != nullptr; }));
    UpdateDialog *dialog = dialogShown();
    EXPECT_EQ(dialog->windowTitle(), "发现新版本 1.0.12");
    EXPECT_TRUE(hasLabel(dialog, QStringLiteral("更新内容：")));
    // The body names both versions, and Enter means "立即更新".
    EXPECT_TRUE(hasLabel(dialog, QStringLiteral("新版本：1.0.12　当前版本：1.0.11")));
    EXPECT_TRUE(findByText<QPushButton>(dialog, QStringLiteral("立即更新"))->isDefault());
    EXPECT_TRUE(hasLabel(dialog, QStringLiteral("修复若干问题")));
    EXPECT_TRUE(hasLabel(
        dialog, QStringLiteral("下载完成后将自动启动安装，期间应用会关闭并在完成后重新打开。")));
    findByText<QPushButton>(dialog, QStringLiteral("稍后再说"))->click();
    runPast(100);
    EXPECT_EQ(platform.requestCount("/downloads/QuillmereSetup-1.0.12.exe"), 0u);
    EXPECT_TRUE(started.empty());

    // Empty notes read as the stock line; "立即更新" installs.
    platform.queueReply("GET", "/api/client/updates/latest",
        Reply::ok({{"version", "1.0.12"}, {"download_url", "/downloads/QuillmereSetup-1.0.12.exe"},
            {"sha256", sha256Hex("MZ fake installer bytes")}, {"release_notes", " "}}));
    u->silentCheck();
    ASSERT_TRUE(waitUntil([&] { return dialogShown() != nullptr; }));
    dialog = dialogShown();
    EXPECT_TRUE(hasLabel(dialog, UpdateDialog::kDefaultNotes));
    findByText<QPushButton>(dialog, QStringLiteral("立即更新"))->click();
    ASSERT_TRUE(waitUntil([&] { return !started.empty(); }));
    EXPECT_EQ(QFileInfo(started[0].first).fileName(), "QuillmereSetup-1.0.12.exe");
    EXPECT_EQ(preventClose, std::vector<bool>({false}));
}

TEST_F(DashboardUpdateTest, ProgressToastGoesAwayOnEveryPath)
{
    const std::string bytes(150000, 'M');
    platform.setDownload("/downloads/setup.exe", bytes);
    platform.setReply("GET", "/downloads/gone.exe", Reply::text("gone", 404));
    struct Case
    {
        const char *name;
        ClientUpdate update;
        bool startWorks;
        QString error; // empty: no error toast
    };
    ClientUpdate good = release("/downloads/setup.exe", bytes);
    ClientUpdate mismatch = good;
    mismatch.sha256 = QString(64, u'0');
    ClientUpdate gone = release("/downloads/gone.exe", bytes);
    ClientUpdate plainHttp = release(server.rootUrl() + "/downloads/setup.exe", bytes);
    const std::vector<Case> cases = {
        {"installer started", good, true, {}},
        {"digest mismatch", mismatch, true, "安装包校验失败（SHA-256 不匹配），已中止更新"},
        {"download refused", gone, true, "更新失败: "},
        {"http address", plainHttp, true, "更新失败: 安装包地址不是 HTTPS，已拒绝下载"},
        {"installer does not start", good, false, "更新失败: 无法启动安装程序: access denied"},
    };
    DashboardUpdater *u = updater();
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        startWorks = k.startWorks;
        started.clear();
        const qsizetype before = toastHost()->history().size();
        u->installUpdate(k.update);
        EXPECT_TRUE(progressShown());
        EXPECT_EQ(toastHost()->history().value(before), "progress: 正在下载更新… 0%");
        ASSERT_TRUE(waitUntil(
            [&] { return !started.empty() || toastHost()->history().size() > before + 1; }));
        // qWaitFor, as it runs deleteLater, which takes the toast away.
        EXPECT_TRUE(QTest::qWaitFor([&] { return !progressShown(); }, 10000));
        runPast(100); // no second toast follows
        const QStringList after = toastHost()->history().mid(before + 1);
        if (k.error.isEmpty()) {
            EXPECT_TRUE(after.isEmpty()) << after.join(u'\n').toStdString();
        } else {
            ASSERT_EQ(after.size(), 1);
            EXPECT_TRUE(after[0].startsWith(QStringLiteral("error: ") + k.error))
                << after[0].toStdString();
        }
    }
    EXPECT_EQ(server.requestCount("/downloads/setup.exe"), 0u);
}

TEST_F(DashboardUpdateTest, DashboardGoneTakesTheProgressToastWithIt)
{
    const std::string bytes = "MZ installer";
    platform.setReply("GET", "/downloads/slow.exe",
        Reply::text(bytes, 200, "application/octet-stream").after(300));
    updater()->installUpdate(release("/downloads/slow.exe", bytes));
    EXPECT_TRUE(progressShown());
    delete dashboard;
    EXPECT_TRUE(QTest::qWaitFor([&] { return !progressShown(); }, 10000));
    // The slow reply goes out, and the client has its time to handle it.
    ASSERT_TRUE(waitUntil([&] { return platform.answeredCount("/downloads/slow.exe") > 0; }));
    runPast(200);
    EXPECT_TRUE(started.empty());
}

TEST_F(DashboardUpdateTest, DashboardGoneBeforeTheReplyOffersNothing)
{
    platform.queueReply("GET", "/api/client/updates/latest",
        Reply::ok({{"version", "1.0.12"}, {"download_url", "/d/x.exe"}}).after(300));
    updater()->silentCheck();
    delete dashboard;
    answeredAndHandled(1);
    EXPECT_TRUE(offered.isEmpty());
}

// The release notes sit in a box of their own with their text kept off its edge,
// as every other text of the dialog is kept off the dialog's.
TEST_F(DashboardUpdateTest, TheReleaseNotesHaveAnInnerMargin)
{
    Theme::instance().apply(false);
    ClientUpdate update;
    update.version = QStringLiteral("1.0.12");
    update.releaseNotes
        = QStringLiteral("1. 修复若干问题\n2. 采集进度更准确\n3. 提交失败时可继续上传");
    auto *dialog = new UpdateDialog(update, dashboard);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
    ASSERT_TRUE(waitUntil([&] { return dialog->isVisible(); }));
    QApplication::processEvents();
    auto *notes = dialog->findChild<QLabel *>(QStringLiteral("releaseNotes"));
    auto *box = dialog->findChild<QScrollArea *>(QStringLiteral("releaseNotesBox"));
    ASSERT_TRUE(notes && box);
    saveShot(dialog->grab().toImage(), QStringLiteral("update-dialog-notes"));
    const QRect text(
        notes->mapTo(box, notes->contentsRect().topLeft()), notes->contentsRect().size());
    EXPECT_GE(text.left(), 10);
    EXPECT_GE(text.top(), 8);
    EXPECT_GE(box->width() - 1 - text.right(), 10);
    // The box is seen: its edge is not the dialog's colour.
    const QImage look = box->grab().toImage();
    EXPECT_NE(look.pixelColor(look.width() / 2, 0).rgb(), Theme::current().dialog.rgb());
    // Its ink starts inside the margin, not on the box's edge.
    const QColor ground = look.pixelColor(look.width() / 2, look.height() - 4);
    int left = look.width();
    for (int y = 2; y < look.height() - 2; ++y)
        for (int x = 2; x < look.width() - 2; ++x) {
            const QColor p = look.pixelColor(x, y);
            if (std::abs(p.red() - ground.red()) + std::abs(p.green() - ground.green())
                    + std::abs(p.blue() - ground.blue())
                > 120)
                left = std::min(left, x);
        }
    EXPECT_GE(left, 10) << "the text starts at " << left;
    EXPECT_LT(left, look.width()) << "no text in the box";
    dialog->reject();
}

} // namespace
} // namespace app::testing
