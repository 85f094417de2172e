/*
 * Checks the rules of the platform API client that need no server: how URLs are put together,
 * which reply envelopes count as success, which paths are whitelisted, what the request log masks,
 * and how upload headers and ISO times are written. The tests either set a base URL on the
 * fixture's ApiService and read back the URL made from it, or call static and free helpers
 * directly. GoogleTest builds a new fixture for each test, so a base URL set in one cannot reach
 * the next. The expected values are mostly exact text, so a change of one character in the output
 * fails the test.
 */
#include <gtest/gtest.h>

#include "services/api_service.h"
#include "services/iso_date_time.h"
#include "support/fakes.h"

namespace app {
namespace {

class ApiRulesTest : public ::testing::Test
{
protected:
    // Members are constructed in the order they are declared, so this has to stay above api;
    // swapped, the service would be built with no application object yet.
    QCoreApplication &qt = testing::qtApp(); // before the service's network manager
    ApiService api;
};

TEST_F(ApiRulesTest, ComposesRequestUrls)
{
    struct Case
    {
        const char *base;
        const char *path;
        Json query;
        const char *want;
    } cases[] = {
        {"https://h/api", "/captchas", Json::object(), "https://h/api/captchas"},
        {"https://h/api/", "/captchas", Json::object(), "https://h/api/captchas"},
        {"https://h//api//", "//x///y", Json::object(), "https://h/api/x/y"},
        {"https://h/api/../v2/", "/./tasks/a/../b", Json::object(), "https://h/v2/tasks/b"},
        {"https://h/api", "/analysis_tasks", Json{{"page", 2}, {"per", 10}},
            "https://h/api/analysis_tasks?page=2&per=10"},
        {"https://h/api?tenant=1", "", Json{{"task_no", "A B&C"}},
            "https://h/api?tenant=1&task_no=A%20B%26C"},
        {"https://h/api", "https://cdn.example//x/../y", Json::object(),
            "https://cdn.example//x/../y"},
        {"http://127.0.0.1:8080/api", "/files/../.", Json::object(), "http://127.0.0.1:8080/api/"},
        // The query goes before a fragment, whether the "#" is in the base or the path.
        {"https://h/api", "/tasks#top", Json{{"page", 1}}, "https://h/api/tasks?page=1#top"},
        {"https://h/api#x", "", Json{{"page", 1}}, "https://h/api?page=1#x"},
        {"https://h/api?tenant=1", "#a?b", Json{{"page", 1}}, "https://h/api?tenant=1&page=1#a?b"},
        // A "?" after the "#" is the fragment's: the URL has no query yet.
        {"https://h/api", "#a?b", Json{{"page", 1}}, "https://h/api?page=1#a?b"},
        {"https://h/api", "https://cdn.example/a#f", Json{{"sig", "1"}},
            "https://cdn.example/a?sig=1#f"},
        {"https://h/api", "/tasks#", Json{{"page", 1}}, "https://h/api/tasks?page=1#"},
    };
    for (const auto &c : cases) {
        api.setBaseUrl(QString::fromLatin1(c.base));
        // The rows have no names, so base and path are printed to tell which one failed.
        EXPECT_EQ(api.composeUrl(QString::fromLatin1(c.path), c.query), c.want) << c.base << c.path;
    }
}

TEST_F(ApiRulesTest, RootAndFullUrls)
{
    api.setBaseUrl(QStringLiteral("  https://h/API/ "));
    EXPECT_EQ(api.baseUrl(), "  https://h/API/ "); // stored as typed
    // The root is the base without its /api ending; surrounding spaces, a trailing slash and upper
    // case do not hide that ending. Another last segment, such as /gateway below, belongs to the
    // root and stays.
    EXPECT_EQ(api.rootBaseUrl(), "https://h");
    api.setBaseUrl(QStringLiteral("https://h/gateway"));
    EXPECT_EQ(api.rootBaseUrl(), "https://h/gateway");

    api.setBaseUrl(QStringLiteral("https://h/api"));
    // Files hang off the root and not off /api, so the /api segment disappears from the result.
    EXPECT_EQ(api.buildFullUrl(QStringLiteral("reports/x.html")), "https://h/reports/x.html");
    EXPECT_EQ(api.buildFullUrl(QStringLiteral(" /files/a.md ")), "https://h/files/a.md");
    EXPECT_EQ(api.buildFullUrl(QStringLiteral("https://cdn.example/a?sig=1")),
        "https://cdn.example/a?sig=1");
    // A colon alone does not make a full URL: this text is treated as a relative path.
    EXPECT_EQ(api.buildFullUrl(QStringLiteral("mailto:x")), "https://h/mailto:x");
    // Blank input gives an empty text, not the bare root URL.
    EXPECT_EQ(api.buildFullUrl(QStringLiteral("   ")), "");
    api.setBaseUrl(QStringLiteral("https://h/api/"));
    EXPECT_EQ(api.buildFullUrl(QStringLiteral("/files/a.md")), "https://h/files/a.md");
}

TEST_F(ApiRulesTest, BuiltInBaseUrlIsHttpsApi)
{
    // No base URL is set in this test, so this is the value the service starts with. Only the
    // scheme and the ending are pinned; the host is free to change.
    EXPECT_TRUE(api.baseUrl().startsWith(QLatin1String("https://")));
    EXPECT_TRUE(api.baseUrl().endsWith(QLatin1String("/api")));
}

TEST_F(ApiRulesTest, EnvelopeChecks)
{
    // Gives the refusal's message, or nullopt when the envelope is accepted. Another exception
    // type is not caught here and fails the test.
    const auto message = [](const char *json) -> std::optional<QString> {
        try {
            ApiService::_ensureSuccess(Json::parse(json));
            return std::nullopt;
        } catch (const ApiException &e) {
            return e.message;
        }
    };
    EXPECT_EQ(message(R"({"code": 20000})"), std::nullopt);
    EXPECT_EQ(message(R"({"code": 200})"), std::nullopt);
    // Numeric codes compare by value, so a float 20000.0 is a success, while the text "20000"
    // below is refused.
    EXPECT_EQ(message(R"({"code": 20000.0})"), std::nullopt);
    // A reply without a code passes this check, and so does one that is not an object; _unwrapData
    // is the stricter of the two.
    EXPECT_EQ(message(R"({"data": 1})"), std::nullopt);
    EXPECT_EQ(message(R"([1, 2])"), std::nullopt);
    EXPECT_EQ(message(R"("text")"), std::nullopt);
    EXPECT_EQ(message(R"({"code": "20000"})"), "平台请求失败（20000）");
    EXPECT_EQ(message(R"({"code": 50000, "err_msg": "任务不存在"})"), "任务不存在");
    // An empty or null err_msg counts as missing, and the fallback message then carries the code.
    // A number, as in the 41000 row, is turned into text instead.
    EXPECT_EQ(message(R"({"code": 50000, "err_msg": ""})"), "平台请求失败（50000）");
    EXPECT_EQ(message(R"({"code": 50000, "err_msg": null})"), "平台请求失败（50000）");
    EXPECT_EQ(message(R"({"code": 41000, "err_msg": 7})"), "7");

    // b stays ahead of a: the order of the reply's keys survives parsing and unwrapping.
    EXPECT_EQ(
        ApiService::_unwrapData(Json::parse(R"({"code": 20000, "data": {"b": 1, "a": 2}})")).dump(),
        R"({"b":1,"a":2})");
    const auto formatError = [](const char *json) -> std::string {
        try {
            ApiService::_unwrapData(Json::parse(json));
            return "none";
        } catch (const ApiFormatError &e) {
            return e.what();
        }
    };
    EXPECT_EQ(formatError(R"([1])"), u8(kFormatNotObject));
    EXPECT_EQ(formatError(R"({"code": 20000})"), u8(kFormatNoData));
    EXPECT_EQ(formatError(R"({"code": 20000, "data": [1]})"), u8(kFormatNoData));
    // The data here is a valid object, so only the code can cause the throw: a refusal is reported
    // as ApiException, not as a format error.
    EXPECT_THROW(ApiService::_unwrapData(Json::parse(R"({"code": 1, "data": {}})")), ApiException);
}

TEST_F(ApiRulesTest, Whitelist)
{
    for (const char *path : {"/captchas", "/authenticate", "/phone_send_sms", "/phone_login",
             "/update_token", "/v2/login", "/authenticate/phone", "/refresh-token"})
        EXPECT_TRUE(ApiService::_isWhitelisted(QString::fromLatin1(path))) << path;
    // A path below a whitelisted one does not inherit its place: /captchas passes and /captchas/1
    // does not.
    for (const char *path :
        {"/analysis_tasks", "/captchas/1", "/login/x", "/client/updates/latest"})
        EXPECT_FALSE(ApiService::_isWhitelisted(QString::fromLatin1(path))) << path;
}

TEST_F(ApiRulesTest, RedactionMasksTopLevelSecretsOnly)
{
    const Json data = Json::parse(
        R"({"phone": "13800000000", "Password": "p", "TOKEN": "t", "refresh_token": "r",
            "Authorization": "a", "code": "123456", "nested": {"password": "keep"}, "n": 1})");
    // Key names are matched without regard to case, and the masked entry keeps its own spelling
    // and position. The phone number stays readable, and the search does not descend into nested
    // objects.
    EXPECT_EQ(toDisplayString(ApiService::_redactLogData(data)),
        "{phone: 13800000000, Password: ***, TOKEN: ***, refresh_token: ***, Authorization: ***, "
        "code: ***, nested: {password: keep}, n: 1}");
}

TEST_F(ApiRulesTest, LogLineFormats)
{
    // Two spellings of one header name stay separate entries, and both are masked, even the one
    // with an empty value.
    const HeaderList headers
        = {{"Accept", "application/json"}, {"AUTHORIZATION", "secret"}, {"authorization", ""}};
    EXPECT_EQ(request_log::requestLine("GET", "/analysis_tasks", "https://h/api",
                  "https://h/api/analysis_tasks?page=1&per=10", headers,
                  Json{{"page", 1}, {"per", 10}}, "null"),
        "REQUEST[GET] => Path: /analysis_tasks | BaseUrl: https://h/api | FullUrl: "
        "https://h/api/analysis_tasks?page=1&per=10 | Headers: {Accept: application/json, "
        "AUTHORIZATION: ***, authorization: ***} | QueryParams: {page: 1, per: 10} | Data: null");
    EXPECT_EQ(request_log::responseLine(200, "/captchas"), "RESPONSE[200] => Path: /captchas");
    // An absent status or error is printed as null, so the line keeps the same fields in the same
    // order.
    EXPECT_EQ(request_log::errorLine(
                  "badResponse", "/x", 500, std::nullopt, QStringLiteral("HTTP status 500")),
        "ERROR[badResponse] => Path: /x | Status: 500 | Error: null | Message: HTTP status 500");
    EXPECT_EQ(request_log::errorLine("connectionError", "/x", std::nullopt,
                  QStringLiteral("refused"), QStringLiteral("refused")),
        "ERROR[connectionError] => Path: /x | Status: null | Error: refused | Message: refused");
    // The display form is not JSON: keys and texts lose their quotes, so it cannot be parsed back.
    EXPECT_EQ(toDisplayString(Json::parse(R"({"a": [1, "x", null, true, 2.5], "b": {}})")),
        "{a: [1, x, null, true, 2.5], b: {}}");
}

TEST_F(ApiRulesTest, UploadPartHeaders)
{
    // The extension is matched without regard to case. An unlisted extension, or a name with none,
    // falls back to application/octet-stream.
    EXPECT_EQ(mediaTypeForFileName("资产负债表_2024.XLSX"),
        "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet");
    EXPECT_EQ(mediaTypeForFileName("taxpayer_info.json"), "application/json");
    EXPECT_EQ(mediaTypeForFileName("a.pdf"), "application/pdf");
    EXPECT_EQ(mediaTypeForFileName("a.zip"), "application/zip");
    EXPECT_EQ(mediaTypeForFileName("a.png"), "image/png");
    EXPECT_EQ(mediaTypeForFileName("a.jpg"), "image/jpeg");
    EXPECT_EQ(mediaTypeForFileName("a.ofd"), "application/octet-stream");
    EXPECT_EQ(mediaTypeForFileName("README"), "application/octet-stream");
    // The quote, CR and LF are percent-encoded, because as they stand they would end the quoted
    // file name or the header line. Other characters go out as plain UTF-8.
    EXPECT_EQ(fileDispositionHeader("files", QStringLiteral("利润表 \"终\"\r\n.xlsx")),
        QByteArray("form-data; name=\"files\"; filename=\"")
            + QStringLiteral("利润表 %22终%22%0D%0A.xlsx").toUtf8() + "\"");
}

TEST_F(ApiRulesTest, IsoDateTimes)
{
    // Text without a zone stays without one, and milliseconds are always written. Text with an
    // offset is converted to UTC: 12:00:00.5 at +08:00 becomes 04:00:00.500Z.
    EXPECT_EQ(toIsoText(*parseIsoDateTime("2026-01-31 12:00:00")), "2026-01-31T12:00:00.000");
    EXPECT_EQ(
        toIsoText(*parseIsoDateTime("2026-01-31T12:00:00.5+08:00")), "2026-01-31T04:00:00.500Z");
    EXPECT_EQ(toIsoText(*parseIsoDateTime("2026-01-31")), "2026-01-31T00:00:00.000");
    EXPECT_FALSE(parseIsoDateTime("2026-01-31T25:00:00"));
    EXPECT_FALSE(parseIsoDateTime("31.01.2026"));
}

// Epoch milliseconds over the whole 64-bit range give a local time that the
// stored text can carry (the tests run in UTC+8).
TEST_F(ApiRulesTest, EpochMillisecondsClampedToTheStoredYears)
{
    // Year 9999 ends at 253402271999999 in UTC+8. Three hours from the upper limit is less than
    // the eight-hour zone offset, so adding that offset before clamping would overflow 64 bits;
    // the rows demand the clamped end all the same.
    const struct
    {
        const char *name;
        qint64 msecs;
        const char *text;
    } cases[] = {
        {"the epoch", 0, "1970-01-01T08:00:00.000"},
        {"last millisecond of year 9999", 253402271999999LL, "9999-12-31T23:59:59.999"},
        {"one millisecond later", 253402272000000LL, "9999-12-31T23:59:59.999"},
        {"hours below the largest value", INT64_MAX - 3 * 3600 * 1000LL, "9999-12-31T23:59:59.999"},
        {"the largest value", INT64_MAX, "9999-12-31T23:59:59.999"},
        {"hours above the smallest value", INT64_MIN + 3 * 3600 * 1000LL,
            "0001-01-01T00:00:00.000"},
        {"the smallest value", INT64_MIN, "0001-01-01T00:00:00.000"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QDateTime at = localFromEpochMsecs(c.msecs);
        ASSERT_TRUE(at.isValid());
        EXPECT_EQ(at.timeSpec(), Qt::LocalTime);
        EXPECT_EQ(toIsoText(at), QString::fromLatin1(c.text));
        // The text carries no zone, so it has to read back as the same local time.
        EXPECT_EQ(parseIsoDateTime(toIsoText(at)), at);
    }
}

} // namespace
} // namespace app
