// The analysis tasks tab and the task details dialog, offscreen, against the
// fake platform over real HTTP.
#include <QComboBox>
#include <QScrollArea>
#include <QScrollBar>
#include <QWheelEvent>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <QToolButton>

#include "screens/analysis_tasks_tab.h"
#include "screens/pagination_controls.h"
#include "screens/task_details_dialog.h"
#include "support/gui_fixture.h"
#include "widgets/toasts.h"

namespace app::testing {
namespace {

using fake_platform::sampleFile;
using fake_platform::sampleTask;

// Gives every status field the same value, so displayStatus() yields status whichever field
// decides it.
Json task(const std::string &no, const std::string &status, const std::string &name = "任务")
{
    Json t = sampleTask(no);
    t["name"] = name;
    t["task_status"] = status;
    t["result_status"] = status;
    for (const auto &key : analysisBusinessKeys)
        t[u8(key) + "_status"] = status;
    return t;
}

// Tasks T1 .. Tn, all finished.
Json finishedTasks(int n)
{
    Json rows = Json::array();
    for (int i = 1; i <= n; ++i)
        rows.push_back(task("T" + std::to_string(i), "success"));
    return rows;
}

// total is independent of the number of rows, so a test can claim 95 tasks while sending ten.
Reply page(const Json &rows, long long total)
{
    return Reply::ok({{"rows", rows}, {"total", total}});
}

// On a miss the test is marked as failed, but the caller still gets a real button, so the click()
// that usually follows does not crash the run.
QToolButton *byToolTip(QWidget *root, const QString &tip)
{
    for (auto *b : root->findChildren<QToolButton *>())
        if (b->toolTip() == tip)
            return b;
    ADD_FAILURE() << "no button " << tip.toStdString();
    static QToolButton none;
    return &none;
}

// Runs a real tab against the fake server, whose standing answer is two finished tasks. A test
// that needs another first page sets its reply before makeTab(), then waits for loaded() before
// looking at widgets.
class TasksTabTest : public ApiFixture
{
protected:
    void SetUp() override
    {
        ApiFixture::SetUp();
        server.setReply("GET", "/api/analysis_tasks",
            page(Json::array({task("T1", "success"), task("T2", "fail")}), 2));
    }

    // Calling it again replaces the previous tab, which gives a fresh state within one test. The
    // 40 ms poll interval keeps tests that wait for several ticks short.
    AnalysisTasksTab &makeTab()
    {
        tab = std::make_unique<AnalysisTasksTab>(&api, &opener);
        tab->resize(1048, 900);
        tab->show();
        tab->state()->setPollIntervalMs(40);
        return *tab;
    }
    // Asks for a recorded request as well as the end of loading, so a tab that has not asked for
    // anything does not pass as loaded.
    bool loaded()
    {
        return waitUntil([&] { return !tab->state()->isLoading(); })
            && waitUntil([&] { return server.requestCount("/api/analysis_tasks") > 0; });
    }
    // Returns the page and per values of the list requests in the order they were recorded. Each
    // request looked at must carry both, as they are dereferenced unchecked. Pass per to separate
    // the tab's own requests from those the details dialog sends to the same path with another
    // page size.
    std::vector<std::pair<std::string, std::string>> listQueries(const std::string &per = "")
    {
        std::vector<std::pair<std::string, std::string>> out;
        for (const auto &r : server.requests("/api/analysis_tasks"))
            if (per.empty() || r.queryValue("per") == per)
                out.emplace_back(*r.queryValue("page"), *r.queryValue("per"));
        return out;
    }

    // Declared before tab, which holds a pointer to it: members are destroyed in reverse order, so
    // the tab goes first.
    FakeUrlOpener opener;
    std::unique_ptr<AnalysisTasksTab> tab;
};

TEST_F(TasksTabTest, RowsShowNamePeriodCreationAndStatus)
{
    // Covers the fallbacks in one row: no name shows "未命名任务", no creation time shows "--", and a
    // quarterly period names its quarter.
    Json unnamed = task("T-UNNAMED-0001", "running", "");
    unnamed["created_at"] = nullptr;
    unnamed["report_period_type"] = "quarterly";
    unnamed["year"] = 2025;
    unnamed["quarter"] = 2;
    server.setReply("GET", "/api/analysis_tasks",
        page(Json::array({task("T1", "success", "年度分析"), unnamed}), 2));
    makeTab();
    ASSERT_TRUE(loaded());
    TaskTableModel *m = tab->model();
    ASSERT_EQ(m->rowCount(), 2);
    EXPECT_EQ(m->row(0),
        (TaskTableModel::Row{"年度分析", "T1", "2024 年度", "2025-01-01 12:00", "success"}));
    EXPECT_EQ(m->row(1),
        (TaskTableModel::Row{"未命名任务", "T-UNNAMED-0001", "2025 年第 2 季度", "--", "running"}));
    EXPECT_EQ(m->data(m->index(1, 0), Qt::ToolTipRole).toString(), "T-UNNAMED-0001");
    // The row keeps the raw status word, and the translation to a label happens when the cell is
    // displayed.
    EXPECT_EQ(m->data(m->index(1, 3), Qt::DisplayRole).toString(), "处理中");
    EXPECT_EQ(tab->findChild<QWidget *>("tableOverlay")->isVisible(), false);
    EXPECT_EQ(listQueries(), (decltype(listQueries()){{"1", "10"}}));
}

TEST_F(TasksTabTest, PagerCountsPagesAndPageSizeRestartsAtPageOne)
{
    // All rows are finished, so no poll runs and the exact request counts below hold.
    Json rows = Json::array();
    for (int i = 0; i < 10; ++i)
        rows.push_back(task("T" + std::to_string(i), "success"));
    // 95 tasks make 10 pages of ten and, after the change of size further down, 2 pages of fifty;
    // the last page is partly filled in both cases.
    server.setReply("GET", "/api/analysis_tasks", page(rows, 95));
    makeTab();
    ASSERT_TRUE(loaded());
    PaginationControls *pager = tab->pager();
    EXPECT_TRUE(pager->isVisible());
    EXPECT_TRUE(hasLabel(pager, "共 95 条"));
    EXPECT_TRUE(hasLabel(pager, "第 1 / 10 页"));
    // A full page of rows gets the scroll bar and the tallest box.
    EXPECT_EQ(tab->table()->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);

    byToolTip(pager, "下一页")->click();
    // The server records a request before the tab has handled the reply, so the count alone would
    // let the label be checked too early.
    ASSERT_TRUE(waitUntil([&] { return listQueries().size() == 2 && !tab->state()->isLoading(); }));
    EXPECT_TRUE(hasLabel(pager, "第 2 / 10 页"));

    auto *sizes = pager->findChild<QComboBox *>();
    // Emits the signal that a user's pick would send; setCurrentIndex() does not emit activated().
    sizes->activated(sizes->findData(qint64(50)));
    ASSERT_TRUE(waitUntil([&] { return listQueries().size() == 3 && !tab->state()->isLoading(); }));
    // The tab was on page 2, so page 1 here shows that a new size starts over.
    EXPECT_EQ(listQueries().back(), std::make_pair(std::string("1"), std::string("50")));
    EXPECT_TRUE(hasLabel(pager, "第 1 / 2 页"));
    // Choosing the size already shown asks for nothing.
    sizes->activated(sizes->findData(qint64(50)));
    // Nothing should happen, so there is no condition to wait for: time passes, and the count must
    // not have moved.
    runPast(50);
    EXPECT_EQ(listQueries().size(), 3u);
}

// 25 tasks at ten per page make 3 pages, yet page 5 is asked for, as can happen when the list has
// shrunk. The pager shows 3 of 3, and going back asks for page 2, counted from the page shown, not
// page 4.
TEST_F(TasksTabTest, PageBeyondTheLastShowsTheLastAndGoesBackFromIt)
{
    server.setReply("GET", "/api/analysis_tasks", page(Json::array(), 25));
    makeTab();
    ASSERT_TRUE(loaded());
    tab->state()->changePage(5);
    ASSERT_TRUE(waitUntil([&] { return listQueries().size() == 2 && !tab->state()->isLoading(); }));
    EXPECT_TRUE(hasLabel(tab->pager(), "第 3 / 3 页"));
    EXPECT_TRUE(findByText<QPushButton>(tab.get(), "创建新任务") != nullptr);
    byToolTip(tab->pager(), "上一页")->click();
    ASSERT_TRUE(waitUntil([&] { return listQueries().size() == 3; }));
    EXPECT_EQ(listQueries().back().first, "2");
}

TEST_F(TasksTabTest, FailedLoadShowsTheErrorAndKeepsTheOldTotal)
{
    makeTab();
    ASSERT_TRUE(loaded());
    // A queued reply is used once; afterwards the standing reply from SetUp() answers again, which
    // is why the reload below succeeds.
    server.queueReply("GET", "/api/analysis_tasks", Reply::envelope(50000, nullptr, "服务维护中"));
    tab->findChild<QToolButton *>("refreshTasks")->click();
    ASSERT_TRUE(waitUntil([&] { return tab->state()->errorMessage().has_value(); }));
    EXPECT_EQ(*tab->state()->errorMessage(), "服务维护中");
    EXPECT_TRUE(tab->findChild<QWidget *>("tableOverlay")->isVisible());
    EXPECT_TRUE(hasLabel(tab.get(), "历史任务加载失败"));
    EXPECT_EQ(tab->findChild<QLabel *>("tasksError")->text(), "服务维护中");
    EXPECT_EQ(tab->model()->rowCount(), 0);
    // A failed load empties the rows but leaves the total, so the pager keeps its count while the
    // error is shown.
    EXPECT_EQ(tab->state()->total(), 2);
    EXPECT_TRUE(hasLabel(tab->pager(), "共 2 条"));

    findByText<QPushButton>(tab.get(), "重新加载")->click();
    ASSERT_TRUE(waitUntil([&] { return tab->model()->rowCount() == 2; }));
    EXPECT_FALSE(tab->state()->errorMessage().has_value());
}

TEST_F(TasksTabTest, EmptyListOffersANewTask)
{
    server.setReply("GET", "/api/analysis_tasks", page(Json::array(), 0));
    int created = 0;
    makeTab().onCreateTask = [&] { ++created; };
    ASSERT_TRUE(loaded());
    EXPECT_TRUE(hasLabel(tab.get(), "暂无历史任务"));
    EXPECT_FALSE(tab->pager()->isVisible());
    EXPECT_EQ(tab->table()->parentWidget()->height(), 302);
    findByText<QPushButton>(tab.get(), "创建新任务")->click();
    findByText<QPushButton>(tab.get(), "创建分析任务")->click();
    // One click came from the button in the empty table and one from the tab's permanent button;
    // both must reach the same callback.
    EXPECT_EQ(created, 2);
}

TEST_F(TasksTabTest, PollRunsWhileATaskIsInProgressAndStopsAfter)
{
    // One "pending" task among finished ones is enough to keep the poll going.
    server.setReply("GET", "/api/analysis_tasks",
        page(Json::array({task("T1", "success"), task("T2", "pending")}), 2));
    makeTab();
    ASSERT_TRUE(loaded());
    EXPECT_TRUE(tab->state()->isPolling());
    // The first load accounts for one request, so three mean that at least two ticks have asked
    // again.
    ASSERT_TRUE(waitUntil([&] { return listQueries().size() >= 3; }));
    // Unchanged tasks are updated in place, not rebuilt.
    const int resets = tab->model()->resets();

    server.setReply("GET", "/api/analysis_tasks",
        page(Json::array({task("T1", "success"), task("T2", "success")}), 2));
    // The reply that holds no unfinished task is the one that ends the poll.
    ASSERT_TRUE(waitUntil([&] { return !tab->state()->isPolling(); }));
    EXPECT_EQ(tab->model()->row(1).status, "success");
    EXPECT_EQ(tab->model()->resets(), resets);
    const size_t after = listQueries().size();
    runPast(200); // five ticks of the poll
    EXPECT_EQ(listQueries().size(), after);

    // A later load that finds a task in progress starts the poll again.
    server.setReply("GET", "/api/analysis_tasks", page(Json::array({task("T3", "waiting")}), 1));
    // The poll has stopped, so without this explicit reload the tab would not notice the new task.
    tab->state()->reload();
    ASSERT_TRUE(waitUntil([&] { return tab->state()->isPolling(); }));
}

TEST_F(TasksTabTest, SlowPlatformGetsNoPileOfPollRequests)
{
    server.setReply("GET", "/api/analysis_tasks", page(Json::array({task("T1", "running")}), 1));
    makeTab();
    ASSERT_TRUE(loaded());
    ASSERT_TRUE(tab->state()->isPolling());
    // Set after the quick first load, so that just the poll's requests meet the slow reply.
    server.setReply(
        "GET", "/api/analysis_tasks", page(Json::array({task("T1", "running")}), 1).after(600));
    server.clearRequests();
    // While the slow reply is on its way (600 ms, about 15 ticks of 40 ms) no
    // tick asks again.
    ASSERT_TRUE(waitUntil([&] { return server.requestCount("/api/analysis_tasks") > 0; }));
    runPast(600);
    // One request is the slow one; a second may go out once it has been answered, at about the
    // moment the wait ends. Ticks that did not hold back would have sent around 15.
    EXPECT_LE(server.requestCount("/api/analysis_tasks"), 2u);
}

TEST_F(TasksTabTest, FailedQuietReloadChangesNothing)
{
    server.setReply("GET", "/api/analysis_tasks", page(Json::array({task("T1", "running")}), 1));
    makeTab();
    ASSERT_TRUE(loaded());
    server.setReply("GET", "/api/analysis_tasks", Reply::text("down", 502));
    server.clearRequests();
    // A tick does not ask while a request is out, so a second request means that the first failure
    // has already been handled when the checks run.
    ASSERT_TRUE(waitUntil([&] { return server.requestCount("/api/analysis_tasks") >= 2; }));
    EXPECT_FALSE(tab->state()->errorMessage().has_value());
    EXPECT_EQ(tab->model()->rowCount(), 1);
    // The poll must outlive a failure, or the list would stay stale after the platform recovers.
    EXPECT_TRUE(tab->state()->isPolling());
}

// Without a client the tab ends up as an empty list instead of loading for ever, and asking for a
// task's details opens no dialog.
TEST_F(TasksTabTest, NoApiClientEndsTheLoadingStateOnly)
{
    AnalysisTasksTab lonely(nullptr, &opener);
    lonely.show();
    ASSERT_TRUE(waitUntil([&] { return !lonely.state()->isLoading(); }));
    EXPECT_TRUE(hasLabel(&lonely, "暂无历史任务"));
    lonely.showTaskDetails(AnalysisTask::fromJson(task("T1", "running")));
    EXPECT_TRUE(lonely.findChildren<TaskDetailsDialog *>().isEmpty());
}

TEST_F(TasksTabTest, DetailsOfARunningTaskOnPageTwoGoOnRefreshing)
{
    // This standing reply ignores the page asked for. Once the queued page 2 is used up, every
    // list request gets T1 to T10, so the dialog cannot find T11 in the list.
    server.setReply("GET", "/api/analysis_tasks", page(finishedTasks(10), 12));
    makeTab();
    ASSERT_TRUE(loaded());
    server.queueReply("GET", "/api/analysis_tasks",
        page(Json::array({task("T11", "running"), task("T12", "success")}), 12));
    tab->state()->changePage(2);
    // Page 1 had ten rows, so a size of 2 proves that page 2 has arrived.
    ASSERT_TRUE(
        waitUntil([&] { return !tab->state()->isLoading() && tab->state()->tasks().size() == 2; }));
    tab->showTaskDetails(tab->state()->tasks()[0]);
    auto *dialog = tab->findChild<TaskDetailsDialog *>();
    ASSERT_NE(dialog, nullptr);
    // The dialog polls with its own state and interval, apart from the tab's.
    dialog->state()->setPollIntervalMs(40);
    ASSERT_TRUE(waitUntil([&] { return !dialog->state()->isLoading(); }));
    // The platform's first page of 100 does not hold T11: the dialog keeps what it
    // was opened with and refreshes every tick all the same.
    EXPECT_FALSE(dialog->state()->isListed());
    EXPECT_TRUE(dialog->state()->isPolling());
    const size_t files = server.requestCount("/api/analysis_files");
    // Counts from the number seen so far, so the requests of the first load are not taken for
    // refreshes.
    ASSERT_TRUE(waitUntil([&] { return server.requestCount("/api/analysis_files") >= files + 3; }));
    EXPECT_EQ(dialog->state()->task().taskNo, "T11");
    EXPECT_EQ(dialog->state()->task().displayStatus(), "running");
    // Each refresh reloads the tab's own page, still page 2.
    EXPECT_EQ(listQueries("10").back(), (std::pair<std::string, std::string>("2", "10")));
    dialog->close();
}

TEST_F(TasksTabTest, TheTableKeepsItsHeightWhileAPageLoads)
{
    const Json rows = finishedTasks(10);
    server.setReply("GET", "/api/analysis_tasks", page(rows, 30));
    makeTab();
    ASSERT_TRUE(loaded());
    QWidget *box = tab->table()->parentWidget();
    const int full = box->height();
    EXPECT_EQ(full, taskTableHeight(10) + 2);
    // The delay keeps the tab loading long enough to measure the box before the new rows come.
    server.queueReply("GET", "/api/analysis_tasks", page(rows, 30).after(300));
    tab->state()->changePage(2);
    ASSERT_TRUE(tab->state()->isLoading());
    // Lets pending layout work run, so the height checked next is the one really shown during the
    // load.
    QApplication::processEvents();
    EXPECT_EQ(box->height(), full); // the pager stays where it was
    ASSERT_TRUE(waitUntil([&] { return !tab->state()->isLoading(); }));
    EXPECT_EQ(box->height(), full);
}

TEST_F(TasksTabTest, HoverMarksTheWholeRow)
{
    makeTab();
    ASSERT_TRUE(loaded());
    QTableView *table = tab->table();
    // The pointer goes to a cell in the middle of row 1, but what is recorded is the row, so that
    // all its cells can be marked.
    const QRect cell = table->visualRect(table->model()->index(1, 2));
    QTest::mouseMove(table->viewport(), cell.center());
    ASSERT_TRUE(waitUntil([&] { return table->property("hoverRow").toInt() == 1; }));
    QEvent leave(QEvent::Leave);
    // sendEvent() delivers at once, so the property can be checked without waiting; -1 stands for
    // no row.
    QApplication::sendEvent(table->viewport(), &leave);
    EXPECT_EQ(table->property("hoverRow").toInt(), -1);
}

// One notch of the user's wheel over widget at point, at the system's time ms:
// marked as the system's own event (QtTest's way), so that Qt hands it to the
// parents while none takes it.
void wheelNotch(QWidget *widget, QPoint at, int delta, quint64 ms)
{
    QWheelEvent wheel(QPointF(at), QPointF(widget->mapToGlobal(at)), QPoint(), QPoint(0, delta),
        Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    // The time is set by hand, so the gaps that separate one turn from the next do not depend on
    // how fast the test runs.
    wheel.setTimestamp(ms);
    QSpontaneKeyEvent::setSpontaneous(&wheel);
    // QApplication::sendEvent() would clear the spontaneous mark just set, so the event goes
    // straight to notify().
    QApplication::instance()->notify(widget, &wheel);
}

// Where a scroll bar stands: "start", "end" or "between".
std::string where(const QScrollBar *bar)
{
    // A bar with nothing to scroll has equal ends and reports "start", which is what the case with
    // rows that fit expects.
    if (bar->value() == bar->minimum())
        return "start";
    return bar->value() == bar->maximum() ? "end" : "between";
}

TEST_F(TasksTabTest, TheWheelMovesTheRowsThenOnTheNextTurnThePage)
{
    // A turn: runs of notches 30 ms apart (down for a negative count, up for a
    // positive one); turns a second apart.
    using Turn = std::vector<int>;
    struct Case
    {
        const char *what;
        int rows;
        std::vector<Turn> turns;
        const char *rowsAt, *pageAt;
    };
    // Each inner list is one turn, and what it moves is settled when it begins. In {-30}, {-2, 4}
    // the first turn takes the rows to their end; the second therefore starts on the page, goes
    // two notches down and four up, and leaves the page at its start with the rows still at their
    // end. In {-2, 30} the turn starts on the rows and brings them back to their start, and the
    // page does not move.
    const std::vector<Case> cases = {
        {"rows that fit: the page moves", 8, {{-30}}, "start", "end"},
        {"one turn moves the rows alone, also past their end", 20, {{-30}}, "end", "start"},
        {"the next turn moves the page", 20, {{-30}, {-30}}, "end", "end"},
        {"a turn begun on the page stays with it when it turns back", 20, {{-30}, {-2, 4}}, "end",
            "start"},
        {"a turn begun on the rows stays with them when it turns back", 20, {{-2, 30}}, "start",
            "start"},
        {"up again: the rows first", 20, {{-30}, {-30}, {30}}, "start", "end"},
        {"then the page", 20, {{-30}, {-30}, {30}, {30}}, "start", "start"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        server.setReply("GET", "/api/analysis_tasks", page(finishedTasks(c.rows), 40));
        // A new tab for each case puts both scroll bars back to the start and drops any turn in
        // progress.
        makeTab();
        // Lower than the 900 of makeTab(), so the page itself has something to scroll; the
        // assertion on pageBar checks this.
        tab->resize(1048, 700);
        ASSERT_TRUE(loaded());
        QApplication::processEvents();
        QScrollBar *pageBar = tab->findChild<QScrollArea *>("page")->verticalScrollBar();
        QScrollBar *rowsBar = tab->table()->verticalScrollBar();
        ASSERT_GT(pageBar->maximum(), 0);
        // Lists of more than eight rows must scroll inside the table, and shorter ones must not,
        // or the case would test something else.
        ASSERT_EQ(rowsBar->maximum() > 0, c.rows > 8);
        QWidget *rows = tab->table()->viewport();
        // A point in the viewport's own coordinates, so the wheel stays over the rows even after
        // the page has moved.
        const QPoint at = rows->rect().center();
        quint64 ms = 100000;
        for (const Turn &turn : c.turns) {
            // The first turn's notches run from 101030 to 101900 when it has thirty; the next turn
            // then begins at 102930, a gap of 1030 ms against 30 ms within a turn.
            ms += 1000;
            for (int run : turn)
                for (int i = 0; i < std::abs(run); ++i)
                    wheelNotch(rows, at, run < 0 ? -120 : 120, ms += 30);
        }
        EXPECT_EQ(where(rowsBar), c.rowsAt);
        EXPECT_EQ(where(pageBar), c.pageAt);
    }
}

} // namespace
} // namespace app::testing
