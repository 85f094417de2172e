// The login screen offscreen over the real account state and the fake platform.
#include <QBuffer>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTimerEvent>
#include <QToolButton>

#include "app/window_guard.h"
#include "screens/login_screen.h"
#include "support/auth_fixture.h"

namespace app::testing {
namespace {

using fake_platform::Json;
using fake_platform::Reply;

// The two check functions are called without a screen. An empty optional means the text is
// accepted, otherwise the exact message is compared, so rewording a message means changing this
// table too.
TEST(LoginRulesTest, FieldChecks)
{
    struct Case
    {
        LoginField field;
        const char *text;
        std::optional<QString> message;
    };
    // Blanks are judged per field. A single blank passes as an account, while two blanks in the
    // phone field count as empty. The refused phone rows each break one thing: 12800000000 has 11
    // digits but the wrong prefix, 1380000000 has 10 digits, 138000000001 has 12, and the
    // full-width row uses digits outside ASCII. Blanks or a newline around a good number do no
    // harm.
    const std::vector<Case> cases = {
        {LoginField::Account, "", QStringLiteral("请输入账号")},
        {LoginField::Account, " ", std::nullopt},
        {LoginField::Password, "", QStringLiteral("请输入密码")},
        {LoginField::Captcha, "", QStringLiteral("请输入验证码")},
        {LoginField::Phone, "  ", QStringLiteral("请输入手机号")},
        {LoginField::Phone, "12800000000", QStringLiteral("请输入正确的手机号")},
        {LoginField::Phone, "1380000000", QStringLiteral("请输入正确的手机号")},
        {LoginField::Phone, "138000000001", QStringLiteral("请输入正确的手机号")},
        {LoginField::Phone, "13800000000\n", std::nullopt},
        {LoginField::Phone, " 13800000000 ", std::nullopt},
        {LoginField::Phone, "１３８００００００００", QStringLiteral("请输入正确的手机号")},
        {LoginField::SmsCode, "", QStringLiteral("请输入短信验证码")},
        {LoginField::SmsCode, "12345", QStringLiteral("短信验证码为 6 位数字")},
        {LoginField::SmsCode, "12345a", QStringLiteral("短信验证码为 6 位数字")},
        {LoginField::SmsCode, " 123456 ", std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        // The table holds UTF-8 bytes, so they must be decoded as such, or the full-width row
        // would fail for the wrong reason.
        EXPECT_EQ(checkLoginField(c.field, QString::fromUtf8(c.text)), c.message);
    }
    EXPECT_EQ(checkBaseUrl(""), "请输入服务地址");
    EXPECT_EQ(checkBaseUrl(" https://a"), "必须以 http:// 或 https:// 开头");
    EXPECT_EQ(checkBaseUrl("HTTPS://a"), "必须以 http:// 或 https:// 开头");
    EXPECT_EQ(checkBaseUrl("ftp://a"), "必须以 http:// 或 https:// 开头");
    EXPECT_EQ(checkBaseUrl("http://a"), std::nullopt);
    EXPECT_EQ(checkBaseUrl("https://a/api/"), std::nullopt);
}

// A test body starts with the screen shown in password mode and one captcha already loaded. Counts
// of /api/captchas therefore start at 1, and a test that expects 2 means one reload.
class LoginTest : public AuthFixture
{
protected:
    // The base set-up must run first, because the screen is built over the account state and
    // window that come from it.
    void SetUp() override
    {
        AuthFixture::SetUp();
        screen = std::make_unique<LoginScreen>(*auth, &window, nullptr);
        screen->resize(1280, 720);
        screen->show();
        // One countdown step takes 10 ms instead of a real second, so a whole countdown of 60
        // lasts about 0.6 s.
        screen->controller()->setTickIntervalMs(10);
        // Showing the screen sends the first captcha request. Without this wait its reply could
        // arrive in the middle of a test and upset the request counts. A fatal failure here keeps
        // the test body from running.
        ASSERT_TRUE(waitUntil([&] { return auth->captchaImage().has_value(); }));
    }
    // A loop that names its case c hides this accessor inside its body, so loops that need the
    // controller use another name, such as kase or way.
    LoginController &c() { return *screen->controller(); }
    // The visible label doubles as the object name. The search also finds hidden fields, so a test
    // can ask a field of the other mode whether it is visible. An unknown name gives null, which
    // the callers dereference without a check.
    QLineEdit *input(const char *label) { return screen->findChild<QLineEdit *>(label); }
    // Replaces the field's content. The text goes in as key events, so the screen reacts as it
    // does to a user, which setText() on the widget would not fully reproduce:
    // QLineEdit::textEdited is emitted for user edits only.
    void type(const char *label, const QString &text)
    {
        QLineEdit *e = input(label);
        e->clear();
        QTest::keyClicks(e, text);
    }
    // Entries read "kind: text" with the newest last, which is why tests look at last() or compare
    // the size before and after. The history belongs to this screen's host; a second screen has
    // its own.
    QStringList toasts() { return ToastHost::of(screen.get())->history(); }
    // One button serves both modes and only its text changes, so this lookup holds after a mode
    // switch.
    QPushButton *submit() { return screen->findChild<QPushButton *>("submitLogin"); }
    QPushButton *sms() { return screen->findChild<QPushButton *>("sendSms"); }

    // Test mode would suppress the toasts that most tests here read, so it is off as long as the
    // fixture lives. Declared before the screen, it is also destroyed after it.
    TestModeScope visibleToasts{false};
    // Members go before the base class, so the screen is destroyed while the AuthFixture object it
    // was built over still exists.
    std::unique_ptr<LoginScreen> screen;
};

TEST_F(LoginTest, PasswordLoginSendsTheTextsAsTypedAndHandsOver)
{
    int handedOver = 0;
    QObject::connect(screen.get(), &LoginScreen::loggedIn, [&] { ++handedOver; });
    EXPECT_EQ(submit()->text(), "安 全 登 录");
    // The 200 ms delay keeps the login pending long enough for the busy overlay to be examined
    // after the click.
    server.setReply("POST", "/api/authenticate",
        Reply::ok({{"accessToken", "a"}, {"refreshToken", "r"}, {"username", "u"}}).after(200));
    type("账号名称", " tester ");
    type("登录密码", "pw 1");
    type("验证码", "ab12");
    submit()->click();
    // The click only starts the login; the overlay is already up when click() returns, before the
    // event loop has run.
    ASSERT_NE(BusyOverlay::shownOn(screen.get()), nullptr);
    EXPECT_EQ(BusyOverlay::shownOn(screen.get())->text(), "正在登录...");
    ASSERT_TRUE(waitUntil([&] { return handedOver == 1; }));
    EXPECT_EQ(BusyOverlay::shownOn(screen.get()), nullptr);
    // The body is compared as a string, so key order counts too. The blanks around the account and
    // inside the password must arrive untouched, unlike in the phone login, which trims.
    EXPECT_EQ(server.requests("/api/authenticate").at(0).body,
        R"({"account":" tester ","password":"pw 1","captcha_id":"cap-1","captcha_value":"ab12"})");
    EXPECT_TRUE(toasts().contains("success: 登录成功"));
    EXPECT_TRUE(auth->isAuthenticated());
}

TEST_F(LoginTest, EmptyFieldsAreCheckedOnSubmitOnly)
{
    type("账号名称", "x");
    // Typing in one field must not raise complaints about fields the user has not reached yet.
    EXPECT_FALSE(c().fieldError(LoginField::Password).has_value());
    input("账号名称")->clear();
    // The widget was cleared from code, not by typing, so the controller's text is emptied
    // directly as well. The result then does not depend on how the field reports a clear().
    c().setText(LoginField::Account, {});
    submit()->click();
    EXPECT_EQ(c().fieldError(LoginField::Account), "请输入账号");
    EXPECT_EQ(c().fieldError(LoginField::Password), "请输入密码");
    EXPECT_EQ(c().fieldError(LoginField::Captcha), "请输入验证码");
    EXPECT_TRUE(hasLabel(screen.get(), "请输入账号"));
    // A failed check ends the submit before anything is sent.
    EXPECT_EQ(server.requestCount("/api/authenticate"), 0u);
}

TEST_F(LoginTest, FieldsKeepTheirPlaceWhileMessagesComeAndGo)
{
    struct Case
    {
        LoginMode mode;
        // These pairs serve twice: as the list of fields whose places are recorded, and as the
        // valid text that should remove each field's message.
        std::vector<std::pair<const char *, const char *>> typed; // field, text
    };
    const std::vector<Case> cases = {
        {LoginMode::Password, {{"账号名称", "tester"}, {"登录密码", "pw"}, {"验证码", "ab12"}}},
        {LoginMode::Phone,
            {{"手机号", "13800000000"}, {"验证码", "ab12"}, {"短信验证码", "123456"}}},
    };
    for (const auto &kase : cases) {
        SCOPED_TRACE(kase.mode == LoginMode::Password ? "password" : "phone");
        bool switched = false;
        // The first pass asks for the mode the screen already shows, so the callback has to come
        // in that case too, or the wait below would time out.
        c().switchMode(kase.mode, [&] { switched = true; });
        ASSERT_TRUE(waitUntil([&] { return switched; }));
        // Where each field and the submit button are on the screen.
        const auto places = [&] {
            // Layout changes are posted as events; measuring before they are handled would compare
            // stale positions and hide a real shift.
            QCoreApplication::processEvents();
            std::vector<QRect> out;
            for (const auto &[label, text] : kase.typed)
                out.push_back(
                    QRect(input(label)->mapTo(screen.get(), QPoint()), input(label)->size()));
            // Positions are taken relative to the screen, not to the card, so a card that moves or
            // grows as a whole is noticed as well.
            out.push_back(QRect(submit()->mapTo(screen.get(), QPoint()), submit()->size()));
            return out;
        };
        const auto before = places();
        // The fields of the mode are all empty at this point, also in the second pass, because a
        // mode switch clears the captcha typed in the first. One submit therefore marks them all.
        submit()->click();
        for (const auto &[label, text] : kase.typed)
            ASSERT_TRUE(input(label)->property("error").toBool()) << label;
        EXPECT_EQ(places(), before) << "after the failed submit";
        // The messages go one by one as the user types; nothing moves meanwhile.
        for (const auto &[label, text] : kase.typed) {
            SCOPED_TRACE(label);
            type(label, QString::fromUtf8(text));
            EXPECT_FALSE(input(label)->property("error").toBool());
            // Checked after each field, so a row that collapses when only its own message goes is
            // caught, not just a difference at the end.
            EXPECT_EQ(places(), before);
        }
    }
}

TEST_F(LoginTest, TheCardFitsTheSmallestStartSize)
{
    // 1280x688: 1920x1080 at 150 % with a task bar.
    screen->resize(1280, 688);
    for (const LoginMode mode : {LoginMode::Password, LoginMode::Phone}) {
        bool switched = false;
        c().switchMode(mode, [&] { switched = true; });
        // The card must be measured in the new mode; before the callback it could still show the
        // old fields.
        ASSERT_TRUE(waitUntil([&] { return switched; }));
        QCoreApplication::processEvents();
        // A widget cannot be made smaller than its minimum size. If the content needed more
        // height, the resize would stop short and the card would fit a taller screen, so the
        // height is confirmed first.
        EXPECT_EQ(screen->height(), 688);
        auto *card = screen->findChild<QWidget *>("loginCard");
        const QRect place(card->mapTo(screen.get(), QPoint()), card->size());
        // QRect::bottom() is top + height - 1, so a card that ends exactly on the edge of a 688
        // pixel screen reports 687 and still fits.
        EXPECT_TRUE(screen->rect().contains(place))
            << "card " << place.top() << ".." << place.bottom();
    }
}

TEST_F(LoginTest, RefusedPasswordLoginShowsTheMessageAndClearsTheCaptcha)
{
    // The refusal is an ordinary reply whose envelope carries an error code and a message; that
    // message is what the toast must show.
    server.setReply("POST", "/api/authenticate", Reply::envelope(50010, nullptr, "验证码错误"));
    type("账号名称", "tester");
    type("登录密码", "pw");
    type("验证码", "ab12");
    submit()->click();
    ASSERT_TRUE(waitUntil([&] { return toasts().size() == 1; }));
    EXPECT_EQ(toasts()[0], "error: 验证码错误");
    // A refusal costs the user only the captcha. The account stays typed and the mode stays as it
    // was.
    EXPECT_EQ(input("验证码")->text(), "");
    EXPECT_EQ(input("账号名称")->text(), "tester");
    EXPECT_EQ(c().mode(), LoginMode::Password);
    // One request from the set-up and one after the refusal, which replaces the captcha just used.
    EXPECT_EQ(server.requestCount("/api/captchas"), 2u);
}

TEST_F(LoginTest, PhoneVerificationSwitchesToThePhoneMode)
{
    struct Case
    {
        const char *what;
        bool captchaFails;
        // The toast expected after the switch. A failed captcha load takes the place of the hint
        // to verify by phone; the two must not both appear.
        QString toast;
    };
    const std::vector<Case> cases = {
        {"new captcha loads", false, QStringLiteral("info: 请进行手机号登录验证")},
        {"new captcha fails", true, QStringLiteral("info: 获取验证码失败")},
    };
    for (const auto &kase : cases) {
        SCOPED_TRACE(kase.what);
        // Starts out true when password mode is already shown, so the first pass does not depend
        // on a callback. The second pass starts in phone mode and has to wait for the switch back.
        bool back = c().mode() == LoginMode::Password;
        c().switchMode(LoginMode::Password, [&] { back = true; });
        ASSERT_TRUE(waitUntil([&] { return back; }));
        server.setReply(
            "POST", "/api/authenticate", Reply::envelope(41000, nullptr, "请先完成手机验证"));
        type("账号名称", "tester");
        type("登录密码", "pw");
        type("验证码", "ab12");
        // The history grows over both passes, so new toasts are counted from here.
        const qsizetype before = toasts().size();
        // One captcha after the refusal (the account state's), one for the new mode.
        if (kase.captchaFails) {
            // The order of these two matters: the reload after the refusal takes the good reply,
            // and the load for the phone mode takes the failure. That failure has no message of
            // its own, so the toast falls back to a fixed text.
            server.queueReply("GET", "/api/captchas",
                Reply::ok({{"captcha_id", "cap-2"}, {"image", "iVBORw0KGgo="}}));
            server.queueReply("GET", "/api/captchas", Reply::envelope(50000, nullptr));
        }
        submit()->click();
        // Exactly one more toast is expected, not one for the refusal and another for the switch.
        ASSERT_TRUE(waitUntil([&] { return toasts().size() == before + 1; }));
        EXPECT_EQ(toasts().last(), kase.toast);
        EXPECT_EQ(c().mode(), LoginMode::Phone);
        EXPECT_EQ(input("验证码")->text(), "");
        // Both modes' fields exist at the same time; the switch only changes which of them are
        // visible.
        EXPECT_TRUE(input("手机号")->isVisible());
        EXPECT_FALSE(input("账号名称")->isVisible());
        EXPECT_EQ(submit()->text(), "手 机 号 登 录");
    }
}

TEST_F(LoginTest, PhoneLoginChecksTheCaptchaAndSendsTrimmedTexts)
{
    c().switchMode(LoginMode::Phone);
    type("手机号", " 13800000000 ");
    type("短信验证码", " 123456 ");
    // The captcha is still empty. It is required before a phone login even though the request body
    // checked further down does not contain it.
    submit()->click();
    EXPECT_EQ(c().fieldError(LoginField::Captcha), "请输入验证码");
    EXPECT_EQ(server.requestCount("/api/phone_login"), 0u);

    type("验证码", "ab12");
    int handedOver = 0;
    QObject::connect(screen.get(), &LoginScreen::loggedIn, [&] { ++handedOver; });
    submit()->click();
    ASSERT_TRUE(waitUntil([&] { return handedOver == 1; }));
    // Phone number and code are trimmed on their way out. The phone field itself keeps its blanks,
    // as the last check of this test shows.
    EXPECT_EQ(server.requests("/api/phone_login").at(0).body,
        R"({"phone":"13800000000","code":"123456"})");

    // No message comes with this refusal, so the toast has to use the phone login's own fallback
    // text.
    server.setReply("POST", "/api/phone_login", Reply::envelope(50020, nullptr));
    // The same screen is used for a second attempt, so the account state has to be logged out
    // first.
    auth->logout();
    type("验证码", "ab12");
    type("短信验证码", "654321");
    submit()->click();
    ASSERT_TRUE(waitUntil([&] { return toasts().last().startsWith("error"); }));
    EXPECT_EQ(toasts().last(), "error: 手机号登录失败");
    // A refused phone login clears both codes, captcha and SMS, and leaves the number for the next
    // attempt.
    EXPECT_EQ(input("验证码")->text(), "");
    EXPECT_EQ(input("短信验证码")->text(), "");
    EXPECT_EQ(input("手机号")->text(), " 13800000000 ");
}

TEST_F(LoginTest, SmsButtonCountsDownThenIsReadyAgain)
{
    c().switchMode(LoginMode::Phone);
    // The mode switch loads a captcha of its own. Waiting for that request keeps it from falling
    // into the middle of the checks below.
    ASSERT_TRUE(waitUntil([&] { return server.requestCount("/api/captchas") == 2; }));
    EXPECT_EQ(sms()->text(), "获取验证码");
    // Each input is checked on its own.
    sms()->click();
    EXPECT_EQ(c().fieldError(LoginField::Phone), "请输入手机号");
    EXPECT_EQ(c().fieldError(LoginField::Captcha), "请输入验证码");
    // Sending an SMS needs the phone number and the captcha only; an empty SMS code must not be
    // reported here, since the user cannot have one yet.
    EXPECT_FALSE(c().fieldError(LoginField::SmsCode).has_value());
    EXPECT_EQ(server.requestCount("/api/phone_send_sms"), 0u);

    type("手机号", "13800000000 ");
    type("验证码", " ab12 ");
    // The 150 ms delay leaves time to see the sending state before the countdown begins.
    server.setReply("POST", "/api/phone_send_sms", Reply::ok(Json::object()).after(150));
    // The countdown's timer never fires on its own here; the test ticks it, so a
    // busy machine cannot skip a second between two looks.
    c().setTickIntervalMs(3600 * 1000);
    sms()->click();
    EXPECT_TRUE(c().isSendingSms());
    EXPECT_FALSE(sms()->isEnabled());
    EXPECT_EQ(sms()->text(), "");
    // The button is disabled while sending, so this click must do nothing. The request count of 1
    // below proves it.
    sms()->click();
    ASSERT_TRUE(waitUntil([&] { return c().smsCountdown() > 0; }));
    EXPECT_EQ(server.requestCount("/api/phone_send_sms"), 1u);
    // Unlike the password login, this request trims the captcha as well as the phone number.
    EXPECT_EQ(server.requests("/api/phone_send_sms").at(0).body,
        R"({"phone":"13800000000","captcha_id":"cap-1","captcha_value":"ab12"})");
    // The countdown starts at 60 once the reply is in, not at the click.
    EXPECT_EQ(c().smsCountdown(), 60);
    EXPECT_EQ(sms()->text(), "60 秒后重发");
    EXPECT_FALSE(sms()->isEnabled());
    EXPECT_TRUE(toasts().contains("success: 短信验证码已发送"));
    // Finds the running countdown timer by the unusual one-hour interval set above and fires it by
    // hand. The fatal check leaves only this lambda, not the test, so a missing timer shows up as
    // a failure at each call.
    const auto tick = [&] {
        QTimer *timer = nullptr;
        for (QTimer *t : c().findChildren<QTimer *>())
            if (t->isActive() && t->interval() == 3600 * 1000)
                timer = t;
        ASSERT_NE(timer, nullptr);
        // QTimer emits timeout only for an event that carries its own id, so the id is read from
        // the timer found. sendEvent() delivers at once, and the new count can be read right
        // after.
        QTimerEvent event(timer->timerId());
        QCoreApplication::sendEvent(timer, &event);
    };
    tick();
    EXPECT_EQ(c().smsCountdown(), 59);
    EXPECT_EQ(sms()->text(), "59 秒后重发");
    EXPECT_FALSE(sms()->isEnabled());
    // One tick is already spent, so 59 remain: the loop runs for 59 down to 1 and leaves the
    // countdown at 0.
    for (int second = 59; second > 0; --second)
        tick();
    EXPECT_EQ(c().smsCountdown(), 0);
    EXPECT_EQ(sms()->text(), "获取验证码");
    EXPECT_TRUE(sms()->isEnabled());
    // Back to the short interval. From here on a timer is no longer ticked by hand.
    c().setTickIntervalMs(10);

    server.setReply("POST", "/api/phone_send_sms", Reply::envelope(50030, nullptr));
    type("验证码", "cd34");
    sms()->click();
    ASSERT_TRUE(waitUntil([&] { return toasts().last().startsWith("error"); }));
    EXPECT_EQ(toasts().last(), "error: 验证码发送失败");
    // A failed send starts no countdown. The user can try again at once, but needs a new captcha
    // because the old one is cleared.
    EXPECT_EQ(c().smsCountdown(), 0);
    EXPECT_TRUE(sms()->isEnabled());
    EXPECT_EQ(input("验证码")->text(), "");
}

TEST_F(LoginTest, ASentSmsCodeGivesTheKeyboardToTheSmsCodeField)
{
    screen->activateWindow();
    // hasFocus() is true only in an active window, so the focus checks mean nothing before this.
    ASSERT_TRUE(QTest::qWaitForWindowActive(screen.get()));
    c().switchMode(LoginMode::Phone);
    ASSERT_TRUE(waitUntil([&] { return server.requestCount("/api/captchas") == 2; }));
    type("手机号", "13800000000");
    type("验证码", "ab12");
    server.setReply("POST", "/api/phone_send_sms", Reply::ok(Json::object()));
    // click() from code does not move the focus, so the button gets it first, as with a real
    // press. Disabling a focused button makes Qt pass the focus on along the tab order, and it
    // must not end up on the login button, where a key press could submit.
    sms()->setFocus();
    sms()->click();
    ASSERT_TRUE(waitUntil([&] { return c().smsCountdown() > 0; }));
    EXPECT_TRUE(input("短信验证码")->hasFocus());
    EXPECT_FALSE(submit()->hasFocus());
}

TEST_F(LoginTest, ModeSwitchKeepsAccountAndPhoneAndClearsTheCodes)
{
    type("账号名称", "tester");
    type("验证码", "ab12");
    screen->findChild<QPushButton *>()->parentWidget(); // the card is built
    findByText<QPushButton>(screen.get(), "手机号登录")->click();
    // The second request comes from the switch itself; the third, below, from switching back.
    ASSERT_TRUE(waitUntil([&] { return server.requestCount("/api/captchas") == 2; }));
    type("手机号", "13800000000");
    type("短信验证码", "123456");
    findByText<QPushButton>(screen.get(), "账号密码登录")->click();
    ASSERT_TRUE(waitUntil([&] { return server.requestCount("/api/captchas") == 3; }));
    EXPECT_EQ(input("账号名称")->text(), "tester");
    // Read from the controller, since the phone field belongs to the mode that is no longer shown.
    EXPECT_EQ(c().text(LoginField::Phone), "13800000000");
    EXPECT_EQ(c().text(LoginField::Captcha), "");
    EXPECT_EQ(c().text(LoginField::SmsCode), "");
    // Tapping the mode already shown fetches nothing.
    findByText<QPushButton>(screen.get(), "账号密码登录")->click();
    // A request that should not happen can only be ruled out by letting some time pass; checked at
    // once, the count would be 3 either way.
    runPast(50);
    EXPECT_EQ(server.requestCount("/api/captchas"), 3u);
}

TEST_F(LoginTest, CaptchaBoxShowsThePictureReloadsOnClickAndKeepsItsWidth)
{
    auto *picture = screen->findChild<QLabel *>("captchaPicture");
    // The fake platform's own captcha is a real picture.
    EXPECT_FALSE(picture->pixmap().isNull());
    EXPECT_TRUE(picture->text().isEmpty());
    auto *box = screen->findChild<QWidget *>("captchaBox");
    // A real PNG made in memory, so the drawable case needs no file next to the test.
    QImage image(60, 20, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QByteArray png;
    QBuffer buffer(&png);
    // QImage::save() writes to the device as it is, so the buffer has to be open for writing
    // beforehand. The bytes end up in png.
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    struct Case
    {
        const char *what;
        Reply reply;
        // Empty when the picture itself is shown, because the label holds either a picture or a
        // text.
        QString text; // what the box says instead of a picture
    };
    const std::vector<Case> cases = {
        // A PNG signature only: it cannot be drawn.
        {"undrawable picture",
            Reply::ok({{"captcha_id", "cap-2"}, {"image", "data:image/png;base64,iVBORw0KGgo="}}),
            QStringLiteral("验证码无法显示，点击刷新")},
        {"picture",
            Reply::ok({{"captcha_id", "cap-3"},
                {"image", "data:image/png;base64," + png.toBase64().toStdString()}}),
            QString()},
    };
    // The row is three fifths input, two fifths box, whatever the box shows.
    const auto shares = [&] {
        // Lets a pending layout finish, so that the widths belong to the content just loaded.
        QCoreApplication::processEvents();
        return std::pair(input("验证码")->width(), box->width());
    };
    const auto expected = shares();
    // With shares of 3/5 and 2/5 the box is two thirds as wide as the input: an input of 180
    // pixels goes with a box of 120. Two pixels are allowed for rounding.
    EXPECT_NEAR(expected.first * 2.0 / 3.0, expected.second, 2.0);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        server.setReply("GET", "/api/captchas", c.reply);
        const size_t before = server.requestCount("/api/captchas");
        QTest::mouseClick(box, Qt::LeftButton);
        // The request count rises while the reply is still on its way, so the end of loading is
        // awaited too before the label is read.
        ASSERT_TRUE(waitUntil([&] {
            return server.requestCount("/api/captchas") == before + 1 && !auth->isLoadingCaptcha();
        }));
        EXPECT_EQ(picture->text(), c.text);
        EXPECT_EQ(!picture->pixmap().isNull(), QString(c.what) == "picture");
        // Compared exactly, without the tolerance used above: a change of content must not move
        // the widths by even one pixel.
        EXPECT_EQ(shares(), expected);
    }
}

TEST_F(LoginTest, ServerAddressDialogChecksThenStoresAndReloadsTheCaptcha)
{
    ServerAddressDialog *dialog = screen->showServerSettingsDialog();
    EXPECT_EQ(dialog->input()->text(), QString::fromStdString(server.baseUrl()));
    EXPECT_TRUE(dialog->input()->placeholderText().startsWith("例如: https://"));
    const QString address = QStringLiteral("http://127.0.0.1:%1/api/").arg(server.port());
    // The second address is the valid one with a blank in front, so the blank alone must cause the
    // refusal.
    for (const QString &bad : {QString(), QStringLiteral(" ") + address}) {
        SCOPED_TRACE(bad.toStdString());
        dialog->input()->setText(bad);
        findByText<QPushButton>(dialog, "保存")->click();
        EXPECT_TRUE(dialog->isVisible());
        EXPECT_TRUE(
            hasLabel(dialog, bad.isEmpty() ? "请输入服务地址" : "必须以 http:// 或 https:// 开头"));
    }
    // Still only the set-up's request: a refused address is never contacted.
    EXPECT_EQ(server.requestCount("/api/captchas"), 1u);
    dialog->input()->setText(address);
    // Turns null if the dialog is deleted, so the wait below can accept both a hidden and a
    // destroyed dialog without touching a dead pointer.
    QPointer<ServerAddressDialog> alive(dialog);
    // The dialog stays, busy, while the captcha from the new address is on its way,
    // and goes with the toast once it is there.
    server.setReply("GET", "/api/captchas",
        Reply::ok({{"captcha_id", "cap-2"}, {"image", "data:image/png;base64,iVBORw0KGgo="}})
            .after(400));
    findByText<QPushButton>(dialog, "保存")->click();
    // The address is in use and stored right after the click, while the captcha from it is still
    // 400 ms away. It is kept exactly as typed, with its trailing slash.
    EXPECT_EQ(auth->apiService().baseUrl(), address);
    EXPECT_EQ(store.getString(prefkeys::platformBaseUrl), address);
    // Fatal, because the checks that follow go through the dialog pointer.
    ASSERT_TRUE(alive);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_TRUE(dialog->isBusy());
    EXPECT_FALSE(dialog->saveButton()->isEnabled());
    EXPECT_EQ(dialog->saveButton()->text(), "保存中…");
    // 取消 stays a way out meanwhile; a second Enter does not repeat the save.
    EXPECT_TRUE(findByText<QPushButton>(dialog, "取消")->isEnabled());
    QTest::keyClick(dialog->input(), Qt::Key_Return);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_FALSE(toasts().contains("success: 服务器地址已更新并重新加载验证码！"));
    ASSERT_TRUE(waitUntil([&] { return !alive || !alive->isVisible(); }));
    // One request from the set-up and one from the save. A repeated save by the second Enter would
    // make it 3.
    EXPECT_EQ(server.requestCount("/api/captchas"), 2u);
    EXPECT_TRUE(toasts().contains("success: 服务器地址已更新并重新加载验证码！"));
    EXPECT_EQ(auth->captchaId(), "cap-2");
}

// An answer that reports a failure still counts as an answer: the address is kept, the dialog
// closes, and the toast carries the platform's message. Only leaving during the wait, as tested
// further down, brings the former address back.
TEST_F(LoginTest, ServerAddressWhoseCaptchaFailsIsStoredAndSaysSo)
{
    ServerAddressDialog *dialog = screen->showServerSettingsDialog();
    QPointer<ServerAddressDialog> alive(dialog);
    const QString address = QStringLiteral("http://127.0.0.1:%1/api/").arg(server.port());
    server.setReply("GET", "/api/captchas", Reply::envelope(50000, nullptr, "验证码服务不可用"));
    dialog->input()->setText(address);
    findByText<QPushButton>(dialog, "保存")->click();
    EXPECT_TRUE(dialog->isBusy());
    ASSERT_TRUE(waitUntil([&] { return !alive || !alive->isVisible(); }));
    EXPECT_EQ(store.getString(prefkeys::platformBaseUrl), address);
    EXPECT_TRUE(toasts().contains("error: 验证码服务不可用"));
    EXPECT_FALSE(toasts().contains("success: 服务器地址已更新并重新加载验证码！"));
}

// How the user leaves a wait on a platform that accepts and never answers.
enum class WayOut { CancelButton, Escape, WindowClose };

struct WayOutCase
{
    const char *name;
    WayOut way;
};

// Shared by the dialog test and the login test. The table is built on the first call and lives
// until the program ends, so the reference stays valid.
const std::vector<WayOutCase> &serverDialogWaysOut()
{
    static const std::vector<WayOutCase> cases = {
        {"取消", WayOut::CancelButton},
        {"Esc", WayOut::Escape},
        {"the window's close", WayOut::WindowClose},
    };
    return cases;
}

// A server that takes every request and never says a word.
class SilentPlatform
{
public:
    SilentPlatform()
    {
        // The captcha is fetched with GET and the other paths with POST. The path is compared as
        // std::string because == on two char pointers compares addresses, not text. All replies
        // are set before the server starts.
        for (const char *path :
            {"/api/captchas", "/api/authenticate", "/api/phone_send_sms", "/api/phone_login"})
            server.setReply(
                path == std::string("/api/captchas") ? "GET" : "POST", path, Reply::silence());
        server.start();
    }
    QString address() const { return QString::fromStdString(server.baseUrl()); }
    fake_platform::FakePlatformServer server;
};

// Within a second of the way out the dialog is gone; the former address (in use
// and stored) and its captcha are still there, and nothing claims a new one.
TEST_F(LoginTest, ServerDialogWaitingOnASilentServerLeavesAndKeepsTheFormerAddress)
{
    SilentPlatform silent;
    // Taken before the loop, so that every pass is held against the same original state and a
    // change left by one way out shows in the next.
    const QString former = auth->apiService().baseUrl();
    const auto formerImage = auth->captchaImage();
    for (const WayOutCase &c : serverDialogWaysOut()) {
        SCOPED_TRACE(c.name);
        // A login screen under a guard, whose answer to the window's close there,
        // without a dialog, is to quit at once.
        WindowGuard::Hooks hooks;
        hooks.isLoggedIn = [] { return false; };
        hooks.isCaptureRunning = [] { return false; };
        QStringList exits;
        // Records the exit code instead of ending the test process; an empty list at the end means
        // the client did not quit.
        hooks.exitProcess = [&](int code) { exits << QString::number(code); };
        window.preventClose = true;
        WindowGuard guard(window, hooks, nullptr);
        // Read before the second screen exists, because that screen sends a captcha request of its
        // own.
        const size_t formerAsked = server.requestCount("/api/captchas");
        // The fixture's screen was built without a guard, so this test needs one that has it.
        // Declared after the guard, the screen is destroyed before it.
        LoginScreen guarded(*auth, &window, &guard);
        guarded.resize(1280, 720);
        guarded.show();
        // The screen's own first captcha, from the former address.
        ASSERT_TRUE(waitUntil([&] {
            return server.requestCount("/api/captchas") == formerAsked + 1
                && !auth->isLoadingCaptcha();
        }));
        // toasts() would read the fixture's screen; the toasts in question go to this one.
        const auto guardedToasts = [&] { return ToastHost::of(&guarded)->history(); };
        // The silent server serves all passes and its count keeps growing, so each pass compares
        // with its own start.
        const size_t asked = silent.server.requestCount("/api/captchas");

        QPointer<ServerAddressDialog> dialog = guarded.showServerSettingsDialog();
        dialog->input()->setText(silent.address());
        findByText<QPushButton>(dialog, "保存")->click();
        // Once the request has reached the silent server, the dialog is truly waiting, and the way
        // out is tried during that wait rather than before it.
        ASSERT_TRUE(
            waitUntil([&] { return silent.server.requestCount("/api/captchas") == asked + 1; }));
        ASSERT_TRUE(dialog && dialog->isBusy());
        EXPECT_EQ(dialog->saveButton()->text(), "保存中…");

        switch (c.way) {
        case WayOut::CancelButton:
            findByText<QPushButton>(dialog, "取消")->click();
            break;
        case WayOut::Escape:
            QTest::keyClick(dialog->input(), Qt::Key_Escape);
            break;
        case WayOut::WindowClose:
            // Calls the window's close handler directly, as a click on its close button would lead
            // to.
            window.onCloseRequested();
            break;
        }
        EXPECT_TRUE(waitUntil([&] { return !dialog || !dialog->isVisible(); }));
        EXPECT_EQ(auth->apiService().baseUrl(), former);
        // Nothing may be stored at all if no address was ever saved; that counts as the former
        // address too.
        EXPECT_EQ(store.getString(prefkeys::platformBaseUrl).value_or(former), former);
        EXPECT_EQ(auth->captchaId(), "cap-1");
        EXPECT_EQ(auth->captchaImage(), formerImage);
        // The abandoned request must end the loading state as well, or the captcha box would stay
        // busy after the dialog has gone.
        EXPECT_FALSE(auth->isLoadingCaptcha());
        EXPECT_FALSE(auth->errorMessage().has_value());
        EXPECT_TRUE(guardedToasts().isEmpty()) << guardedToasts().join(", ").toStdString();
        // The window's close went to the dialog, as Esc does: the client stays.
        EXPECT_TRUE(exits.isEmpty()) << exits.join(", ").toStdString();
        // The former address still serves the login card.
        auth->loadCaptcha();
        EXPECT_TRUE(waitUntil([&] { return !auth->isLoadingCaptcha(); }));
        EXPECT_EQ(auth->captchaId(), "cap-1");
    }
}

// "正在登录..." over a platform that never answers: 取消 on the mask or Esc ends
// the wait at once, with what the user typed and the captcha as they were; the
// next login goes out as usual.
TEST_F(LoginTest, LoginWaitingOnASilentServerHasAWayOut)
{
    SilentPlatform silent;
    const QString working = auth->apiService().baseUrl();
    for (const WayOutCase &way : serverDialogWaysOut()) {
        if (way.way == WayOut::WindowClose)
            continue; // on the login screen the window's close quits, wait or not
        SCOPED_TRACE(way.name);
        const qsizetype toastsBefore = toasts().size();
        // Set on the service directly, past the dialog, so no captcha is fetched from the silent
        // server and the one from the working platform stays in place.
        auth->apiService().setBaseUrl(silent.address());
        const size_t asked = silent.server.requestCount("/api/authenticate");
        type("账号名称", "tester");
        type("登录密码", "pw");
        type("验证码", "ab12");
        submit()->click();
        // The cancel has to hit a request that is really under way, so its arrival is awaited
        // first.
        ASSERT_TRUE(waitUntil(
            [&] { return silent.server.requestCount("/api/authenticate") == asked + 1; }));
        BusyOverlay *mask = BusyOverlay::shownOn(screen.get());
        ASSERT_NE(mask, nullptr);
        EXPECT_TRUE(auth->isLoading());
        if (way.way == WayOut::CancelButton) {
            ASSERT_TRUE(mask->cancelButton()->isVisible());
            EXPECT_EQ(mask->cancelButton()->text(), "取消");
            mask->cancelButton()->click();
        } else {
            QTest::keyClick(mask, Qt::Key_Escape);
        }
        // The overlay must go although no reply ever comes, so only the cancel can end this wait.
        EXPECT_TRUE(waitUntil([&] { return BusyOverlay::shownOn(screen.get()) == nullptr; }));
        EXPECT_FALSE(auth->isLoading());
        EXPECT_FALSE(c().isLoggingIn());
        EXPECT_TRUE(submit()->isEnabled());
        EXPECT_EQ(input("验证码")->text(), "ab12");
        EXPECT_EQ(auth->captchaId(), "cap-1");
        EXPECT_FALSE(auth->errorMessage().has_value());
        // Leaving is the user's own decision, so it is not reported as an error.
        EXPECT_EQ(toasts().size(), toastsBefore) << toasts().join(", ").toStdString();

        auth->apiService().setBaseUrl(working);
        int handedOver = 0;
        auto connection
            = QObject::connect(screen.get(), &LoginScreen::loggedIn, [&] { ++handedOver; });
        // Nothing is typed again: this login uses the texts and the captcha that survived the
        // cancel.
        submit()->click();
        EXPECT_TRUE(waitUntil([&] { return handedOver == 1; }));
        // The lambda counts into a variable of this pass, so the connection has to end before the
        // variable does; the screen lives on into the next pass.
        QObject::disconnect(connection);
        // The next pass needs a logged-out account state to start from.
        auth->logout();
    }
}

// A failed login's message, then a login to a platform that answers late with a
// success: 取消 on the mask hangs up before it is read, so that the user stays
// logged out, and the message from before the login is the one the account
// state still holds.
TEST_F(LoginTest, CancelOnTheMaskKeepsTheEarlierMessageAndALateSuccessLogsNobodyIn)
{
    // Only this one login is refused. The next one takes the reply queued later.
    server.queueReply("POST", "/api/authenticate",
        Reply::envelope(40001, std::nullopt, std::string("验证码错误")));
    type("账号名称", "tester");
    type("登录密码", "pw");
    type("验证码", "ab12");
    submit()->click();
    // The refusal also reloads the captcha. Both have to be finished before the state is recorded,
    // or the reload would run into the second login.
    ASSERT_TRUE(waitUntil([&] { return !auth->isLoading() && !auth->isLoadingCaptcha(); }));
    ASSERT_EQ(auth->errorMessage(), QStringLiteral("验证码错误"));
    const qsizetype toastsBefore = toasts().size();
    int handedOver = 0;
    QObject::connect(screen.get(), &LoginScreen::loggedIn, [&] { ++handedOver; });

    // The refused login was answered, so without this the counts below would include it: 1 request
    // and 0 answers refer to the second login alone.
    server.clearRequests();
    server.queueReply("POST", "/api/authenticate",
        Reply::ok({{"accessToken", "late"}, {"refreshToken", "r"}, {"username", "u"}}).late(3000));
    // Only the captcha is typed again; the refusal cleared it but left account and password.
    type("验证码", "cd34");
    submit()->click();
    ASSERT_TRUE(waitUntil([&] { return server.requestCount("/api/authenticate") == 1; }));
    BusyOverlay *mask = BusyOverlay::shownOn(screen.get());
    ASSERT_NE(mask, nullptr);
    mask->cancelButton()->click();
    EXPECT_EQ(BusyOverlay::shownOn(screen.get()), nullptr);
    EXPECT_EQ(auth->errorMessage(), QStringLiteral("验证码错误"));
    // The server notices the closed connection only around the time its reply is due, 3 s after
    // the request, so this wait is given 10 s.
    ASSERT_TRUE(waitUntil([&] { return server.abandonedCount("/api/authenticate") == 1; }, 10000))
        << "the platform answered after the cancel";
    // Lets anything still queued reach the screen, so that a late login could show itself before
    // the checks.
    QCoreApplication::processEvents();
    EXPECT_EQ(server.answeredCount("/api/authenticate"), 0u);
    EXPECT_FALSE(auth->isAuthenticated());
    EXPECT_EQ(handedOver, 0);
    EXPECT_FALSE(auth->isLoading());
    EXPECT_EQ(auth->errorMessage(), QStringLiteral("验证码错误"));
    EXPECT_EQ(input("验证码")->text(), "cd34");
    EXPECT_EQ(toasts().size(), toastsBefore) << toasts().join(", ").toStdString();
}

// The SMS request to a platform that never answers: Esc gives the send button
// back at once, the captcha as typed, without a toast.
TEST_F(LoginTest, SmsRequestWaitingOnASilentServerEndsOnEsc)
{
    SilentPlatform silent;
    c().switchMode(LoginMode::Phone);
    // The captcha for the phone mode has to come from the working platform; with the address
    // changed too early it would never arrive.
    ASSERT_TRUE(waitUntil([&] { return !auth->isLoadingCaptcha(); }));
    auth->apiService().setBaseUrl(silent.address());
    type("手机号", "13800000000");
    type("验证码", "ab12");
    const qsizetype toastsBefore = toasts().size();
    sms()->click();
    ASSERT_TRUE(waitUntil([&] { return silent.server.requestCount("/api/phone_send_sms") == 1; }));
    EXPECT_FALSE(sms()->isEnabled());
    // The key goes to the phone field, as the send button is disabled and could not take it. Esc
    // has to work from where the user is typing.
    QTest::keyClick(input("手机号"), Qt::Key_Escape);
    EXPECT_TRUE(waitUntil([&] { return sms()->isEnabled(); }));
    EXPECT_FALSE(c().isSendingSms());
    EXPECT_EQ(sms()->text(), "获取验证码");
    EXPECT_EQ(input("验证码")->text(), "ab12");
    EXPECT_EQ(c().smsCountdown(), 0);
    EXPECT_EQ(toasts().size(), toastsBefore) << toasts().join(", ").toStdString();
}

TEST_F(LoginTest, FocusStartsOnTheFirstFieldAndFollowsFailures)
{
    screen->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(screen.get()));
    EXPECT_TRUE(input("账号名称")->hasFocus());
    // A failed check moves to its first field; a field that becomes valid loses
    // its message and its red border at once, without a new check.
    type("账号名称", "tester");
    // The account is filled in, so the password is the first field that fails and must get the
    // focus. The captcha fails too, but comes after it.
    submit()->click();
    EXPECT_TRUE(input("登录密码")->hasFocus());
    EXPECT_TRUE(input("登录密码")->property("error").toBool());
    type("登录密码", "pw");
    EXPECT_FALSE(c().fieldError(LoginField::Password).has_value());
    EXPECT_FALSE(input("登录密码")->property("error").toBool());
    EXPECT_TRUE(c().fieldError(LoginField::Captcha).has_value()); // not typed in: kept
    // A refused login clears the captcha and gives it the keyboard.
    server.setReply("POST", "/api/authenticate", Reply::envelope(50010, nullptr, "验证码错误"));
    type("验证码", "ab12");
    submit()->click();
    // A count of exactly 1 also shows that the failed check above raised no toast.
    ASSERT_TRUE(waitUntil([&] { return toasts().size() == 1; }));
    EXPECT_EQ(input("验证码")->text(), "");
    EXPECT_TRUE(input("验证码")->hasFocus());
}

TEST_F(LoginTest, FailedRequestsSayWhatHappenedAndWhatToDo)
{
    struct Case
    {
        const char *what;
        bool refused;
        QString expected;
    };
    const std::vector<Case> cases = {
        {"server fault", false,
            QStringLiteral("平台服务出错（HTTP 500），请稍后重试；问题持续时请联系平台管理员。")},
        {"connection refused", true,
            QStringLiteral("无法连接平台服务（连接被拒绝）。请检查服务器地址和端口是否正确，"
                           "并确认平台服务已启动。")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Gives the wait something to compare with: once the last entry is no longer this one, the
        // login's own toast has come, also in the second pass.
        ToastHost::of(screen.get())->showToast(ToastKind::Info, "-"); // a marker
        server.setReply("POST", "/api/authenticate", Reply::text("boom", 500, "text/plain"));
        QString closedAddress;
        if (c.refused) {
            // A port that nothing listens on: a server stopped right after binding.
            fake_platform::FakePlatformServer gone;
            gone.start();
            // Read while the server is running, since its port is what the test needs; after
            // stop() connecting there is refused.
            closedAddress = QString::fromStdString(gone.baseUrl());
            gone.stop();
        }
        type("账号名称", "tester");
        type("登录密码", "pw");
        type("验证码", "ab12");
        // Restored at the end of the pass. Otherwise later requests would go to the closed port.
        const QString working = auth->apiService().baseUrl();
        if (c.refused)
            auth->apiService().setBaseUrl(closedAddress);
        submit()->click();
        ASSERT_TRUE(waitUntil([&] { return toasts().last() != "info: -"; }));
        EXPECT_EQ(toasts().last(), QStringLiteral("error: ") + c.expected);
        auth->apiService().setBaseUrl(working);
    }
}

TEST_F(LoginTest, UnreachableCaptchaSaysWhyWhereThePictureWouldBeAndRetries)
{
    // A fresh account state that has never had a captcha, over a failing platform.
    screen.reset();
    server.setReply("GET", "/api/captchas", Reply::text("down", 503, "text/plain"));
    auto api = std::make_unique<ApiService>();
    api->setBaseUrl(QString::fromStdString(server.baseUrl()));
    // The account state takes over the ApiService, so api is empty after this line.
    AuthProvider fresh(std::move(api), store, protector, clock);
    // Put into the fixture's own pointer, so the screen that the set-up built is replaced rather
    // than kept beside this one.
    screen = std::make_unique<LoginScreen>(fresh, &window, nullptr);
    screen->show();
    auto *failure = screen->findChild<QLabel *>("captchaFailure");
    auto *picture = screen->findChild<QLabel *>("captchaPicture");
    ASSERT_TRUE(waitUntil([&] { return failure->isVisible(); }));
    EXPECT_EQ(failure->text(),
        QStringLiteral("平台服务出错（HTTP 503），请稍后重试；问题持续时请联系平台管理员。"));
    EXPECT_EQ(picture->text(), "加载失败，点击重试");
    server.setReply(
        "GET", "/api/captchas", Reply::ok({{"captcha_id", "cap-2"}, {"image", "iVBORw0KGgo="}}));
    QTest::mouseClick(screen->findChild<QWidget *>("captchaBox"), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return fresh.captchaId() == QStringLiteral("cap-2"); }));
    // The new image is only a PNG signature and cannot be drawn, so the explanation goes because
    // the request succeeded, not because a picture appeared.
    EXPECT_FALSE(failure->isVisible());
    // fresh is a local and would be destroyed before the fixture's screen, which still refers to
    // it. The screen therefore has to go first.
    screen.reset();
}

TEST_F(LoginTest, EnterInTheServerDialogSaves)
{
    ServerAddressDialog *dialog = screen->showServerSettingsDialog();
    EXPECT_TRUE(dialog->saveButton()->isDefault());
    QPointer<ServerAddressDialog> alive(dialog);
    // A failed check keeps the dialog with its message; typing a valid address
    // clears the message before the next Enter saves.
    dialog->input()->setText(QStringLiteral("ftp://example"));
    QTest::keyClick(dialog->input(), Qt::Key_Return);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_TRUE(hasLabel(dialog, "必须以 http:// 或 https:// 开头"));
    const QString address = QStringLiteral("http://127.0.0.1:%1/api").arg(server.port());
    dialog->input()->clear();
    // Typed key by key, because the message has to go while the user edits, before any new save.
    QTest::keyClicks(dialog->input(), address);
    EXPECT_FALSE(hasLabel(dialog, "必须以 http:// 或 https:// 开头"));
    // Key_Enter is the keypad's key and Key_Return, used above, the main one; Qt reports them
    // separately and both must save.
    QTest::keyClick(dialog->input(), Qt::Key_Enter);
    ASSERT_TRUE(waitUntil([&] { return !alive || !alive->isVisible(); }));
    EXPECT_EQ(auth->apiService().baseUrl(), address);
}

TEST(ToastTest, ShortTextsStayOnOneLineAndLongOnesWrapAtTheCap)
{
    TestModeScope shown(false);
    QWidget window;
    window.resize(1280, 720);
    window.show();
    ToastHost *host = ToastHost::of(&window);
    const QString shortText = QStringLiteral("已复制日志至剪贴板");
    // Eighty wide characters. At more than 6.5 pixels each they pass the cap of 520, so the text
    // has to wrap whatever font is in use.
    const QString longText = QString(80, QChar(0x957F));
    for (const QString &text : {shortText, longText}) {
        SCOPED_TRACE(text.size());
        host->showToast(ToastKind::Info, text);
        // The first toast may still be on show when the second is added, so the newest label is
        // taken.
        QLabel *label = host->findChildren<QLabel *>(QStringLiteral("toastText")).last();
        const int oneLine = label->fontMetrics().horizontalAdvance(text);
        if (text == shortText) {
            EXPECT_FALSE(label->wordWrap());
            EXPECT_GE(label->width(), oneLine); // no character alone on a second line
            EXPECT_LT(label->width(), 520);
        } else {
            EXPECT_TRUE(label->wordWrap());
            EXPECT_EQ(label->width(), 520);
        }
    }
}

TEST_F(LoginTest, TestModeShowsNoToasts)
{
    // Takes over from the fixture's scope, which has test mode off, until the end of this test.
    TestModeScope silent(true);
    server.setReply("POST", "/api/authenticate", Reply::envelope(50010, nullptr, "验证码错误"));
    type("账号名称", "tester");
    type("登录密码", "pw");
    type("验证码", "ab12");
    submit()->click();
    // The reload of the captcha shows that the refusal has been handled. The extra 50 ms then
    // gives a toast the chance to appear, so that an empty history means something.
    ASSERT_TRUE(waitUntil([&] { return server.requestCount("/api/captchas") == 2; }));
    runPast(50);
    EXPECT_TRUE(toasts().isEmpty());
}

} // namespace
} // namespace app::testing
