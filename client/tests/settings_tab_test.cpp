// The settings tab offscreen: what it loads and saves through the real account
// state and capture options, the address rules, a failed write, a new platform
// host while logged in, and the manual update against the fake platform over HTTPS.
#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>

#include "screens/settings_tab.h"
#include "widgets/message_dialog.h"
#include "services/capture_options_settings.h"
#include "support/update_fixture.h"

namespace app::testing {
namespace {

using fake_platform::Json;
using fake_platform::Reply;

// Drives the settings tab through its named widgets and compares the toasts, the stored keys and
// the requests that reach two fake servers. The first two tests call plain functions; the rest use
// a fixture whose make() builds the tab on the account, theme and preferences of UpdateFixture,
// records toasts and answers the two confirmation questions from flags. Stored preferences and the
// choice of real dialogs must be in place before make(). Updates run in two stages, a check that
// offers a release and an install that downloads, verifies and starts it, and the helpers wait for
// each stage to end.
TEST(SettingsRulesTest, AddressIsCheckedAsTyped)
{
    const QString missing = QStringLiteral("请输入平台服务地址");
    const QString scheme = QStringLiteral("地址必须以 http:// 或 https:// 开头");
    const std::vector<std::pair<QString, std::optional<QString>>> cases = {
        {"", missing},
        {" https://platform.example/api", scheme}, // a leading blank is not trimmed away
        {"ftp://platform.example/api", scheme},
        {"HTTPS://platform.example/api", scheme},
        {"http:/platform.example", scheme},
        {"http://10.0.0.5:8080/api", std::nullopt},
        {"https://platform.example/api", std::nullopt},
    };
    for (const auto &[text, error] : cases) {
        SCOPED_TRACE(text.toStdString());
        EXPECT_EQ(checkPlatformAddress(text), error);
    }
}

TEST(SettingsRulesTest, DownloadPercentRoundsHalvesUp)
{
    struct Case
    {
        qint64 received, total, percent;
    };
    // 1 of 200 is 0.5 % and gives 1, 3 of 8 is 37.5 % and gives 38, 1 of 1000 is 0.1 % and gives
    // 0. By the same rule 199 of 200 shows 100 before the last byte is in. The last case has byte
    // counts beyond a signed 32-bit integer.
    const std::vector<Case> cases
        = {{0, 1, 0}, {1, 200, 1}, {1, 3, 33}, {2, 3, 67}, {3, 8, 38}, {1, 1000, 0}, {5, 1000, 1},
            {199, 200, 100}, {300000, 300000, 100}, {4'000'000'000, 8'000'000'001, 50}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.received) + "/" + std::to_string(c.total));
        EXPECT_EQ(downloadPercent(c.received, c.total), c.percent);
    }
}

class SettingsTabTest : public UpdateFixture
{
protected:
    // Builds and shows the tab, hooks up the recorders and returns once the server text is filled
    // in, so a test starts from a loaded tab.
    SettingsTab &make()
    {
        tab = std::make_unique<SettingsTab>(*auth, *theme, prefs, seams);
        tab->resize(900, 760);
        tab->show();
        SettingsController *c = tab->controller();
        // Connected before the wait below, so a toast raised during loading is recorded as well.
        // The controller is also the context object, which ends the connection with it.
        QObject::connect(
            c, &SettingsController::toast, c, [this](ToastKind kind, const QString &t) {
                const char *word = kind == ToastKind::Error ? "error: "
                    : kind == ToastKind::Success            ? "success: "
                                                            : "info: ";
                toastsSeen << QString::fromLatin1(word) + t;
            });
        // Returning here leaves the controller's own questions in place, for the test that works
        // the real dialogs.
        if (!fakeDialogs) {
            EXPECT_TRUE(waitUntil([&] { return !c->serverText().isEmpty(); }));
            return *tab;
        }
        // The answer is given inside the call, so a test can look at the outcome as soon as the
        // click returns, without running the event loop.
        c->confirmInstall = [this](const ClientUpdate &update, std::function<void(bool)> answer) {
            asked << QStringLiteral("install ") + update.version;
            answer(installAnswer);
        };
        c->confirmLogoutForNewHost = [this](std::function<void(bool)> answer) {
            asked << QStringLiteral("logout");
            answer(logoutAnswer);
        };
        EXPECT_TRUE(waitUntil([&] { return !c->serverText().isEmpty(); }));
        return *tab;
    }
    SettingsController &c() { return *tab->controller(); }
    template<class T> T *child(const char *name) { return tab->findChild<T *>(name); }
    // Real key events rather than setText(), which does not emit textEdited. An empty text leaves
    // the field cleared by the Backspace.
    void typeAddress(const QString &text)
    {
        auto *edit = child<QLineEdit>("baseUrl");
        edit->selectAll();
        QTest::keyClick(edit, Qt::Key_Backspace);
        QTest::keyClicks(edit, text);
    }
    void save() { child<QPushButton>("saveSettings")->click(); }
    QString baseUrl() const { return auth->apiService().baseUrl(); }
    // Runs the about panel's check and waits for its end.
    void checkForUpdate()
    {
        child<QPushButton>("checkUpdate")->click();
        // A failed ASSERT leaves only this helper; the calling test goes on with its own checks.
        ASSERT_TRUE(waitUntil([&] { return !c().isCheckingUpdate(); }));
    }
    // Meant for a click that is answered with yes. The download state is already set when click()
    // returns, so the wait cannot end before the download has begun.
    void install()
    {
        child<QPushButton>("installUpdate")->click();
        ASSERT_TRUE(waitUntil([&] { return !c().isDownloading(); }, 20000));
    }

    // Held by pointer so that a test can destroy the tab in the middle of its work.
    std::unique_ptr<SettingsTab> tab;
    QStringList toastsSeen;
    QStringList asked;
    // Both answers are read when the question is asked, so a test may change them between two
    // clicks.
    bool installAnswer = true;
    bool logoutAnswer = true;
    // Read in make() alone; a change after that has no effect.
    bool fakeDialogs = true;
};

TEST_F(SettingsTabTest, LoadsStoredValuesInTheirListForm)
{
    prefs.setBool(prefkeys::crawlerAutoRetryEnabled, false);
    prefs.setInt(prefkeys::crawlerAutoRetryMaxRetries, 3);
    // Older clients stored ASCII brackets.
    prefs.setString(prefkeys::captureFinancialStandard,
        QStringLiteral("财务报表报送与信息采集(企业会计准则一般企业)"));
    prefs.setString(prefkeys::captureVatFormType,
        QStringLiteral("BDA0610611《增值税及附加税费申报表(小规模纳税人适用)》"));
    make();
    EXPECT_FALSE(child<QCheckBox>("autoRetry")->isChecked());
    EXPECT_EQ(child<QComboBox>("maxRetries")->currentText(), "3 次");
    // With retries switched off the stored count still shows, but cannot be changed.
    EXPECT_FALSE(child<QComboBox>("maxRetries")->isEnabled());
    // The text stored with ASCII brackets must select the matching list entry rather than fall
    // back to another one.
    EXPECT_EQ(child<QComboBox>("financialStandard")->currentText(),
        CaptureOptionsSettings::financialStandardOptions()[1]);
    EXPECT_EQ(child<QComboBox>("vatFormType")->currentText(),
        CaptureOptionsSettings::vatFormTypeOptions()[1]);
    EXPECT_EQ(child<QLineEdit>("baseUrl")->text(), baseUrl());
    EXPECT_EQ(child<QLineEdit>("baseUrl")->placeholderText(), builtInBaseUrl());
    EXPECT_EQ(child<QComboBox>("financialStandard")->count(), 25);
    EXPECT_EQ(child<QComboBox>("maxRetries")->count(), 6);
}

// The card takes its full 600 px wherever the page leaves room for them (the
// dashboard's page is 1048 wide in the 1280-px window), less only where it does
// not, and never less than its tab row: every tab whole, side by side, without
// scroll arrows.
TEST_F(SettingsTabTest, CardIs600WideWithEveryTabWhole)
{
    // With 64 px of margins a page of 665 leaves 601 and the card stays at 600, 664 leaves exactly
    // 600, and 663 leaves 599, which the card then takes. A page of 300 would leave 236, where the
    // tab row sets the width instead.
    struct Case
    {
        int pageWidth;
        int cardWidth; // 0: at least the tab row, less than 600
    };
    // The page's margins are 32 px on each side.
    const std::vector<Case> cases = {{1048, 600}, {665, 600}, {664, 600}, {663, 599}, {300, 0}};
    make();
    auto *card = child<QWidget>("settingsCard");
    ASSERT_NE(card, nullptr);
    QTabBar *bar = tab->panels()->tabBar();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.pageWidth);
        tab->resize(c.pageWidth, 1000);
        // The resize reaches the layout through events, so they must run before anything is
        // measured.
        QApplication::processEvents();
        if (c.cardWidth)
            EXPECT_EQ(card->width(), c.cardWidth);
        else
            EXPECT_LT(card->width(), 600);
        // Fatal, because the loop indexes panelTitles with the same range.
        ASSERT_EQ(bar->count(), 4);
        int right = 0;
        for (int i = 0; i < bar->count(); ++i) {
            SCOPED_TRACE(bar->tabText(i).toStdString());
            EXPECT_EQ(bar->tabText(i), SettingsTab::panelTitles[i]);
            const QRect r = bar->tabRect(i);
            EXPECT_GE(r.left(), right) << "tabs overlap";
            // QRect::right() is the last pixel inside the rectangle, so the next tab may start one
            // further on.
            right = r.right() + 1;
            // Wide enough for the label in the selected tab's bold face.
            QFont bold = bar->font();
            bold.setBold(true);
            EXPECT_GE(r.width(), QFontMetrics(bold).horizontalAdvance(bar->tabText(i)));
            EXPECT_TRUE(bar->rect().contains(r));
            const QRect onCard(bar->mapTo(card, r.topLeft()), r.size());
            EXPECT_TRUE(card->rect().contains(onCard));
        }
        // QTabBar keeps its scroll buttons as children even when they are not needed, so their
        // visibility is what counts, not their existence.
        for (QToolButton *arrow : bar->findChildren<QToolButton *>())
            EXPECT_FALSE(arrow->isVisible()) << "a scroll arrow shows";
    }
}

TEST_F(SettingsTabTest, OptionMenuIsAtMost360High)
{
    make();
    // The combo box has to be on the shown panel for its popup to open in place.
    tab->panels()->setCurrentIndex(1);
    auto *combo = child<QComboBox>("financialStandard");
    combo->showPopup();
    // The view is only the list; its window is the popup with its frame, and that is the height
    // being limited.
    QWidget *popup = combo->view()->window();
    ASSERT_TRUE(waitUntil([&] { return popup->isVisible(); }));
    EXPECT_LE(popup->height(), 360);
    // Guards the upper limit against passing on a popup that has collapsed.
    EXPECT_GT(popup->height(), 100);
    combo->hidePopup();
}

TEST_F(SettingsTabTest, SaveWritesAddressRetryAndOptionsInOrder)
{
    make();
    // Chosen while the box is still enabled; the next click switches retries off and with them the
    // box.
    child<QComboBox>("maxRetries")->setCurrentIndex(4);
    QTest::mouseClick(child<QCheckBox>("autoRetry"), Qt::LeftButton);
    // Off: the count is disabled and keeps its value.
    EXPECT_FALSE(child<QComboBox>("maxRetries")->isEnabled());
    EXPECT_EQ(child<QComboBox>("maxRetries")->currentIndex(), 4);
    child<QComboBox>("vatFormType")->setCurrentIndex(1);
    // Nothing is stored before the save.
    EXPECT_FALSE(prefs.getBool(prefkeys::crawlerAutoRetryEnabled).has_value());

    prefs.written.clear();
    save(); // the server panel was never opened: the same address is written again
    // The list is compared as a whole, so order counts: address first, then the two retry keys,
    // then the two capture options. The failed-write test relies on the same order.
    EXPECT_EQ(prefs.written,
        QStringList({prefkeys::platformBaseUrl, prefkeys::crawlerAutoRetryEnabled,
            prefkeys::crawlerAutoRetryMaxRetries, prefkeys::captureFinancialStandard,
            prefkeys::captureVatFormType}));
    EXPECT_EQ(prefs.getString(prefkeys::platformBaseUrl), baseUrl());
    EXPECT_EQ(prefs.getBool(prefkeys::crawlerAutoRetryEnabled), false);
    EXPECT_EQ(prefs.getInt(prefkeys::crawlerAutoRetryMaxRetries), 4);
    EXPECT_EQ(prefs.getString(prefkeys::captureVatFormType),
        CaptureOptionsSettings::vatFormTypeOptions()[1]);
    EXPECT_EQ(toastsSeen, QStringList({"success: 系统设置已成功保存！"}));
}

TEST_F(SettingsTabTest, BadAddressBlocksTheWholeSaveFromAnyPanel)
{
    make();
    const QString before = baseUrl();
    for (const QString &text : {QString(), QStringLiteral(" https://a.example/api"),
             QStringLiteral("ftp://a.example/api")}) {
        SCOPED_TRACE(text.toStdString());
        // Starts from another panel, so that the jump to the server panel at index 2 can be seen.
        tab->panels()->setCurrentIndex(0);
        typeAddress(text);
        prefs.written.clear();
        save();
        // The address is checked before the first write, so the valid settings on the other panels
        // are not stored either.
        EXPECT_TRUE(prefs.written.isEmpty());
        EXPECT_EQ(baseUrl(), before);
        EXPECT_EQ(tab->panels()->currentIndex(), 2);
        // The dereference needs each text in the loop to be invalid; an accepted one would give an
        // empty optional.
        EXPECT_TRUE(hasLabel(tab.get(), *checkPlatformAddress(text)));
    }
    // A bad address is reported beside the field, not as a toast.
    EXPECT_TRUE(toastsSeen.isEmpty());

    // A valid address clears the message and the red border as it is typed.
    auto *field = child<QLineEdit>("baseUrl");
    EXPECT_TRUE(field->property("error").toBool());
    typeAddress(QStringLiteral("http://127.0.0.1:1/api"));
    EXPECT_FALSE(field->property("error").toBool());
    // Any ftp address yields the scheme message, which is the one the last round of the loop left
    // on the panel.
    EXPECT_FALSE(hasLabel(tab.get(), *checkPlatformAddress(QStringLiteral("ftp://a"))));
    save();
    EXPECT_EQ(baseUrl(), "http://127.0.0.1:1/api");
    EXPECT_FALSE(hasLabel(tab.get(), QStringLiteral("地址必须以 http:// 或 https:// 开头")));
}

TEST_F(SettingsTabTest, FailedWriteEndsTheSaveWithAnError)
{
    make();
    // The save's three steps and the keys each writes.
    const std::vector<QStringList> steps = {{prefkeys::platformBaseUrl},
        {prefkeys::crawlerAutoRetryEnabled, prefkeys::crawlerAutoRetryMaxRetries},
        {prefkeys::captureFinancialStandard, prefkeys::captureVatFormType}};
    QStringList upToHere;
    for (const QStringList &step : steps) {
        // Accumulates the keys up to and including the failing step. If the first retry key fails,
        // the expected writes are the address and both retry keys: the second key of the step is
        // still attempted, but the capture options are not. The recorder lists the failed attempt
        // too.
        upToHere += step;
        for (const QString &failing : step) {
            SCOPED_TRACE(failing.toStdString());
            prefs.failingKey = failing;
            prefs.written.clear();
            toastsSeen.clear();
            save();
            // The steps before the failed one stay written; none come after it.
            EXPECT_EQ(prefs.written, upToHere);
            // One error for the whole save, with no success toast after it.
            EXPECT_EQ(toastsSeen, QStringList({"error: 保存设置失败: disk full"}));
        }
    }
}

TEST_F(SettingsTabTest, NewHostWhileLoggedInAsksToLogOutFirst)
{
    logIn();
    make();
    const QString before = baseUrl();
    const QString otherHost = QString::fromStdString(server.baseUrl());

    // The same origin spelled differently is not another host.
    typeAddress(before + u'/');
    save();
    EXPECT_TRUE(asked.isEmpty());
    EXPECT_TRUE(auth->isAuthenticated());

    // A no drops the entire save: the login, the address and the stored keys stay as they were.
    logoutAnswer = false;
    typeAddress(otherHost);
    prefs.written.clear();
    save();
    EXPECT_EQ(asked, QStringList({"logout"}));
    EXPECT_TRUE(auth->isAuthenticated());
    EXPECT_EQ(baseUrl(), before + u'/');
    EXPECT_TRUE(prefs.written.isEmpty());

    logoutAnswer = true;
    toastsSeen.clear();
    // The refused address is still in the field, so saving again asks again without any typing.
    save();
    EXPECT_FALSE(auth->isAuthenticated());
    EXPECT_FALSE(prefs.getString(prefkeys::accessToken).has_value());
    EXPECT_EQ(baseUrl(), otherHost);
    EXPECT_EQ(toastsSeen, QStringList({"success: 系统设置已成功保存！"}));
    // Whatever the client asks the new host next, it carries no token.
    std::optional<bool> done;
    auth->apiService().getAnalysisTasks(1, 10, [&](auto r) { done = r.isOk(); });
    ASSERT_TRUE(waitUntil([&] { return done.has_value(); }));
    // Makes sure the loop below has at least one request to look at.
    ASSERT_FALSE(server.requests("/api/analysis_tasks").empty());
    for (const auto &request : server.requests())
        EXPECT_FALSE(request.header("Authorization").has_value()) << request.path;
}

TEST_F(SettingsTabTest, ThemeTakesEffectWithoutSaving)
{
    make();
    auto *system = findByText<QToolButton>(tab.get(), QStringLiteral("跟随系统"));
    ASSERT_NE(system, nullptr);
    system->click();
    EXPECT_EQ(theme->themeMode(), ThemeMode::System);
    // Stored by the click itself, with no save in between.
    EXPECT_EQ(prefs.getString(prefkeys::themeMode), "system");
    EXPECT_TRUE(system->isChecked());
    EXPECT_EQ(ThemeProvider(prefs).themeMode(), ThemeMode::System); // after a restart
}

TEST_F(SettingsTabTest, ManualCheckShowsANewerReleaseOrSaysWhy)
{
    make();
    tab->panels()->setCurrentIndex(3);
    EXPECT_TRUE(hasLabel(tab.get(), QStringLiteral("当前版本：1.0.11")));
    struct Case
    {
        const char *name;
        std::optional<Reply> reply; // none: the standing record, 1.0.12
        QStringList toasts;
    };
    // The older case needs a comparison by number: as text "1.0.9" would sort after "1.0.11" and
    // be offered. The newer release comes first, so the later rounds also prove that an offer
    // already on screen is taken away.
    const std::vector<Case> cases = {
        {"newer", std::nullopt, {}},
        {"ours", Reply::ok({{"version", "1.0.11"}, {"download_url", "/d/x.exe"}}),
            {"info: 当前已是最新版本"}},
        {"older", Reply::ok({{"version", "1.0.9"}, {"download_url", "/d/x.exe"}}),
            {"info: 当前已是最新版本"}},
        {"server error", Reply::json({{"message", "down"}}, 503),
            {"info: 暂时无法获取更新信息（网络异常或服务未开放）"}},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        toastsSeen.clear();
        // The delay keeps the check pending, so that the busy state of the button is there to be
        // seen.
        if (k.reply)
            platform.queueReply("GET", "/api/client/updates/latest", Reply(*k.reply).after(200));
        auto *button = child<QPushButton>("checkUpdate");
        button->click();
        EXPECT_EQ(button->text(), "检查中…");
        EXPECT_FALSE(button->isEnabled());
        ASSERT_TRUE(waitUntil([&] { return !c().isCheckingUpdate(); }));
        EXPECT_EQ(button->text(), "检查更新");
        EXPECT_EQ(toastsSeen, k.toasts);
        // A newer release is announced by the box alone; each of the other outcomes hides the box
        // and gives a toast.
        const bool offered = k.toasts.isEmpty();
        EXPECT_EQ(child<QWidget>("updateBox")->isVisible(), offered);
        if (offered) {
            EXPECT_TRUE(hasLabel(tab.get(), QStringLiteral("发现新版本 1.0.12")));
            EXPECT_TRUE(hasLabel(tab.get(), QStringLiteral("修复若干问题")));
            EXPECT_TRUE(child<QPushButton>("installUpdate")->isVisible());
        }
    }

    // Over a plain http platform there is never an update, nothing is asked, and
    // the toast says that the address is the reason.
    auth->updateBaseUrl(QString::fromStdString(server.baseUrl()));
    toastsSeen.clear();
    checkForUpdate();
    EXPECT_EQ(toastsSeen,
        QStringList({"info: 当前平台地址不是 https 地址，客户端更新只通过 https 获取。"
                     "请在“服务器配置”中改用 https 地址后再检查更新。"}));
    // The check ends on the client's side, before any request is sent.
    EXPECT_EQ(server.requestCount("/api/client/updates/latest"), 0u);
}

TEST_F(SettingsTabTest, InstallAsksThenDownloadsChecksAndStarts)
{
    const std::string bytes(200000, 'M');
    make();
    tab->panels()->setCurrentIndex(3);
    // Runs the same install with the size announced and without it, since the percentage depends
    // on knowing the total.
    for (const bool chunked : {false, true}) {
        SCOPED_TRACE(chunked ? "without Content-Length" : "with Content-Length");
        const std::string path = chunked ? "/downloads/chunked.exe" : "/downloads/sized.exe";
        publish("1.0.12", path, bytes, chunked);
        checkForUpdate();

        installAnswer = false;
        child<QPushButton>("installUpdate")->click();
        EXPECT_EQ(asked.back(), "install 1.0.12");
        EXPECT_FALSE(c().isDownloading());
        EXPECT_TRUE(child<QPushButton>("installUpdate")->isVisible());
        // Gives a download started by mistake the time to reach the server before its requests are
        // counted.
        runPast(50);
        EXPECT_EQ(platform.requestCount(path), 0u);

        installAnswer = true;
        started.clear();
        preventClose.clear();
        toastsSeen.clear();
        QStringList texts;
        // Collects each new progress text once, skipping repeats. The slot holds a reference to
        // texts, which lives for one round, so it is disconnected before the round ends.
        const auto watch = QObject::connect(&c(), &SettingsController::changed, tab.get(), [&] {
            if (c().isDownloading() && (texts.isEmpty() || texts.back() != c().downloadText()))
                texts << c().downloadText();
        });
        child<QPushButton>("installUpdate")->click();
        // No events have run since the click, so these checks see the state that the click itself
        // sets.
        EXPECT_TRUE(tab->findChild<QProgressBar *>()->isVisible());
        EXPECT_TRUE(c().isDownloading());
        EXPECT_FALSE(child<QPushButton>("installUpdate")->isVisible());
        EXPECT_TRUE(hasLabel(tab.get(), QStringLiteral("正在下载安装包…")));
        ASSERT_TRUE(waitUntil([&] { return !c().isDownloading(); }, 20000));
        QObject::disconnect(watch);

        EXPECT_EQ(toastsSeen, QStringList({"success: 安装程序已启动，应用将自动关闭并完成更新"}));
        ASSERT_EQ(started.size(), 1u);
        EXPECT_EQ(QFileInfo(started[0].first).fileName(), "QuillmereSetup-1.0.12.exe");
        EXPECT_TRUE(started[0].first.startsWith(tempRoot.path()));
        // The installer is started with exactly these switches, in this order; a change to the
        // command line has to be made here too.
        EXPECT_EQ(started[0].second,
            QStringList({"/SILENT", "/CLOSEAPPLICATIONS", "/FORCECLOSEAPPLICATIONS",
                "/RESTARTAPPLICATIONS"}));
        // The block on closing is lifted once and not set again, because the application is about
        // to end for the installer.
        EXPECT_EQ(preventClose, std::vector<bool>({false}));
        EXPECT_FALSE(c().downloadProgress().has_value());
        EXPECT_TRUE(child<QPushButton>("installUpdate")->isVisible());
        // A known size shows the percentage; an unknown one only the plain line.
        EXPECT_EQ(texts.front(), "正在下载安装包…");
        // Without a length the size is known only once the body has ended.
        if (chunked)
            EXPECT_LE(texts.size(), 2);
        EXPECT_EQ(texts.back(), "正在下载安装包… 100%");
    }
}

TEST_F(SettingsTabTest, InstallFailuresEndInAnErrorAndTheButtonAgain)
{
    const std::string bytes = "MZ installer";
    struct Case
    {
        const char *name;
        std::string path;
        // An empty string is a digest of its own here and must fail the check; only a missing
        // value stands for the right digest.
        std::optional<std::string> digest; // none: the right one
        bool startWorks;
        QString toast;
        size_t starts;
    };
    // The digest is compared without regard to case, and a mismatch stops before the installer is
    // started. The installer that fails to start still counts as one attempt, hence a count of 1
    // beside an error toast.
    const std::vector<Case> cases = {
        {"upper-case digest", "/downloads/a.exe",
            QString::fromStdString(sha256Hex(bytes)).toUpper().toStdString(), true,
            "success: 安装程序已启动，应用将自动关闭并完成更新", 1},
        {"digest mismatch", "/downloads/a.exe", std::string(64, '0'), true,
            "error: 安装包校验失败（SHA-256 不匹配），已中止安装", 0},
        {"empty digest", "/downloads/a.exe", std::string(), true,
            "error: 安装包校验失败（SHA-256 不匹配），已中止安装", 0},
        {"installer does not start", "/downloads/a.exe", std::nullopt, false,
            "error: 更新失败: 无法启动安装程序: access denied", 1},
        {"traversal in the address", "/downloads/..%2F..%2F..%2Fa.exe", std::nullopt, true,
            "success: 安装程序已启动，应用将自动关闭并完成更新", 1},
    };
    make();
    tab->panels()->setCurrentIndex(3);
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        publish("1.0.12", k.path, bytes, false, k.digest);
        // The server sees the path with its escapes undone.
        platform.setDownload("/downloads/../../../a.exe", bytes);
        startWorks = k.startWorks;
        started.clear();
        preventClose.clear();
        toastsSeen.clear();
        checkForUpdate();
        install();
        EXPECT_EQ(toastsSeen, QStringList({k.toast}));
        EXPECT_EQ(started.size(), k.starts);
        for (const auto &[program, args] : started) {
            EXPECT_EQ(QFileInfo(program).fileName(), "QuillmereSetup-1.0.12.exe");
            // Dropping the last part of the folder's path must give the temporary root, so the
            // installer sits in a folder directly beneath it. Its name comes from the version, so
            // the dots in the download address have no influence on where it lands.
            EXPECT_EQ(QFileInfo(program).dir().absolutePath().section(u'/', 0, -2),
                QDir(tempRoot.path()).absolutePath());
        }
        // A start that fails must block closing again, hence false followed by true. When the
        // digest is refused, no start is tried and the block is never touched.
        EXPECT_EQ(preventClose,
            k.starts && !k.startWorks ? std::vector<bool>({false, true})
                : k.starts            ? std::vector<bool>({false})
                                      : std::vector<bool>());
        EXPECT_TRUE(child<QPushButton>("installUpdate")->isVisible());
        EXPECT_FALSE(c().isDownloading());
    }

    // A download the platform refuses.
    platform.setReply("GET", "/downloads/gone.exe", Reply::text("gone", 404));
    platform.setReply("GET", "/api/client/updates/latest",
        Reply::ok({{"version", "1.0.12"}, {"download_url", "/downloads/gone.exe"},
            {"sha256", sha256Hex(bytes)}}));
    toastsSeen.clear();
    started.clear();
    checkForUpdate();
    install();
    // Fatal, since the next line reads the first entry.
    ASSERT_EQ(toastsSeen.size(), 1);
    EXPECT_TRUE(toastsSeen[0].startsWith("error: 更新失败: ")) << toastsSeen[0].toStdString();
    EXPECT_TRUE(started.empty());
}

TEST_F(SettingsTabTest, QuestionsAreDialogsThatCloseAsNo)
{
    // Must come before make(), which otherwise replaces both questions with recorded answers.
    fakeDialogs = false;
    const std::string bytes = "MZ installer";
    publish("1.0.12", "/downloads/setup.exe", bytes);
    logIn();
    make();
    // Searches by visibility, as a closed dialog may still be a child of the tab when the next one
    // opens.
    const auto shownBox = [&] {
        for (auto *box : tab->findChildren<MessageDialog *>())
            if (box->isVisible())
                return box;
        return static_cast<MessageDialog *>(nullptr);
    };
    checkForUpdate();
    child<QPushButton>("installUpdate")->click();
    ASSERT_NE(shownBox(), nullptr);
    EXPECT_EQ(shownBox()->windowTitle(), "安装更新 1.0.12");
    EXPECT_TRUE(
        shownBox()->text().startsWith(QStringLiteral("将下载安装包并校验后启动静默安装。")));
    shownBox()->reject(); // Esc or the window's close button
    // Lets a download begun in spite of the no show itself before the two checks.
    runPast(50);
    EXPECT_FALSE(c().isDownloading());
    EXPECT_EQ(platform.requestCount("/downloads/setup.exe"), 0u);
    child<QPushButton>("installUpdate")->click();
    findByText<QPushButton>(shownBox(), QStringLiteral("继续"))->click();
    EXPECT_TRUE(c().isDownloading());
    // The test ends the first flow here, with the installer started, before it turns to the
    // address question.
    ASSERT_TRUE(waitUntil([&] { return !started.empty(); }));

    typeAddress(QString::fromStdString(server.baseUrl()));
    save();
    ASSERT_NE(shownBox(), nullptr);
    EXPECT_EQ(shownBox()->windowTitle(), "更换平台地址");
    findByText<QPushButton>(shownBox(), QStringLiteral("取消"))->click();
    runPast(50);
    EXPECT_TRUE(auth->isAuthenticated());
    EXPECT_EQ(baseUrl(), QString::fromStdString(platform.baseUrl()));
}

TEST_F(SettingsTabTest, TabGoneDuringTheDownloadStartsNothing)
{
    const std::string bytes = "MZ installer";
    // The delay leaves the download under way when the tab is destroyed.
    platform.setReply("GET", "/downloads/slow.exe",
        Reply::text(bytes, 200, "application/octet-stream").after(300));
    platform.setReply("GET", "/api/client/updates/latest",
        Reply::ok({{"version", "1.0.12"}, {"download_url", "/downloads/slow.exe"},
            {"sha256", sha256Hex(bytes)}}));
    make();
    checkForUpdate();
    child<QPushButton>("installUpdate")->click();
    ASSERT_TRUE(c().isDownloading());
    // The controller goes with the tab, so c() must not be called from here on; what follows looks
    // only at the server and the recorded starts.
    tab.reset();
    // The slow reply goes out, and the client has its time to handle it.
    ASSERT_TRUE(waitUntil([&] { return platform.answeredCount("/downloads/slow.exe") > 0; }));
    runPast(300);
    EXPECT_TRUE(started.empty());
}

} // namespace
} // namespace app::testing
