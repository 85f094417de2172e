// Account state over real HTTP to the fake platform: stored login at start,
// captcha, password and phone login, logout, token refresh; and the theme.
#include <gtest/gtest.h>

#include <QDir>
#include <QSignalSpy>
#include <QTemporaryDir>

#include "captcha_picture.h"
#include "fake_platform_server.h"
#include "services/iso_date_time.h"
#include "state/auth_provider.h"
#include "state/theme_provider.h"
#include "support/fakes.h"

namespace app::testing {
namespace {

using fake_platform::FakePlatformServer;
using fake_platform::Json;
using fake_platform::Reply;

// Local time, since no zone is given. In UTC+8 this is 04:00Z, and the rows below that write an
// expiry in UTC count on that.
const QDateTime kNow(QDate(2026, 5, 10), QTime(12, 0));

// Joins a real AuthProvider and ApiService to a fake HTTP server, a preference store in memory, a
// fake protector and a fixed clock. A test first fills the store, then calls start(), because the
// provider reads its login and base URL from the store when it is made. A restart of the program
// is played by dropping the provider and calling start() again on the same store.
class AuthProviderTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(workDir.isValid());
        // The current directory belongs to the whole process. Unless it is put back, later tests
        // would run in a directory that is removed with this fixture.
        previousDir = QDir::currentPath();
        QDir::setCurrent(workDir.path()); // the request log goes here
        server.start();
        // Has to be in the store before start(); with no stored address the provider would fall
        // back to the built-in one and its requests would miss the fake server.
        store.setString(prefkeys::platformBaseUrl, QString::fromStdString(server.baseUrl()));
    }
    void TearDown() override
    {
        // The provider goes first, so that its client is gone before the server it talks to stops.
        // The directory is left last, before workDir is destroyed and deletes it.
        provider.reset();
        server.stop();
        QDir::setCurrent(previousDir);
    }

    AuthProvider &start()
    {
        // The new provider is built before the assignment destroys the old one, so both exist for
        // a moment; tests that play a restart call provider.reset() first. A reference returned by
        // an earlier call is dangling after this.
        provider = std::make_unique<AuthProvider>(
            std::make_unique<ApiService>(), store, protector, clock);
        return *provider;
    }

    // Writes a complete login as an earlier run would have left it: the tokens through the
    // protector, the rest readable. The expiry counts from kNow, so a negative number gives a
    // login that has already expired.
    void storeLogin(qint64 secondsToExpiry)
    {
        writeProtected(store, protector, prefkeys::accessToken, QStringLiteral("access-1"));
        writeProtected(store, protector, prefkeys::refreshToken, QStringLiteral("refresh-1"));
        store.setString(prefkeys::expires, toIsoText(kNow.addSecs(secondsToExpiry)));
        store.setString(prefkeys::username, QStringLiteral("tester"));
        store.setString(prefkeys::nickname, QStringLiteral("测试"));
        store.setStringList(prefkeys::roles, {QStringLiteral("admin")});
    }
    // Keys that a start is expected to remove whether or not it restores a login.
    void storeLegacyKeys()
    {
        store.setBool(prefkeys::legacyIsRemembered, true);
        store.setString(prefkeys::legacySavedUsername, QStringLiteral("tester"));
        store.setString(prefkeys::legacySavedPassword, QStringLiteral("secret"));
    }
    // Looks in the map itself, so a key whose value is empty or cannot be unprotected still counts
    // as present.
    bool has(const QString &key) const { return store.values.count(key) > 0; }

    // Runs an asynchronous login call to its end; gives its result.
    template<class Start> bool await(Start &&start)
    {
        // An empty optional means the callback has not run yet, which a plain bool could not tell
        // from a login that was refused.
        std::optional<bool> out;
        start([&out](bool ok) { out = ok; });
        // ASSERT macros work only in functions that return void, so a timeout is recorded here as
        // a failure and the result falls back to false.
        EXPECT_TRUE(waitUntil([&] { return out.has_value(); }));
        return out.value_or(false);
    }
    // Returns once the callback has run, whether the captcha came or was refused; the outcome is
    // read from errorMessage(). A failed ASSERT leaves only this helper, and the calling test goes
    // on.
    void loadCaptcha()
    {
        bool done = false;
        provider->loadCaptcha([&] { done = true; });
        ASSERT_TRUE(waitUntil([&] { return done; }));
    }

    // First among the members, so that the Qt application exists before the others are built.
    QCoreApplication &qt = qtApp();
    QTemporaryDir workDir;
    QString previousDir;
    FakePlatformServer server;
    MemoryPrefStore store;
    FakeTokenProtector protector;
    FixedClock clock{kNow};
    // Null until start() is called, so loadCaptcha() must not be used before it.
    std::unique_ptr<AuthProvider> provider;
};

// Written out as text and not taken from prefkeys, so renaming a stored key there fails the checks
// for kept keys instead of passing unnoticed.
const QStringList kLoginKeys{QStringLiteral("accessToken"), QStringLiteral("refreshToken"),
    QStringLiteral("expires"), QStringLiteral("username"), QStringLiteral("nickname"),
    QStringLiteral("roles")};
const QStringList kLegacyKeys{QStringLiteral("isRemembered"), QStringLiteral("saved_username"),
    QStringLiteral("saved_password")};

TEST_F(AuthProviderTest, StoredLoginAtStart)
{
    // A login is restored only if it is complete and not yet expired. One that is past its expiry,
    // or whose expiry cannot be read, is erased; one with a missing part is ignored but left in
    // the store. In UTC+8, 04:01Z is 12:01 and so a minute ahead of kNow, while 03:59Z is 11:59
    // and already past.
    struct Case
    {
        const char *name;
        qint64 secondsToExpiry;
        std::optional<QString> dropKey; // a key missing from the store
        std::optional<QString> expiresText; // overrides the stored expiry text
        bool restored;
        // Separate from restored, because a login that is not restored may be either erased or
        // left alone.
        bool loginKeysKept;
    };
    const std::vector<Case> cases = {
        {"a minute before expiry", 60, {}, {}, true, true},
        {"a minute after expiry", -60, {}, {}, false, false},
        {"no user name", 60, QStringLiteral("username"), {}, false, true},
        {"no refresh token", 60, QStringLiteral("refreshToken"), {}, false, true},
        {"expiry with slashes", 0, {}, QStringLiteral("2026/05/10 12:01:00"), true, true},
        {"expiry in UTC", 0, {}, QStringLiteral("2026-05-10T04:01:00Z"), true, true},
        {"expiry in UTC, past", 0, {}, QStringLiteral("2026-05-10T03:59:00Z"), false, false},
        {"unreadable expiry", 0, {}, QStringLiteral("soon"), false, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        store.values.clear();
        // The clear above took the server address too, so it has to be written again before the
        // provider starts.
        store.setString(prefkeys::platformBaseUrl, QString::fromStdString(server.baseUrl()));
        storeLogin(c.secondsToExpiry);
        storeLegacyKeys();
        if (c.dropKey)
            store.remove(*c.dropKey);
        // Has to follow storeLogin, which would otherwise overwrite this text with the computed
        // expiry; that is why these rows leave the seconds at 0.
        if (c.expiresText)
            store.setString(prefkeys::expires, *c.expiresText);
        // One server serves all the rows; without this, a request from an earlier row would fail
        // the check for an empty list below.
        server.clearRequests();

        auto &auth = start();
        EXPECT_EQ(auth.isAuthenticated(), c.restored);
        // The second condition keeps a failed expectation from going on to read an authInfo() that
        // is not there.
        if (c.restored && auth.isAuthenticated()) {
            EXPECT_EQ(auth.authInfo()->accessToken, "access-1");
            EXPECT_EQ(auth.authInfo()->refreshToken, "refresh-1");
            EXPECT_EQ(auth.authInfo()->username, "tester");
            EXPECT_EQ(auth.authInfo()->nickname, "测试");
            EXPECT_EQ(auth.authInfo()->roles, QStringList{"admin"});
        }
        for (const QString &key : kLoginKeys) {
            // When the row drops no key, the optional is empty and differs from every key, so all
            // six are checked.
            if (key != c.dropKey)
                EXPECT_EQ(has(key), c.loginKeysKept) << key.toStdString();
        }
        for (const QString &key : kLegacyKeys)
            EXPECT_FALSE(has(key)) << key.toStdString();
        EXPECT_TRUE(server.requests().empty()) << "the start sends no request";
        EXPECT_EQ(auth.apiService().baseUrl(), QString::fromStdString(server.baseUrl()));
    }
}

TEST_F(AuthProviderTest, RestoredLoginDefaultsAndUnreadableToken)
{
    storeLogin(600);
    store.remove(prefkeys::nickname);
    store.remove(prefkeys::roles);
    {
        auto &auth = start();
        ASSERT_TRUE(auth.isAuthenticated());
        // A missing nickname is replaced by the user name, while missing roles simply give an
        // empty list; neither stops the restore.
        EXPECT_EQ(auth.authInfo()->nickname, "tester");
        EXPECT_TRUE(auth.authInfo()->roles.isEmpty());
    }
    // A token that cannot be unprotected counts as absent: nothing restored or removed.
    store.setString(prefkeys::accessToken, QStringLiteral("access-1"));
    auto &auth = start();
    // Treated like the missing-part rows of StoredLoginAtStart and unlike an unreadable expiry,
    // which erases the login.
    EXPECT_FALSE(auth.isAuthenticated());
    EXPECT_TRUE(has(prefkeys::accessToken));
}

TEST_F(AuthProviderTest, PasswordLoginStoresTheLoginProtected)
{
    // The reply uses the alias field names and mixes three forms of role: an object with a name, a
    // text and a number. They come out as admin, viewer and "7".
    server.setReply("POST", "/api/authenticate",
        Reply::ok({{"token", "tok-9"}, {"refresh_token", "ref-9"}, {"account", "alice"},
            {"name", "Alice"}, {"expires", 1778400000000LL},
            {"roles", Json::array({{{"name", "admin"}}, "viewer", 7})}}));
    auto &auth = start();
    // A password login needs a loaded captcha; without one it fails before sending anything, as
    // NoCaptchaNoRequest shows.
    loadCaptcha();
    // Attached after the captcha load, so that the signals of that load are not counted. The check
    // below is a lower bound, and extra signals are allowed.
    QSignalSpy spy(&auth, &AuthProvider::changed);
    EXPECT_TRUE(await([&](auto done) { auth.login("alice", "pw", "1234", done); }));
    ASSERT_TRUE(auth.isAuthenticated());
    EXPECT_FALSE(auth.isLoading());
    EXPECT_GE(spy.count(), 2);

    const AuthInfo &info = *auth.authInfo();
    EXPECT_EQ(info.accessToken, "tok-9");
    EXPECT_EQ(info.refreshToken, "ref-9");
    EXPECT_EQ(info.username, "alice");
    EXPECT_EQ(info.nickname, "Alice");
    EXPECT_EQ(info.roles, (QStringList{"admin", "viewer", "7"}));
    // The value is 16:00 on 10 May 2026 in UTC+8, four hours after kNow. The time spec is checked
    // separately because comparing two QDateTime values compares only the moments.
    EXPECT_EQ(info.expires, QDateTime::fromMSecsSinceEpoch(1778400000000LL));
    EXPECT_EQ(info.expires.timeSpec(), Qt::LocalTime);

    // Tokens only in protected form; the expiry as local ISO text.
    EXPECT_EQ(readProtected(store, protector, prefkeys::accessToken), "tok-9");
    // Together with the line above: the token reads back through the protector, but the raw stored
    // text is something else.
    EXPECT_NE(store.getString(prefkeys::accessToken), "tok-9");
    EXPECT_NE(store.getString(prefkeys::refreshToken), "ref-9");
    EXPECT_EQ(store.getString(prefkeys::expires), "2026-05-10T16:00:00.000");
    EXPECT_EQ(store.getString(prefkeys::username), "alice");
    EXPECT_EQ(store.getString(prefkeys::nickname), "Alice");
    EXPECT_EQ(store.getStringList(prefkeys::roles), (QStringList{"admin", "viewer", "7"}));

    const auto sent = server.requests("/api/authenticate");
    // Fatal, because the next lines index the first request.
    ASSERT_EQ(sent.size(), 1u);
    // The id comes from the captcha the provider loaded, while the value is the one the caller
    // passed to login().
    EXPECT_EQ(sent[0].json()["captcha_id"], "cap-1");
    EXPECT_EQ(sent[0].json()["captcha_value"], "1234");

    // The next start opens logged in from what was stored.
    provider.reset();
    // The stored expiry of 16:00 is still ahead of the fixed 12:00, so the new provider accepts
    // the login.
    EXPECT_EQ(start().authInfo()->accessToken, "tok-9");
}

TEST_F(AuthProviderTest, RefusedLoginFetchesANewCaptchaBeforeTheMessage)
{
    // Only a numeric 41000 asks for phone verification. It is compared by value, so 41000.0 counts
    // and the text "41000" does not. A refusal without a message reads 登录失败.
    struct Case
    {
        const char *name;
        Reply reply;
        QString message;
        bool phoneVerification;
    };
    const std::vector<Case> cases = {
        {"41000", Reply::envelope(41000, std::nullopt, "请使用手机验证码登录"),
            QStringLiteral("请使用手机验证码登录"), true},
        {"41000 as float", Reply::json({{"code", 41000.0}}), QStringLiteral("登录失败"), true},
        {"41000 as text", Reply::json({{"code", "41000"}}), QStringLiteral("登录失败"), false},
        {"wrong password", Reply::envelope(40100, std::nullopt, "密码错误"),
            QStringLiteral("密码错误"), false},
    };
    auto &auth = start();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Comes before clearRequests(), so that the count below holds only the captcha the refused
        // login fetches, and before the refusal is queued, which this load would otherwise use up.
        loadCaptcha();
        server.clearRequests();
        server.queueReply("POST", "/api/authenticate", c.reply);
        // The new captcha is refused; its message must not be the one left.
        server.queueReply(
            "GET", "/api/captchas", Reply::envelope(42000, std::nullopt, "captcha refused"));
        EXPECT_FALSE(await([&](auto done) { auth.login("alice", "pw", "1234", done); }));
        // The callback reports after the new captcha has been refused as well, so this proves that
        // the second refusal did not replace the login's own message.
        EXPECT_EQ(auth.errorMessage(), c.message);
        // All rows share one provider, so the false after a true row also shows that a new attempt
        // clears the flag.
        EXPECT_EQ(auth.phoneVerificationRequired(), c.phoneVerification);
        EXPECT_FALSE(auth.isLoading());
        EXPECT_FALSE(auth.isAuthenticated());
        // Checked as soon as the callback has run, so the request for a new captcha went out
        // before the caller was told of the refusal.
        EXPECT_EQ(server.requestCount("/api/captchas"), 1u);
        EXPECT_FALSE(has(prefkeys::accessToken));
    }
}

TEST_F(AuthProviderTest, LoginErrorsReadAsNetworkErrors)
{
    // A reply that cannot be read as a login gets the network prefix followed by the detail. The
    // 502 row carries a body with the success code 20000 and still fails: the HTTP status decides
    // before the envelope does.
    struct Case
    {
        const char *name;
        Reply reply;
        // Only the beginning is compared, because the text after the prefix is not fixed in the
        // row for a reply that is not JSON.
        QString messageStart;
    };
    const std::vector<Case> cases = {
        {"token not a text", Reply::ok({{"accessToken", 5}, {"refreshToken", "r"}}),
            QStringLiteral("网络连接出错: login reply field accessToken is not a text")},
        {"not JSON", Reply::text("<html>"), QStringLiteral("网络连接出错: ")},
        {"nested 100,000 levels deep", Reply::raw(fake_platform::nestedArrays(100000)),
            QStringLiteral("网络连接出错: 平台接口返回格式不正确")},
        // A server fault is not blamed on the network, and says what to do.
        {"server error", Reply::json({{"code", 20000}}, 502),
            QStringLiteral("平台服务出错（HTTP 502），请稍后重试；问题持续时请联系平台管理员。")},
    };
    auto &auth = start();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        loadCaptcha();
        server.clearRequests();
        server.queueReply("POST", "/api/authenticate", c.reply);
        EXPECT_FALSE(await([&](auto done) { auth.login("alice", "pw", "1234", done); }));
        ASSERT_TRUE(auth.errorMessage());
        EXPECT_TRUE(auth.errorMessage()->startsWith(c.messageStart))
            << auth.errorMessage()->toStdString();
        // That same row expects nothing but the prefix, so the check above would accept a bare
        // prefix; this one demands more text after it.
        EXPECT_NE(*auth.errorMessage(), QStringLiteral("网络连接出错: "))
            << "the error's own text follows";
        // Here the new captcha is not refused. A captcha that loads normally leaves no error
        // message, yet the login's message has to survive it.
        EXPECT_EQ(server.requestCount("/api/captchas"), 1u);
        EXPECT_FALSE(auth.isAuthenticated());
        EXPECT_FALSE(auth.isLoading());
    }
}

TEST_F(AuthProviderTest, NoCaptchaNoRequest)
{
    auto &auth = start();
    // No captcha has been loaded, so the call ends with false through its callback, without
    // reaching the server.
    EXPECT_FALSE(await([&](auto done) { auth.login("alice", "pw", "1234", done); }));
    EXPECT_EQ(auth.errorMessage(), "验证码未加载，请重试");
    EXPECT_FALSE(await([&](auto done) { auth.sendPhoneSms("13800000000", "1234", done); }));
    EXPECT_EQ(auth.errorMessage(), "验证码未加载，请重试");
    EXPECT_FALSE(auth.isLoading());
    // Covers both calls. Unlike a refused login, they do not fetch a new captcha either.
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(AuthProviderTest, CaptchaLoading)
{
    auto &auth = start();
    loadCaptcha();
    EXPECT_EQ(auth.captchaId(), "cap-1");
    // The picture without its "data:" prefix.
    EXPECT_EQ(auth.captchaImage(),
        QString::fromLatin1(QByteArray::fromStdString(fake_platform::captchaPicture()).toBase64()));
    EXPECT_FALSE(auth.errorMessage());

    // A "data:" image loses everything up to its first comma, so "data:image/png;base64,AA,BB"
    // becomes "AA,BB", while plain base64 passes unchanged. A reply without an image is still a
    // success with an empty picture. A refusal shows the platform's message or a fixed text; an
    // unreadable reply gets the connection prefix.
    struct Case
    {
        const char *name;
        Reply reply;
        QString message; // empty: success
        // Compared only in the rows that succeed; after a failure the previous picture is expected
        // instead.
        QString image;
    };
    const std::vector<Case> cases = {
        {"plain base64", Reply::ok({{"captcha_id", "cap-2"}, {"image", "QUJD"}}), {},
            QStringLiteral("QUJD")},
        {"prefix up to the first comma",
            Reply::ok({{"captcha_id", "cap-3"}, {"image", "data:image/png;base64,AA,BB"}}), {},
            QStringLiteral("AA,BB")},
        {"no image", Reply::ok({{"captcha_id", "cap-4"}}), {}, QString()},
        {"refused", Reply::envelope(50000, std::nullopt, "太频繁"), QStringLiteral("太频繁"),
            QString()},
        {"refused silently", Reply::envelope(50000, std::nullopt), QStringLiteral("获取验证码失败"),
            QString()},
        {"id not a text", Reply::ok({{"captcha_id", 12}}),
            QStringLiteral("连接服务器失败: captcha_id is not a text"), QString()},
        {"nested 100,000 levels deep", Reply::raw(fake_platform::nestedArrays(100000)),
            QStringLiteral("连接服务器失败: 平台接口返回格式不正确"), QString()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Copies taken before the load, to compare with afterwards. The successful rows come
        // first, so the failing rows all have to keep cap-4 and its empty picture.
        const auto oldId = auth.captchaId();
        const auto oldImage = auth.captchaImage();
        server.queueReply("GET", "/api/captchas", c.reply);
        loadCaptcha();
        if (c.message.isEmpty()) {
            EXPECT_FALSE(auth.errorMessage());
            EXPECT_EQ(auth.captchaImage(), c.image);
        } else {
            EXPECT_EQ(auth.errorMessage(), c.message);
            EXPECT_EQ(auth.captchaId(), oldId) << "a failure keeps the old captcha";
            EXPECT_EQ(auth.captchaImage(), oldImage);
        }
    }
    // Nobody listens any more: the message names the refused connection and
    // what to check.
    server.stop();
    loadCaptcha();
    ASSERT_TRUE(auth.errorMessage());
    EXPECT_EQ(*auth.errorMessage(),
        QStringLiteral("无法连接平台服务（连接被拒绝）。请检查服务器地址和端口是否正确，"
                       "并确认平台服务已启动。"));
}

TEST_F(AuthProviderTest, PhoneSmsAndPhoneLogin)
{
    auto &auth = start();
    loadCaptcha();
    EXPECT_TRUE(await([&](auto done) { auth.sendPhoneSms("13800000000", "5678", done); }));
    EXPECT_FALSE(auth.errorMessage());
    const auto sms = server.requests("/api/phone_send_sms");
    ASSERT_EQ(sms.size(), 1u);
    // Sending an SMS uses up a captcha id in the same way as a password login does.
    EXPECT_EQ(sms[0].json()["captcha_id"], "cap-1");
    EXPECT_FALSE(auth.isLoading()) << "an SMS request is not a login";

    server.clearRequests();
    // The refusal has no message, so the fixed text appears, and like a refused password login it
    // fetches one new captcha.
    server.queueReply("POST", "/api/phone_send_sms", Reply::envelope(40001, std::nullopt));
    EXPECT_FALSE(await([&](auto done) { auth.sendPhoneSms("13800000000", "5678", done); }));
    EXPECT_EQ(auth.errorMessage(), "验证码发送失败");
    EXPECT_EQ(server.requestCount("/api/captchas"), 1u);

    // The same code 41000 that asks for the phone after a password login is an ordinary refusal
    // here.
    server.queueReply("POST", "/api/phone_login", Reply::envelope(41000, std::nullopt));
    EXPECT_FALSE(await([&](auto done) { auth.loginByPhone("13800000000", "000000", done); }));
    EXPECT_EQ(auth.errorMessage(), "手机号登录失败");
    EXPECT_FALSE(auth.phoneVerificationRequired()) << "only a password login asks for the phone";

    // The queued refusal served one request only, so this attempt gets the fake platform's own
    // reply and succeeds.
    EXPECT_TRUE(await([&](auto done) { auth.loginByPhone("13800000000", "123456", done); }));
    EXPECT_EQ(auth.authInfo()->username, "tester");
    // The last request is the one to read: the refused attempt with code 000000 stands before it
    // in the list.
    EXPECT_EQ(server.requests("/api/phone_login").back().json()["code"], "123456");
    EXPECT_TRUE(has(prefkeys::accessToken));
}

TEST_F(AuthProviderTest, LogoutAndThePlatformsEndOfTheLogin)
{
    // Seven days is well beyond the hour within which a request refreshes the token first, so in
    // the second half the 40000 reply meets the task request itself.
    storeLogin(7 * 24 * 3600);
    auto &auth = start();
    loadCaptcha();
    ASSERT_TRUE(auth.isAuthenticated());
    auth.logout();
    EXPECT_FALSE(auth.isAuthenticated());
    EXPECT_FALSE(auth.loggedOutByPlatform()); // the user's own
    for (const QString &key : kLoginKeys)
        EXPECT_FALSE(has(key)) << key.toStdString();
    // Logging out removes the login keys only: the server address and the captcha already loaded
    // stay, so the next login can use them.
    EXPECT_TRUE(has(prefkeys::platformBaseUrl));
    EXPECT_EQ(auth.captchaId(), "cap-1");

    // A 40000 reply to any request ends the login through the API client.
    storeLogin(7 * 24 * 3600);
    // The old provider has already logged out in memory. The login just stored is picked up only
    // by a new provider, when it is made.
    provider.reset();
    auto &again = start();
    ASSERT_TRUE(again.isAuthenticated());
    server.queueReply(
        "GET", "/api/analysis_tasks", Reply::envelope(40000, std::nullopt, "登录失效"));
    std::optional<bool> ok;
    again.apiService().getAnalysisTasks(1, 10, [&](auto r) { ok = r.isOk(); });
    // The end of the login is expected to be complete by the time the caller's own callback has
    // run.
    ASSERT_TRUE(waitUntil([&] { return ok.has_value(); }));
    EXPECT_FALSE(again.isAuthenticated());
    EXPECT_TRUE(again.loggedOutByPlatform()); // the screens say why
    EXPECT_FALSE(has(prefkeys::accessToken));
}

TEST_F(AuthProviderTest, TokenRefreshUpdatesTheUser)
{
    storeLogin(1800); // within the hour: the next request refreshes first
    auto &auth = start();
    ASSERT_TRUE(auth.isAuthenticated());
    std::optional<bool> ok;
    auth.apiService().getAnalysisTasks(1, 10, [&](auto r) { ok = r.isOk(); });
    ASSERT_TRUE(waitUntil([&] { return ok.has_value(); }));
    EXPECT_TRUE(*ok);
    // One call to the API produced this extra request by itself, and the task request still
    // succeeded after it.
    EXPECT_EQ(server.requestCount("/api/update_token"), 1u);
    EXPECT_EQ(auth.authInfo()->accessToken, "access-2");
    EXPECT_EQ(auth.authInfo()->refreshToken, "refresh-2");
    EXPECT_EQ(auth.authInfo()->username, "tester");
    // Differs from the expiry that storeLogin wrote, so the refreshed value has replaced it in
    // memory.
    EXPECT_EQ(auth.authInfo()->expires, QDateTime(QDate(2099, 1, 1), QTime(0, 0)));
}

// An expiry beyond the four-digit years could be written but not read back: a
// restart would then lose the login. It is clamped, and reads back as written.
TEST_F(AuthProviderTest, AnExpiryBeyondTheStoredYearsReadsBackAsWritten)
{
    // The last millisecond that a four-digit year can carry, in local time.
    const QDateTime latest(QDate(9999, 12, 31), QTime(23, 59, 59, 999));
    // What is in memory is what was stored, and a restart reads it back so.
    const auto expectStoredAsHeld = [&] {
        EXPECT_EQ(provider->authInfo()->expires, latest);
        EXPECT_EQ(store.getString(prefkeys::expires), "9999-12-31T23:59:59.999");
        // Copied before reset(), because authInfo() goes away with the provider.
        const QString token = provider->authInfo()->accessToken;
        provider.reset();
        const AuthProvider &restarted = start();
        // Fatal for this lambda only, which returns void: it keeps the next lines from reading a
        // login that was not restored.
        ASSERT_TRUE(restarted.isAuthenticated());
        EXPECT_EQ(restarted.authInfo()->expires, latest);
        EXPECT_EQ(restarted.authInfo()->accessToken, token);
    };

    server.setReply("POST", "/api/authenticate",
        Reply::ok({{"token", "tok"}, {"refresh_token", "ref"}, {"account", "alice"},
            {"expires", 100000000000000000LL}})); // some three million years on
    auto &auth = start();
    loadCaptcha();
    ASSERT_TRUE(await([&](auto done) { auth.login("alice", "pw", "1234", done); }));
    expectStoredAsHeld();

    // The same for an expiry that a token refresh brings.
    provider.reset();
    // Replaces the login stored by the first half. With 1800 seconds left it falls within the
    // hour, so the next request triggers the refresh.
    storeLogin(1800);
    // This expiry arrives as text with slashes and a six-digit year, where the first half sent a
    // number; both forms have to end at the same clamped time.
    server.setReply("POST", "/api/update_token",
        Reply::ok({{"token", "access-2"}, {"refresh_token", "refresh-2"},
            {"expires", "123456/01/01 00:00:00"}}));
    std::optional<bool> ok;
    start().apiService().getAnalysisTasks(1, 10, [&](auto r) { ok = r.isOk(); });
    ASSERT_TRUE(waitUntil([&] { return ok.has_value(); }));
    // Without the refresh, the check below would be looking at the expiry written by storeLogin.
    ASSERT_EQ(server.requestCount("/api/update_token"), 1u);
    expectStoredAsHeld();
}

TEST_F(AuthProviderTest, BaseUrlIsStoredAsTyped)
{
    auto &auth = start();
    auth.updateBaseUrl(QStringLiteral("http://10.0.0.5:8080/api/"));
    EXPECT_EQ(store.getString(prefkeys::platformBaseUrl), "http://10.0.0.5:8080/api/");
    // The running client takes the new address at once, with no restart. The trailing slash is
    // kept in both places.
    EXPECT_EQ(auth.apiService().baseUrl(), "http://10.0.0.5:8080/api/");
    // An empty stored URL leaves the built-in one.
    store.setString(prefkeys::platformBaseUrl, QString());
    provider.reset();
    EXPECT_EQ(start().apiService().baseUrl(), builtInBaseUrl());
}

TEST_F(AuthProviderTest, UnavailableProtectionKeepsTheLoginOutOfTheStore)
{
    // The login still works in memory, but no login key at all is written, not even the user name
    // or the expiry, which need no protection. A restart would therefore begin logged out.
    protector.failProtect = true;
    auto &auth = start();
    loadCaptcha();
    EXPECT_TRUE(await([&](auto done) { auth.login("alice", "pw", "1234", done); }));
    EXPECT_TRUE(auth.isAuthenticated());
    for (const QString &key : kLoginKeys)
        EXPECT_FALSE(has(key)) << key.toStdString();
}

TEST(AuthInfoTest, FromJson)
{
    const FixedClock clock(kNow);
    struct Case
    {
        const char *name;
        Json data;
        QString access, refresh, username, nickname;
        QDateTime expires;
    };
    // The expiry assumed when the reply has none, or one that cannot be read: 14:00, two hours
    // after kNow.
    const QDateTime twoHours = kNow.addSecs(7200);
    const QDateTime latest(QDate(9999, 12, 31), QTime(23, 59, 59, 999));
    const QDateTime earliest(QDate(1, 1, 1), QTime(0, 0));
    // The field's own name wins over its alias. A null counts as absent and falls back to the
    // alias, but an empty text counts as present and stays. An expiry may be an integer or a text;
    // the float 1.5 is neither and gives the default. A text with an offset is held in UTC, so
    // 08:30 at +08:00 becomes 00:30Z, and a time with a zone is clamped to the end of 9999 in UTC,
    // not in local time.
    const std::vector<Case> cases = {
        {"own names win",
            {{"accessToken", "a"}, {"token", "t"}, {"refreshToken", "r"}, {"refresh_token", "rt"},
                {"username", "u"}, {"account", "acc"}, {"nickname", "n"}, {"name", "nm"}},
            "a", "r", "u", "n", twoHours},
        {"aliases", {{"token", "t"}, {"refresh_token", "rt"}, {"account", "acc"}, {"name", "nm"}},
            "t", "rt", "acc", "nm", twoHours},
        {"null falls back", {{"accessToken", nullptr}, {"token", "t"}}, "t", "", "", "", twoHours},
        {"empty text stays", {{"accessToken", ""}, {"token", "t"}}, "", "", "", "", twoHours},
        {"epoch milliseconds", {{"expires", 1778385600000LL}}, "", "", "", "",
            QDateTime(QDate(2026, 5, 10), QTime(12, 0))},
        {"text with slashes", {{"expires", "2026/06/01 08:30:00"}}, "", "", "", "",
            QDateTime(QDate(2026, 6, 1), QTime(8, 30))},
        {"text with offset", {{"expires", "2026-06-01T08:30:00+08:00"}}, "", "", "", "",
            QDateTime(QDate(2026, 6, 1), QTime(0, 30), Qt::UTC)},
        {"unparsable text", {{"expires", "tomorrow"}}, "", "", "", "", twoHours},
        {"float", {{"expires", 1.5}}, "", "", "", "", twoHours},
        // Beyond the years the stored text carries: clamped to them.
        {"epoch milliseconds past year 9999", {{"expires", 100000000000000000LL}}, "", "", "", "",
            QDateTime(QDate(9999, 12, 31), QTime(23, 59, 59, 999))},
        {"epoch milliseconds before year one", {{"expires", -100000000000000000LL}}, "", "", "", "",
            QDateTime(QDate(1, 1, 1), QTime(0, 0))},
        {"a six-digit year with a zone", {{"expires", "123456-01-01T00:00:00Z"}}, "", "", "", "",
            QDateTime(QDate(9999, 12, 31), QTime(23, 59, 59, 999), Qt::UTC)},
        // At the ends of the 64-bit range and beyond it: still the clamped ends,
        // never a wrap to the other end nor an invalid time.
        {"epoch milliseconds above the signed 64-bit range",
            {{"expires", std::uint64_t(INT64_MAX) + 1}}, "", "", "", "", latest},
        {"the largest unsigned integer", {{"expires", UINT64_MAX}}, "", "", "", "", latest},
        {"hours below the largest value", {{"expires", INT64_MAX - 3 * 3600 * 1000LL}}, "", "", "",
            "", latest},
        {"hours above the smallest value", {{"expires", INT64_MIN + 3 * 3600 * 1000LL}}, "", "", "",
            "", earliest},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const AuthInfo info = AuthInfo::fromJson(c.data, clock);
        EXPECT_EQ(info.accessToken, c.access);
        EXPECT_EQ(info.refreshToken, c.refresh);
        EXPECT_EQ(info.username, c.username);
        EXPECT_EQ(info.nickname, c.nickname);
        EXPECT_EQ(info.expires, c.expires);
        // Needed beside the comparison above, which treats equal moments in different time specs
        // as the same.
        EXPECT_EQ(info.expires.timeSpec(), c.expires.timeSpec());
        // What is stored reads back as it was.
        EXPECT_EQ(parseIsoDateTime(qstr(info.toJson()["expires"].get<std::string>())), c.expires);
        EXPECT_TRUE(info.roles.isEmpty());
    }
    // A field of the wrong type, or a reply that is not an object, throws; only an unreadable
    // expiry is replaced by a default.
    for (const Json &bad : {Json{{"username", 5}}, Json{{"name", true}}, Json::array()}) {
        SCOPED_TRACE(bad.dump());
        EXPECT_THROW(AuthInfo::fromJson(bad, clock), std::runtime_error);
    }

    AuthInfo info = AuthInfo::fromJson({{"token", "t"}, {"expires", "2026-06-01T00:30:00Z"},
                                           {"roles", Json::array({"a", {{"name", "b"}}})}},
        clock);
    // Output uses the field's own names in a fixed order, whichever alias the input had. Empty
    // fields are written too, and a UTC expiry keeps its Z.
    EXPECT_EQ(info.toJson().dump(),
        R"({"accessToken":"t","refreshToken":"","expires":"2026-06-01T00:30:00.000Z",)"
        R"("username":"","nickname":"","roles":["a","b"]})");
}

TEST(ThemeProviderTest, StoredModeAndChanges)
{
    // There is no fixture here, so the Qt application has to be created by hand.
    qtApp();
    struct Case
    {
        std::optional<QString> stored;
        ThemeMode mode;
    };
    // The stored word has to match exactly: "Light" with a capital, an unknown word and an absent
    // key all give the dark theme.
    const std::vector<Case> cases = {{std::nullopt, ThemeMode::Dark},
        {QStringLiteral("light"), ThemeMode::Light}, {QStringLiteral("system"), ThemeMode::System},
        {QStringLiteral("dark"), ThemeMode::Dark}, {QStringLiteral("Light"), ThemeMode::Dark},
        {QStringLiteral("blue"), ThemeMode::Dark}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.stored.value_or("(absent)").toStdString());
        // A new store for each row, so that the absent case really finds no key.
        MemoryPrefStore store;
        if (c.stored)
            store.setString(prefkeys::themeMode, *c.stored);
        EXPECT_EQ(ThemeProvider(store).themeMode(), c.mode);
    }

    MemoryPrefStore store;
    ThemeProvider theme(store);
    QSignalSpy spy(&theme, &ThemeProvider::changed);
    // With nothing stored the theme is already dark, so this changes nothing: no signal is sent
    // and the key stays absent.
    theme.setThemeMode(ThemeMode::Dark);
    EXPECT_EQ(spy.count(), 0);
    EXPECT_TRUE(store.values.empty()) << "the current mode writes nothing";
    theme.setThemeMode(ThemeMode::System);
    EXPECT_EQ(spy.count(), 1);
    EXPECT_EQ(store.getString(prefkeys::themeMode), "system");
    theme.setThemeMode(ThemeMode::Light);
    EXPECT_EQ(store.getString(prefkeys::themeMode), "light");
    // A second provider on the same store plays the restart and has to read back what the first
    // one wrote.
    EXPECT_EQ(ThemeProvider(store).themeMode(), ThemeMode::Light);
}

} // namespace
} // namespace app::testing
