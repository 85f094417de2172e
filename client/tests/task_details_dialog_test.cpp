// The task details dialog offscreen against the fake platform: refreshes, the
// poll, retry actions, report and file links.
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>

#include "screens/task_details_dialog.h"
#include "support/gui_fixture.h"
#include "widgets/toasts.h"

namespace app::testing {
namespace {

using fake_platform::sampleFile;
using fake_platform::sampleTask;

// Drives the dialog and its state with canned HTTP replies, then checks what it shows, which
// requests it sends and which toasts and links come out. The small builders make the replies, the
// fixture lists a running task before each test, and open() starts a dialog from a copy that may
// differ from the one the server lists. A refresh asks for the task list and the task's files, so
// a test sets a reply first and then waits for a request count, a state flag or tabReloads to see
// its effect. While a task is in progress the poll refreshes too, which is why some counts are
// lower bounds and others are taken only once polling is off.
Json taskJson(const std::string &no, const std::string &status)
{
    Json t = sampleTask(no);
    t["task_status"] = status;
    // The businesses all get the task's own status, so a test that wants a single failure
    // overwrites that one key afterwards.
    for (const auto &key : analysisBusinessKeys)
        t[u8(key) + "_status"] = status;
    t["result_status"] = status;
    return t;
}

// total is the number of rows given, so two rows make a complete list of 2 with no further page.
Reply listOf(const Json &rows)
{
    return Reply::ok({{"rows", rows}, {"total", rows.size()}});
}

class DetailsTest : public ApiFixture
{
protected:
    void SetUp() override
    {
        ApiFixture::SetUp();
        // With T1 running in the list, a dialog opened on T1 goes on polling until a test replaces
        // this reply.
        server.setReply(
            "GET", "/api/analysis_tasks", listOf(Json::array({taskJson("T1", "running")})));
    }

    // shown is only the copy the dialog starts with; the refresh brings the server's. The refresh
    // is still out when this returns, so callers wait with loaded(). A second call replaces the
    // earlier dialog, as the footer test does for each case.
    TaskDetailsDialog &open(const Json &shown)
    {
        dialog = std::make_unique<TaskDetailsDialog>(AnalysisTask::fromJson(shown, clock), &api,
            &opener, [this](std::function<void()> done) {
                // done runs within the same call, so a list reload takes no time here and
                // tabReloads counts the calls.
                ++tabReloads;
                done();
            });
        // Short enough for several ticks within one test: 200 ms hold five of them.
        dialog->state()->setPollIntervalMs(40);
        dialog->show();
        return *dialog;
    }
    // Tells that the loading is over, not that it went well; tests check the outcome themselves.
    bool loaded()
    {
        return waitUntil([&] { return !dialog->state()->isLoading(); });
    }
    // Each entry has its kind in front of the text, as in "error: 任务不存在", and the newest is last.
    QStringList toasts() { return ToastHost::of(dialog.get())->history(); }

    FakeUrlOpener opener;
    // Declared after opener, whose address it is given, so the dialog is destroyed first.
    std::unique_ptr<TaskDetailsDialog> dialog;
    int tabReloads = 0;
};

// The dialog opens on a running T1 while the server lists T0 first and then a finished T1 with a
// failed vat. It must find its row by task number, not by position, and take over the new
// statuses.
TEST_F(DetailsTest, RefreshTakesTheLatestCopyItsFilesAndReloadsTheList)
{
    Json latest = taskJson("T1", "success");
    latest["vat_status"] = "fail";
    latest["vat_err_msg"] = "缺少申报表";
    latest["result_err_msg"] = "最终分析失败";
    // Two things in one file: the failed recognition brings the OCR retry, and the empty path
    // takes the file's buttons away.
    Json failedOcr = sampleFile("利润表.pdf", "income_statement");
    failedOcr["ocr_status"] = "fail";
    failedOcr["err_msg"] = "识别失败";
    failedOcr["path"] = "";
    server.setReply(
        "GET", "/api/analysis_tasks", listOf(Json::array({taskJson("T0", "running"), latest})));
    server.setReply("GET", "/api/analysis_files",
        Reply::ok(Json::array({sampleFile("VATData.xlsx", "vat"), failedOcr})));
    open(taskJson("T1", "running"));
    ASSERT_TRUE(loaded());
    // loaded() does not cover the reload of the list behind the dialog, so that has a wait of its
    // own.
    ASSERT_TRUE(waitUntil([&] { return tabReloads == 1; }));
    const auto lists = server.requests("/api/analysis_tasks");
    // Exactly one request is expected because the latest copy is no longer in progress; with the
    // poll on, ticks of 40 ms could add more.
    ASSERT_EQ(lists.size(), 1u);
    EXPECT_EQ(lists[0].queryValue("page"), "1");
    EXPECT_EQ(lists[0].queryValue("per"), "100");
    EXPECT_EQ(server.requests("/api/analysis_files").at(0).queryValue("task_no"), "T1");

    TaskDetailsState *s = dialog->state();
    EXPECT_EQ(s->task().businessStatus("vat"), "fail");
    ASSERT_EQ(s->files().size(), 2u);
    // The task now shows a failed business: no more poll, the sub-task retry.
    EXPECT_FALSE(s->isPolling());
    EXPECT_TRUE(s->showsRetryOcr());
    EXPECT_TRUE(s->showsRetrySubTask());
    // result_status is still success here. The final analysis therefore gets no retry, although
    // its error text below is shown from result_err_msg alone.
    EXPECT_FALSE(s->showsRetryResult());
    EXPECT_TRUE(s->showsResume());

    QWidget *d = dialog.get();
    EXPECT_TRUE(hasLabel(d, "税务板块分析：缺少申报表"));
    EXPECT_TRUE(hasLabel(d, "最终分析失败"));
    // Neither this text nor the period below is set in this test; both come with sampleTask.
    EXPECT_TRUE(hasLabel(d, "小企业会计准则"));
    EXPECT_TRUE(hasLabel(d, "2025-01-01 至 2025-12-31"));
    EXPECT_TRUE(hasLabel(d, "识别失败"));
    QStringList spoken;
    // A tile's accessible name joins title, status and, where there is one, the error: the failed
    // vat has three parts, the finished statements two.
    for (auto *tile : d->findChildren<QWidget *>("businessTile"))
        spoken << tile->accessibleName();
    ASSERT_EQ(spoken.size(), 8);
    EXPECT_EQ(spoken[0], "税务板块分析，失败，错误：缺少申报表");
    EXPECT_EQ(spoken[1], "财务报表分析，已完成");
    QStringList fileButtons;
    // The full-width colon picks out the file buttons, whose names are the action, the colon and
    // the file name; other tool buttons are passed over.
    for (auto *b : d->findChildren<QToolButton *>())
        if (b->accessibleName().contains(u'：'))
            fileButtons << b->accessibleName();
    // The file without a path has no buttons.
    EXPECT_EQ(fileButtons, QStringList({"预览文件：VATData.xlsx", "下载文件：VATData.xlsx"}));
    // isVisible() asks more than findByText does, whose isVisibleTo(root) also holds under a root
    // that is itself hidden.
    EXPECT_TRUE(findByText<QPushButton>(d, "重试 OCR")->isVisible());
    EXPECT_TRUE(findByText<QPushButton>(d, "重试子任务")->isVisible());
    EXPECT_EQ(findByText<QPushButton>(d, "重试最终分析"), nullptr);
}

// The businesses stay at success while the statuses of the task and of the final analysis vary. A
// failed final analysis has its own retry only as long as the task has not failed; when both have,
// the sub-task retry takes its place.
TEST_F(DetailsTest, FooterButtonsFollowTheStatuses)
{
    struct Case
    {
        const char *what;
        std::string taskStatus, resultStatus;
        // The buttons expected: retry of the final analysis, retry of the sub-tasks, and resume.
        bool result, subTask, resume;
    };
    const std::vector<Case> cases = {
        {"final analysis failed alone", "success", "fail", true, false, true},
        {"task failed too", "fail", "fail", false, true, true},
        {"everything done", "success", "success", false, false, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Json t = taskJson("T1", "success");
        t["task_status"] = c.taskStatus;
        t["result_status"] = c.resultStatus;
        // The list holds the same copy that open() shows, so the refresh leaves the statuses as
        // the case set them. It has to be in place before the dialog asks.
        server.setReply("GET", "/api/analysis_tasks", listOf(Json::array({t})));
        open(t);
        ASSERT_TRUE(loaded());
        EXPECT_EQ(dialog->state()->showsRetryResult(), c.result);
        EXPECT_EQ(dialog->state()->showsRetrySubTask(), c.subTask);
        EXPECT_EQ(findByText<QPushButton>(dialog.get(), "继续采集/上传") != nullptr, c.resume);
        EXPECT_FALSE(dialog->state()->showsRetryOcr());
    }
}

TEST_F(DetailsTest, PollsWhileInProgressAndStops)
{
    open(taskJson("T1", "running"));
    ASSERT_TRUE(loaded());
    EXPECT_TRUE(dialog->state()->isPolling());
    // Opening accounts for one reload, so three mean that ticks of the poll refresh as well.
    ASSERT_TRUE(waitUntil([&] { return tabReloads >= 3; }));
    server.setReply("GET", "/api/analysis_tasks", listOf(Json::array({taskJson("T1", "success")})));
    ASSERT_TRUE(waitUntil([&] { return !dialog->state()->isPolling(); }));
    EXPECT_EQ(dialog->state()->task().displayStatus(), "success");
    // Counted only after the poll has stopped; taken earlier, a last tick could raise the number
    // and fail the check below.
    const size_t files = server.requestCount("/api/analysis_files");
    runPast(200); // five ticks of the poll
    EXPECT_EQ(server.requestCount("/api/analysis_files"), files);
}

// The list has only T9, so no newer copy of T1 arrives. The dialog keeps the one it was opened
// with, and as that one is still running, the poll goes on.
TEST_F(DetailsTest, TaskMissingFromTheFirstPageKeepsItsDataAndGoesOnRefreshing)
{
    server.setReply("GET", "/api/analysis_tasks", listOf(Json::array({taskJson("T9", "success")})));
    open(taskJson("T1", "running"));
    ASSERT_TRUE(loaded());
    EXPECT_FALSE(dialog->state()->isListed());
    EXPECT_EQ(dialog->state()->task().taskNo, "T1");
    EXPECT_EQ(dialog->state()->task().displayStatus(), "running");
    EXPECT_TRUE(dialog->state()->isPolling());
    // Opening makes the first request and ticks the others. A fourth means that three refreshes
    // came before it, as a tick during a refresh is skipped, hence the three reloads.
    ASSERT_TRUE(waitUntil([&] { return server.requestCount("/api/analysis_files") >= 4; }));
    EXPECT_GE(tabReloads, 3);
    EXPECT_EQ(dialog->state()->task().displayStatus(), "running");
}

TEST_F(DetailsTest, LongNameWrapsUnderAFixedHeaderAndTheDialogKeepsItsWidth)
{
    Json shown = taskJson("T1", "running");
    // The 40 letters form one word without a break, which is what could push the dialog wider; the
    // 160 characters after the space can wrap between one another.
    shown["name"] = std::string(40, 'N') + " " + u8(QString(160, QChar(0x7A0E)));
    server.setReply("GET", "/api/analysis_tasks", listOf(Json::array({shown})));
    Json file = sampleFile(u8(QString(120, QChar(0x6587))) + ".xlsx", "vat");
    server.setReply("GET", "/api/analysis_files", Reply::ok(Json::array({file})));
    open(shown);
    ASSERT_TRUE(loaded());
    // Sizes and positions are read only after the layout has had its turns of the event loop.
    settle();
    EXPECT_EQ(dialog->width(), 880);
    auto *title = dialog->findChild<QLabel *>("taskName");
    ASSERT_NE(title, nullptr);
    EXPECT_TRUE(title->wordWrap());
    EXPECT_LE(title->geometry().right(), dialog->width());
    EXPECT_GT(title->height(), title->fontMetrics().lineSpacing()); // more than one line
    auto *body = dialog->findChild<QScrollArea *>("detailsBody");
    ASSERT_NE(body, nullptr);
    // The header is not part of the scrolling body, and the body never scrolls sideways.
    EXPECT_FALSE(body->isAncestorOf(title));
    auto *close = dialog->findChild<QToolButton *>("closeDetailsIcon");
    EXPECT_FALSE(body->isAncestorOf(close));
    // The icon's own coordinates count from its parent, so its right edge is mapped into the
    // dialog before it is compared with the dialog's width.
    EXPECT_LE(close->mapTo(dialog.get(), QPoint(close->width(), 0)).x(), dialog->width());
    // A maximum of 0 leaves the bar no range, so there is nothing to scroll to sideways.
    EXPECT_EQ(body->horizontalScrollBar()->maximum(), 0);
    EXPECT_LE(body->widget()->width(), body->viewport()->width());
}

TEST_F(DetailsTest, SlowRefreshSkipsTicks)
{
    open(taskJson("T1", "running"));
    ASSERT_TRUE(loaded());
    ASSERT_TRUE(dialog->state()->isPolling());
    server.setReply("GET", "/api/analysis_files",
        Reply::ok(Json::array({sampleFile("VATData.xlsx", "vat")})).after(600));
    // Forgets the requests made so far, so that the wait below sees one made after the slow reply
    // was set.
    server.clearRequests();
    // While the slow reply is on its way (600 ms, about 15 ticks of 40 ms) no
    // tick asks again.
    ASSERT_TRUE(waitUntil([&] { return server.requestCount("/api/analysis_files") > 0; }));
    runPast(600);
    // Two, not one: the first reply is over at about the time runPast(600) ends, and the next tick
    // may then rightly ask again. Without skipping there would be about 15.
    EXPECT_LE(server.requestCount("/api/analysis_files"), 2u);
}

TEST_F(DetailsTest, FailedRefreshKeepsTheTaskAndShowsTheError)
{
    open(taskJson("T1", "running"));
    ASSERT_TRUE(loaded());
    // The file service stays down: the poll's quiet refreshes, which may be out
    // when the button is pressed, fail too and change nothing, so the button's
    // refresh is the one that shows the error, whichever request is answered first.
    server.setReply(
        "GET", "/api/analysis_files", Reply::envelope(50001, nullptr, "文件服务不可用"));
    dialog->findChild<QToolButton *>("refreshFiles")->click();
    ASSERT_TRUE(waitUntil([&] { return dialog->state()->errorMessage().has_value(); }));
    EXPECT_EQ(*dialog->state()->errorMessage(), "文件服务不可用");
    EXPECT_TRUE(hasLabel(dialog.get(), "文件服务不可用"));
    // Only the file request fails; the list still answers. Even so the refresh takes nothing over,
    // and the file from the first load stays on show.
    EXPECT_EQ(dialog->state()->files().size(), 1u);
    EXPECT_EQ(dialog->state()->task().taskNo, "T1");
    EXPECT_EQ(dialog->state()->task().displayStatus(), "running");
}

TEST_F(DetailsTest, RetryRunsOneAtATimeThenRefreshes)
{
    // Test mode silences the toasts of actions, and this test reads them, so it is off for the
    // length of the test.
    TestModeScope visible(false);
    Json t = taskJson("T1", "success");
    t["result_status"] = "fail";
    server.setReply("GET", "/api/analysis_tasks", listOf(Json::array({t})));
    open(t);
    ASSERT_TRUE(loaded());
    // Held back for 300 ms so that the calls below arrive while the first retry is still running.
    server.setReply(
        "POST", "/api/analysis_tasks/retry_result", Reply::envelope(20000, nullptr).after(300));
    const int reloadsBefore = tabReloads;
    findByText<QPushButton>(dialog.get(), "重试最终分析")->click();
    ASSERT_EQ(dialog->state()->runningAction(), "result");
    EXPECT_FALSE(findByText<QPushButton>(dialog.get(), "重试最终分析")->isEnabled());
    // Both calls must be dropped, a different action as well as the same one again; the request
    // counts of 0 and 1 below show it.
    dialog->state()->runAction("sub-task");
    dialog->state()->runAction("result");
    // The action counts as running until the refresh after it is done, which is why the reloads
    // and file requests below are checked without another wait.
    ASSERT_TRUE(waitUntil([&] { return !dialog->state()->runningAction().has_value(); }));
    EXPECT_EQ(server.requestCount("/api/analysis_tasks/retry_result"), 1u);
    EXPECT_EQ(server.requestCount("/api/analysis_tasks/retry_sub_business"), 0u);
    EXPECT_EQ(
        server.requests("/api/analysis_tasks/retry_result").at(0).queryValue("task_no"), "T1");
    EXPECT_TRUE(toasts().contains("success: 最终分析已重新提交"));
    // The list reloads after the action and again after the dialog's own refresh.
    EXPECT_EQ(tabReloads, reloadsBefore + 2);
    // One request from opening the dialog and one from the refresh after the retry.
    EXPECT_EQ(server.requestCount("/api/analysis_files"), 2u);

    // Now the server refuses: its message becomes an error toast, and the button has to come back
    // enabled for another try.
    server.setReply(
        "POST", "/api/analysis_tasks/retry_result", Reply::envelope(40400, nullptr, "任务不存在"));
    findByText<QPushButton>(dialog.get(), "重试最终分析")->click();
    ASSERT_TRUE(waitUntil([&] { return !dialog->state()->runningAction().has_value(); }));
    EXPECT_TRUE(toasts().contains("error: 任务不存在"));
    EXPECT_TRUE(findByText<QPushButton>(dialog.get(), "重试最终分析")->isEnabled());
}

TEST_F(DetailsTest, TestModeSilencesActionToastsOnly)
{
    TestModeScope silent(true);
    Json t = taskJson("T1", "success");
    t["result_status"] = "fail";
    // A result that is a bare address with a scheme other than http: the button is there, but the
    // address must not reach the opener.
    t["result"] = "file:///etc/passwd";
    server.setReply("GET", "/api/analysis_tasks", listOf(Json::array({t})));
    open(t);
    ASSERT_TRUE(loaded());
    dialog->state()->runAction("result");
    // Opening makes the first file request and the refresh after the retry the second, so the
    // retry has been answered by now.
    ASSERT_TRUE(waitUntil([&] { return server.requestCount("/api/analysis_files") == 2; }));
    findByText<QPushButton>(dialog.get(), "查看")->click();
    // The exact list shows both halves: no toast for the retry, one for the link.
    EXPECT_EQ(toasts(), QStringList({"error: 无法打开网址: file:///etc/passwd"}));
    EXPECT_TRUE(opener.opened.isEmpty());
}

TEST_F(DetailsTest, LinksOpenThroughTheFullAddressAndOnlyOverHttp)
{
    TestModeScope silent(true);
    const std::string root = server.rootUrl();
    Json t = taskJson("T1", "success");
    // The addresses sit in JSON inside free text. The first is relative and gets the server's root
    // in front; the second is absolute but wrapped in backquotes, which must be gone before it is
    // opened.
    t["result"] = R"(分析完成 {"complete_url": "/reports/full.html", "brief_url": "`)" + root
        + R"(/reports/brief.html`"})";
    Json odd = sampleFile("odd.xlsx", "vat");
    odd["path"] = "file:///C:/secret.xlsx";
    server.setReply("GET", "/api/analysis_tasks", listOf(Json::array({t})));
    server.setReply("GET", "/api/analysis_files",
        Reply::ok(Json::array({sampleFile("增值税 申报.xlsx", "vat"), odd})));
    open(t);
    ASSERT_TRUE(loaded());
    QWidget *d = dialog.get();
    findByText<QPushButton>(d, "完整版报告")->click();
    findByText<QPushButton>(d, "精简版报告")->click();
    const QString rootUrl = QString::fromStdString(root);
    EXPECT_EQ(opener.opened,
        QStringList({rootUrl + "/reports/full.html", rootUrl + "/reports/brief.html"}));

    opener.opened.clear();
    // Matches both buttons of this file, preview first and download second, which gives the two
    // addresses checked below.
    for (auto *b : d->findChildren<QToolButton *>())
        if (b->accessibleName().endsWith(QStringLiteral("增值税 申报.xlsx")))
            b->click();
    ASSERT_EQ(opener.opened.size(), 2);
    // The file's address is a query value inside the page's own address, so it is encoded whole,
    // with its colon and slashes. The characters left out of the encoding are those that
    // JavaScript's encodeURIComponent leaves alone.
    EXPECT_EQ(opener.opened[0],
        rootUrl + "/#/file-management/preview?url="
            + QUrl::toPercentEncoding(rootUrl + "/files/增值税 申报.xlsx", "-_.!~*'()")
            + "&fileName=" + QUrl::toPercentEncoding("增值税 申报.xlsx", "-_.!~*'()"));
    // Compared in QUrl's readable form, so the space and the Chinese characters may reach the
    // opener encoded.
    EXPECT_EQ(QUrl(opener.opened[1]).toString(), rootUrl + "/files/增值税 申报.xlsx");

    opener.opened.clear();
    for (auto *b : d->findChildren<QToolButton *>())
        if (b->accessibleName() == QStringLiteral("下载文件：odd.xlsx"))
            b->click();
    EXPECT_TRUE(opener.opened.isEmpty());
    // The history covers the whole test, so this also shows that the links opened before raised no
    // toast.
    EXPECT_EQ(toasts(), QStringList({"error: 无法打开文件链接: file:///C:/secret.xlsx"}));

    // From here the opener refuses a good address, and the toast has to name the full one, not the
    // relative one in the result.
    opener.canOpen = false;
    findByText<QPushButton>(d, "完整版报告")->click();
    EXPECT_EQ(toasts().last(), "error: 无法打开网址: " + rootUrl + "/reports/full.html");
}

TEST_F(DetailsTest, ResumeClosesAndHandsOverTheShownTaskAndFiles)
{
    open(taskJson("T1", "running"));
    ASSERT_TRUE(loaded());
    std::optional<std::pair<QString, size_t>> resumed;
    dialog->onResume = [&](const AnalysisTask &t, const std::vector<AnalysisTaskFile> &files) {
        resumed.emplace(t.taskNo, files.size());
    };
    findByText<QPushButton>(dialog.get(), "继续采集/上传")->click();
    // Closing only hides the dialog; the fixture still owns it and can ask it.
    EXPECT_FALSE(dialog->isVisible());
    ASSERT_TRUE(resumed.has_value());
    EXPECT_EQ(resumed->first, "T1");
    EXPECT_EQ(resumed->second, 1u);
}

TEST_F(DetailsTest, RepliesAfterTheDialogIsGoneAreDropped)
{
    server.setReply("GET", "/api/analysis_files",
        Reply::ok(Json::array({sampleFile("VATData.xlsx", "vat")})).after(200));
    open(taskJson("T1", "running"));
    // The request must have reached the server before the dialog goes, or there would be no late
    // reply to drop.
    ASSERT_TRUE(waitUntil([&] { return server.requestCount("/api/analysis_files") == 1; }));
    dialog.reset();
    // The late reply goes out, and the client has its time to handle it.
    ASSERT_TRUE(waitUntil([&] { return server.answeredCount("/api/analysis_files") > 0; }));
    runPast(200);
    // A reply that was still handled would go on to reload the list and be counted here.
    EXPECT_EQ(tabReloads, 0);
}

} // namespace
} // namespace app::testing
