// Screens over a real account state whose API client talks to a fresh fake
// platform, with an in-memory store and a fixed clock.
#pragma once

#include <QDir>
#include <QTemporaryDir>

#include "fake_platform_server.h"
#include "state/auth_provider.h"
#include "state/stored_keys.h"
#include "state/theme_provider.h"
#include "support/gui_fixture.h"
#include "widgets/toasts.h"

namespace app::testing {

class AuthFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(workDir.isValid());
        previousDir = QDir::currentPath();
        QDir::setCurrent(workDir.path());
        server.start();
        auto api = std::make_unique<ApiService>();
        api->setBaseUrl(QString::fromStdString(server.baseUrl()));
        api->setClock(&clock);
        auth = std::make_unique<AuthProvider>(std::move(api), store, protector, clock);
        theme = std::make_unique<ThemeProvider>(store);
    }
    void TearDown() override
    {
        server.stop();
        QDir::setCurrent(previousDir);
    }

    // Logs in through the platform's default replies (nickname 测试用户).
    void logIn()
    {
        bool done = false;
        auth->loadCaptcha([&] { done = true; });
        ASSERT_TRUE(waitUntil([&] { return done; }));
        std::optional<bool> ok;
        auth->login("tester", "pw", "abcd", [&](bool r) { ok = r; });
        ASSERT_TRUE(waitUntil([&] { return ok.has_value(); }));
        ASSERT_TRUE(*ok);
    }

    QCoreApplication &qt = qtApp();
    QTemporaryDir workDir;
    QString previousDir;
    fake_platform::FakePlatformServer server;
    MemoryPrefStore store;
    FakeTokenProtector protector;
    FixedClock clock{QDateTime(QDate(2026, 5, 10), QTime(12, 0))};
    std::unique_ptr<AuthProvider> auth;
    std::unique_ptr<ThemeProvider> theme;
    FakeUrlOpener opener;
    FakeWindowHost window;
};

} // namespace app::testing
