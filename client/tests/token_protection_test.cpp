// Token protection against a real secret service in a private session bus, and
// without any secret service (QUILLMERE_SECRET_SERVICE=none): the login then
// lasts only the process and no token reaches the preference file.
#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>
#include <cstdlib>

#include "fake_platform_server.h"
#include "services/keychain_protector.h"
#include "services/settings_store.h"
#include "services/token_protection.h"
#include "state/auth_provider.h"
#include "support/fakes.h"
#include "support/secret_service.h"

namespace app::testing {
namespace {

using fake_platform::FakePlatformServer;
using fake_platform::Reply;

// Checks that login tokens are kept sealed by the keyring of a private bus or, in a run without a
// service, only in the memory of the process. A global environment sets up one of the two before
// the first test, and the choice holds for the whole run because bus address and folders belong to
// the process. Two client starts on the same INI file, one after the other, act as a restart. The
// fake server's login reply holds known tokens, which the tests then look for in files and request
// headers. Suites for one mode do not check the mode themselves, so whoever starts the program
// picks the ones that fit.
bool withoutService()
{
    const char *mode = std::getenv("QUILLMERE_SECRET_SERVICE");
    return mode != nullptr && std::string(mode) == "none";
}

// GoogleTest calls SetUp once before the first test and TearDown after the last, so a single pair
// of daemons serves the whole run.
class SecretServiceEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        qtApp();
        if (withoutService()) {
            // An address that nobody listens on, rather than none: with the variable unset, a
            // library may find the user's real session bus another way.
            qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/quillmere-bus");
            // Every per-user folder a library could fall back to writing into is
            // one the tests can search afterwards.
            home_ = std::make_unique<QTemporaryDir>();
            const QByteArray root = home_->path().toUtf8();
            qputenv("HOME", root);
            qputenv("XDG_CONFIG_HOME", root + "/config");
            qputenv("XDG_DATA_HOME", root + "/data");
            qputenv("XDG_CACHE_HOME", root + "/cache");
            qputenv("XDG_STATE_HOME", root + "/state");
        } else {
            service_ = std::make_unique<PrivateSecretService>();
        }
    }
    void TearDown() override
    {
        // A run fills only one of the two; reset() on the empty one does nothing.
        service_.reset();
        home_.reset();
    }
    // The per-user folder of a run without a secret service.
    static QString home() { return qEnvironmentVariable("HOME"); }

private:
    std::unique_ptr<PrivateSecretService> service_;
    std::unique_ptr<QTemporaryDir> home_;
};
// Runs before main, so the environment is registered when the tests start. GoogleTest owns the
// object and deletes it; the constant is only there to hold the call.
const auto *const kEnvironment = ::testing::AddGlobalTestEnvironment(new SecretServiceEnvironment);

// Not pure ASCII, so that a lossy conversion in sealing, storing or sending would show.
const char kToken[] = "eyWuuKaoJkTMEjF1JxO8.令牌-token.sig";

// A client start: INI store on a real file, the production protector, the fake platform.
class ClientStart
{
public:
    // Does not log in: whatever login auth has right after this is what it found in the INI file.
    ClientStart(const QString &ini, const std::string &baseUrl)
        : store(ini),
          protector(makeTokenProtector()),
          auth(std::make_unique<ApiService>(), store, *protector)
    {
        auth.updateBaseUrl(QString::fromStdString(baseUrl));
    }
    // Both calls answer later through a callback, so each is waited for. If the login's answer
    // never comes, ok stays empty and counts as a failed login.
    bool login()
    {
        bool captcha = false;
        auth.loadCaptcha([&] { captcha = true; });
        EXPECT_TRUE(waitUntil([&] { return captcha; }));
        std::optional<bool> ok;
        auth.login("alice", "pw", "1234", [&](bool r) { ok = r; });
        EXPECT_TRUE(waitUntil([&] { return ok.has_value(); }));
        return ok.value_or(false);
    }
    // The Authorization header the next request carries.
    std::string authorizationSent(FakePlatformServer &server)
    {
        // Without this, sent[0] below could be the request of an earlier call.
        server.clearRequests();
        std::optional<bool> done;
        auth.apiService().getAnalysisTasks(1, 10, [&](auto) { done = true; });
        EXPECT_TRUE(waitUntil([&] { return done.has_value(); }));
        const auto sent = server.requests("/api/analysis_tasks");
        return sent.empty() ? "" : sent[0].header("Authorization").value_or("");
    }

    // auth uses the other two members, so they come before it: they are built first and destroyed
    // last.
    SettingsPrefStore store;
    std::unique_ptr<TokenProtector> protector;
    AuthProvider auth;
};

// Used under two alias names, which makes the tests with and without a service separate suites
// that a filter can tell apart.
class LoginFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        previousDir = QDir::currentPath();
        QDir::setCurrent(dir.path()); // the request log goes here
        // The expiry lies far ahead, so that a restarted client does not take the stored login for
        // an old one.
        server.setReply("POST", "/api/authenticate",
            Reply::ok({{"accessToken", kToken}, {"refreshToken", "refresh-秘密"},
                {"username", "alice"}, {"expires", "2099-01-01 00:00:00"}}));
        server.start();
    }
    void TearDown() override
    {
        server.stop();
        // Leaves the folder before dir removes it, which happens when the fixture is destroyed,
        // after TearDown.
        QDir::setCurrent(previousDir);
    }
    QByteArray iniText() const
    {
        QFile file(ini);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    QTemporaryDir dir;
    QString previousDir;
    // Initialised from dir, so it has to be declared after it.
    QString ini = dir.filePath(QStringLiteral("Quillmere.ini"));
    FakePlatformServer server;
};

TEST(SecretServiceTest, SealsAndOpensTokens)
{
    const KeychainProtector protector(QStringLiteral("QuillmereTest"));
    // The empty token has to come back as an empty string, which is not the same as the empty
    // optional of a failure. The long one has 5000 characters.
    const QStringList tokens{
        QStringLiteral("plain-token"), QString::fromUtf8(kToken), QString(), QString(5000, u'x')};
    for (const QString &token : tokens) {
        SCOPED_TRACE(token.left(20).toStdString());
        const QString sealed = protector.protect(token);
        EXPECT_TRUE(sealed.startsWith(QLatin1String("v1:")));
        // Every string contains the empty one, so the check would fail for the empty token.
        if (!token.isEmpty())
            EXPECT_FALSE(sealed.contains(token));
        EXPECT_NE(sealed, protector.protect(token)) << "a fresh nonce every time";
        EXPECT_EQ(protector.unprotect(sealed), token);
        // Another instance has no key in memory: it reads the one the service keeps.
        EXPECT_EQ(KeychainProtector(QStringLiteral("QuillmereTest")).unprotect(sealed), token);

        QString tampered = sealed;
        const int at = tampered.size() / 2;
        // The swap always changes the character: A becomes B, anything else becomes A. The middle
        // lies behind the "v1:" mark, so it is the sealed part that is damaged.
        tampered[at] = tampered[at] == u'A' ? u'B' : u'A';
        EXPECT_FALSE(protector.unprotect(tampered));
    }
    const QString sealed = protector.protect(QStringLiteral("t"));
    EXPECT_FALSE(KeychainProtector(QStringLiteral("OtherService")).unprotect(sealed))
        << "another key never opens it";
    // No mark, the mark alone, characters that are not Base64, too short a text, and a handle of
    // the session fallback: each gives an empty result rather than an exception.
    for (const QString &other : {QStringLiteral("t"), QStringLiteral("v1:"),
             QStringLiteral("v1:%%%"), QStringLiteral("v1:AAAA"), QStringLiteral("session:1")})
        EXPECT_FALSE(protector.unprotect(other)) << other.toStdString();
}

using SecretServiceLoginTest = LoginFixture;

TEST_F(SecretServiceLoginTest, LoginSurvivesARestartWithoutATokenInTheFile)
{
    {
        // This client is gone before the file is read, so the restarted one has only the file and
        // the keyring to go on.
        ClientStart client(ini, server.baseUrl());
        ASSERT_TRUE(client.login());
        EXPECT_EQ(client.authorizationSent(server), kToken);
    }
    const QByteArray text = iniText();
    // Shows that the login was saved at all; an empty file would pass the two checks after this
    // one.
    EXPECT_TRUE(text.contains("username=alice")) << text.toStdString();
    // Only the ASCII start of each token is looked for, since QSettings may write other characters
    // escaped.
    EXPECT_FALSE(text.contains("eyWuuKaoJkTMEjF1JxO8")) << text.toStdString();
    EXPECT_FALSE(text.contains("refresh-")) << text.toStdString();

    ClientStart restarted(ini, server.baseUrl());
    ASSERT_TRUE(restarted.auth.isAuthenticated());
    EXPECT_EQ(restarted.auth.authInfo()->accessToken, QString::fromUtf8(kToken));
    EXPECT_EQ(restarted.auth.authInfo()->refreshToken, QString::fromUtf8("refresh-秘密"));
    EXPECT_EQ(restarted.authorizationSent(server), kToken);
}

// Global because qInstallMessageHandler takes a plain function, which cannot carry a counter of
// its own.
int warnings = 0;
// Counts only warnings with this wording. While it is installed, other messages are dropped, not
// passed on.
void countWarnings(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    if (type == QtWarningMsg && message.contains(QLatin1String("not remembered")))
        ++warnings;
}

using NoSecretServiceTest = LoginFixture;

TEST_F(NoSecretServiceTest, LoginLastsOnlyThisProcess)
{
    const KeychainProtector bare;
    // Used bare, the protector throws when it cannot seal and returns nothing when it cannot open.
    // The client below logs in all the same, with the one from makeTokenProtector().
    EXPECT_THROW(bare.protect(QStringLiteral("t")), std::runtime_error);
    EXPECT_FALSE(bare.unprotect(QStringLiteral("v1:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA")));

    warnings = 0;
    const auto previous = qInstallMessageHandler(countWarnings);
    {
        ClientStart client(ini, server.baseUrl());
        ASSERT_TRUE(client.login());
        // Requests of this process still carry the token.
        EXPECT_EQ(client.authorizationSent(server), kToken);
        // A second login gives the client tokens to protect again, but the warning count must stay
        // at 1.
        ASSERT_TRUE(client.login());
    }
    qInstallMessageHandler(previous);
    EXPECT_EQ(warnings, 1) << "said once per process";
    const QByteArray text = iniText();
    EXPECT_FALSE(text.contains("eyWuuKaoJkTMEjF1JxO8")) << text.toStdString();
    EXPECT_FALSE(text.contains("refresh-")) << text.toStdString();
    // Nor anywhere else: no clear-text stand-in for the secret service holds the
    // tokens or the key that would seal them.
    for (const QString &folder : {dir.path(), SecretServiceEnvironment::home()}) {
        // Without QDir::Hidden, files whose names start with a dot would be passed over. The first
        // folder also holds the request log, so tokens written there would be found too.
        QDirIterator files(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (files.hasNext()) {
            const QString path = files.next();
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
            const QByteArray bytes = file.readAll();
            for (const QByteArray secret : {QByteArray("eyWuuKaoJkTMEjF1JxO8"),
                     QByteArray("refresh-"), QByteArray("token-key")})
                EXPECT_FALSE(bytes.contains(secret))
                    << path.toStdString() << " holds " << secret.toStdString();
        }
    }

    // Still the same process, but with a new protector: a session handle opens only in the one
    // that made it, so the file gives this client no login.
    ClientStart restarted(ini, server.baseUrl());
    EXPECT_FALSE(restarted.auth.isAuthenticated()) << "not remembered";
}

TEST(TokenFallbackTest, SessionHandlesAreThisProcessOnly)
{
    // Works the same with or without a service: a throwing system protector.
    struct Failing : TokenProtector
    {
        // Refusing to seal forces the fallback to keep the token itself, while "sys" below stands
        // for a value that the system protector can still open.
        QString protect(const QString &) const override { throw std::runtime_error("refused"); }
        std::optional<QString> unprotect(const QString &s) const override
        {
            return s == QLatin1String("sys") ? std::optional<QString>(QStringLiteral("opened"))
                                             : std::nullopt;
        }
    };
    SessionFallbackProtector fallback(std::make_unique<Failing>());
    const QString a = fallback.protect(QStringLiteral("token-a"));
    // The same token again: the handles must differ, so they do not give away that two tokens are
    // equal.
    const QString b = fallback.protect(QStringLiteral("token-a"));
    EXPECT_TRUE(a.startsWith(QLatin1String("session:")));
    EXPECT_NE(a, b);
    EXPECT_FALSE(a.contains(QLatin1String("token-a")));
    EXPECT_EQ(fallback.unprotect(a), "token-a");
    EXPECT_EQ(fallback.unprotect(QStringLiteral("sys")), "opened") << "system values still open";
    // A new instance does not have the first one's memory, so the handle means nothing to it.
    EXPECT_FALSE(SessionFallbackProtector(std::make_unique<Failing>()).unprotect(a));
    // The system protector may be null; there is then nobody to ask, and the result is empty.
    EXPECT_FALSE(SessionFallbackProtector(nullptr).unprotect(QStringLiteral("sys")));
}

} // namespace
} // namespace app::testing
