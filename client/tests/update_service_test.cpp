// The update check and installer download against the fake platform over real HTTPS
// (and plain HTTP, which must never yield an update); the installer start is faked
// only where a process would be started.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "fake_platform_server.h"
#include "services/update_service.h"
#include "support/fakes.h"
#include "support/update_release.h"
#include "support/tls_trust.h"

namespace app::testing {
namespace {

using fake_platform::FakePlatformServer;
using fake_platform::Json;
using fake_platform::Reply;

// Runs UpdateService over real TLS from the check to the installer start, with ClientUpdate
// parsing and version comparison tested on their own. SetUp moves the process into a temporary
// directory, starts the server, then gives the service a temporary root, a fake starter and a
// prevent-close recorder. check() and download() go through await(), which turns a callback API
// into a plain return value, so a test reads top to bottom. The fake starter and recorder write to
// started and preventCloseCalls, which the tests read afterwards.
class UpdateServiceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(workDir.isValid());
        // The working directory belongs to the whole process, so the old one is kept for TearDown
        // to put back.
        previousDir = QDir::currentPath();
        QDir::setCurrent(workDir.path()); // the request log goes here
        server.start();
        trustServerCertificate(server);
        api.setBaseUrl(QString::fromStdString(server.baseUrl()));
        service.setTemporaryRoot(tempRoot.path());
        service.setDetachedStarter(
            [this](const QString &program, const QStringList &args, QString *error) {
                // The call is recorded before its outcome is decided, so a start that fails also
                // leaves an entry in started.
                started.push_back({program, args});
                if (!startWorks)
                    *error = QStringLiteral("access denied");
                return startWorks;
            });
        service.setPreventClose([this](bool prevent) { preventCloseCalls.push_back(prevent); });
    }
    void TearDown() override
    {
        server.stop();
        // Members are destroyed after TearDown, and workDir deletes its folder then. Leaving it
        // first keeps later tests of the process out of a directory that is gone.
        QDir::setCurrent(previousDir);
    }

    // Hands start a callback that moves the Result into out, then waits for it to be filled. An
    // empty return means that no answer came in time, which is different from a Result that holds
    // a failure.
    template<class T, class Start> std::optional<Result<T>> await(Start &&start)
    {
        std::optional<Result<T>> out;
        start([&out](Result<T> r) { out.emplace(std::move(r)); });
        waitUntil([&] { return out.has_value(); });
        return out;
    }
    // Three layers are unwrapped here: whether an answer came, whether it is ok, and whether it
    // holds a release. The first two are expected to be true in every test that calls this, so an
    // empty return means "no release" and a failed Result fails the test.
    std::optional<ClientUpdate> check()
    {
        auto out = await<std::optional<ClientUpdate>>(
            [&](auto done) { service.checkLatest(nullptr, done); });
        EXPECT_TRUE(out && out->isOk());
        return out && out->isOk() ? out->value() : std::nullopt;
    }
    // A missing answer is turned into a failed Result with the text "timed out", so callers have
    // one type to look at. Pass steps to collect each progress report as a pair of received and
    // total bytes.
    Result<QString> download(
        const ClientUpdate &update, std::vector<std::pair<qint64, qint64>> *steps = nullptr)
    {
        auto out = await<QString>([&](auto done) {
            service.downloadInstaller(
                update,
                [steps](qint64 received, qint64 total) {
                    if (steps)
                        steps->push_back({received, total});
                },
                nullptr, done);
        });
        return out ? *out : Result<QString>::fail(std::runtime_error("timed out"));
    }
    static ClientUpdate release(const std::string &url, const std::string &bytes)
    {
        return releaseOf(url, bytes);
    }

    // Declared first because members are built in this order: the application has to exist before
    // the server and the services below.
    QCoreApplication &qt = qtApp();
    QTemporaryDir workDir;
    QTemporaryDir tempRoot;
    QString previousDir;
    FakePlatformServer server{FakePlatformServer::Scheme::Https};
    ApiService api;
    // Built on api, so it must stay declared after it; it is then also destroyed before it.
    UpdateService service{api};
    std::vector<std::pair<QString, QStringList>> started;
    // Each switch of close prevention in call order: false lifts it, true puts it back.
    std::vector<bool> preventCloseCalls;
    // The answer of the fake starter; set it to false to play an installer that cannot be started.
    bool startWorks = true;
};

TEST(UpdateVersionTest, OnlyThreePartVersionsAboveOursAreNewer)
{
    struct Case
    {
        const char *version;
        bool newer;
    };
    // All cases are judged against the client's own 1.0.11. "1.0.9" shows that the parts are
    // compared as numbers, since as text "9" would sort above "11". Blanks around a version are
    // forgiven, but a prefix, a suffix, or a missing or fourth part makes it no version at all.
    const std::vector<Case> cases = {
        {"1.0.12", true}, {"1.1.0", true}, {"2.0.0", true}, {" 1.0.12 ", true},
        {"1.0.011", false}, // leading zeros: the same number
        {"1.0.11", false}, {"1.0.9", false}, {"0.9.99", false}, {"1.0.10", false},
        {"v1.0.12", false}, {"1.1", false}, {"1.0.12-beta", false}, {"1.0.12.1", false},
        {"", false}, {"１.０.１２", false}, // full-width digits are not ASCII digits
        {"99999999999999999999999.0.0", true}, // compared as numbers, without overflow
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.version);
        EXPECT_EQ(UpdateService::isNewerAvailable(QString::fromUtf8(c.version)), c.newer);
    }
}

TEST(UpdateVersionTest, RecordFieldsMustBeTextWhenPresent)
{
    // A null digest reads as an empty one, the blanks around the version are trimmed, and neither
    // build_number nor file_size disturbs the reading.
    const auto read
        = ClientUpdate::fromJson(Json{{"version", " 1.0.12 "}, {"download_url", "/d/x.exe"},
            {"sha256", nullptr}, {"build_number", "12"}, {"file_size", 10}});
    EXPECT_EQ(read.version, "1.0.12");
    EXPECT_EQ(read.sha256, "");
    EXPECT_TRUE(read.isUsable());
    for (const char *key : {"version", "download_url", "sha256", "release_notes", "published_at"}) {
        SCOPED_TRACE(key);
        // Starts from a valid record each time and spoils one field with a number, so the
        // exception can only come from the field named in the trace.
        Json record{{"version", "1.0.12"}, {"download_url", "/d/x.exe"}};
        record[key] = 12;
        EXPECT_THROW(ClientUpdate::fromJson(record), std::invalid_argument);
    }
    // An empty address is text, so the record parses without throwing; isUsable() is what turns it
    // down.
    EXPECT_FALSE(
        ClientUpdate::fromJson(Json{{"version", "1.0.12"}, {"download_url", ""}}).isUsable());
}

TEST_F(UpdateServiceTest, CheckReadsTheRecordAtTopLevelOrUnderData)
{
    // The server's standing reply is the platform's envelope: the record under data.
    auto found = check();
    ASSERT_TRUE(found);
    EXPECT_EQ(found->version, "1.0.12");
    EXPECT_EQ(found->releaseNotes, "修复若干问题");

    struct Case
    {
        const char *name;
        Reply reply;
        std::optional<QString> version; // none: no release
    };
    // Every bad reply has to end as "no release" and not as an error, because check() itself
    // expects an ok Result. In the first case the top level gives 2.0.0 although data holds the
    // higher 3.0.0: the place decides, not the number.
    const std::vector<Case> cases = {
        {"top level wins over data",
            Reply::json({{"version", "2.0.0"}, {"download_url", "/d/a.exe"},
                {"data", {{"version", "3.0.0"}, {"download_url", "/d/b.exe"}}}}),
            QStringLiteral("2.0.0")},
        {"null version reads data",
            Reply::json({{"version", nullptr},
                {"data", {{"version", "3.0.0"}, {"download_url", "/d/b.exe"}}}}),
            QStringLiteral("3.0.0")},
        {"no download address", Reply::ok({{"version", "1.0.12"}, {"download_url", ""}}),
            std::nullopt},
        {"field of the wrong kind", Reply::ok({{"version", 12}, {"download_url", "/d/a.exe"}}),
            std::nullopt},
        {"published_at not text",
            Reply::ok({{"version", "1.0.12"}, {"download_url", "/d/a.exe"}, {"published_at", 1}}),
            std::nullopt},
        {"not an object", Reply::json(Json::array({1, 2})), std::nullopt},
        {"html", Reply::text("<html>502</html>", 200, "text/html"), std::nullopt},
        {"http error", Reply::json({{"message", "down"}}, 503), std::nullopt},
        // A release record beside a value nested far too deep is not read at all.
        {"nested 100,000 levels deep",
            Reply::raw(
                R"({"code": 20000, "data": {"version": "9.9.9", "download_url": "/d/a.exe", )"
                R"("x": )"
                + fake_platform::nestedArrays(100000) + "}}"),
            std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        server.queueReply("GET", "/api/client/updates/latest", c.reply);
        const auto update = check();
        // This has to stop the test on a mismatch, as *c.version below may be read only when the
        // case expects a version.
        ASSERT_EQ(update.has_value(), c.version.has_value());
        if (update)
            EXPECT_EQ(update->version, *c.version);
    }
}

TEST_F(UpdateServiceTest, PlainHttpPlatformNeverOffersAnUpdate)
{
    FakePlatformServer plain;
    plain.start();
    api.setBaseUrl(QString::fromStdString(plain.baseUrl()));
    EXPECT_FALSE(check().has_value());
    // No request at all: the platform is turned down by its address before anything is sent, not
    // after reading a reply.
    EXPECT_EQ(plain.requestCount("/api/client/updates/latest"), 0u);

    // Nor does an https platform get an installer from a plain http address.
    api.setBaseUrl(QString::fromStdString(server.baseUrl()));
    // The file is really on offer with matching bytes, so the refusal below cannot be taken for a
    // 404.
    plain.setDownload("/downloads/setup.exe", "MZ");
    const auto result = download(release(plain.rootUrl() + "/downloads/setup.exe", "MZ"));
    ASSERT_FALSE(result.isOk());
    EXPECT_NE(result.errorText().indexOf(QStringLiteral("HTTPS")), -1);
    EXPECT_EQ(plain.requestCount("/downloads/setup.exe"), 0u);
    plain.stop();
}

TEST_F(UpdateServiceTest, DownloadStreamsIntoAFixedNameAndVerifies)
{
    const std::string bytes(300000, 'M');
    for (const bool chunked : {false, true}) {
        SCOPED_TRACE(chunked ? "without Content-Length" : "with Content-Length");
        server.setDownload("/downloads/any-name.exe", bytes, chunked);
        std::vector<std::pair<qint64, qint64>> steps;
        const ClientUpdate update = release("/downloads/any-name.exe", bytes);
        const auto path = download(update, &steps);
        ASSERT_TRUE(path.isOk()) << path.errorText().toStdString();
        // The name is built from the version 1.0.12; "any-name.exe" from the address leaves no
        // trace in it.
        EXPECT_EQ(QFileInfo(path.value()).fileName(), "QuillmereSetup-1.0.12.exe");
        EXPECT_TRUE(path.value().startsWith(tempRoot.path()));
        QFile file(path.value());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll().size(), static_cast<qsizetype>(bytes.size()));
        // front() and back() below need at least one progress report.
        ASSERT_FALSE(steps.empty());
        EXPECT_EQ(steps.back().first, static_cast<qint64>(bytes.size()));
        // The total is the length when the server sends one; without it, unknown
        // (0 or less) until the body has ended.
        if (!chunked)
            EXPECT_EQ(steps.front().second, static_cast<qint64>(bytes.size()));
        else if (steps.size() > 1)
            EXPECT_LE(steps.front().second, 0);
        EXPECT_TRUE(UpdateService::verifySha256(path.value(), update.sha256));
        EXPECT_TRUE(UpdateService::verifySha256(path.value(), update.sha256.toUpper()));
        // Upper case is accepted, but a blank after the tenth character is not: the digest is not
        // tidied up before it is compared.
        EXPECT_FALSE(UpdateService::verifySha256(
            path.value(), update.sha256.left(10) + " " + update.sha256.mid(10)));
        EXPECT_FALSE(UpdateService::verifySha256(path.value(), QString()));
        EXPECT_FALSE(UpdateService::verifySha256(path.value(), QString(64, u'0')));
    }
}

TEST_F(UpdateServiceTest, AddressCannotChooseWhereTheInstallerGoes)
{
    server.setDownload("/downloads/evil.exe", "MZ");
    // An encoded climb out of the folder, a climb with plain dot segments, and an ordinary address
    // for comparison.
    for (const char *url : {"/downloads/..%2F..%2F..%2Fevil.exe", "/downloads/x/../../evil.exe",
             "/downloads/evil.exe"}) {
        SCOPED_TRACE(url);
        const auto path = download(release(url, "MZ"));
        if (!path.isOk())
            continue; // a 404 for the odd forms is fine; what matters is where a file lands
        EXPECT_EQ(QFileInfo(path.value()).fileName(), "QuillmereSetup-1.0.12.exe");
        // section() with -2 drops the last path part, so root/abc becomes root. The installer must
        // therefore lie exactly one folder below the temporary root.
        EXPECT_EQ(QFileInfo(path.value()).dir().absolutePath().section(u'/', 0, -2),
            QDir(tempRoot.path()).absolutePath());
    }
    ClientUpdate odd = release("/downloads/evil.exe", "MZ");
    // The version goes into the file name, so one with path steps in it must fail the download.
    odd.version = QStringLiteral("../../1.0.12");
    EXPECT_FALSE(download(odd).isOk());
}

TEST_F(UpdateServiceTest, FailedDownloadLeavesNoInstaller)
{
    server.setReply("GET", "/downloads/missing.exe", Reply::text("gone", 404));
    const auto path = download(release("/downloads/missing.exe", "MZ"));
    ASSERT_FALSE(path.isOk());
    // Folders are listed too, so even an empty one left behind by the failed download would fail
    // this.
    EXPECT_TRUE(QDir(tempRoot.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
}

TEST_F(UpdateServiceTest, InstallerStartsSilentlyWithClosePreventionOff)
{
    service.installAndRestart(QStringLiteral("/tmp/QuillmereSetup-1.0.12.exe"));
    ASSERT_EQ(started.size(), 1u);
    // Compared as a whole list, so an added, dropped or reordered switch fails.
    EXPECT_EQ(started[0].second,
        (QStringList{
            "/SILENT", "/CLOSEAPPLICATIONS", "/FORCECLOSEAPPLICATIONS", "/RESTARTAPPLICATIONS"}));
    EXPECT_EQ(preventCloseCalls, (std::vector<bool>{false}));

    startWorks = false;
    preventCloseCalls.clear();
    EXPECT_THROW(service.installAndRestart(QStringLiteral("/tmp/x.exe")), std::runtime_error);
    // Prevention is lifted before the start is tried and put back when it fails. Without the
    // second call, a client that goes on running would no longer hold back a close.
    EXPECT_EQ(preventCloseCalls, (std::vector<bool>{false, true}));
}

TEST_F(UpdateServiceTest, DestroyedContextGetsNoResult)
{
    // Lives outside the block below, as the callback refers to it and could run after screen is
    // gone.
    bool called = false;
    {
        // Destroyed at the end of this block, before the event loop has run again, so a reply can
        // only be handled once its context is gone.
        QObject screen;
        service.checkLatest(&screen, [&](auto) { called = true; });
    }
    waitUntil([&] { return server.requestCount("/api/client/updates/latest") > 0; });
    // Up to about 200 ms in rounds of 10 ms, in which a reply that was wrongly passed on would set
    // called.
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_FALSE(called);
}

} // namespace
} // namespace app::testing
