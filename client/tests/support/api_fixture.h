/*
 * Puts a real API service on an HTTP server local to the test. Setup enters a temporary folder and
 * starts the server before asking for its base URL, then gives the service pointers to the
 * fixture's own store, protector and clock. A test seeds a login, runs calls through the event
 * loop and reads back the stored tokens, the log and the logout count.
 */
#pragma once

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "fake_platform_server.h"
#include "services/api_service.h"
#include "services/iso_date_time.h"
#include "support/fakes.h"

namespace app::testing {

using fake_platform::FakePlatformServer;
using fake_platform::RecordedRequest;
using fake_platform::Reply;

// An ApiService wired to a fresh fake platform, an in-memory login store and a
// fixed clock, running in its own working directory (the request log goes there).
class ApiFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(workDir.isValid());
        previousDir = QDir::currentPath();
        QDir::setCurrent(workDir.path());
        server.start();
        api.setBaseUrl(QString::fromStdString(server.baseUrl()));
        api.setPreferenceStore(&store, &protector);
        api.setClock(&clock);
        api.onUnauthorized = [this] { ++logouts; };
    }
    void TearDown() override
    {
        server.stop();
        QDir::setCurrent(previousDir);
    }

    // Runs one asynchronous call to its end on the event loop.
    template<class T, class Start> Result<T> await(Start &&start)
    {
        // Stays empty until the callback runs. A call that finishes inside start also works, since
        // waitUntil tests the condition before it processes events.
        std::optional<Result<T>> out;
        start([&out](Result<T> r) { out.emplace(std::move(r)); });
        if (!waitUntil([&] { return out.has_value(); }))
            return Result<T>::fail(std::runtime_error("timed out"));
        return *out;
    }

    // Expiry counts from the fixed clock, not real time: 60 stores 12:01:00, and -1 stores
    // 11:59:59, a login already expired.
    void storeLogin(qint64 secondsToExpiry, const QString &access = QStringLiteral("access-1"))
    {
        writeProtected(store, protector, prefkeys::accessToken, access);
        writeProtected(store, protector, prefkeys::refreshToken, QStringLiteral("refresh-1"));
        store.setString(prefkeys::expires, toIsoText(clock.now().addSecs(secondsToExpiry)));
    }

    QString storedToken(const QString &key) const
    {
        return readProtected(store, protector, key).value_or(QStringLiteral("(none)"));
    }

    QStringList logLines() const
    {
        // The date is the fixed clock's day; change the two together.
        QFile file(workDir.filePath(QStringLiteral("log/2026-05-10.log")));
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
    }

    Result<AnalysisTaskPage> listTasks()
    {
        return await<AnalysisTaskPage>([&](auto done) { api.getAnalysisTasks(1, 10, done); });
    }

    QCoreApplication &qt = qtApp(); // before the service's network manager
    QTemporaryDir workDir;
    QString previousDir;
    FakePlatformServer server;
    MemoryPrefStore store;
    FakeTokenProtector protector;
    FixedClock clock{QDateTime(QDate(2026, 5, 10), QTime(12, 0))};
    // Declared after the store, protector and clock it points to, so it is destroyed before them.
    ApiService api;
    int logouts = 0;
};

} // namespace app::testing
