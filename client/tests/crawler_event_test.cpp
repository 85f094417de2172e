// Worker event log texts, output line splitting and decoding.
#include <gtest/gtest.h>

#include "services/crawler_event.h"

namespace app {
namespace {

// Runs each case through fromJson and then formatEventLog. Absent or wrongly typed fields must
// lead to a fallback text or to no log text, not to an exception.
TEST(CrawlerEventTest, LogTextOfEachEvent)
{
    struct Case
    {
        const char *name;
        Json data;
        std::optional<QString> log; // without the final LF; none: no log text
    };
    // Step 0 counts as incomplete only when completed_stages is present and lacks the number 0;
    // the text "0" does not match, while a step of 0.0 does equal 0. Missing taxpayer fields are
    // listed by label, unknown keys as they stand, and non-texts are skipped. A failure uses the
    // stage wording only if stage, name and reason are all there; otherwise it takes the message,
    // then a fixed text. A report line follows only for a non-empty path.
    const std::vector<Case> cases = {
        {"run_started", {{"event", "run_started"}},
            QStringLiteral("【事件】纯 CDP 采集任务已启动。")},
        {"task_started", {{"event", "task_started"}, {"step", 2}, {"total_steps", 7}},
            QStringLiteral("【阶段】开始采集业务组 2/7。")},
        {"task_started, fields absent", {{"event", "task_started"}},
            QStringLiteral("【阶段】开始采集业务组 null/null。")},
        {"taxpayer_info complete", {{"event", "taxpayer_info"}, {"missing_fields", Json::array()}},
            QStringLiteral("【阶段】企业基础信息已安全保存。")},
        {"taxpayer_info without the field", {{"event", "taxpayer_info"}},
            QStringLiteral("【阶段】企业基础信息已安全保存。")},
        {"taxpayer_info missing",
            {{"event", "taxpayer_info"},
                {"missing_fields", {"tax_no", 3, "industry", "other_key"}}},
            QStringLiteral("【提示】企业基础信息缺少：纳税人识别号、国标行业、other_key，"
                           "达到自动重试上限后可在预览页手动补充。")},
        {"taxpayer_info only non-texts", {{"event", "taxpayer_info"}, {"missing_fields", {1, 2}}},
            QStringLiteral("【阶段】企业基础信息已安全保存。")},
        {"profile step incomplete",
            {{"event", "task_completed"}, {"step", 0}, {"completed_stages", Json::array()}},
            QStringLiteral("【提示】企业基础信息未抓齐，采集完成后可在预览页手动补充。")},
        {"profile step as float, stages of texts",
            {{"event", "task_completed"}, {"step", 0.0}, {"completed_stages", {"0"}}},
            QStringLiteral("【提示】企业基础信息未抓齐，采集完成后可在预览页手动补充。")},
        {"profile step complete",
            {{"event", "task_completed"}, {"step", 0}, {"completed_stages", {0}}},
            QStringLiteral("【阶段】业务组 0 采集完成。")},
        {"profile step without stages", {{"event", "task_completed"}, {"step", 0}},
            QStringLiteral("【阶段】业务组 0 采集完成。")},
        {"group completed",
            {{"event", "task_completed"}, {"step", 3}, {"completed_stages", Json::array()}},
            QStringLiteral("【阶段】业务组 3 采集完成。")},
        {"task_retrying",
            {{"event", "task_retrying"}, {"step", 5}, {"retry_count", 1}, {"max_retries", 2}},
            QStringLiteral("【重试】业务组 5 第 1/2 次自动重试。")},
        {"task_no_data",
            {{"event", "task_no_data"}, {"step", 4},
                {"reason", "资产负债表在所选期间未获取到数据。"}},
            QStringLiteral("【无数据】业务组 4：资产负债表在所选期间未获取到数据。")},
        {"task_no_data without reason", {{"event", "task_no_data"}, {"step", 4}},
            QStringLiteral("【无数据】业务组 4：所选期间未获取到数据。")},
        {"waiting_user", {{"event", "waiting_user"}, {"message", "请登录"}},
            QStringLiteral("【提示】请登录")},
        {"waiting_user empty", {{"event", "waiting_user"}, {"message", ""}}, std::nullopt},
        {"login_ready not a text", {{"event", "login_ready"}, {"message", 5}}, std::nullopt},
        {"run_failed with stage",
            {{"event", "run_failed"}, {"message", "不显示"}, {"failed_stage", 5},
                {"failed_name", "资产负债表"}, {"reason", "超时"}, {"report", "C:\\r.json"}},
            QStringLiteral("【失败】第 5 阶段“资产负债表”：超时\n【报告】C:\\r.json")},
        {"run_failed, a stage field missing",
            {{"event", "run_failed"}, {"message", "登录超时"}, {"failed_stage", 5},
                {"reason", "超时"}, {"report", ""}},
            QStringLiteral("【失败】登录超时")},
        {"run_failed bare", {{"event", "run_failed"}}, QStringLiteral("【失败】采集未完成。")},
        {"run_failed structured reason",
            {{"event", "run_failed"}, {"failed_stage", 1}, {"failed_name", "增值税"},
                {"reason", {{"a", 1}}}},
            QStringLiteral("【失败】第 1 阶段“增值税”：{\"a\":1}")},
        {"run_completed",
            {{"event", "run_completed"}, {"status", "success"}, {"report", "/r.json"}},
            QStringLiteral("【完成】全部采集流程已完成。\n【报告】/r.json")},
        {"run_completed without report", {{"event", "run_completed"}, {"status", "success"}},
            QStringLiteral("【完成】全部采集流程已完成。")},
        {"run_completed failed", {{"event", "run_completed"}, {"status", "failed"}}, std::nullopt},
        {"financial_monthly_found", {{"event", "financial_monthly_found"}}, std::nullopt},
        {"browser_starting", {{"event", "browser_starting"}, {"message", "x"}}, std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const CrawlerEvent event = CrawlerEvent::fromJson(c.data);
        // Building the event must keep the JSON unchanged, including fields that the log text
        // ignores.
        EXPECT_EQ(event.data, c.data);
        const auto log = formatEventLog(event);
        // Must stop the test on a mismatch, because the comparison below dereferences c.log
        // whenever a log text was produced.
        ASSERT_EQ(log.has_value(), c.log.has_value());
        if (log)
            EXPECT_EQ(log->toStdString(), (*c.log + u'\n').toStdString());
    }
    // An event needs a JSON object with a text under "event": a number there, an array at the top
    // and an object without the member are each refused.
    for (const Json &bad : {Json{{"event", 5}}, Json::array({"event"}), Json{{"x", 1}}})
        EXPECT_THROW(CrawlerEvent::fromJson(bad), std::invalid_argument) << bad.dump();
}

// Covers which output lines parseEventLine accepts as events. A refused line gives an empty
// optional, so ordinary worker output can pass through without exception handling.
TEST(CrawlerEventTest, EventLines)
{
    // An event line whose "d" member nests `depth` arrays.
    const auto nested = [](int depth, const QString &inner = QStringLiteral("1")) {
        // The enclosing object is itself one level, so a depth of n gives n + 1 levels. That is
        // why kMaxEventLineDepth - 1 arrays just fit and kMaxEventLineDepth arrays are one too
        // many.
        return QStringLiteral(R"({"event": "run_started", "d": )") + QString(depth, u'[') + inner
            + QString(depth, u']') + u'}';
    };
    struct Case
    {
        const char *name;
        QString line;
        bool event;
    };
    // Nesting of 500000 must be refused without recursing that far, even when nothing is closed.
    // The 65 sibling lists reach only three levels: object, list, inner list. In the bracket text,
    // the escaped quote does not end the string, so a depth count that ignored escapes would go
    // wrong there. The NUL cases require the full length of the line to be examined, since
    // stopping at the NUL would leave a valid event.
    const std::vector<Case> cases = {
        {"a flat event", QStringLiteral(R"({"v": 1, "event": "run_started", "ts": "x"})"), true},
        {"nested to the limit", nested(kMaxEventLineDepth - 1), true},
        {"one level too deep", nested(kMaxEventLineDepth), false},
        {"deep enough to exhaust a stack", nested(500000), false},
        {"deep and unclosed", QStringLiteral(R"({"event": "x", "d": )") + QString(500000, u'{'),
            false},
        // The limit is on depth, not on the number of brackets in a line.
        {"a field holding 65 empty lists",
            QStringLiteral(R"({"event": "x", "d": [)")
                + QStringList(65, QStringLiteral("[]")).join(u',') + QStringLiteral("]}"),
            true},
        {"a list of 65 small objects",
            QStringLiteral(R"({"event": "x", "d": [)")
                + QStringList(65, QStringLiteral(R"({"a": [1]})")).join(u',')
                + QStringLiteral("]}"),
            true},
        {"brackets inside a text do not count",
            QStringLiteral(R"({"event": "x", "d": ")") + QString(500, u'[')
                + QStringLiteral(R"(\"[{"})"),
            true},
        {"no object", QStringLiteral(R"(["event"])"), false},
        {"a number as the event", QStringLiteral(R"({"event": 5})"), false},
        {"no JSON", QStringLiteral("plain text"), false},
        {"an event, a NUL and more",
            QStringLiteral(R"({"event": "run_started"})") + QChar(u'\0') + QStringLiteral("junk"),
            false},
        {"a NUL after an event", QStringLiteral(R"({"event": "run_started"})") + QChar(u'\0'),
            false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Takes the line as decoded text, so splitting and decoding must come first.
        const auto event = parseEventLine(c.line);
        ASSERT_EQ(event.has_value(), c.event);
        // The event member must equal the name held in the JSON, so the two views of one event
        // cannot drift apart.
        if (event)
            EXPECT_EQ(event->event, qstr(event->data["event"].get<std::string>()));
    }
}

// Follows raw process output through its two stages: ProcessLineSplitter cuts chunks into byte
// lines, then decodeProcessLine turns one line into text.
TEST(CrawlerEventTest, OutputLines)
{
    // One splitter serves all the calls below, whose order matters: "par" is held back until a
    // later chunk brings its line feed.
    ProcessLineSplitter splitter;
    EXPECT_TRUE(splitter.push("par").isEmpty());
    // The held "par" joins "tial", the empty line is kept, and "la" waits for more. Only LF ends a
    // line; the CR stays in the bytes and is removed when the line is decoded.
    EXPECT_EQ(splitter.push("tial\n\nnext\r\nla"), (QList<QByteArray>{"partial", "", "next\r"}));
    EXPECT_EQ(splitter.push("st"), QList<QByteArray>());
    // Hands out the unterminated rest, "la" plus "st", which would otherwise be lost when output
    // ends without a line feed. The rest is given once, so a second call yields nothing.
    EXPECT_EQ(splitter.finish(), QByteArray("last"));
    EXPECT_FALSE(splitter.finish());

    struct Case
    {
        const char *name;
        QByteArray bytes;
        // Code page for bytes that are not valid UTF-8; a case with {} has none to fall back on.
        QByteArray codec;
        QString text;
    };
    // One trailing CR is dropped, so two leave one. UTF-8 is tried first, which is why the third
    // case reads correctly although GBK is given; d6 d0 ce c4 is not valid UTF-8 and is read as
    // GBK. If neither fits, each bad byte becomes U+FFFD: 81 is replaced, while 7f is valid ASCII
    // and stays.
    const std::vector<Case> cases = {
        {"CR LF loses the CR", "abc\r", {}, QStringLiteral("abc")},
        {"CR CR LF keeps one", "abc\r\r", {}, QStringLiteral("abc\r")},
        {"UTF-8", "\xe4\xb8\xad\xe6\x96\x87", "GBK", QStringLiteral("中文")},
        {"code page text", "\xd6\xd0\xce\xc4\r", "GBK", QStringLiteral("中文")},
        {"no code page: replacement", "a\xd6\xd0", {}, QStringLiteral("a\uFFFD\uFFFD")},
        {"bad in the code page too: replacement", "a\x81\x7f", "GBK",
            QStringLiteral("a\uFFFD\x7f")},
        {"empty", "", {}, QString()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(decodeProcessLine(c.bytes, c.codec).toStdString(), c.text.toStdString());
    }
}

} // namespace
} // namespace app
