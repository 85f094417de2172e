// Screens that update the client: the account state over a fake platform that
// speaks HTTPS (trusted for the test), a preference store that records and can
// fail its writes, and the installer start faked where a process would start.
#pragma once

#include <QTemporaryDir>

#include "screens/update_dialog.h"
#include "support/auth_fixture.h"
#include "support/tls_trust.h"
#include "support/update_release.h"

namespace app::testing {

// The in-memory store, with the keys written in order and one key whose write
// does not reach storage.
class RecordingPrefStore : public MemoryPrefStore
{
public:
    void setString(const QString &key, const QString &value) override
    {
        if (accept(key))
            MemoryPrefStore::setString(key, value);
    }
    void setBool(const QString &key, bool value) override
    {
        if (accept(key))
            MemoryPrefStore::setBool(key, value);
    }
    void setInt(const QString &key, qint64 value) override
    {
        if (accept(key))
            MemoryPrefStore::setInt(key, value);
    }
    void setStringList(const QString &key, const QStringList &value) override
    {
        if (accept(key))
            MemoryPrefStore::setStringList(key, value);
    }
    void remove(const QString &key) override
    {
        if (accept(key))
            MemoryPrefStore::remove(key);
    }
    QString writeError() const override { return error_; }
    void clearWriteError() override { error_.clear(); }

    QStringList written;
    QString failingKey;

private:
    bool accept(const QString &key)
    {
        written << key;
        if (key != failingKey)
            return true;
        error_ = QStringLiteral("disk full");
        return false;
    }
    QString error_;
};

class UpdateFixture : public AuthFixture
{
protected:
    void SetUp() override
    {
        AuthFixture::SetUp();
        ASSERT_TRUE(tempRoot.isValid());
        platform.start();
        trustServerCertificate(platform);
        auto api = std::make_unique<ApiService>();
        api->setBaseUrl(QString::fromStdString(platform.baseUrl()));
        api->setClock(&clock);
        auth = std::make_unique<AuthProvider>(std::move(api), prefs, protector, clock);
        theme = std::make_unique<ThemeProvider>(prefs);
        seams.temporaryRoot = tempRoot.path();
        seams.starter = [this](const QString &program, const QStringList &args, QString *error) {
            started.push_back({program, args});
            if (!startWorks)
                *error = QStringLiteral("access denied");
            return startWorks;
        };
        seams.preventClose = [this](bool on) { preventClose.push_back(on); };
    }
    void TearDown() override
    {
        platform.stop();
        AuthFixture::TearDown();
    }

    // The standing update record: version, an installer of bytes at path, its digest.
    void publish(const std::string &version, const std::string &path, const std::string &bytes,
        bool chunked = false, std::optional<std::string> digest = std::nullopt)
    {
        platform.setDownload(path, bytes, chunked);
        platform.setReply("GET", "/api/client/updates/latest",
            fake_platform::Reply::ok({{"version", version}, {"download_url", path},
                {"sha256", digest.value_or(sha256Hex(bytes))}, {"release_notes", "修复若干问题"}}));
    }
    static ClientUpdate release(const std::string &path, const std::string &bytes)
    {
        return releaseOf(path, bytes);
    }

    fake_platform::FakePlatformServer platform{fake_platform::FakePlatformServer::Scheme::Https};
    RecordingPrefStore prefs;
    QTemporaryDir tempRoot;
    UpdateSeams seams;
    std::vector<std::pair<QString, QStringList>> started;
    std::vector<bool> preventClose;
    bool startWorks = true;
};

} // namespace app::testing
