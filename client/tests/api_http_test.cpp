/*
 * Exercises the rules that requests share: reading the envelope, attaching and refreshing the
 * token, logging out, cancelling and writing the log. A typical test seeds a login with
 * storeLogin, whose argument is the number of seconds until expiry by the fixture's fixed clock,
 * queues a reply, lists the tasks and checks result, recorded requests and log lines. A queued
 * reply serves one request, after which the standing reply answers again. The logout counter, the
 * recorded requests and the log file outlive a single case, so loops that count them reset them
 * first. Two tests put a bare TCP server in place of the fake one to control or read the exact
 * bytes.
 */
#include <QTcpServer>
#include <QTcpSocket>
#include <QtGlobal>

#include "support/api_fixture.h"

namespace app::testing {
namespace {

using fake_platform::Json;

// Adds nothing to the fixture; the separate type gives these tests a suite name of their own.
class ApiHttpTest : public ApiFixture
{ };

TEST_F(ApiHttpTest, EnvelopeRulesAndFormatErrors)
{
    // One reply and its expected outcome: apiMessage stands for an ApiException, otherError for a
    // format or HTTP error, and neither for success. The numbers 20000 and 200 pass as codes,
    // whereas "20000" as text is refused and quoted in the message. The last case has a success
    // code in its body, but the status 500 decides.
    struct Case
    {
        const char *name;
        Reply reply;
        std::optional<QString> apiMessage; // none: success
        const char *otherError = nullptr; // expected error text of any other kind
    } cases[] = {
        {"success", Reply::ok({{"rows", Json::array({{{"task_no", "A"}}})}, {"total", 1}}),
            std::nullopt},
        {"code 200", Reply::envelope(200, Json{{"rows", Json::array()}}), std::nullopt},
        {"refused", Reply::envelope(50000, Json(nullptr), "任务不存在"),
            QStringLiteral("任务不存在")},
        {"refused silently", Reply::envelope(50001, std::nullopt),
            QStringLiteral("平台请求失败（50001）")},
        {"code as text", Reply::envelope("20000", Json::object()),
            QStringLiteral("平台请求失败（20000）")},
        {"list", Reply::json(Json::array({1})), std::nullopt, "平台接口返回格式不正确"},
        {"plain text", Reply::text("hello"), std::nullopt, "平台接口返回格式不正确"},
        // Whatever stands before a NUL byte is not the reply.
        {"a success envelope, a NUL byte and more",
            Reply::raw(R"({"code": 20000, "data": {"rows": [], "total": 0}})" + std::string(1, '\0')
                + "junk"),
            std::nullopt, "平台接口返回格式不正确"},
        {"no data", Reply::envelope(20000, std::nullopt), std::nullopt, "平台接口缺少 data 字段"},
        {"data list", Reply::envelope(20000, Json::array()), std::nullopt,
            "平台接口缺少 data 字段"},
        {"http 500", Reply::json({{"code", 20000}}, 500), std::nullopt, "HTTP status 500"},
    };
    for (auto &c : cases) {
        server.queueReply("GET", "/api/analysis_tasks", c.reply);
        const auto result = listTasks();
        if (!c.apiMessage && !c.otherError) {
            EXPECT_TRUE(result.isOk()) << c.name << ": " << result.errorText().toStdString();
            continue;
        }
        ASSERT_FALSE(result.isOk()) << c.name;
        // The type of the exception matters as much as its text, so it is rethrown and sorted by
        // handler. An exception of a type not listed here leaves the test body and fails the test.
        try {
            std::rethrow_exception(result.error());
        } catch (const ApiException &e) {
            // If a case expected a format or HTTP error, apiMessage is empty and the placeholder
            // cannot match the message, so the wrong kind of exception is reported here.
            EXPECT_EQ(e.message, c.apiMessage.value_or(QStringLiteral("(not an ApiException)")))
                << c.name;
        } catch (const ApiFormatError &e) {
            EXPECT_STREQ(e.what(), c.otherError) << c.name;
        } catch (const ApiHttpError &e) {
            EXPECT_STREQ(e.what(), c.otherError) << c.name;
            EXPECT_EQ(e.status, 500);
        }
    }
    const auto page = listTasks(); // the standing reply again
    ASSERT_TRUE(page.isOk());
    EXPECT_EQ(page.value().rows.at(0).taskNo, "T001");
}

// A reply nested thousands of levels deep would exhaust the client's stack when
// its value is copied: it is refused as a reply that cannot be read, whatever
// endpoint, status or road (a token refresh included) it comes by.
TEST_F(ApiHttpTest, DeeplyNestedRepliesAreRefused)
{
    using fake_platform::nestedArrays;
    // A task list whose task carries `levels` arrays; the envelope, its data, the
    // rows and the task are four levels more.
    const auto taskList = [](int levels) {
        // Nothing but the depth varies: the reply stays a valid success envelope with one task,
        // whose additional field x carries the arrays.
        return R"({"code": 20000, "data": {"rows": [{"task_no": "A", "x": )"
            + nestedArrays(levels, "0") + R"(}], "total": 1}})";
    };
    // Opens the envelope and 40000 objects, then closes all 40001 of them. The text is valid JSON
    // with a success code, so its depth is the sole ground for refusing it.
    std::string deepObjects = R"({"code": 20000, "data": )";
    for (int i = 0; i < 40000; ++i)
        deepObjects += R"({"a": )";
    deepObjects += "0" + std::string(40000, '}') + "}";
    // The first two cases sit on either side of the limit: kMaxJsonDepth - 4 arrays plus the four
    // outer levels make exactly kMaxJsonDepth and are read, one array more is refused. In the last
    // case the status 500 is reported and not the unreadable body.
    struct Case
    {
        const char *name;
        Reply reply;
        const char *error; // none: the list is read
    } cases[] = {
        {"nested to the limit", Reply::raw(taskList(kMaxJsonDepth - 4)), nullptr},
        {"one level deeper", Reply::raw(taskList(kMaxJsonDepth - 3)), "平台接口返回格式不正确"},
        {"10,000 levels in 20 KB", Reply::raw(nestedArrays(10000)), "平台接口返回格式不正确"},
        {"100,000 levels in 200 KB", Reply::raw(nestedArrays(100000)), "平台接口返回格式不正确"},
        {"40,000 objects deep in a success envelope", Reply::raw(deepObjects),
            "平台接口返回格式不正确"},
        {"deep and never closed", Reply::raw(std::string(100000, '[')), "平台接口返回格式不正确"},
        {"deep on a failure status", Reply::raw(nestedArrays(100000), 500), "HTTP status 500"},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        server.queueReply("GET", "/api/analysis_tasks", c.reply);
        const auto result = listTasks();
        if (!c.error) {
            ASSERT_TRUE(result.isOk()) << result.errorText().toStdString();
            EXPECT_EQ(result.value().rows.at(0).taskNo, "A");
            continue;
        }
        EXPECT_FALSE(result.isOk());
        if (!result.isOk())
            EXPECT_EQ(result.errorText(), QString::fromUtf8(c.error));
    }

    // The login endpoints hand back the envelope: none can be read here.
    server.queueReply("GET", "/api/captchas", Reply::raw(nestedArrays(100000)));
    const auto captcha = await<Json>([&](auto done) { api.getCaptcha(done); });
    ASSERT_FALSE(captcha.isOk());
    EXPECT_EQ(captcha.errorText(), kFormatNotObject);

    // A refresh answered so is a refused refresh.
    storeLogin(1800);
    // With 1800 seconds left the token is inside the last hour, so the list call asks for a new
    // one first. The unreadable answer is treated like a refused code, which gives the plain
    // kRefreshInvalidCode text without the "Failed to refresh token" prefix.
    server.queueReply("POST", "/api/update_token", Reply::raw(nestedArrays(100000)));
    const auto refreshed = listTasks();
    ASSERT_FALSE(refreshed.isOk());
    EXPECT_EQ(refreshed.errorText(), kRefreshInvalidCode);
    EXPECT_EQ(logouts, 1);
}

TEST_F(ApiHttpTest, StoredTokenGoesRawUntilAnHourIsLeft)
{
    // One second more than an hour: the stored token is still used as it is. The header holds the
    // bare token, with no scheme word such as Bearer in front. Further down 3600 seconds, exactly
    // an hour, already starts a refresh.
    storeLogin(3601);
    ASSERT_TRUE(listTasks().isOk());
    auto seen = server.requests("/api/analysis_tasks");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].header("Authorization"), "access-1");
    EXPECT_EQ(server.requestCount("/api/update_token"), 0u);

    // The expiry is written with slashes, to be parsed and stored in ISO form with milliseconds.
    // It is also in the past by the fixture's clock, yet the waiting list call goes out with the
    // new token and no second refresh follows.
    server.setReply("POST", "/api/update_token",
        Reply::ok({{"token", "access-2"}, {"refresh_token", "refresh-2"},
            {"expires", "2026/01/31 12:00:00"}}));
    int refreshed = 0;
    api.onTokenRefreshed
        = [&](const QString &token, const QString &refresh, const QDateTime &expires) {
              ++refreshed;
              EXPECT_EQ(token, "access-2");
              EXPECT_EQ(refresh, "refresh-2");
              EXPECT_EQ(expires, QDateTime(QDate(2026, 1, 31), QTime(12, 0)));
              // The new values are stored before anyone is told.
              EXPECT_EQ(storedToken(prefkeys::accessToken), "access-2");
          };
    storeLogin(3600);
    ASSERT_TRUE(listTasks().isOk());
    const auto refresh = server.requests("/api/update_token");
    ASSERT_EQ(refresh.size(), 1u);
    EXPECT_EQ(refresh[0].body, R"({"refresh_token":"refresh-1"})");
    // The old token must not travel with the refresh. Whether the header is empty or absent is
    // settled by the next test on the raw bytes.
    EXPECT_NE(refresh[0].header("Authorization"), "access-1");
    // The last entry is taken because the request made with 3601 seconds left is still recorded in
    // front of it.
    EXPECT_EQ(server.requests("/api/analysis_tasks").back().header("Authorization"), "access-2");
    EXPECT_EQ(refreshed, 1);
    EXPECT_EQ(storedToken(prefkeys::refreshToken), "refresh-2");
    EXPECT_EQ(store.getString(prefkeys::expires), "2026-01-31T12:00:00.000");
    // The store holds the protected form, marked by its prefix; storedToken gives back the
    // readable one.
    EXPECT_TRUE(store.getString(prefkeys::accessToken)->startsWith("sealed:"));
    EXPECT_FALSE(api.isRefreshing());
    EXPECT_EQ(logouts, 0);
}

// The fake server's HTTP parser drops empty header values, so the refresh's empty
// Authorization header is checked on the raw bytes of the request.
TEST_F(ApiHttpTest, RefreshSendsAnEmptyAuthorizationHeader)
{
    QTcpServer raw;
    ASSERT_TRUE(raw.listen(QHostAddress::LocalHost));
    QByteArray received;
    QObject::connect(&raw, &QTcpServer::newConnection, [&] {
        QTcpSocket *socket = raw.nextPendingConnection();
        QObject::connect(socket, &QTcpSocket::readyRead, [&received, socket] {
            received += socket->readAll();
            // TCP may deliver the request in several pieces, and readyRead fires for each. The
            // answer waits until the blank line after the headers and the closing brace of the
            // JSON body are in.
            if (!received.contains("\r\n\r\n") || !received.endsWith("}"))
                return;
            // A refused code ends the matter after one exchange: the list call fails and is not
            // sent, so received holds the refresh request alone and the endsWith check below is
            // exact.
            const QByteArray body = R"({"code": 50000})";
            socket->write(
                "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n"
                "Content-Length: "
                + QByteArray::number(body.size()) + "\r\n\r\n" + body);
            socket->disconnectFromHost();
        });
    });
    // The refresh goes to the base URL as well, so pointing that at the raw server is enough to
    // catch it.
    api.setBaseUrl(QStringLiteral("http://127.0.0.1:%1/api").arg(raw.serverPort()));
    storeLogin(-10);
    EXPECT_EQ(listTasks().errorText(), kRefreshInvalidCode);
    EXPECT_TRUE(received.startsWith("POST /api/update_token HTTP/1.1\r\n"))
        << received.toStdString();
    EXPECT_TRUE(received.contains("\r\nAuthorization: \r\n")) << received.toStdString();
    // The default headers go out in their fixed order.
    const qsizetype accept = received.indexOf("\r\nAccept: application/json, text/plain, */*\r\n");
    const qsizetype type = received.indexOf("\r\nContent-Type: application/json\r\n");
    const qsizetype requestedWith = received.indexOf("\r\nX-Requested-With: XMLHttpRequest\r\n");
    // A header that is missing gives -1 and breaks the chain of comparisons, so this checks
    // presence and order together.
    EXPECT_TRUE(accept >= 0 && accept < type && type < requestedWith) << received.toStdString();
    EXPECT_TRUE(received.endsWith(R"({"refresh_token":"refresh-1"})")) << received.toStdString();
}

TEST_F(ApiHttpTest, PastOrUnreadableExpiryRefreshes)
{
    // "past" keeps the expiry written by storeLogin(-10), "garbage" cannot be parsed, and the last
    // one is a readable time an hour before the fixture's clock. Each leads to one refresh, after
    // which the list carries the new token.
    for (const char *expires : {"past", "garbage", "2026-05-10T11:00:00.000"}) {
        storeLogin(-10);
        if (QLatin1String(expires) != QLatin1String("past"))
            store.setString(prefkeys::expires, QString::fromLatin1(expires));
        // Cleared for each case, so that the count of 1 and at(0) refer to this round.
        server.clearRequests();
        ASSERT_TRUE(listTasks().isOk()) << expires;
        EXPECT_EQ(server.requestCount("/api/update_token"), 1u) << expires;
        EXPECT_EQ(server.requests("/api/analysis_tasks").at(0).header("Authorization"), "access-2");
    }
}

TEST_F(ApiHttpTest, IncompleteOrUnreadableLoginSendsNoToken)
{
    storeLogin(-10);
    // A login without an expiry counts as incomplete and is ignored. That differs from an
    // unreadable expiry, which still triggers a refresh. The login was seeded as expired, so a
    // client that took notice of it would have asked for a new token.
    store.remove(prefkeys::expires);
    ASSERT_TRUE(listTasks().isOk());
    storeLogin(-10);
    // Written straight into the store without the protected form. The token cannot be recovered,
    // so the request goes out without one instead of failing.
    store.setString(
        prefkeys::accessToken, QStringLiteral("clear-text-token")); // cannot be unsealed
    ASSERT_TRUE(listTasks().isOk());
    for (const auto &r : server.requests("/api/analysis_tasks"))
        EXPECT_FALSE(r.header("Authorization"));
    EXPECT_EQ(server.requestCount("/api/update_token"), 0u);
}

TEST_F(ApiHttpTest, ConcurrentRequestsShareOneRefresh)
{
    storeLogin(-10);
    // The delay of 300 ms keeps the refresh open while all three calls are made, so the second and
    // third find it running and wait for it.
    server.setReply("POST", "/api/update_token",
        Reply::ok({{"token", "access-2"}, {"refresh_token", "refresh-2"},
                      {"expires", "2099-01-01 00:00:00"}})
            .after(300));
    // Sized before the calls because each callback holds a reference to its slot; growing the
    // vector later would leave those references dangling.
    std::vector<std::optional<Result<AnalysisTaskPage>>> results(3);
    for (auto &slot : results)
        api.getAnalysisTasks(
            1, 10, [&slot](Result<AnalysisTaskPage> r) { slot.emplace(std::move(r)); });
    // Checked before the event loop runs again: the refresh is marked as running from inside the
    // first call, which is what lets the others join it.
    EXPECT_TRUE(api.isRefreshing());
    ASSERT_TRUE(waitUntil([&] {
        return std::all_of(results.begin(), results.end(), [](auto &r) { return r.has_value(); });
    }));
    for (auto &r : results)
        EXPECT_TRUE(r->isOk()) << r->errorText().toStdString();
    EXPECT_EQ(server.requestCount("/api/update_token"), 1u);
    const auto listed = server.requests("/api/analysis_tasks");
    ASSERT_EQ(listed.size(), 3u);
    for (const auto &r : listed)
        EXPECT_EQ(r.header("Authorization"), "access-2");
}

// A call bound to a context object never reaches it once the object is gone,
// whatever stage its request is in; a live context still gets its callback, and
// the request runs its course for the other calls (a refresh it started included).
TEST_F(ApiHttpTest, DestroyedContextNeverGetsItsCallback)
{
    const Reply refreshed = Reply::ok({{"token", "access-2"}, {"refresh_token", "refresh-2"},
        {"expires", "2099-01-01 00:00:00"}});
    const Reply refused = Reply::envelope(50000, Json::object(), "expired");
    // The cases cover where a request can stand when its context goes: on the wire, as the one
    // that started the refresh, or as one that waits for it. The live contexts are the counterpart
    // and show that binding a call does not in itself suppress the callback.
    struct Case
    {
        const char *name;
        std::optional<Reply> refresh; // none: the stored token is not due
        int bound; // which of the two calls takes the context; call 0 starts any refresh
        bool destroy; // the context goes while the first request is on the wire
        bool listed; // the task list goes out (no refresh, or one that succeeds)
    } cases[] = {
        {"in transport", std::nullopt, 0, true, true},
        {"in transport, context alive", std::nullopt, 0, false, true},
        {"started the refresh", refreshed, 0, true, true},
        {"waits for the refresh", refreshed, 1, true, true},
        {"waits for the refresh, context alive", refreshed, 1, false, true},
        {"started a refused refresh", refused, 0, true, false},
        {"waits for a refused refresh", refused, 1, true, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        logouts = 0;
        server.clearRequests();
        QFile::remove(QStringLiteral("log/2026-05-10.log"));
        // An expiry 10 seconds ago forces a refresh; with 7200 seconds, two hours, none is due.
        storeLogin(c.refresh ? -10 : 7200);
        if (c.refresh)
            server.queueReply("POST", "/api/update_token", Reply(*c.refresh).after(200));
        const bool listed = c.listed;
        // One delayed reply for each of the two calls, so that both are still under way when the
        // context goes. After a refused refresh no list request is sent, and replies left in the
        // queue would spill over into the next case.
        for (int i = 0; listed && i < 2; ++i)
            server.queueReply("GET", "/api/analysis_tasks",
                Reply::ok(
                    {{"rows", Json::array({fake_platform::sampleTask("T001")})}, {"total", 1}})
                    .after(150));

        auto context = std::make_unique<QObject>();
        int boundCalls = 0;
        std::optional<Result<AnalysisTaskPage>> unbound;
        // The order of the calls matters: call 0 starts the refresh when one is due, and call 1
        // then waits for it.
        for (int i = 0; i < 2; ++i) {
            if (i == c.bound)
                api.getAnalysisTasks(1, 10, context.get(), [&](auto) { ++boundCalls; });
            else
                api.getAnalysisTasks(1, 10, [&](auto r) { unbound.emplace(std::move(r)); });
        }
        if (c.destroy) {
            // The context may go once the server has seen the request in question: the refresh if
            // there is one, otherwise both list requests. Destroying it earlier would test a
            // request that had not left yet.
            ASSERT_TRUE(waitUntil([&] {
                return c.refresh ? server.requestCount("/api/update_token") == 1
                                 : server.requestCount("/api/analysis_tasks") == 2;
            }));
            context.reset();
        }
        // A dropped callback leaves no trace in the test, so the log tells when its request has
        // finished. Counting works because the log file was removed at the start of the case.
        const auto responses = [this] {
            return logLines()
                .filter(QStringLiteral("RESPONSE[200] => Path: /analysis_tasks"))
                .size();
        };
        ASSERT_TRUE(waitUntil([&] {
            return unbound && (!listed || responses() == 2) && (c.destroy || boundCalls == 1);
        }));
        // Gives a callback that is wrongly queued a last chance to run before the count is
        // checked.
        QCoreApplication::processEvents();

        EXPECT_EQ(boundCalls, c.destroy ? 0 : 1);
        EXPECT_EQ(unbound->isOk(), listed) << unbound->errorText().toStdString();
        EXPECT_EQ(server.requestCount("/api/update_token"), c.refresh ? 1u : 0u);
        EXPECT_EQ(server.requestCount("/api/analysis_tasks"), listed ? 2u : 0u);
        // A refused refresh logs out once, although two calls failed by it.
        EXPECT_EQ(logouts, listed ? 0 : 1);
        EXPECT_FALSE(api.isRefreshing());
        if (c.refresh && listed) {
            EXPECT_EQ(storedToken(prefkeys::accessToken), "access-2");
            for (const auto &r : server.requests("/api/analysis_tasks"))
                EXPECT_EQ(r.header("Authorization"), "access-2");
        }
    }
}

// The end of a RequestScope is the way out of a wait on a silent server: the
// transfer is aborted at once (a "cancel" ERROR line, the connection closed) and
// the callback never runs; a request that still waits for the refresh is never
// sent. A plain context only drops its callback and leaves the transfer alone.
TEST_F(ApiHttpTest, EndedScopeAbortsItsTransfer)
{
    // Compares the two kinds of context at the same points. The second flag picks the stage: with
    // it the refresh is answered after 300 ms, without it the list request meets a server that
    // stays silent, so it cannot end by itself during the test.
    struct Case
    {
        const char *name;
        bool scope; // a RequestScope, else a plain context
        bool waitsForRefresh; // the context ends while the token is being refreshed
    };
    const std::vector<Case> cases = {
        {"scope, on the wire", true, false},
        {"plain context, on the wire", false, false},
        {"scope, waiting for the refresh", true, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        server.clearRequests();
        QFile::remove(QStringLiteral("log/2026-05-10.log"));
        storeLogin(c.waitsForRefresh ? -10 : 7200);
        if (c.waitsForRefresh)
            server.queueReply("POST", "/api/update_token",
                Reply::ok({{"token", "access-2"}, {"refresh_token", "refresh-2"},
                              {"expires", "2099-01-01 00:00:00"}})
                    .after(300));
        else
            server.queueReply("GET", "/api/analysis_tasks", Reply::silence());

        // Both kinds are held through a QObject pointer, whose virtual destructor runs the end of
        // a RequestScope properly. The call below is thus given the same pointer type in each
        // case, and the difference lies in the object.
        std::unique_ptr<QObject> context
            = c.scope ? std::make_unique<RequestScope>() : std::make_unique<QObject>();
        int calls = 0;
        api.getAnalysisTasks(1, 10, context.get(), [&](auto) { ++calls; });
        // The request has to be on the server before the context goes, otherwise the cases on the
        // wire would not test an open transfer.
        ASSERT_TRUE(waitUntil([&] {
            return server.requestCount(
                       c.waitsForRefresh ? "/api/update_token" : "/api/analysis_tasks")
                == 1;
        }));
        // The moment under test: from here on the scope should abort its transfer, while the plain
        // context merely loses its callback.
        context.reset();
        const auto cancelled = [this] {
            return logLines()
                .filter(QStringLiteral("ERROR[cancel] => Path: /analysis_tasks"))
                .size();
        };
        if (c.waitsForRefresh) {
            // The refresh is not the scope's own transfer and runs to its end, so its result still
            // serves later requests.
            ASSERT_TRUE(waitUntil([&] { return !api.isRefreshing(); }));
            // A request after it goes out, so the scoped one had its chance to.
            ASSERT_TRUE(listTasks().isOk());
            // The one request counted is the unscoped one just made; the scoped one was dropped
            // while it waited. No cancel line appears for it, since there was no transfer to
            // abort.
            EXPECT_EQ(server.requestCount("/api/analysis_tasks"), 1u);
            EXPECT_EQ(cancelled(), 0);
        } else if (c.scope) {
            // Waited for and not checked at once, because the line may be written after reset has
            // returned.
            EXPECT_TRUE(waitUntil([&] { return cancelled() == 1; }));
        } else {
            // The plain context's request is still on the wire: another one passes.
            ASSERT_TRUE(listTasks().isOk());
            // The silent reply was used up by the first request, so the second got the standing
            // one and passed. No cancel line means the first transfer was left running.
            EXPECT_EQ(cancelled(), 0);
        }
        QCoreApplication::processEvents();
        EXPECT_EQ(calls, 0);
    }
}

// A request keeps the URL it was sent with while it waits for the refresh; the
// next request goes to the new base URL.
TEST_F(ApiHttpTest, BaseUrlChangeDoesNotMoveAWaitingRequest)
{
    FakePlatformServer other;
    other.start();
    storeLogin(-10);
    server.queueReply("POST", "/api/update_token",
        Reply::ok({{"token", "access-2"}, {"refresh_token", "refresh-2"},
                      {"expires", "2099-01-01 00:00:00"}})
            .after(200));
    std::optional<Result<AnalysisTaskPage>> waiting;
    api.getAnalysisTasks(1, 10, [&](auto r) { waiting.emplace(std::move(r)); });
    // The change of base URL has to fall into the refresh, so the test waits until the refresh
    // request has arrived and relies on its 200 ms delay.
    ASSERT_TRUE(waitUntil([&] { return server.requestCount("/api/update_token") == 1; }));
    api.setBaseUrl(QString::fromStdString(other.baseUrl()));
    ASSERT_TRUE(waitUntil([&] { return waiting.has_value(); }));
    EXPECT_TRUE(waiting->isOk()) << waiting->errorText().toStdString();
    EXPECT_EQ(server.requestCount("/api/analysis_tasks"), 1u);
    EXPECT_EQ(other.requestCount("/api/analysis_tasks"), 0u);

    ASSERT_TRUE(listTasks().isOk());
    EXPECT_EQ(other.requestCount("/api/analysis_tasks"), 1u);
    // The new token was stored although the base URL changed meanwhile, and it goes to the second
    // server now that this one is the base. The expiry in 2099 keeps another refresh from coming
    // in between.
    EXPECT_EQ(other.requests("/api/analysis_tasks").at(0).header("Authorization"), "access-2");
    other.stop();
}

TEST_F(ApiHttpTest, RefusedRefreshFailsAllAndLogsOutOnce)
{
    // Answers that arrive but do not count as a granted refresh. The one with HTTP 201 has a
    // success code and both tokens and is refused all the same; a code given as text fails here as
    // it does for other endpoints.
    struct Case
    {
        const char *name;
        Reply reply;
    } cases[] = {
        {"refused code", Reply::envelope(50000, Json::object(), "expired")},
        {"HTTP 201",
            Reply::json(
                {{"code", 20000}, {"data", {{"token", "a"}, {"refresh_token", "b"}}}}, 201)},
        {"code as text", Reply::json({{"code", "20000"}})},
    };
    for (auto &c : cases) {
        logouts = 0;
        server.clearRequests();
        storeLogin(-10);
        // The delay lets the second and third call join the refresh that the first one starts.
        server.queueReply("POST", "/api/update_token", c.reply.after(200));
        std::vector<std::optional<Result<AnalysisTaskPage>>> results(3);
        for (auto &slot : results)
            api.getAnalysisTasks(
                1, 10, [&slot](Result<AnalysisTaskPage> r) { slot.emplace(std::move(r)); });
        ASSERT_TRUE(waitUntil([&] {
            return std::all_of(
                results.begin(), results.end(), [](auto &r) { return r.has_value(); });
        }));
        // The call that started the refresh gets the actual reason, the two that waited get a
        // general text. The slots keep the order of the calls, so index 0 is the starter.
        EXPECT_EQ(results[0]->errorText(), kRefreshInvalidCode) << c.name;
        EXPECT_EQ(results[1]->errorText(), kRefreshFailedForWaiters) << c.name;
        EXPECT_EQ(results[2]->errorText(), kRefreshFailedForWaiters) << c.name;
        EXPECT_EQ(logouts, 1) << c.name;
        EXPECT_EQ(server.requestCount("/api/update_token"), 1u) << c.name;
        EXPECT_EQ(server.requestCount("/api/analysis_tasks"), 0u) << c.name;
        EXPECT_FALSE(api.isRefreshing());
    }
}

TEST_F(ApiHttpTest, RefreshThatThrowsFailsWithItsText)
{
    // Failures that come up as exceptions while the refresh is carried out or its reply is read;
    // their text is passed on behind a fixed prefix. Without an expires field the date text is
    // empty, so nothing follows the last colon. Without data the token is the first field found
    // missing, so that is the one named.
    struct Case
    {
        const char *name;
        Reply reply;
        const char *text;
    } cases[] = {
        {"HTTP 500", Reply::json({{"code", 20000}}, 500),
            "Failed to refresh token: HTTP status 500"},
        {"no expires", Reply::ok({{"token", "a"}, {"refresh_token", "b"}}),
            "Failed to refresh token: Invalid date format: "},
        {"numeric expires",
            Reply::ok({{"token", "a"}, {"refresh_token", "b"}, {"expires", 1767225600000}}),
            "Failed to refresh token: expires is not a text"},
        {"numeric token",
            Reply::ok({{"token", 5}, {"refresh_token", "b"}, {"expires", "2099-01-01"}}),
            "Failed to refresh token: token is not a text"},
        {"no data", Reply::envelope(20000, std::nullopt),
            "Failed to refresh token: token is not a text"},
    };
    for (auto &c : cases) {
        logouts = 0;
        storeLogin(-10);
        server.queueReply("POST", "/api/update_token", c.reply);
        EXPECT_EQ(listTasks().errorText(), c.text) << c.name;
        EXPECT_EQ(logouts, 1) << c.name;
        // In the "numeric expires" case the new token itself is fine, but access-1 has to stay.
        // The access token may therefore be replaced only once the whole reply has been read.
        EXPECT_EQ(storedToken(prefkeys::accessToken), "access-1") << c.name;
    }
    // A token that cannot be protected is never stored in the clear.
    logouts = 0;
    storeLogin(-10);
    server.queueReply("POST", "/api/update_token",
        Reply::ok({{"token", "a"}, {"refresh_token", "b"}, {"expires", "2099-01-01"}}));
    // Switched on after storeLogin, so that seeding the login is not affected and the failure hits
    // the new tokens alone.
    protector.failProtect = true;
    EXPECT_EQ(listTasks().errorText(), "Failed to refresh token: protection unavailable");
    EXPECT_EQ(logouts, 1);
}

TEST_F(ApiHttpTest, Code40000LogsOutOnSuccessStatusOnly)
{
    storeLogin(7200);
    // The caller gets the fixed kUnauthenticated text and not the "login expired" of the server.
    server.queueReply(
        "GET", "/api/analysis_tasks", Reply::envelope(40000, std::nullopt, "login expired"));
    EXPECT_EQ(listTasks().errorText(), kUnauthenticated);
    EXPECT_EQ(logouts, 1);

    // Login calls otherwise hand back envelopes with a refused code, such as 41000. Code 40000 is
    // the exception and fails them too, with a logout.
    server.queueReply("POST", "/api/authenticate", Reply::envelope(40000, std::nullopt));
    const auto login
        = await<Json>([&](auto done) { api.authenticate("u", "p", "cap-1", "1234", done); });
    EXPECT_EQ(login.errorText(), kUnauthenticated);
    EXPECT_EQ(logouts, 2);

    // With status 401 the HTTP error comes first and the code in the body is not acted upon. The
    // counter is not reset in this test, so it stays at 2 to the end.
    server.queueReply("GET", "/api/analysis_tasks", Reply::json({{"code", 40000}}, 401));
    const auto unauthorized = listTasks();
    EXPECT_EQ(unauthorized.errorText(), "HTTP status 401");
    EXPECT_EQ(logouts, 2);
    EXPECT_EQ(server.requestCount("/api/update_token"), 0u);

    // A request with its own authorization is left alone by the 40000 rule.
    ApiRequest own;
    own.path = QStringLiteral("/analysis_tasks");
    own.authorizationOverride = QStringLiteral("override-token");
    server.queueReply("GET", "/api/analysis_tasks", Reply::envelope(40000, std::nullopt));
    // The envelope with code 40000 comes back as a success, because send leaves other codes to its
    // caller and the logout rule does not apply to this request. The given authorization also
    // takes the place of the stored token.
    EXPECT_TRUE(await<ApiReply>([&](auto done) { api.send(own, done); }).isOk());
    EXPECT_EQ(
        server.requests("/api/analysis_tasks").back().header("Authorization"), "override-token");
    EXPECT_EQ(logouts, 2);
}

TEST_F(ApiHttpTest, TokenNeverGoesToAnotherHost)
{
    // The login is valid for two more hours, so a missing header further down is due to the
    // address and not to the token.
    storeLogin(7200);
    FakePlatformServer other;
    other.start();
    ApiRequest elsewhere;
    elsewhere.path
        = QString::fromStdString(other.rootUrl()) + "/downloads/QuillmereSetup-1.0.12.exe";
    ASSERT_TRUE(await<ApiReply>([&](auto done) { api.send(elsewhere, done); }).isOk());
    EXPECT_FALSE(other.requests().at(0).header("Authorization"));

    ApiRequest sameHost;
    // This address lies outside the base URL's path but on its server, and gets the token. What
    // counts is the host, not the path.
    sameHost.path
        = QString::fromStdString(server.rootUrl()) + "/downloads/QuillmereSetup-1.0.12.exe";
    ASSERT_TRUE(await<ApiReply>([&](auto done) { api.send(sameHost, done); }).isOk());
    EXPECT_EQ(server.requests().at(0).header("Authorization"), "access-1");
    other.stop();
}

TEST_F(ApiHttpTest, WhitelistedPathsNeverCarryTheToken)
{
    // The expired login sharpens the test: if these paths looked at the token at all, a refresh
    // would have to go out first, and the count at the end would not be 0.
    storeLogin(-10);
    ASSERT_TRUE(await<Json>([&](auto done) { api.getCaptcha(done); }).isOk());
    ASSERT_TRUE(
        await<Json>([&](auto done) { api.loginByPhone("13800000000", "123456", done); }).isOk());
    EXPECT_FALSE(server.requests("/api/captchas").at(0).header("Authorization"));
    EXPECT_FALSE(server.requests("/api/phone_login").at(0).header("Authorization"));
    EXPECT_EQ(server.requestCount("/api/update_token"), 0u);
}

// Checks the three values by name on a GET without a body, which carries the Content-Type all the
// same. Their order on the wire is compared in RefreshSendsAnEmptyAuthorizationHeader.
TEST_F(ApiHttpTest, DefaultHeadersInOrder)
{
    ASSERT_TRUE(await<Json>([&](auto done) { api.getCaptcha(done); }).isOk());
    const auto r = server.requests("/api/captchas").at(0);
    EXPECT_EQ(r.header("Accept"), "application/json, text/plain, */*");
    EXPECT_EQ(r.header("Content-Type"), "application/json");
    EXPECT_EQ(r.header("X-Requested-With"), "XMLHttpRequest");
}

TEST_F(ApiHttpTest, RequestLogLinesAndRedaction)
{
    // Expired on purpose, so that the later list call adds a refresh to the log. The two login
    // calls before it are exempt from the token and log no refresh.
    storeLogin(-10);
    ASSERT_TRUE(
        await<Json>([&](auto done) { api.loginByPhone("13800000000", "654321", done); }).isOk());
    ASSERT_TRUE(await<Json>([&](auto done) {
        api.authenticate("tester", "pa55word", "cap-1", "abcd", done);
    }).isOk());
    ASSERT_TRUE(listTasks().isOk()); // refreshes first
    ApiRequest own;
    own.path = QStringLiteral("/captchas");
    // The odd spelling matters: header names ignore case, so the redaction has to recognise this
    // one as well. The log keeps the spelling and replaces the value.
    own.headers = {{QStringLiteral("aUtHoRiZaTiOn"), QStringLiteral("hand-made-token")}};
    ASSERT_TRUE(await<ApiReply>([&](auto done) { api.send(own, done); }).isOk());
    server.queueReply("GET", "/api/analysis_tasks", Reply::json({{"code", 20000}}, 503));
    ASSERT_FALSE(listTasks().isOk());
    server.queueReply("GET", "/api/analysis_tasks", Reply::envelope(40000, std::nullopt));
    ASSERT_FALSE(listTasks().isOk());

    const QStringList lines = logLines();
    const QString all = lines.join(u'\n');
    // Covers a login code, a password, the tokens before and after the refresh and a header set by
    // hand. The phone number and the captcha value are not in this list and do appear in the
    // expected lines.
    for (const char *secret :
        {"654321", "pa55word", "refresh-1", "access-2", "hand-made-token", "access-1"})
        EXPECT_FALSE(all.contains(QLatin1String(secret))) << secret;
    for (const auto &line : lines)
        EXPECT_TRUE(line.startsWith("[2026-05-10 12:00:00.000] ")) << line.toStdString();
    const QString base = QString::fromStdString(server.baseUrl());
    const QString prefix = QStringLiteral("[2026-05-10 12:00:00.000] ");
    const QString headers = QStringLiteral(
        "Headers: {Accept: application/json, text/plain, */*, Content-Type: application/json, "
        "X-Requested-With: XMLHttpRequest");
    // The exact log, in order. The list call writes its REQUEST line before the refresh it sets
    // off, and its RESPONSE line follows both update_token lines. That REQUEST line has no
    // Authorization entry, while the refresh shows its own one masked, even though its value is
    // empty. The status 503 gives an ERROR line in place of a RESPONSE line.
    const QStringList want = {
        prefix + "REQUEST[POST] => Path: /phone_login | BaseUrl: " + base + " | FullUrl: " + base
            + "/phone_login | " + headers
            + "} | QueryParams: {} | Data: {phone: 13800000000, code: ***}",
        prefix + "RESPONSE[200] => Path: /phone_login",
        prefix + "REQUEST[POST] => Path: /authenticate | BaseUrl: " + base + " | FullUrl: " + base
            + "/authenticate | " + headers
            + "} | QueryParams: {} | Data: {account: tester, password: ***, captcha_id: cap-1, "
              "captcha_value: abcd}",
        prefix + "RESPONSE[200] => Path: /authenticate",
        prefix + "REQUEST[GET] => Path: /analysis_tasks | BaseUrl: " + base + " | FullUrl: " + base
            + "/analysis_tasks?page=1&per=10 | " + headers
            + "} | QueryParams: {page: 1, per: 10} | Data: null",
        prefix + "REQUEST[POST] => Path: /update_token | BaseUrl: " + base + " | FullUrl: " + base
            + "/update_token | " + headers
            + ", Authorization: ***} | QueryParams: {} | Data: {refresh_token: ***}",
        prefix + "RESPONSE[200] => Path: /update_token",
        prefix + "RESPONSE[200] => Path: /analysis_tasks",
        prefix + "REQUEST[GET] => Path: /captchas | BaseUrl: " + base + " | FullUrl: " + base
            + "/captchas | " + headers + ", aUtHoRiZaTiOn: ***} | QueryParams: {} | Data: null",
        prefix + "RESPONSE[200] => Path: /captchas",
        prefix + "REQUEST[GET] => Path: /analysis_tasks | BaseUrl: " + base + " | FullUrl: " + base
            + "/analysis_tasks?page=1&per=10 | " + headers
            + "} | QueryParams: {page: 1, per: 10} | Data: null",
        prefix
            + "ERROR[badResponse] => Path: /analysis_tasks | Status: 503 | Error: null | Message: "
              "HTTP status 503",
        prefix + "REQUEST[GET] => Path: /analysis_tasks | BaseUrl: " + base + " | FullUrl: " + base
            + "/analysis_tasks?page=1&per=10 | " + headers
            + "} | QueryParams: {page: 1, per: 10} | Data: null",
        // The 40000 logout fails the request without an ERROR line.
        prefix + "RESPONSE[200] => Path: /analysis_tasks",
    };
    EXPECT_EQ(lines, want);
}

// Qt takes a plain function as message handler, which cannot capture anything, so the target list
// is passed through this pointer. While it is null, messages that reach the handler are dropped.
QStringList *capturedMessages = nullptr;
void captureMessage(QtMsgType, const QMessageLogContext &, const QString &message)
{
    if (capturedMessages != nullptr)
        capturedMessages->push_back(message);
}

// Lists the task page while collecting what reaches the debug console.
Result<AnalysisTaskPage> listCapturingDebug(
    QStringList &messages, const std::function<Result<AnalysisTaskPage>()> &list)
{
    // The target is set before the handler goes in and cleared after the old one is back, so the
    // handler has a valid list for as long as it is installed. It applies to the whole process,
    // and in the meantime nothing reaches the previous handler.
    capturedMessages = &messages;
    const auto previous = qInstallMessageHandler(captureMessage);
    auto result = list();
    qInstallMessageHandler(previous);
    capturedMessages = nullptr;
    return result;
}

TEST_F(ApiHttpTest, UnwritableLogNeverFailsARequest)
{
    {
        // The name is relative to the current directory, where the client would create its log
        // folder. With a file of that name there, neither the folder nor a log file inside it can
        // be made.
        QFile blocker(QStringLiteral("log")); // a file where the folder should be
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    }
    // Nor the data folder's, below the same file.
    qputenv("LOCALAPPDATA", QDir::current().absoluteFilePath(QStringLiteral("log")).toUtf8());
    QStringList messages;
    const auto result = listCapturingDebug(messages, [this] { return listTasks(); });
    // The environment belongs to the process, so the variable is removed again before the checks;
    // an ASSERT that returns early would otherwise leave it set for later tests.
    qunsetenv("LOCALAPPDATA");
    EXPECT_TRUE(result.isOk());
    ASSERT_EQ(messages.size(), 2); // the request and the reply line
    for (const auto &m : messages)
        EXPECT_TRUE(m.startsWith("Failed to write log: ")) << m.toStdString();
}

TEST_F(ApiHttpTest, TestModeLogsToTheDebugConsole)
{
    // Turns the log over to the debug console for the two lines of this call. They carry a
    // [TEST_LOG] mark instead of the time stamp, and no log folder is created, as the last check
    // shows.
    qputenv(request_log::kTestModeVariable, "1");
    QStringList messages;
    const auto result = listCapturingDebug(messages, [this] { return listTasks(); });
    qunsetenv(request_log::kTestModeVariable);
    EXPECT_TRUE(result.isOk());
    ASSERT_EQ(messages.size(), 2);
    EXPECT_TRUE(messages[0].startsWith("[TEST_LOG] REQUEST[GET] => Path: /analysis_tasks"));
    EXPECT_EQ(messages[1], "[TEST_LOG] RESPONSE[200] => Path: /analysis_tasks");
    EXPECT_FALSE(QDir(QStringLiteral("log")).exists());
}

TEST_F(ApiHttpTest, TransportFailureReachesTheCaller)
{
    const QString deadBase = QString::fromStdString(server.baseUrl());
    // Once the server has stopped, nothing listens on its port and the connection itself fails.
    server.stop();
    const auto result = listTasks();
    ASSERT_FALSE(result.isOk());
    try {
        std::rethrow_exception(result.error());
    } catch (const ApiHttpError &e) {
        EXPECT_EQ(e.kind, "connectionError");
        // No reply came, so there is no status to report, and the log writes null in its place.
        // BodyCutOffAfterTheStatusIsAFailure shows the other case, a connection error that does
        // have a status.
        EXPECT_FALSE(e.status.has_value());
    }
    const QStringList lines = logLines();
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[1].contains(
        "ERROR[connectionError] => Path: /analysis_tasks | Status: null | Error: "))
        << lines[1].toStdString();
    (void)deadBase;
}

// A reply whose status line arrived but whose body broke off is a transport
// failure, not a success with half the bytes; a body that the closing
// connection ends (no Content-Length) is whole.
TEST_F(ApiHttpTest, BodyCutOffAfterTheStatusIsAFailure)
{
    // Both cases send the same 24 bytes of body and then close. With Content-Length: 1000 there
    // are 976 bytes missing and the download fails; without a length the close marks the regular
    // end.
    const struct
    {
        const char *name;
        QByteArray head;
        bool ok;
    } cases[] = {
        {"cut off", "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n", false},
        {"ended by close", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n", true},
    };
    for (const auto &c : cases) {
        QTcpServer raw;
        ASSERT_TRUE(raw.listen(QHostAddress::LocalHost));
        QByteArray received;
        QObject::connect(&raw, &QTcpServer::newConnection, [&] {
            QTcpSocket *socket = raw.nextPendingConnection();
            QObject::connect(socket, &QTcpSocket::readyRead, [&received, &c, socket] {
                received += socket->readAll();
                // A GET has no body, so the blank line after the headers ends the request and the
                // answer can be sent.
                if (!received.contains("\r\n\r\n"))
                    return;
                socket->write(c.head + "MZ part of the installer");
                socket->flush();
                // Closes once the written bytes have gone out, so the client gets the status line
                // and the partial body before the connection ends.
                socket->disconnectFromHost();
            });
        });
        // Removed for each case, so that exactly two lines are expected: the request and its
        // outcome.
        QFile::remove(QStringLiteral("log/2026-05-10.log"));
        ApiRequest download;
        download.path
            = QStringLiteral("http://127.0.0.1:%1/downloads/setup.exe").arg(raw.serverPort());
        const auto result = await<ApiReply>([&](auto done) { api.send(download, done); });
        const QStringList lines = logLines();
        ASSERT_EQ(lines.size(), 2) << c.name;
        if (c.ok) {
            ASSERT_TRUE(result.isOk()) << c.name << ": " << result.errorText().toStdString();
            // The body is no JSON, so it is handed over as text, just as it came.
            EXPECT_EQ(result.value().data, "MZ part of the installer");
            EXPECT_TRUE(lines[1].contains("RESPONSE[200] => Path: http://127.0.0.1:"));
            continue;
        }
        ASSERT_FALSE(result.isOk()) << c.name;
        try {
            std::rethrow_exception(result.error());
        } catch (const ApiHttpError &e) {
            EXPECT_EQ(e.kind, "connectionError");
            // The error keeps the status 200 that had arrived. Code that handles an ApiHttpError
            // must therefore go by its kind and not take a status of 200 for a success.
            EXPECT_EQ(e.status, 200);
        }
        EXPECT_TRUE(lines[1].contains("ERROR[connectionError] => Path: http://127.0.0.1:"))
            << lines[1].toStdString();
        EXPECT_TRUE(lines[1].contains(" | Status: 200 | Error: ")) << lines[1].toStdString();
    }
}

} // namespace
} // namespace app::testing
