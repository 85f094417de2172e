// Report-address parsing, file preview addresses, the web-address gate and the
// pure layout rules of the task list and the window.
#include <gtest/gtest.h>

#include "screens/analysis_tasks_tab.h"
#include "screens/pagination_controls.h"
#include "screens/task_details_dialog.h"
#include "services/analysis_result_parser.h"
#include "window/window_options.h"

namespace app {
namespace {

// Runs the client's pure functions over tables of inputs and expected values, with no real window,
// browser or screen. A task's result text is followed from the cutting out of JSON objects,
// through the report addresses, to the buttons; after that come the preview address and the gate
// in front of a UrlOpener. The later tests fix the page strip, the table height and the start
// window's size and place. RecordingOpener and FakeScreens stand in for the system and are steered
// through their public fields.
struct UrlCase
{
    const char *what;
    const char *result;
    // Without none, std::nullopt here means that a record was found but lacks this address.
    std::optional<QString> complete;
    std::optional<QString> brief;
    bool none = false;
};

TEST(ReportLinksTest, ExtractFinalReportUrls)
{
    const std::vector<UrlCase> cases = {
        {"backquoted complete, empty brief",
            R"({"complete_url": "  `https://r.example/full`  ", "brief_url": ""})",
            QStringLiteral("https://r.example/full"), std::nullopt},
        {"first object names the report, second names nothing",
            R"(a {"complete_url": "https://r/1"} b {"other": 1})", QStringLiteral("https://r/1"),
            std::nullopt},
        {"the last object with report keys wins",
            R"({"complete_url": "https://r/1"} {"brief_url": "https://r/2"})", std::nullopt,
            QStringLiteral("https://r/2")},
        {"a nested complete_url does not count",
            R"({"data": {"complete_url": "https://r/nested"}})", std::nullopt, std::nullopt, true},
        {"a bare address with blanks around it", "  https://r.example/report \n",
            QStringLiteral("https://r.example/report"), std::nullopt},
        {"an http address counts too", "http://r.example/x", QStringLiteral("http://r.example/x"),
            std::nullopt},
        {"braces inside strings do not end the object",
            R"({"note": "a } b {", "complete_url": "https://r/s"})", QStringLiteral("https://r/s"),
            std::nullopt},
        {"a brace in quotes outside any object starts a candidate",
            R"(say "{"complete_url": "https://r/q"}")", QStringLiteral("https://r/q"),
            std::nullopt},
        {"an invalid candidate is skipped for the one before it",
            R"({"complete_url": "https://r/ok"} {not json})", QStringLiteral("https://r/ok"),
            std::nullopt},
        {"a number complete_url is ignored and html_url is tried",
            R"({"complete_url": 12, "html_url": "https://r/html",
                "brief_html_url": "https://r/bh"})",
            QStringLiteral("https://r/html"), QStringLiteral("https://r/bh")},
        {"complete_url wins over html_url",
            R"({"complete_url": "https://r/c", "html_url": "https://r/h"})",
            QStringLiteral("https://r/c"), std::nullopt},
        {"only backquotes give nothing, then html_url",
            R"({"complete_url": " `` ", "html_url": "https://r/h"})", QStringLiteral("https://r/h"),
            std::nullopt},
        {"an object left open is dropped", R"({"complete_url": "https://r/open")", std::nullopt,
            std::nullopt, true},
        {"plain words are no result record", "报告生成中", std::nullopt, std::nullopt, true},
        {"an escaped quote stays inside the string", R"({"t": "x\"}", "brief_url": "https://r/e"})",
            std::nullopt, QStringLiteral("https://r/e")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const auto urls = extractFinalReportUrls(QString::fromUtf8(c.result));
        if (c.none) {
            EXPECT_FALSE(urls.has_value());
            continue;
        }
        // Ends the whole test on failure, because the lines below read through the optional.
        ASSERT_TRUE(urls.has_value());
        EXPECT_EQ(urls->completeUrl, c.complete);
        EXPECT_EQ(urls->briefUrl, c.brief);
    }

    // A candidate nested deeper than the client reads is skipped unbuilt, like one
    // that is no JSON: the one before it names the report.
    const QString deep
        = QStringLiteral(R"({"complete_url": "https://r/ok"} {"complete_url": "https://r/deep", )")
        + QStringLiteral(R"("x": )") + QString(100000, u'[') + QString(100000, u']') + u'}';
    const auto urls = extractFinalReportUrls(deep);
    ASSERT_TRUE(urls.has_value());
    EXPECT_EQ(urls->completeUrl, QStringLiteral("https://r/ok"));
}

// Covers the cutting step alone: nested braces stay within their outer object, the stray closing
// brace after it is passed over, one inside a string does not count, and an object without its end
// yields nothing.
TEST(ReportLinksTest, ExtractJsonObjectsKeepsTopLevelObjectsInOrder)
{
    EXPECT_EQ(_extractJsonObjects(R"(x {"a": {"b": 1}} } {"c": "}"} {"open")"),
        QStringList({R"({"a": {"b": 1}})", R"({"c": "}"})"}));
    EXPECT_TRUE(_extractJsonObjects("no braces").isEmpty());
}

// The order of the buttons does not follow the text: brief_url stands first in the first row and
// still comes second. In the second row complete_url sits one level down, so there is no record
// and the whole trimmed text becomes the address of a single button.
TEST(ReportLinksTest, ButtonsForAResult)
{
    struct Case
    {
        const char *what;
        const char *result;
        std::vector<std::pair<QString, QString>> buttons;
    };
    const std::vector<Case> cases = {
        {"both reports, complete first",
            R"({"brief_url": "https://r/b", "complete_url": "https://r/c"})",
            {{"完整版报告", "https://r/c"}, {"精简版报告", "https://r/b"}}},
        {"no record opens the trimmed result", R"(  {"data": {"complete_url": "https://r/n"}} )",
            {{"查看", R"({"data": {"complete_url": "https://r/n"}})"}}},
        {"an empty result shows no buttons", "", {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::pair<QString, QString>> got;
        for (const auto &link : reportLinksFor(QString::fromUtf8(c.result)))
            got.emplace_back(link.label, link.address);
        EXPECT_EQ(got, c.buttons);
    }
}

TEST(ReportLinksTest, MarkdownPreviewUrl)
{
    // This address has a query of its own, so its ?, = and & must come out as %3F, %3D and %26.
    // Left as they are, y=2 would read as a parameter of the preview page.
    const QString file = QStringLiteral("http://h/files/a b.xlsx?x=1&y=2");
    const QString expected = QStringLiteral(
        "http://h/#/file-management/preview?url=http%3A%2F%2Fh%2Ffiles%2Fa%20b.xlsx%3Fx%3D1%26y%3D2"
        "&fileName=%E5%A2%9E%E5%80%BC%E7%A8%8E(1)!~*'-_.xlsx");
    const QString name = QStringLiteral("增值税(1)!~*'-_.xlsx");
    EXPECT_EQ(buildMarkdownPreviewUrl(name, file, QStringLiteral("http://h")), expected);
    EXPECT_EQ(buildMarkdownPreviewUrl(name, file, QStringLiteral("http://h/")), expected);
    EXPECT_EQ(buildMarkdownPreviewUrl(
                  QStringLiteral("n"), QStringLiteral("u"), QStringLiteral("http://h//")),
        QStringLiteral("http://h//#/file-management/preview?url=u&fileName=n"));
}

// An address is recorded before launchWorks is returned, so opened lists what was handed over even
// where the launch then reports failure.
class RecordingOpener : public UrlOpener
{
public:
    bool canLaunch(const QUrl &) const override { return canOpen; }
    bool launch(const QUrl &url) override
    {
        opened << url.toString();
        return launchWorks;
    }
    bool canOpen = true;
    bool launchWorks = true;
    QStringList opened;
};

// Both the result and the recorder are checked, so an address that is reported as refused but
// still handed over fails the test too.
TEST(ReportLinksTest, OnlyHttpAddressesWithAHostReachTheOpener)
{
    struct Case
    {
        const char *address;
        bool opens;
    };
    const std::vector<Case> cases = {
        {"https://r.example/report?a=1", true},
        {"HTTP://r.example/x", true},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"quillmere-handler://run", false},
        {"http://", false},
        {"/relative/path", false},
        {"", false},
        {"https://bad host/", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.address);
        RecordingOpener opener;
        EXPECT_EQ(openWebAddress(opener, QString::fromUtf8(c.address)), c.opens);
        EXPECT_EQ(opener.opened.size(), c.opens ? 1 : 0);
    }
    // A good address can still fail on the opener: canLaunch returning false ends the call before
    // launch, and a false from launch becomes the result.
    RecordingOpener cannot;
    cannot.canOpen = false;
    EXPECT_FALSE(openWebAddress(cannot, QStringLiteral("https://r.example/")));
    EXPECT_TRUE(cannot.opened.isEmpty());
    RecordingOpener fails;
    fails.launchWorks = false;
    EXPECT_FALSE(openWebAddress(fails, QStringLiteral("https://r.example/")));
}

// Seven pages are listed in full, eight already get a gap. Page 5 of 10 keeps both ends and its
// own neighbours: 1, gap, 4 5 6, gap, 10. Near an end the run is filled up to four pages, so page
// 1 shows 1 to 4 and page 10 shows 7 to 10.
TEST(TaskListLayoutTest, PageItems)
{
    struct Case
    {
        qint64 page, count;
        std::vector<qint64> items; // 0 is a gap
    };
    const std::vector<Case> cases = {
        {1, 1, {1}},
        {3, 7, {1, 2, 3, 4, 5, 6, 7}},
        {1, 8, {1, 2, 3, 4, 0, 8}},
        {1, 10, {1, 2, 3, 4, 0, 10}},
        {5, 10, {1, 0, 4, 5, 6, 0, 10}},
        {10, 10, {1, 0, 7, 8, 9, 10}},
        {3, 10, {1, 2, 3, 4, 0, 10}},
        {4, 10, {1, 0, 3, 4, 5, 0, 10}},
        {8, 10, {1, 0, 7, 8, 9, 10}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "page " << c.page << " of " << c.count);
        EXPECT_EQ(_pageItems(c.page, c.count), c.items);
    }
    // The count rounds up, so a 71st task opens an eighth page, and an empty list still counts as
    // one page.
    EXPECT_EQ(pageCount(70, 10), 7);
    EXPECT_EQ(pageCount(71, 10), 8);
    EXPECT_EQ(pageCount(0, 10), 1);
    EXPECT_EQ(pageCount(95, 50), 2);
}

// The middle samples fit 54 plus 68 a row: 5 rows give 54 + 340 = 394, 8 give 598. One row would
// make 122 and is raised to the 190 of two; nine would make 666 and are held at 620. An empty
// table has a height of its own, 300.
TEST(TaskListLayoutTest, TableHeight)
{
    const std::vector<std::pair<int, int>> cases
        = {{0, 300}, {1, 190}, {2, 190}, {5, 394}, {8, 598}, {9, 620}, {100, 620}};
    for (const auto &[rows, height] : cases) {
        SCOPED_TRACE(rows);
        EXPECT_EQ(taskTableHeight(rows), height);
    }
}

class FakeScreens : public ScreenQuery
{
public:
    std::vector<Display> displays() const override { return list; }
    Display primaryDisplay() const override { return list.at(primary); }
    QPoint cursorPosition() const override { return cursor; }
    std::vector<Display> list;
    size_t primary = 0;
    QPoint cursor;
};

// Half the spare room is added to the work area's origin: on the left display (1920 - 1280) / 2 =
// 320 and 40 + (1040 - 720) / 2 = 200. The right one reports no work area, so its frame is used:
// 1920 + 640 = 2560 and 720 / 2 = 360.
TEST(WindowOptionsTest, CentresOnTheDisplayUnderTheCursor)
{
    FakeScreens screens;
    // A left display with a task bar on top, a right one reporting no free area.
    screens.list = {{QRect(0, 0, 1920, 1080), QRect(0, 40, 1920, 1040)},
        {QRect(1920, 0, 2560, 1440), std::nullopt},
        {QRect(4480, 0, 1024, 768), QRect(4480, 0, 1024, 728)}};
    struct Case
    {
        const char *what;
        QPoint cursor;
        QPoint expected;
    };
    const std::vector<Case> cases = {
        {"left display, visible area", {100, 100}, {320, 200}},
        {"right display, full size", {2000, 10}, {2560, 360}},
        // The test rectangle is the visible origin with the full size: y 1100 is
        // inside (40 + 1080) although below the frame.
        {"visible origin with full size", {10, 1100}, {320, 200}},
        {"nowhere: the primary display", {-50, -50}, {320, 200}},
        // Narrower than the window: its left edge at the work area's, not at -128.
        {"small display", {4500, 10}, {4480, 4}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        screens.cursor = c.cursor;
        EXPECT_EQ(centredPosition(screens, kWindowSize), c.expected);
    }
    // Until here the primary display was also the first in the list; only with another one as
    // primary does the test show which of the two the fallback follows.
    screens.primary = 1;
    screens.cursor = {-50, -50};
    EXPECT_EQ(centredPosition(screens, kWindowSize), QPoint(2560, 360));
}

// Width and height are cut separately: 1280x688 keeps the full width, 1248x720 the full height. An
// empty display would cut the window to nothing, so there the full size stands.
TEST(WindowOptionsTest, StartSizeIsCutToTheWorkAreaOnlyWhereItDoesNotFit)
{
    struct Case
    {
        const char *what;
        Display display; // logical pixels
        QSize size;
        QPoint position;
    };
    const std::vector<Case> cases = {
        {"1920x1080 at 100 %, task bar 40", {QRect(0, 0, 1920, 1080), QRect(0, 0, 1920, 1040)},
            {1280, 720}, {320, 160}},
        {"1366x768, task bar 40", {QRect(0, 0, 1366, 768), QRect(0, 0, 1366, 728)}, {1280, 720},
            {43, 4}},
        // 1920x1080 at 150 % with a 48-px task bar: 1280x688 free.
        {"1920x1080 at 150 %, task bar at the bottom",
            {QRect(0, 0, 1280, 720), QRect(0, 0, 1280, 688)}, {1280, 688}, {0, 0}},
        {"task bar on the left", {QRect(0, 0, 1280, 720), QRect(32, 0, 1248, 720)}, {1248, 720},
            {32, 0}},
        {"exactly the window's size", {QRect(0, 0, 1280, 720), QRect(0, 0, 1280, 720)}, {1280, 720},
            {0, 0}},
        {"no work area reported: the full size", {QRect(0, 0, 1280, 720), std::nullopt},
            {1280, 720}, {0, 0}},
        {"small display beside the primary", {QRect(1920, 0, 1024, 768), QRect(1920, 0, 1024, 728)},
            {1024, 720}, {1920, 4}},
        {"a display of no size says nothing", {QRect(), QRect()}, {1280, 720}, {0, 0}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(windowSizeFor(c.display), c.size);
        // The cut size goes into the centring, so an axis that was cut has no spare room and
        // starts at the work area's edge.
        EXPECT_EQ(centredPosition(c.display, windowSizeFor(c.display)), c.position);
    }
}

} // namespace
} // namespace app
