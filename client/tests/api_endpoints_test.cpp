/*
 * Calls the endpoint methods of the API client against a fake server and checks both ends: the
 * request that was recorded and the Result the callback got. A test queues a reply for a method
 * and path where the standing one won't do, runs the call through await, which turns the callback
 * into a return value, and then reads the recorded request. Expected values that no test sets up,
 * such as T002 or cap-1, come from those standing replies. Bodies and queries are compared with
 * their order, so reordering keys in the client breaks tests here.
 */
#include <QFile>

#include "support/api_fixture.h"

namespace app::testing {
namespace {

using fake_platform::Json;
using fake_platform::sampleFile;

class ApiEndpointsTest : public ApiFixture
{
protected:
    // Puts the bytes into workDir and returns the full path. The local QFile is closed by its
    // destructor on return, so the content is flushed before a caller uploads it. A failed open is
    // reported by the EXPECT, but the path is still returned.
    QString writeFile(const QString &name, const QByteArray &bytes)
    {
        const QString path = workDir.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }
    // Waits for the callback and returns its Result, errors included, so a test can check both
    // outcomes on one line. The result type is spelled out because it cannot be deduced from the
    // generic lambda.
    Result<std::vector<AnalysisTaskFile>> files(const QString &taskNo)
    {
        return await<std::vector<AnalysisTaskFile>>(
            [&](auto done) { api.getAnalysisFiles(taskNo, done); });
    }
};

TEST_F(ApiEndpointsTest, LoginCallsSendTheirBodiesAndReturnTheEnvelope)
{
    // 41000 is no success code, yet the call is expected to succeed: the login calls hand back the
    // whole envelope so that the caller can act on the code. With std::nullopt the envelope has no
    // data key, as the dump below shows.
    server.queueReply(
        "POST", "/api/authenticate", Reply::envelope(41000, std::nullopt, "需要手机验证"));
    const auto login
        = await<Json>([&](auto done) { api.authenticate("tester", "pw", "cap-1", "ab12", done); });
    ASSERT_TRUE(login.isOk());
    EXPECT_EQ(login.value().dump(), R"({"code":41000,"err_msg":"需要手机验证"})");
    // Compared as text, so the key order counts too. A map sorted by key would put captcha_id
    // ahead of password and fail here.
    EXPECT_EQ(server.requests("/api/authenticate").at(0).body,
        R"({"account":"tester","password":"pw","captcha_id":"cap-1","captcha_value":"ab12"})");

    ASSERT_TRUE(await<Json>([&](auto done) {
        api.sendPhoneSms("13800000000", "cap-1", "ab12", done);
    }).isOk());
    EXPECT_EQ(server.requests("/api/phone_send_sms").at(0).body,
        R"({"phone":"13800000000","captcha_id":"cap-1","captcha_value":"ab12"})");
    ASSERT_TRUE(
        await<Json>([&](auto done) { api.loginByPhone("13800000000", "123456", done); }).isOk());
    EXPECT_EQ(server.requests("/api/phone_login").at(0).body,
        R"({"phone":"13800000000","code":"123456"})");

    const auto captcha = await<Json>([&](auto done) { api.getCaptcha(done); });
    ASSERT_TRUE(captcha.isOk());
    EXPECT_EQ(captcha.value()["data"]["captcha_id"], "cap-1");
    EXPECT_EQ(server.requests("/api/captchas").at(0).method, "GET");

    // Status 200 with an HTML body, as a gateway might send. The body is no JSON object, so even a
    // call that returns the raw envelope has to fail, and with the type ApiTypeError, not just
    // with some error text.
    server.queueReply(
        "GET", "/api/captchas", Reply::text("<html>gateway</html>", 200, "text/html"));
    const auto notObject = await<Json>([&](auto done) { api.getCaptcha(done); });
    ASSERT_FALSE(notObject.isOk());
    EXPECT_THROW(std::rethrow_exception(notObject.error()), ApiTypeError);
}

TEST_F(ApiEndpointsTest, TaskListSendsPageAndPerInOrder)
{
    const auto page
        = await<AnalysisTaskPage>([&](auto done) { api.getAnalysisTasks(3, 20, done); });
    ASSERT_TRUE(page.isOk());
    EXPECT_EQ(page.value().total, 1);
    ASSERT_EQ(page.value().rows.size(), 1u);
    EXPECT_EQ(page.value().rows[0].businessStatus("invoice_issued"), "pending");
    // The recorded query is a vector of pairs, so this pins page before per as well as the values
    // 3 and 20, which arrive as text.
    const auto request = server.requests("/api/analysis_tasks").at(0);
    EXPECT_EQ(request.query,
        (std::vector<std::pair<std::string, std::string>>{{"page", "3"}, {"per", "20"}}));
}

TEST_F(ApiEndpointsTest, CreateTaskSendsNumbersInFixedKeyOrder)
{
    const auto created = await<AnalysisTask>([&](auto done) {
        // Year and quarter are given as numbers and have to appear without quotes in the body. The
        // quarter is 0 for this annual report and is still sent, not left out as an empty value.
        api.createAnalysisTask({.name = QStringLiteral("华东公司 2024"),
                                   .clientRunId = QStringLiteral("run_20260510_093000"),
                                   .reportPeriodType = QStringLiteral("annual"),
                                   .year = 2024,
                                   .quarter = 0,
                                   .queryStartDate = QStringLiteral("2025-01-01"),
                                   .queryEndDate = QStringLiteral("2025-12-31"),
                                   .financialStandard = QStringLiteral("小企业会计准则")},
            done);
    });
    ASSERT_TRUE(created.isOk()) << created.errorText().toStdString();
    EXPECT_EQ(created.value().taskNo, "T002");
    EXPECT_EQ(server.requests("/api/analysis_tasks").at(0).body,
        R"({"name":"华东公司 2024","client_run_id":"run_20260510_093000","report_period_type":"annual",)"
        R"("year":2024,"quarter":0,"query_start_date":"2025-01-01","query_end_date":"2025-12-31",)"
        R"("financial_standard":"小企业会计准则"})");
}

TEST_F(ApiEndpointsTest, AnalysisFilesAsListOrGroupedByType)
{
    // Two ways of lacking a type: a has no file_type key at all, b has an empty one. In a grouped
    // reply both take the key of their group instead.
    Json a = sampleFile("a.xlsx", "");
    a.erase("file_type");
    Json b = sampleFile("b.xlsx", "");
    b["file_type"] = "";
    // Three groups, of which two files survive: the 7 inside raw and the text under note are no
    // file objects and are skipped without failing the call. The result holds a from ocr, then b
    // from raw.
    server.queueReply("GET", "/api/analysis_files",
        Reply::ok({{"ocr", Json::array({a})}, {"raw", Json::array({b, 7})}, {"note", "x"}}));
    auto grouped = files(QStringLiteral("T 1"));
    ASSERT_TRUE(grouped.isOk()) << grouped.errorText().toStdString();
    ASSERT_EQ(grouped.value().size(), 2u);
    EXPECT_EQ(grouped.value()[0].name, "a.xlsx");
    EXPECT_EQ(grouped.value()[0].fileType, "ocr");
    EXPECT_EQ(grouped.value()[1].name, "b.xlsx");
    EXPECT_EQ(grouped.value()[1].fileType, "raw");
    // The blank in "T 1" must come through the encoding of the query unchanged.
    EXPECT_EQ(server.requests("/api/analysis_files").at(0).queryValue("task_no"), "T 1");

    // A plain list offers no group key to fall back on, so the missing type of a reads as empty,
    // while c.json keeps its own "vat". The text entry is dropped, which leaves two files.
    server.queueReply("GET", "/api/analysis_files",
        Reply::ok(Json::array({a, "skip", sampleFile("c.json", "vat")})));
    auto listed = files(QStringLiteral("T1"));
    ASSERT_TRUE(listed.isOk());
    ASSERT_EQ(listed.value().size(), 2u);
    EXPECT_EQ(listed.value()[0].fileType, "");
    EXPECT_EQ(listed.value()[1].fileType, "vat");

    // With a success code, data that is absent, a text or null means no files and is not an error.
    // The task list is stricter and refuses a reply without a data object.
    for (const auto &empty : {Reply::envelope(20000, std::nullopt),
             Reply::envelope(20000, Json("x")), Reply::envelope(20000, Json(nullptr))}) {
        server.queueReply("GET", "/api/analysis_files", empty);
        auto none = files(QStringLiteral("T1"));
        ASSERT_TRUE(none.isOk());
        EXPECT_TRUE(none.value().empty());
    }
    // The same list that is accepted under data is refused as the whole body, because there is no
    // envelope around it.
    server.queueReply("GET", "/api/analysis_files", Reply::json(Json::array({a})));
    EXPECT_EQ(files(QStringLiteral("T1")).errorText(), kFormatNotObject);
    server.queueReply("GET", "/api/analysis_files", Reply::envelope(50000, std::nullopt, "无权限"));
    EXPECT_EQ(_friendlyError(files(QStringLiteral("T1")).error()), "无权限");
}

TEST_F(ApiEndpointsTest, UploadSendsOnePartPerFileAsTheServerParsesIt)
{
    // The length 13 is one more than the 12 characters written and takes in the closing NUL byte
    // of the literal. The part comparison below therefore also shows that binary content with a
    // NUL is sent whole.
    const QByteArray sheet1("PK\x03\x04 balance", 13);
    const QByteArray sheet2 = QByteArray(200000, 'x'); // larger than one network buffer
    const QByteArray json = R"({"company_name": "华东"})";
    const QStringList paths
        = {writeFile(QStringLiteral("资产负债表_2024-01-01_to_2024-12-31.xlsx"), sheet1),
            writeFile(QStringLiteral("利润表 \"年度\".xlsx"), sheet2),
            writeFile(QStringLiteral("taxpayer_info.json"), json)};
    // The 3 in the list is no file object and is skipped, so one uploaded file comes back.
    server.queueReply("POST", "/api/analysis_files",
        Reply::ok({{"files", Json::array({sampleFile("资产负债表.xlsx", "balance_sheet"), 3})}}));
    const auto uploaded = await<std::vector<AnalysisTaskFile>>(
        [&](auto done) { api.uploadAnalysisFiles(paths, QStringLiteral("T9"), done); });
    ASSERT_TRUE(uploaded.isOk()) << uploaded.errorText().toStdString();
    ASSERT_EQ(uploaded.value().size(), 1u);
    EXPECT_EQ(uploaded.value()[0].fileType, "balance_sheet");

    const auto request = server.requests("/api/analysis_files").at(0);
    EXPECT_EQ(request.method, "POST");
    EXPECT_TRUE(request.header("Content-Type")->starts_with("multipart/form-data; boundary="))
        << *request.header("Content-Type");
    // Two form fields and three files make five parts. The fields come first, so the files start
    // at index 2.
    ASSERT_EQ(request.parts.size(), 5u);
    EXPECT_EQ(request.parts[0].name, "task_no");
    EXPECT_EQ(request.parts[0].content, "T9");
    EXPECT_EQ(request.parts[1].name, "completed");
    EXPECT_EQ(request.parts[1].content, "true");
    const std::string xlsx = "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet";
    // What the server should see for each path, in upload order. The quotes in the second file
    // name arrive as %22, since a bare quote would end the quoted filename in the part header; the
    // Chinese characters arrive as they are. The content type differs between .xlsx and .json.
    const struct
    {
        const char *filename;
        std::string type;
        QByteArray content;
    } want[] = {{"资产负债表_2024-01-01_to_2024-12-31.xlsx", xlsx, sheet1},
        {"利润表 %22年度%22.xlsx", xlsx, sheet2}, {"taxpayer_info.json", "application/json", json}};
    for (int i = 0; i < 3; ++i) {
        const auto &part = request.parts[2 + i];
        EXPECT_EQ(part.name, "files");
        EXPECT_EQ(part.filename, want[i].filename);
        EXPECT_EQ(part.contentType, want[i].type);
        EXPECT_EQ(part.content, want[i].content.toStdString()) << want[i].filename;
    }

    // The log names the fields and the files, with the quotes unescaped here.
    const QString logged = logLines().join(u'\n');
    EXPECT_TRUE(logged.contains(QStringLiteral(
        "Data: FormData(fields: {task_no: T9, completed: true}, files: "
        "[资产负债表_2024-01-01_to_2024-12-31.xlsx, 利润表 \"年度\".xlsx, taxpayer_info.json])")))
        << logged.toStdString();
    // The word stands both in the content of the first sheet and in the type balance_sheet of the
    // reply, but in none of the file names. Its absence shows that neither content nor reply data
    // reaches the log.
    EXPECT_FALSE(logged.contains(QLatin1String("balance")));

    // An upload reply whose data has no files key counts as success with an empty list.
    server.queueReply("POST", "/api/analysis_files", Reply::ok(Json::object()));
    const auto noList = await<std::vector<AnalysisTaskFile>>(
        [&](auto done) { api.uploadAnalysisFiles(paths.mid(2), QStringLiteral("T9"), done); });
    ASSERT_TRUE(noList.isOk());
    EXPECT_TRUE(noList.value().empty());
}

TEST_F(ApiEndpointsTest, UploadWithAMissingFileSendsNothing)
{
    // The readable file comes first, so a client that sent files as it opened them would have a
    // request under way before it met the missing one.
    const QStringList paths
        = {writeFile(QStringLiteral("a.xlsx"), "a"), workDir.filePath(QStringLiteral("gone.xlsx"))};
    // Set once uploadAnalysisFiles is back. The callback checks it, so a failure delivered from
    // inside the call is caught: callers may rely on the callback running later.
    bool returned = false;
    const auto result = await<std::vector<AnalysisTaskFile>>([&](auto done) {
        api.uploadAnalysisFiles(paths, QStringLiteral("T9"), [&returned, done](auto r) {
            EXPECT_TRUE(returned) << "completed before the call returned";
            done(std::move(r));
        });
        returned = true;
    });
    ASSERT_FALSE(result.isOk());
    EXPECT_TRUE(result.errorText().contains(QLatin1String("gone.xlsx")));
    EXPECT_EQ(server.requestCount("/api/analysis_files"), 0u);
}

// The failure of a file that cannot be opened comes later on the event loop too,
// and skips a context destroyed in the meantime.
TEST_F(ApiEndpointsTest, MissingFileFailureSkipsADestroyedContext)
{
    const QStringList paths = {workDir.filePath(QStringLiteral("gone.xlsx"))};
    auto gone = std::make_unique<QObject>();
    QObject alive;
    int goneCalls = 0;
    std::optional<Result<std::vector<AnalysisTaskFile>>> aliveResult;
    // Both failures are still pending on the event loop when gone is destroyed below. The doomed
    // call goes first, and processEvents then drains what is left, so a stray callback would have
    // been counted by the time of the checks.
    api.uploadAnalysisFiles(paths, QStringLiteral("T9"), gone.get(), [&](auto) { ++goneCalls; });
    api.uploadAnalysisFiles(
        paths, QStringLiteral("T9"), &alive, [&](auto r) { aliveResult.emplace(std::move(r)); });
    gone.reset();
    ASSERT_TRUE(waitUntil([&] { return aliveResult.has_value(); }));
    QCoreApplication::processEvents();
    EXPECT_EQ(goneCalls, 0);
    EXPECT_TRUE(aliveResult->errorText().contains(QLatin1String("gone.xlsx")));
    // Without a request there is no log line either: the failure comes before the request is
    // logged.
    EXPECT_TRUE(logLines().isEmpty());
    EXPECT_EQ(server.requestCount("/api/analysis_files"), 0u);
}

TEST_F(ApiEndpointsTest, RetriesCarryTheTaskNumberInTheQueryOnly)
{
    using Call = void (ApiService::*)(const QString &, Done<Unit>);
    // The three retry methods share one signature, so a table of member pointers runs them through
    // the same checks. They differ in the path and in the body: retryAnalysisOcr sends an empty
    // JSON object, the other two send nothing.
    const struct
    {
        Call call;
        const char *path;
        const char *body;
    } cases[] = {{&ApiService::retryAnalysisResult, "/api/analysis_tasks/retry_result", ""},
        {&ApiService::retryAnalysisSubBusiness, "/api/analysis_tasks/retry_sub_business", ""},
        {&ApiService::retryAnalysisOcr, "/api/analysis_files/retry_ocr", "{}"}};
    for (const auto &c : cases) {
        // The parentheses around api.*c.call are needed because a function call binds tighter than
        // the .* operator. The slash in "T/7" tests the query encoding.
        ASSERT_TRUE(
            await<Unit>([&](auto done) { (api.*c.call)(QStringLiteral("T/7"), done); }).isOk())
            << c.path;
        const auto request = server.requests(c.path).at(0);
        EXPECT_EQ(request.method, "POST");
        EXPECT_EQ(request.body, c.body) << c.path;
        EXPECT_EQ(
            request.query, (std::vector<std::pair<std::string, std::string>>{{"task_no", "T/7"}}));

        // A refusal without a message gets a text made from its code. No data is needed for
        // success here, as the result is Unit.
        server.queueReply("POST", c.path, Reply::envelope(50000, std::nullopt));
        EXPECT_EQ(
            await<Unit>([&](auto done) { (api.*c.call)(QStringLiteral("T7"), done); }).errorText(),
            "平台请求失败（50000）");
    }
}

TEST_F(ApiEndpointsTest, UpdateEndpointAndDownloadsAreServed)
{
    ApiRequest latest;
    latest.path = QStringLiteral("/client/updates/latest");
    const auto reply = await<ApiReply>([&](auto done) { api.send(latest, done); });
    ASSERT_TRUE(reply.isOk());
    // send does not unwrap the envelope, so the payload sits one level down under data.
    const Json &data = reply.value().data["data"];
    EXPECT_EQ(data["version"], "1.0.12");
    EXPECT_EQ(data["sha256"].get<std::string>().size(), 64u);

    // The same 100000 bytes are served as a plain body and as a chunked one, and both have to
    // arrive complete.
    for (bool chunked : {false, true}) {
        server.setDownload("/downloads/setup.exe", std::string(100000, 'z'), chunked);
        ApiRequest download;
        // buildFullUrl completes the address from the update reply. The file name is then swapped
        // so that the request reaches the route set by setDownload.
        download.path
            = api.buildFullUrl(QString::fromStdString(data["download_url"]))
                  .replace(QLatin1String("QuillmereSetup-1.0.12.exe"), QLatin1String("setup.exe"));
        const auto bytes = await<ApiReply>([&](auto done) { api.send(download, done); });
        ASSERT_TRUE(bytes.isOk()) << chunked;
        EXPECT_EQ(bytes.value().data.get<std::string>(), std::string(100000, 'z')) << chunked;
    }
}

} // namespace
} // namespace app::testing
