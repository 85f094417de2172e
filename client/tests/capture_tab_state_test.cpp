// The capture tab's rules on its state, fed by a scripted worker control: the
// task form, the worker's events, re-captures and their dates, the review of
// capture folders on disk, and the submission over real HTTP to the fake platform.
// Longer than the client's other files: one fixture (worker, folder, platform)
// serves every concern, and a run's later cases build on the same scripted events.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "screens/capture_rules.h"
#include "screens/capture_tab_state.h"
#include "services/capture_options_settings.h"
#include "services/crawler_service.h"
#include "support/api_fixture.h"
#include "support/capture_fakes.h"
#include "support/fakes.h"

namespace app::testing {
namespace {

// Checks the capture tab's state without its widgets, by what it stores and what it asks of the
// worker, the user and the platform. CaptureStateTest starts a capture, plays JSON events and an
// exit code through the fake worker, and reads the page, texts and blocks from the state and the
// toasts and dialogs from the recorder. Files go into the capture folder after the start that
// creates it and before the exit that reviews it. The clock moves between starts, as it names the
// folder. CaptureSubmissionTest carries a finished run on to HTTP requests, which end after the
// call that began them.
std::set<int> ids(const std::vector<const CaptureBlock *> &blocks)
{
    std::set<int> out;
    for (const CaptureBlock *b : blocks)
        out.insert(b->id);
    return out;
}

// Reduces the records to their block ids, so that a table can say which blocks have one without
// repeating the texts.
std::set<int> keys(const std::map<int, NoDataResult> &m)
{
    std::set<int> out;
    for (const auto &[k, v] : m)
        out.insert(k);
    return out;
}

// Fixture for everything short of a submission. Each test gets its own state, store, worker and
// temporary folder, and the platform account stays null.
class CaptureStateTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        qtApp();
        ASSERT_TRUE(root.isValid());
        state = std::make_unique<TaskCaptureTabState>(
            worker, &store, [this] { return api; }, clock);
        // The state hands over a stamp made from the clock. Putting it under the temporary root
        // keeps the folders of a test away from real captures.
        state->captureDirectoryFor = [this](const QString &stamp) {
            return root.filePath(QStringLiteral("captures/") + stamp);
        };
        ui.attach(*state);
    }

    // A full capture started and its worker accepted.
    void start()
    {
        state->_startCapture();
        // Page 0 is the task form, page 1 the progress overlay, which also carries the failure
        // card, and page 2 the preview.
        ASSERT_EQ(state->page(), 1);
        ASSERT_FALSE(worker.requests.empty());
    }
    // Call this after a start: before one there is no capture folder to dereference.
    QString folder() const { return *state->captureDirectory(); }
    void put(const QString &name, const QByteArray &bytes = "x")
    {
        writeFile(QDir(folder()).filePath(name), bytes);
    }
    void putProfile(const Json &profile)
    {
        put(QStringLiteral("taxpayer_info.json"), QByteArray::fromStdString(profile.dump(2)));
    }
    // Complete although business_scope is null: that field may be missing, while an empty
    // tax_rating leaves the profile incomplete.
    static Json completeProfile()
    {
        return {{"company_name", "示例科技有限公司"}, {"tax_no", "91310000MA1K000001"},
            {"tax_rating", "A级纳税人"}, {"industry", "软件和信息技术服务业"},
            {"business_scope", nullptr}};
    }
    // A folder with one file for every required block.
    void putAllBlocks()
    {
        putProfile(completeProfile());
        // Together with the profile this makes nine files, one each for blocks 0 to 8, recognised
        // by how their names begin. Block 9, the notices, is optional and gets none.
        for (const char *name : {"VATData_2025-12-01_to_2025-12-31_1.xlsx",
                 "IncomeTaxData_2025-01-01_to_2025-12-31_1.xlsx",
                 "职工薪酬支出及纳税调整明细表_2025-01-01_to_2025-12-31_1.xlsx",
                 "中华人民共和国企业所得税年度纳税申报表（A类）_2025-01-01_to_2025-12-31_1.xlsx",
                 "资产负债表_2025-12-01_to_2025-12-31_1.xlsx",
                 "利润表_2025-12-01_to_2025-12-31_1.xlsx", "开具发票_2026-01-01_2026-05-10.xlsx",
                 "取得发票_2026-01-01_2026-05-10.xlsx"})
            put(QString::fromUtf8(name));
    }

    QTemporaryDir root;
    MemoryPrefStore store;
    // The date decides the defaults: on 10 May 2026 the last full year is 2025 and the first
    // quarter is the one quarter of 2026 that has ended. The time gives the stamp 20260510_120007.
    FixedClock clock{QDateTime(QDate(2026, 5, 10), QTime(12, 0, 7))};
    FakeCaptureWorker worker;
    ApiService *api = nullptr;
    // Declared after the worker, store and clock it is built on, so it is destroyed before them.
    std::unique_ptr<TaskCaptureTabState> state;
    CaptureUiRecorder ui;
};

// ---------------------------------------------------------------- task form

TEST_F(CaptureStateTest, NewTabIsAnAnnualTaskForLastYear)
{
    EXPECT_EQ(state->page(), 0);
    EXPECT_FALSE(state->quarterly());
    EXPECT_EQ(state->year(), 2025);
    EXPECT_EQ(state->taskName(), QStringLiteral("2025 年度Quillmere任务"));
    // An annual task takes December of its year as the tax period. Its query window starts on the
    // following 1 January and ends today, since the year 2026 is not over.
    EXPECT_EQ(state->taxPeriodStart(), QStringLiteral("2025-12-01"));
    EXPECT_EQ(state->taxPeriodEnd(), QStringLiteral("2025-12-31"));
    EXPECT_EQ(state->queryStart(), QStringLiteral("2026-01-01"));
    EXPECT_EQ(state->queryEnd(), QStringLiteral("2026-05-10"));
}

// The default name is rebuilt with each change of period as long as the user has typed none. A
// typed name stops this, and a blank one starts it again.
TEST_F(CaptureStateTest, TheNameFollowsThePeriodUntilTheUserTypesOne)
{
    state->setQuarterly(true);
    state->setYear(2026);
    EXPECT_EQ(state->quarter(), 1); // the only ended quarter in May
    EXPECT_EQ(state->taskName(), QStringLiteral("2026 年第 1 季度Quillmere任务"));
    EXPECT_EQ(state->taxPeriodStart(), QStringLiteral("2026-01-01"));
    // A quarter's query window opens on the day after the quarter ends: the first quarter closes
    // on 31 March, so it begins on 1 April.
    EXPECT_EQ(state->queryStart(), QStringLiteral("2026-04-01"));

    state->setTaskName(QStringLiteral("我的任务"));
    state->setYear(2025);
    state->setQuarter(3);
    state->setQuarterly(false);
    EXPECT_EQ(state->taskName(), QStringLiteral("我的任务"));
    // The default goes on following the period behind a typed name, ready for the moment that name
    // is blanked.
    EXPECT_EQ(state->_defaultTaskName(), QStringLiteral("2025 年度Quillmere任务"));

    // Spaces count as no name. The next change of period therefore writes the default for 2024
    // over them.
    state->setTaskName(QStringLiteral("   "));
    state->setYear(2024);
    EXPECT_EQ(state->taskName(), QStringLiteral("2024 年度Quillmere任务"));
}

// The choice of period depends on the clock: one that has not ended is replaced by the latest one
// that has, without a message.
TEST_F(CaptureStateTest, PeriodChangesKeepToEndedPeriods)
{
    state->setQuarterly(true);
    state->setYear(2026);
    state->setQuarterly(false); // an annual task of this year is not over
    EXPECT_EQ(state->year(), 2025);

    // On 3 August 2026 the second quarter is over and the third is running, which leaves quarters
    // 1 and 2 to choose from.
    clock.set(QDateTime(QDate(2026, 8, 3), QTime(9, 0)));
    state->setQuarterly(true);
    // In 2025 the fourth quarter has ended, so it can stand until the year changes to 2026 and
    // pulls it back to 2.
    state->setYear(2025);
    state->setQuarter(4);
    state->setYear(2026); // Q4 has not ended: the last ended quarter is 2
    EXPECT_EQ(state->quarter(), 2);
    EXPECT_EQ(state->quarterChoices(), (QList<int>{1, 2}));
}

// Cancelling a resume drops the task number and the run id and leaves the name empty, not at its
// default. The start then stops at the missing name, before the worker is asked for anything.
TEST_F(CaptureStateTest, CancellingAResumeLeavesNoNameSoAStartIsRefused)
{
    AnalysisTask task;
    task.taskNo = QStringLiteral("T9");
    task.name = QStringLiteral("历史任务");
    task.clientRunId = QStringLiteral("run_old");
    task.year = 2024;
    task.reportPeriodType = QStringLiteral("annual");
    state->resumeTask(task, {});
    state->cancelResume();
    EXPECT_FALSE(state->platformTaskNo());
    EXPECT_FALSE(state->clientRunId());
    EXPECT_TRUE(state->taskName().isEmpty());
    state->_startCapture();
    EXPECT_TRUE(worker.requests.empty());
    EXPECT_EQ(ui.toasts, QStringList{QStringLiteral("error: 请输入任务名称")});
}

// A resumed task brings its own query window, which is kept as it came and not worked out again
// from the clock. Its accounting standard arrives as a short name and is mapped to an entry of the
// options list; an empty or unknown name falls back to the first entry.
TEST_F(CaptureStateTest, ResumingKeepsThePlatformsWindowAndMapsItsStandardBack)
{
    state->setQuarterly(true);
    // Gives the tab a quarter to keep, so that the checks below can see that resuming an annual
    // task with quarter 0 leaves it alone.
    state->setQuarter(1);
    const QStringList &options = CaptureOptionsSettings::financialStandardOptions();
    struct Case
    {
        QString platform;
        QString entry;
    };
    const std::vector<Case> cases = {
        {QString(), options[0]},
        {QStringLiteral("小企业会计准则"), options[0]},
        // Contained in entry 1's name too, yet it is entry 2's own short name.
        {QStringLiteral("企业会计准则"), options[1]},
        {QStringLiteral("政府会计制度"), options[4]},
        {QStringLiteral("不存在的准则"), options[0]},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.platform.toStdString());
        AnalysisTask task;
        task.taskNo = QStringLiteral("T1");
        task.name = QStringLiteral("历史任务");
        task.clientRunId = QStringLiteral("run_20250101_000000");
        task.year = 2024;
        task.quarter = 0; // an annual task: the tab's quarter stays
        task.reportPeriodType = QStringLiteral("annual");
        task.queryStartDate = QStringLiteral("2025-01-05");
        task.queryEndDate = QStringLiteral("2025-11-30");
        task.financialStandard = c.platform;
        // One file in the list is enough for the task to count as uploaded, even with all its
        // fields at their defaults.
        state->resumeTask(task, {AnalysisTaskFile{}});
        EXPECT_EQ(state->financialStandard(), c.entry);
        EXPECT_EQ(state->queryStart(), QStringLiteral("2025-01-05"));
        EXPECT_EQ(state->queryEnd(), QStringLiteral("2025-11-30"));
        // Unlike the query window, the tax period is worked out from the task's year: 2024 gives
        // December 2024.
        EXPECT_EQ(state->taxPeriodStart(), QStringLiteral("2024-12-01"));
        EXPECT_EQ(state->quarter(), 1);
        EXPECT_FALSE(state->quarterly());
        EXPECT_TRUE(state->filesUploaded());
        // While a task is resumed its own year is the single choice, although the clock would
        // allow later ones.
        EXPECT_EQ(state->yearChoices(), QList<int>{2024});
    }
}

// Each case spoils at most one input, so the message shows which of the four dates was checked and
// under which label.
TEST_F(CaptureStateTest, StoredInputChecksNameEachDateByItsLabel)
{
    struct Case
    {
        QString name, qs, qe, ts, te;
        std::optional<QString> expected;
    };
    const QString ok = QStringLiteral("2025-12-01");
    // 2025-02-30 has the right form but is no day of the calendar, and the last case fails on its
    // trailing line break alone. The text has to be exactly a real date.
    const std::vector<Case> cases = {
        {QStringLiteral("任务"), ok, ok, ok, ok, std::nullopt},
        {QStringLiteral(" "), ok, ok, ok, ok, QStringLiteral("请输入任务名称")},
        {QStringLiteral("任务"), QString(), ok, ok, ok, QStringLiteral("检索开始日期：请选择日期")},
        {QStringLiteral("任务"), ok, QStringLiteral("abc"), ok, ok,
            QStringLiteral("检索结束日期：日期格式不正确")},
        {QStringLiteral("任务"), ok, ok, QStringLiteral("2025-02-30"), ok,
            QStringLiteral("所属期开始日期：日期格式不正确")},
        {QStringLiteral("任务"), ok, ok, ok, QStringLiteral("2025-12-01\n"),
            QStringLiteral("所属期结束日期：日期格式不正确")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.qs.toStdString() + " " + c.qe.toStdString());
        state->setTaskName(c.name);
        // The setter takes any text, even one that is no date. The check on the next line is what
        // finds the fault.
        state->setDates(c.qs, c.qe, c.ts, c.te);
        EXPECT_EQ(state->_validateStoredCaptureInputs(), c.expected);
    }
}

// ---------------------------------------------------------------- the run

TEST_F(CaptureStateTest, AStartHandsTheTaskToTheWorkerInANewFolder)
{
    // Stored after the state was built and still found in the request, so the option is read at
    // the start and not once at construction.
    store.setString(prefkeys::captureVatFormType, CaptureOptionsSettings::vatFormTypeOptions()[1]);
    start();
    const CrawlerRunRequest &r = worker.last();
    EXPECT_EQ(r.taskType, QStringLiteral("all"));
    EXPECT_EQ(r.queryStart, QStringLiteral("2026-01-01"));
    EXPECT_EQ(r.queryEnd, QStringLiteral("2026-05-10"));
    EXPECT_EQ(r.taxPeriodStart, QStringLiteral("2025-12-01"));
    EXPECT_EQ(r.vatFormType, CaptureOptionsSettings::vatFormTypeOptions()[1]);
    // False for a full capture. It becomes true when the user accepts the monthly report in place
    // of a missing quarterly one.
    EXPECT_FALSE(r.financialLatestMonth);
    EXPECT_TRUE(QFileInfo(folder()).isDir());
    EXPECT_EQ(QFileInfo(folder()).fileName(), QStringLiteral("20260510_120007"));
    // The run id is the folder's name with "run_" in front, both from the same reading of the
    // clock.
    EXPECT_EQ(state->clientRunId(), QStringLiteral("run_20260510_120007"));
    // The request carries the folder with the system's own separators, backslashes on Windows, so
    // they are turned back before comparing.
    EXPECT_EQ(QDir::fromNativeSeparators(r.outputDir), folder());
    EXPECT_EQ(state->progressTitle(), QStringLiteral("正在连接采集浏览器"));
}

// A run_failed event does not free the worker; its exit does. Until then both the retry and a new
// start are ignored, since two workers would write into the tab's folder at once.
TEST_F(CaptureStateTest, NoSecondStartUnderARunningWorker)
{
    start();
    const QString first = folder();
    worker.event(
        ev("run_failed", {{"code", "LOGIN_TIMEOUT"}, {"message", "m"}, {"retryable", true}}));
    put(QStringLiteral("VATData_x.xlsx"));
    // With the clock moved, a second start would show itself by a different folder name as well as
    // by a second request.
    clock.advanceSeconds(5);
    state->_retryFailedCapture(); // the failed worker has not exited yet
    state->_startCapture();
    EXPECT_EQ(worker.requests.size(), 1u);
    EXPECT_EQ(folder(), first);
    EXPECT_TRUE(state->isWorkerBusy());
    worker.exit(2);
    EXPECT_FALSE(state->isWorkerBusy());
    state->_retryFailedCapture(); // no failed stage: a new full capture
    EXPECT_EQ(worker.requests.size(), 2u);
    EXPECT_NE(folder(), first);
}

// Leaving a task does not stop its worker. Its late events, log lines and exit have to pass the
// new task by, while the tab still knows that a process is running.
TEST_F(CaptureStateTest, ARunOfAnEarlierTaskNoLongerReachesTheTab)
{
    for (const bool resume : {false, true}) {
        SCOPED_TRACE(resume ? "resumed task" : "new task");
        start();
        // A copy, so that this run's callbacks can be called after the tab has turned to another
        // task.
        const CrawlerRunRequest old = worker.last();
        put(QStringLiteral("VATData_old.xlsx"));
        if (resume) {
            AnalysisTask task;
            task.taskNo = QStringLiteral("T3");
            task.name = QStringLiteral("别的任务");
            task.year = 2024;
            state->resumeTask(task, {});
        } else {
            state->startNewTask();
        }
        // Calls the old request's callback directly, as a process that is still running would, and
        // not through the fake worker.
        old.onEvent(CrawlerEvent::fromJson(ev("task_completed", {{"step", 1}})));
        old.onLog(QStringLiteral("late line\n"));
        EXPECT_TRUE(state->completedBlockIds().empty());
        EXPECT_FALSE(state->logLines().contains(QStringLiteral("late line\n")));
        // The events are dropped but the tab stays busy: a new start has to wait until the old
        // process is gone.
        EXPECT_TRUE(state->isWorkerBusy());
        // Set by hand because the next line goes round worker.exit() and calls the old exit
        // callback itself.
        worker.running = false;
        old.onExit(0);
        // The old folder holds a file and the exit code is 0, which would open the preview for a
        // current run. Here the form stays.
        EXPECT_EQ(state->page(), 0);
        EXPECT_TRUE(state->files().isEmpty());
        EXPECT_FALSE(state->failureCode());
        EXPECT_FALSE(state->isWorkerBusy());
        clock.advanceSeconds(1);
    }
}

// Each row is a capture of its own, compared after its last event. The expected texts are
// therefore those left by the last event that changes them.
TEST_F(CaptureStateTest, EventTable)
{
    struct Case
    {
        const char *name;
        // Matters for the closing text: block 3, the wage table, is not needed in a quarterly
        // task, so its missing data is not counted there, while the annual row reports one block.
        bool quarterly;
        std::vector<Json> events;
        // Block ids, not steps. Step 2 covers blocks 2, 3 and 4, step 3 covers 5 and 6, and steps
        // 1, 4 and 5 have one block each: 1, 7 and 8.
        std::set<int> done;
        std::set<int> noData;
        QString title;
        QString message;
    };
    // A list in the event goes before its step: step 2 alone marks 2, 3 and 4, but with
    // completed_stages {2, 4} block 3 stays open. An empty list marks nothing, as for the
    // incomplete profile. A task_no_data event without a step uses the one from the task_started
    // before it, and a stage that matches no block leaves no record.
    const std::vector<Case> cases = {
        {"profile incomplete", false,
            {ev("taxpayer_info", {{"missing_fields", {"tax_rating"}}}),
                ev("task_completed",
                    {{"task_type", "taxpayer_info"}, {"step", 0}, {"total_steps", 7},
                        {"completed_stages", Json::array()}})},
            {}, {}, QStringLiteral("企业基础信息未抓齐"),
            QStringLiteral("自动重试后仍有字段缺失，采集完成后可在预览页手动补充。")},
        {"profile complete", false,
            {ev("taxpayer_info", {{"missing_fields", Json::array()}}),
                ev("task_completed",
                    {{"task_type", "taxpayer_info"}, {"step", 0}, {"total_steps", 7},
                        {"completed_stages", {0}}})},
            {0}, {}, QStringLiteral("当前数据已采集完成"), QStringLiteral("正在准备下一项数据。")},
        {"completed without a list marks the step", false, {ev("task_completed", {{"step", 2}})},
            {2, 3, 4}, {}, QStringLiteral("当前数据已采集完成"),
            QStringLiteral("正在准备下一项数据。")},
        {"completed stages chosen", false,
            {ev("task_completed", {{"step", 2}, {"completed_stages", {2, 4}}})}, {2, 4}, {},
            QStringLiteral("当前数据已采集完成"), QStringLiteral("正在准备下一项数据。")},
        {"no data without a list records the step", false,
            {ev("task_started", {{"task_type", "income_tax"}, {"step", 2}}),
                ev("task_no_data",
                    {{"code", "NO_RECORD"}, {"message", "未获取到数据"},
                        {"reason", "所得税在所选期间未获取到数据。"}})},
            {}, {2, 3, 4}, QStringLiteral("所得税、职工薪酬、营业收入及利润指标未获取到数据"),
            QStringLiteral("所得税在所选期间未获取到数据。 将继续采集下一板块。")},
        {"no data of one stage", false,
            {ev("task_no_data", {{"step", 2}, {"no_record_stages", {3}}})}, {}, {3},
            QStringLiteral("职工薪酬未获取到数据"),
            QStringLiteral("税务系统未返回符合查询条件的数据。 将继续采集下一板块。")},
        {"no data matching no block", false,
            {ev("task_no_data", {{"step", 2}, {"no_record_stages", {9}}})}, {}, {},
            QStringLiteral("未获取到数据"),
            QStringLiteral("税务系统未返回符合查询条件的数据。 将继续采集下一板块。")},
        {"retry count only", false, {ev("task_retrying", {{"retry_count", 2}})}, {}, {},
            QStringLiteral("当前板块正在自动重试"),
            QStringLiteral("第 2/2 次重试，请保持税务系统窗口开启。")},
        {"started", false,
            {ev("task_started",
                {{"task_type", "financial_report"}, {"step", 3}, {"total_steps", 6}})},
            {}, {}, QStringLiteral("正在采集资产负债表、利润表"),
            QStringLiteral("请保持税务系统窗口开启，采集完成后会自动进入下一项。")},
        {"unknown failure code", false, {ev("run_failed", {{"code", "SOMETHING_NEW"}})}, {}, {},
            QStringLiteral("本次采集未完成"), QStringLiteral("采集未完成，请重试。")},
        {"completed failed changes nothing", false,
            {ev("login_ready", {{"message", "已检测到税局登录，正在开始采集。"}}),
                ev("run_completed", {{"status", "failed"}})},
            {}, {}, QStringLiteral("税局登录成功"),
            QStringLiteral("已检测到税局登录，正在开始采集。")},
        {"quarterly wage table is not counted", true,
            {ev("task_no_data", {{"step", 2}, {"no_record_stages", {3}}}),
                ev("run_completed", {{"status", "success"}})},
            {}, {3}, QStringLiteral("全部数据采集完成"),
            QStringLiteral("正在整理本次任务生成的文件。")},
        {"annual no data is counted", false,
            {ev("task_no_data", {{"step", 2}, {"no_record_stages", {3}}}),
                ev("run_completed", {{"status", "success"}})},
            {}, {3}, QStringLiteral("全部数据采集完成"),
            QStringLiteral("采集流程已完成，其中 1 个板块未获取到数据，其余板块已正常继续采集。")},
        {"run_started changes nothing", false, {ev("run_started", {{"run_id", "x"}})}, {}, {},
            QStringLiteral("正在连接采集浏览器"),
            QStringLiteral("未启动时将自动打开Quillmere-Velarium，请在窗口中完成登录。")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        worker.running = false;
        // Comes before the start, while no run is active, so that the whole run is of one period
        // type.
        state->setQuarterly(c.quarterly);
        start();
        for (const Json &e : c.events)
            worker.event(e);
        EXPECT_EQ(state->completedBlockIds(), c.done);
        EXPECT_EQ(keys(state->noDataResults()), c.noData);
        EXPECT_EQ(state->progressTitle(), c.title);
        EXPECT_EQ(state->progressMessage(), c.message);
        // Ends the run so that the next row may start. The second added to the clock then gives
        // that row an empty folder.
        worker.exit(1);
        clock.advanceSeconds(1);
    }
}

// Waiting for the login and having failed exclude each other: each of the two events clears what
// the other one set, including the retry offer.
TEST_F(CaptureStateTest, LoginWaitAndFailureState)
{
    start();
    worker.event(ev(
        "run_failed", {{"code", "LOGIN_TIMEOUT"}, {"message", "等待超时"}, {"retryable", true}}));
    EXPECT_EQ(state->failureCode(), QStringLiteral("LOGIN_TIMEOUT"));
    EXPECT_TRUE(state->retryable());
    EXPECT_EQ(state->progressTitle(), QStringLiteral("登录等待超时"));
    worker.event(ev("waiting_user", {{"timeout_seconds", 1200}}));
    EXPECT_TRUE(state->waitingForLogin());
    EXPECT_FALSE(state->failureCode());
    EXPECT_FALSE(state->retryable());
    // The event counts in seconds and the text in minutes: 1200 / 60 = 20.
    EXPECT_EQ(state->progressMessage(),
        QStringLiteral("请在 20 分钟内完成登录，登录成功后采集将自动继续。"));
    worker.event(ev(
        "financial_monthly_found", {{"period_start", "2026-03-01"}, {"period_end", "2026-03-31"}}));
    worker.event(ev("run_started", {{"run_id", "x"}}));
    // An event of unknown type is passed over, so a worker that reports more than the tab
    // understands does not disturb the wait.
    worker.event(ev("some_new_event"));
    EXPECT_TRUE(state->waitingForLogin());
    // The found period is stored for the question asked after the run, and the login wait goes on
    // meanwhile.
    EXPECT_EQ(state->financialMonthlyPeriod(), QStringLiteral("2026-03-01 至 2026-03-31"));
    worker.event(ev("run_failed", {{"code", "SCRAPE_FAILED"}, {"failed_stage", 6}}));
    EXPECT_FALSE(state->waitingForLogin());
    EXPECT_FALSE(state->retryable()); // no retryable field: no retry
    EXPECT_EQ(state->failedStage(), 6);
}

// An exit without usable files ends on page 1 with a code for its cause, whether the worker was
// missing, crashed, stopped by itself or reported success.
TEST_F(CaptureStateTest, ExitsThatLeaveNoFilesEndInTheFailureCard)
{
    struct Case
    {
        const char *name;
        std::vector<Json> events;
        int exitCode;
        QString code;
        QString title;
    };
    // A failure the worker reported keeps its own code: HTTP_REJECTED is not replaced by the
    // general WORKER_EXIT on exit 40. Exit 0 is no success by itself either, as without a file it
    // becomes NO_ARTIFACT.
    const std::vector<Case> cases = {
        {"worker missing", {}, CrawlerService::kWorkerMissing, QStringLiteral("WORKER_MISSING"),
            QStringLiteral("未找到爬虫 worker")},
        {"not started", {}, CrawlerService::kStartFailed, QStringLiteral("WORKER_START_FAILED"),
            QStringLiteral("爬虫程序未能启动")},
        {"crashed or killed", {ev("run_started")}, CrawlerService::kWorkerCrashed,
            QStringLiteral("WORKER_CRASHED"), QStringLiteral("爬虫程序意外退出")},
        {"watchdog", {ev("waiting_user")}, 3, QStringLiteral("WORKER_EXIT"),
            QStringLiteral("本次采集未完成")},
        {"reported failure kept",
            {ev("run_failed", {{"code", "HTTP_REJECTED"}, {"retryable", false}})}, 40,
            QStringLiteral("HTTP_REJECTED"), QStringLiteral("税务系统拒绝了本次请求")},
        {"success without files", {ev("run_completed", {{"status", "success"}})}, 0,
            QStringLiteral("NO_ARTIFACT"), QStringLiteral("没有生成可用文件")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        start();
        for (const Json &e : c.events)
            worker.event(e);
        worker.exit(c.exitCode);
        EXPECT_EQ(state->page(), 1);
        EXPECT_EQ(state->failureCode(), c.code);
        EXPECT_EQ(state->progressTitle(), c.title);
        EXPECT_FALSE(state->waitingForLogin());
        EXPECT_FALSE(state->isWorkerBusy());
        // After exit 0 the last log line points to the query dates, since nothing went wrong but
        // nothing was found; other codes point to the log.
        const QString expectedLog = c.exitCode == 0
            ? QStringLiteral("采集结束，但本次任务没有生成文件，请检查查询期间后重新采集。")
            : QStringLiteral("采集未完成，请根据日志检查后重新采集。");
        EXPECT_EQ(state->logLines().last(), expectedLog);
        state->setPage(0); // "修改任务信息"
        EXPECT_EQ(state->page(), 0);
        clock.advanceSeconds(1);
    }
}

// The monthly report is offered when a quarterly run has found monthly reports but none for the
// whole quarter. A refusal leaves the preview as it is, and consent starts a re-capture at once.
TEST_F(CaptureStateTest, ASuccessfulRunShowsThePreviewAndAsksForTheMonthlyReport)
{
    state->setQuarterly(true);
    start();
    worker.event(ev(
        "financial_monthly_found", {{"period_start", "2026-03-01"}, {"period_end", "2026-03-31"}}));
    putAllBlocks();
    // Set before the exit, because the question is asked while the exit is being handled.
    ui.monthlyAnswer = false;
    worker.exit(0);
    EXPECT_EQ(state->page(), 2);
    ASSERT_EQ(ui.monthlyQuestions.size(), 1);
    EXPECT_EQ(ui.monthlyQuestions[0],
        QStringLiteral("检测到 2026-03-01 至 2026-03-31 内存在月度财务报表，但未查询到覆盖整季 3 "
                       "个月的财报。\n\n是否改取季内最后一月的月度财报数据？"));
    EXPECT_EQ(worker.requests.size(), 1u); // "放弃"

    clock.advanceSeconds(1);
    start();
    // Without dates in the event the question is still asked, with both places left empty.
    worker.event(ev("financial_monthly_found"));
    putAllBlocks();
    ui.monthlyAnswer = true;
    worker.exit(0);
    // Two full captures and the re-capture that the accepted question started by itself.
    ASSERT_EQ(worker.requests.size(), 3u);
    EXPECT_TRUE(ui.monthlyQuestions[1].startsWith(QStringLiteral("检测到 至 内存在")));
    const CrawlerRunRequest &r = worker.last();
    EXPECT_EQ(r.taskType, QStringLiteral("financial_report"));
    EXPECT_TRUE(r.financialLatestMonth);
    // The monthly report goes into the folder of the run it completes, so the other blocks' files
    // stay with it.
    EXPECT_EQ(QDir::fromNativeSeparators(r.outputDir), folder());
    EXPECT_EQ(state->retryingStep(), 3);
}

// ---------------------------------------------------------------- re-capture

TEST_F(CaptureStateTest, RetryDatesTable)
{
    struct Case
    {
        const char *name;
        QDate today;
        RetryDialogInput in;
        QString queryStart, queryEnd;
    };
    // Builds an annual input with empty query dates, so the expected window can come from nothing
    // but the tax period and the clock.
    const auto annual = [](int step, const char *s, const char *e) {
        return RetryDialogInput{step, QString(), QString(), QString::fromLatin1(s),
            QString::fromLatin1(e), QStringLiteral("std"), QStringLiteral("vat"), false};
    };
    RetryDialogInput quarterly = annual(1, "2025-04-01", "2025-06-30");
    quarterly.quarterly = true;
    // Carries a tax period as well, to show that an invoice step goes by the typed query dates and
    // ignores it.
    RetryDialogInput invoices{4, QStringLiteral("2025-02-01"), QStringLiteral("2025-03-31"),
        QStringLiteral("2024-12-01"), QStringLiteral("2024-12-31"), QStringLiteral("std"),
        QStringLiteral("vat"), false};
    // An annual period ending 2024-12-31 gives the window 2025-01-01 to 2025-12-31. On 2025-06-15
    // the end is cut to that day, and on 2024-12-20, before the window opens, both ends become
    // that day. The quarterly case runs in 2027, late enough for its end of 2026-07-01 to stand
    // uncut.
    const std::vector<Case> cases = {
        {"later", QDate(2026, 3, 1), annual(3, "2024-12-01", "2024-12-31"), "2025-01-01",
            "2025-12-31"},
        {"mid year", QDate(2025, 6, 15), annual(3, "2024-12-01", "2024-12-31"), "2025-01-01",
            "2025-06-15"},
        {"before the year ends", QDate(2024, 12, 20), annual(2, "2024-12-01", "2024-12-31"),
            "2024-12-20", "2024-12-20"},
        // The quarter's filing window, not the annual rule's 2026-01-01..2026-06-30.
        {"quarterly", QDate(2027, 1, 1), quarterly, "2025-07-01", "2026-07-01"},
        {"invoices as typed", QDate(2026, 3, 1), invoices, "2025-02-01", "2025-03-31"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case brings its own today, in place of the fixture's clock.
        const FixedClock at(QDateTime(c.today, QTime(10, 0)));
        const auto out = retryParametersFor(c.in, at);
        ASSERT_TRUE(std::holds_alternative<RetryParameters>(out));
        const RetryParameters &p = std::get<RetryParameters>(out);
        EXPECT_EQ(p.queryStart, c.queryStart);
        EXPECT_EQ(p.queryEnd, c.queryEnd);
        // What a step does not use is left unset, not empty: invoices have no tax period, step 3
        // alone has an accounting standard and step 1 alone a VAT form.
        EXPECT_EQ(p.taxPeriodStart.has_value(), !isInvoiceStep(c.in.step));
        EXPECT_EQ(p.financialStandard.has_value(), c.in.step == 3);
        EXPECT_EQ(p.vatFormType.has_value(), c.in.step == 1);
    }
}

// Covers inputs the dialog has to turn down. The same fault is worded by step, with the report
// period, the tax period or the invoice date as the label.
TEST_F(CaptureStateTest, RetryDialogErrors)
{
    struct Case
    {
        int step;
        QString start, end;
        // 0 is the start date and 1 the end date. -1 means that both dates are valid but in the
        // wrong order, so neither is at fault alone.
        int field;
        QString message;
    };
    const std::vector<Case> cases = {
        {3, QStringLiteral("2024-12-31"), QStringLiteral("2024-12-01"), -1,
            QStringLiteral("开始日期不能晚于结束日期")},
        {3, QString(), QStringLiteral("2024-12-01"), 0, QStringLiteral("报表所属期起：请选择日期")},
        {1, QStringLiteral("2024-12-01"), QStringLiteral("12/31"), 1,
            QStringLiteral("税款所属期止：日期格式不正确")},
        {5, QStringLiteral("2025-03-01"), QStringLiteral("2025-02-01"), -1,
            QStringLiteral("开始日期不能晚于结束日期")},
        {4, QStringLiteral("x"), QStringLiteral("2025-02-01"), 0,
            QStringLiteral("开票日期起：日期格式不正确")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message.toStdString());
        RetryDialogInput in;
        in.step = c.step;
        // The text goes into both pairs of dates, since the step decides which is checked: the
        // query dates for invoice steps 4 and 5, the tax period for the others.
        in.queryStart = in.taxPeriodStart = c.start;
        in.queryEnd = in.taxPeriodEnd = c.end;
        const auto out = retryParametersFor(in, clock);
        ASSERT_TRUE(std::holds_alternative<RetryDialogError>(out));
        EXPECT_EQ(std::get<RetryDialogError>(out).field, c.field);
        EXPECT_EQ(std::get<RetryDialogError>(out).message, c.message);
    }
}

// The worker names a stage, but a re-capture runs a whole step. Stage 6 belongs to step 3, so the
// dialog covers the balance sheet and the income statement together.
TEST_F(CaptureStateTest, AFailedFinancialStageOpensItsStepsDialog)
{
    start();
    worker.event(
        ev("run_failed", {{"code", "SCRAPE_FAILED"}, {"retryable", true}, {"failed_stage", 6}}));
    worker.exit(1);
    // With no answer set the dialog counts as cancelled, and the request count at the end stays at
    // one.
    ui.retryAnswer.reset();
    state->_retryFailedCapture();
    ASSERT_EQ(ui.retryDialogs.size(), 1u);
    EXPECT_EQ(ui.retryDialogs[0].step, 3);
    EXPECT_EQ(ui.retryDialogs[0].title, QStringLiteral("重新抓取：资产负债表、利润表"));
    EXPECT_EQ(ui.retryDialogs[0].input.taxPeriodStart, QStringLiteral("2025-12-01"));
    EXPECT_EQ(worker.requests.size(), 1u); // cancelled
}

// A re-capture adds to the existing folder and runs one group of blocks. Its dates belong to that
// request and do not replace the window stored with the task.
TEST_F(CaptureStateTest, ReCaptureRunsOneGroupIntoTheSameFolderAndKeepsTheTaskWindow)
{
    start();
    const QString first = folder();
    worker.event(ev("task_no_data", {{"step", 4}, {"no_record_stages", {7}}}));
    putAllBlocks();
    // Leaves block 7 with its no-data record and no file, as after a run that found no issued
    // invoices.
    QFile::remove(QDir(folder()).filePath(QStringLiteral("开具发票_2026-01-01_2026-05-10.xlsx")));
    worker.exit(0);
    ASSERT_EQ(state->page(), 2);

    RetryParameters p;
    // June 2025 lies outside the task's window of 2026, so a mix-up of the two would show in the
    // checks below.
    p.queryStart = QStringLiteral("2025-06-01");
    p.queryEnd = QStringLiteral("2025-06-30");
    state->_retryNoDataTask(4, p);
    ASSERT_EQ(worker.requests.size(), 2u);
    const CrawlerRunRequest &r = worker.last();
    EXPECT_EQ(r.taskType, QStringLiteral("invoice_issued"));
    EXPECT_EQ(r.queryStart, QStringLiteral("2025-06-01"));
    EXPECT_FALSE(r.taxPeriodStart);
    EXPECT_FALSE(r.financialStandard);
    EXPECT_EQ(QDir::fromNativeSeparators(r.outputDir), first);
    EXPECT_EQ(state->retryingStep(), 4);
    EXPECT_EQ(state->logLines().last(),
        QStringLiteral("\n【提示】开始针对未获取到数据的板块重新抓取。\n"));
    // The platform task is created with the task's own window.
    EXPECT_EQ(state->queryStart(), QStringLiteral("2026-01-01"));
    EXPECT_EQ(state->queryEnd(), QStringLiteral("2026-05-10"));

    // Progress events of a re-capture leave the overlay's texts alone.
    const QString title = state->progressTitle();
    worker.event(ev("task_started", {{"step", 1}}));
    EXPECT_EQ(state->progressTitle(), title);
    // Block 7 is settled by a new file that appears before the exit. The review then drops its
    // no-data record and counts it as completed.
    put(QStringLiteral("开具发票_2025-06-01_2025-06-30.xlsx"));
    worker.exit(0);
    EXPECT_FALSE(state->retryingStep());
    EXPECT_FALSE(state->noDataResults().count(7));
    EXPECT_TRUE(state->completedBlockIds().count(7));
    EXPECT_EQ(ui.toasts.last(), QStringLiteral("success: 重新抓取成功，文件列表已刷新"));
    EXPECT_EQ(folder(), first);
}

// Follows the overlay through waiting, failure and re-capture. Banner, title and failure card have
// to change together, or one of them would speak of a state that is over.
TEST_F(CaptureStateTest, BannersAndTitlesSayWhatIsTrueNow)
{
    using Kind = ProgressBanner::Kind;
    start();
    EXPECT_EQ(state->progressBanner().kind, Kind::Running);
    worker.event(ev("waiting_user"));
    EXPECT_EQ(state->progressBanner().kind, Kind::LoginWait);
    worker.event(
        ev("run_failed", {{"code", "SCRAPE_FAILED"}, {"retryable", true}, {"failed_stage", 5}}));
    worker.exit(1);
    // A failed run no longer claims that the automation runs.
    EXPECT_EQ(state->progressBanner().kind, Kind::Stopped);
    EXPECT_EQ(state->progressBanner().heading, QStringLiteral("【采集已停止】自动化抓取已结束"));
    EXPECT_TRUE(state->showsFailure());

    // The failure card's re-capture: the card speaks of the re-capture while it
    // runs, and of its end when it fails.
    RetryParameters p;
    p.queryStart = QStringLiteral("2026-01-01");
    p.queryEnd = QStringLiteral("2026-05-10");
    p.taxPeriodStart = QStringLiteral("2025-12-01");
    p.taxPeriodEnd = QStringLiteral("2025-12-31");
    // The recorder returns this answer when the dialog opens, so the retry below goes straight on
    // to the worker.
    ui.retryAnswer = p;
    state->_retryFailedCapture();
    ASSERT_EQ(state->retryingStep(), 3);
    EXPECT_EQ(state->progressBanner().kind, Kind::Recapture);
    // The earlier failure is hidden while the re-capture runs. The card comes back when that run
    // fails too, under a title of its own.
    EXPECT_FALSE(state->showsFailure());
    EXPECT_EQ(state->progressTitle(), QStringLiteral("正在重新抓取资产负债表、利润表"));
    worker.exit(1);
    EXPECT_EQ(state->progressTitle(), QStringLiteral("重新抓取未完成"));
    EXPECT_TRUE(state->showsFailure());
    EXPECT_EQ(state->progressBanner().kind, Kind::Stopped);

    // A re-capture after a complete run does not show "全部数据采集完成" beside
    // its busy mark.
    clock.advanceSeconds(1);
    start();
    worker.event(ev("run_completed", {{"status", "success"}}));
    putAllBlocks();
    worker.exit(0);
    ASSERT_EQ(state->page(), 2);
    state->_retryNoDataTask(4, p);
    EXPECT_EQ(state->progressTitle(), QStringLiteral("正在重新抓取供应商开票"));
    EXPECT_EQ(state->progressBanner().kind, Kind::Recapture);
}

// A required block without a file needs some way forward: a record in the no-data summary has its
// entry there, and the rest get a re-capture step from recaptureStepFor().
TEST_F(CaptureStateTest, EveryUnresolvedBlockHasARecaptureEntry)
{
    start();
    putAllBlocks();
    // Takes away the files of blocks 1, 5 and 0: one with its own step, one that shares step 3,
    // and the profile.
    for (const char *name : {"VATData_2025-12-01_to_2025-12-31_1.xlsx",
             "资产负债表_2025-12-01_to_2025-12-31_1.xlsx", "taxpayer_info.json"})
        QFile::remove(QDir(folder()).filePath(QString::fromUtf8(name)));
    // Gives block 8 a record while its file stays in the folder.
    worker.event(ev("task_no_data", {{"step", 5}, {"no_record_stages", {8}}}));
    worker.exit(0);
    ASSERT_EQ(state->page(), 2);
    struct Case
    {
        int block;
        // Unset means that the block shows no re-capture entry.
        std::optional<int> step;
    };
    const std::vector<Case> cases = {
        {1, 1}, // no file and no record: neither confirmable nor in the summary
        {5, 3}, // the financial blocks keep their standard re-capture
        {6, std::nullopt}, // has its file
        {8, std::nullopt}, // its record is in the summary, with its own entry
        {2, std::nullopt}, // has its file
        {0, std::nullopt}, // the profile is completed by hand, not captured again
        {9, std::nullopt}, // optional
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.block);
        EXPECT_EQ(state->recaptureStepFor(c.block), c.step);
    }
    // A profile written by hand where the run left none is listed and uploaded.
    ASSERT_TRUE(
        state->saveTaxpayerInput({QStringLiteral("示例"), QStringLiteral("91310000MA1K000001"),
            QStringLiteral("A级纳税人"), QStringLiteral("软件")}));
    // The profile saved by hand joins the lists at once, without another run to review the folder.
    EXPECT_EQ(state->filesOfBlock(0).size(), 1);
    EXPECT_TRUE(state->files().contains(state->filesOfBlock(0)[0]));
}

// Follows a quarter from the failure through the dialog to the worker's arguments, since each of
// these turns the period into dates of its own.
TEST_F(CaptureStateTest, AQuarterlyReCaptureRunsTheWorkerForTheQuarter)
{
    state->setQuarterly(true);
    state->setYear(2025);
    state->setQuarter(2);
    start();
    worker.event(
        ev("run_failed", {{"code", "SCRAPE_FAILED"}, {"retryable", true}, {"failed_stage", 6}}));
    worker.exit(1);

    // The dialog is answered with what it computes from its own input.
    ui.retryAnswer.reset();
    state->_retryFailedCapture();
    // The first call is cancelled and serves to read the input the dialog was given. The second
    // call opens it again and gets the computed answer.
    ASSERT_EQ(ui.retryDialogs.size(), 1u);
    const RetryDialogInput input = ui.retryDialogs[0].input;
    EXPECT_TRUE(input.quarterly);
    const auto answer = retryParametersFor(input, clock);
    ASSERT_TRUE(std::holds_alternative<RetryParameters>(answer));
    ui.retryAnswer = std::get<RetryParameters>(answer);
    state->_retryFailedCapture();
    ASSERT_EQ(worker.requests.size(), 2u);

    const CrawlerRunRequest &r = worker.last();
    EXPECT_EQ(r.taskType, QStringLiteral("financial_report"));
    EXPECT_TRUE(r.quarterly);
    EXPECT_EQ(r.taxPeriodStart, QStringLiteral("2025-04-01"));
    EXPECT_EQ(r.taxPeriodEnd, QStringLiteral("2025-06-30"));
    // The quarter's filing window, not the annual rule's from 2026-01-01.
    EXPECT_EQ(r.queryStart, QStringLiteral("2025-07-01"));
    // The window for the second quarter of 2025 would run to 2026-07-01 and is cut at the clock's
    // today.
    EXPECT_EQ(r.queryEnd, QStringLiteral("2026-05-10"));

    // The worker's command line for it: the quarterly form and the quarter's periods.
    const QStringList args = buildArguments(commandInputOf(r), clock);
    // Returns the argument that follows a flag. When the flag is absent or stands last, the result
    // is a text that fails the comparison and no read past the end.
    const auto after = [&](const char *flag) {
        const qsizetype i = args.indexOf(QString::fromLatin1(flag));
        return i >= 0 && i + 1 < args.size() ? args[i + 1] : QStringLiteral("(missing)");
    };
    EXPECT_TRUE(args.contains(QStringLiteral("--quarterly")));
    // The request holds the whole quarter, but the general tax period shrinks to its last month,
    // June. The income tax arguments keep April to June.
    EXPECT_EQ(after("--tax-period-start"), QStringLiteral("2025-06-01"));
    EXPECT_EQ(after("--tax-period-end"), QStringLiteral("2025-06-30"));
    EXPECT_EQ(after("--income-tax-period-start"), QStringLiteral("2025-04-01"));
    EXPECT_EQ(after("--income-tax-period-end"), QStringLiteral("2025-06-30"));
}

// The message after a re-capture follows from its records first and its exit code second. Each
// outcome returns to the preview, where the files of the first run are still in place.
TEST_F(CaptureStateTest, ReCaptureOutcomes)
{
    start();
    putAllBlocks();
    worker.exit(0);
    struct Case
    {
        const char *name;
        std::vector<Json> events;
        int exitCode;
        QString toast;
        std::set<int> noData;
    };
    // The rows share one state, so the records add up: the first leaves {6}, the second adds 5,
    // the two failures keep {5, 6}, and the pass clears both. Changing the order changes the
    // expected sets. A run that still finds nothing is an error even with exit code 0.
    const std::vector<Case> cases = {
        {"still empty, exit 0",
            {ev("task_no_data",
                {{"step", 9}, {"no_record_stages", {6}}, {"reason", "利润表仍无数据"}})},
            0, QStringLiteral("error: 调整后的条件仍未获取到数据，已更新查询原因和截图"), {6}},
        {"still empty, exit 1", {ev("task_no_data", {{"no_record_stages", {5}}})}, 1,
            QStringLiteral("error: 调整后的条件仍未获取到数据，已更新查询原因和截图"), {5, 6}},
        {"failed with a message",
            {ev("run_failed", {{"code", "SCRAPE_FAILED"}, {"message", "第 5 阶段失败"}})}, 1,
            QStringLiteral("error: 第 5 阶段失败"), {5, 6}},
        {"failed silently", {}, -9, QStringLiteral("error: 重新抓取失败，请查看详细日志"), {5, 6}},
        {"passed", {}, 0, QStringLiteral("success: 重新抓取成功，文件列表已刷新"), {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RetryParameters p;
        p.queryStart = QStringLiteral("2026-01-01");
        p.queryEnd = QStringLiteral("2026-05-10");
        p.taxPeriodStart = QStringLiteral("2025-12-01");
        p.taxPeriodEnd = QStringLiteral("2025-12-31");
        p.financialStandard = CaptureOptionsSettings::financialStandardOptions()[1];
        state->_retryNoDataTask(3, p);
        // The standard chosen for the re-capture becomes the task's own, unlike the query dates,
        // which stay with the request.
        EXPECT_EQ(
            state->financialStandard(), CaptureOptionsSettings::financialStandardOptions()[1]);
        for (const Json &e : c.events)
            worker.event(e);
        worker.exit(c.exitCode);
        EXPECT_EQ(ui.toasts.last(), c.toast);
        EXPECT_EQ(keys(state->noDataResults()), c.noData);
        EXPECT_FALSE(state->retryingStep());
        EXPECT_EQ(state->page(), 2);
    }
}

// Two refusals: without a folder there is nothing to add to and a toast says so, and under a
// running worker no second request is made.
TEST_F(CaptureStateTest, NoReCaptureWithoutAFolderOrUnderARunningWorker)
{
    RetryParameters p;
    p.queryStart = p.queryEnd = QStringLiteral("2026-01-01");
    state->_retryNoDataTask(1, p);
    EXPECT_EQ(ui.toasts,
        QStringList{QStringLiteral("error: 本次任务的输出目录不可用，请重新创建采集任务")});
    start();
    state->_retryNoDataTask(1, p);
    EXPECT_EQ(worker.requests.size(), 1u);
}

// ---------------------------------------------------------------- review

TEST_F(CaptureStateTest, FilesAreSortedIntoBlocksAndTheReportAddsNoDataRecords)
{
    start();
    putProfile(completeProfile());
    // The lower-case name still belongs to block 1, and 1536 bytes give the label checked below:
    // 1536 / 1024 = 1.5.
    put(QStringLiteral("vatdata_2025-12-01_to_2025-12-31_1.xlsx"), QByteArray(1536, 'a'));
    // Of the four stages one becomes a record. Stage 5 has no record and a known block; 6 passed,
    // "7" is text and not a number, and 42 belongs to no block.
    put(QStringLiteral("eight_stage_cdp_report.json"),
        R"({"stages": [{"stage": 5, "status": "no_record", "reason": null, "evidence_path": null},
                       {"stage": 6, "status": "passed"}, {"stage": "7", "status": "no_record"},
                       {"stage": 42, "status": "no_record"}]})");
    put(QStringLiteral("采集凭证/stage5.png"));
    worker.exit(0);
    ASSERT_EQ(state->page(), 2);
    // The profile, the VAT file and the report. The screenshot in the subfolder is evidence and is
    // not listed.
    EXPECT_EQ(state->files().size(), 3);
    EXPECT_EQ(state->filesOfBlock(1).size(), 1);
    EXPECT_EQ(
        _fileSizeLabel(QFileInfo(state->filesOfBlock(1)[0]).size()), QStringLiteral("1.5 KB"));
    ASSERT_EQ(state->otherFiles().size(), 1);
    EXPECT_TRUE(state->otherFiles()[0].endsWith(QStringLiteral("eight_stage_cdp_report.json")));
    ASSERT_EQ(keys(state->noDataResults()), (std::set<int>{5}));
    // A null reason in the report gives the standard texts, and a null path means no screenshot.
    // The step is worked out from the block: 5 belongs to step 3.
    EXPECT_EQ(state->noDataResults().at(5),
        (NoDataResult{3, QStringLiteral("未获取到数据"),
            QStringLiteral("税务系统未返回符合查询条件的数据。"), std::nullopt}));
    EXPECT_EQ(state->completedBlockIds(), (std::set<int>{0, 1}));
    EXPECT_EQ(ids(state->noDataSummaryBlocks(3)), (std::set<int>{5}));

    // Blocks 2..8 lack files; confirming step 3's no-data lifts only block 5.
    EXPECT_EQ(ids(state->unresolvedBlocks()), (std::set<int>{2, 3, 4, 5, 6, 7, 8}));
    state->confirmNoData(3);
    // Block 6 shares step 3 but has neither a file nor a record, so the confirmation does not
    // reach it.
    EXPECT_EQ(ids(state->unresolvedBlocks()), (std::set<int>{2, 3, 4, 6, 7, 8}));
    EXPECT_EQ(
        ui.toasts.last(), QStringLiteral("info: 资产负债表已标记为无数据，可在预览页继续提交"));
}

// The report is extra information, so a broken one costs its unread part and nothing more.
TEST_F(CaptureStateTest, AMalformedReportKeepsTheRecordsReadBeforeTheFault)
{
    QTemporaryDir dir;
    // Cut off in the middle, this is no JSON at all, and the result is empty, not an error.
    writeFile(dir.filePath(QStringLiteral("eight_stage_cdp_report.json")), "{\"stages\": [");
    EXPECT_TRUE(TaskCaptureTabState::_readNoDataFromReport(dir.path(), {}).empty());
    // The second entry is a number where an object belongs. The record for stage 8 before it is
    // kept.
    writeFile(dir.filePath(QStringLiteral("eight_stage_cdp_report.json")),
        R"({"stages": [{"stage": 8, "status": "no_record", "reason": "无发票", "evidence_path": "C:\\shot.png"}, 7]})");
    const auto records = TaskCaptureTabState::_readNoDataFromReport(dir.path(), {});
    ASSERT_EQ(keys(records), (std::set<int>{8}));
    EXPECT_EQ(records.at(8).step, 5);
    EXPECT_EQ(records.at(8).evidencePath, QStringLiteral("C:\\shot.png"));
    // A block that already has a record is skipped, so what the worker's event said about it is
    // not replaced by the report.
    EXPECT_TRUE(
        TaskCaptureTabState::_readNoDataFromReport(dir.path(), {{8, NoDataResult{}}}).empty());
}

// The file alone does not complete block 0; its required fields have to be filled. Completing them
// by hand updates the file, the block and the list of missing blocks together.
TEST_F(CaptureStateTest, AnIncompleteProfileBlocksTheSubmissionUntilCompletedByHand)
{
    state->setQuarterly(true); // neither wage table nor notices are needed
    start();
    putAllBlocks();
    QFile::remove(QDir(folder()).filePath(
        QString::fromUtf8("职工薪酬支出及纳税调整明细表_2025-01-01_to_2025-12-31_1.xlsx")));
    // The null rating is the gap to fill. The extra field is unknown to the tab and shows below
    // what saving does with such fields.
    Json profile = {{"company_name", "示例"}, {"tax_no", "91310000MA1K000001"},
        {"tax_rating", nullptr}, {"industry", "软件"}, {"extra", 5}};
    putProfile(profile);
    worker.exit(0);
    EXPECT_TRUE(state->taxpayerFilePresent());
    EXPECT_EQ(state->_missingTaxpayerFieldLabels(), QStringList{QStringLiteral("纳税信用评级")});
    EXPECT_FALSE(state->completedBlockIds().count(0));
    // Block 0 is missing but not unresolved. The button therefore stays usable, and the refusal
    // can name the field and the place to fill it in.
    EXPECT_EQ(ids(state->_missingBlocks()), std::set<int>{0});
    EXPECT_TRUE(state->unresolvedBlocks().empty()); // the submit button stays enabled
    state->_confirmAnalysis();
    EXPECT_EQ(ui.toasts.last(),
        QStringLiteral(
            "error: 企业基础信息缺少：纳税信用评级，请在预览页点击“手动补充”完成后再提交"));

    ui.taxpayerAnswer = TaxpayerInput{QStringLiteral("示例科技"),
        QStringLiteral("91310000MA1K000001"), QStringLiteral("B级纳税人"), QStringLiteral("软件")};
    state->_showTaxpayerManualInputDialog();
    EXPECT_EQ(ui.toasts.last(),
        QStringLiteral("success: 企业基础信息已补充完成，并写回 taxpayer_info.json"));
    EXPECT_TRUE(state->completedBlockIds().count(0));
    EXPECT_TRUE(state->_missingBlocks().empty());
    QFile file(QDir(folder()).filePath(QStringLiteral("taxpayer_info.json")));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // Known fields are replaced where they stand, the unknown number 5 is kept but becomes text,
    // and the absent business_scope is added at the end as null.
    EXPECT_EQ(QString::fromUtf8(file.readAll()),
        QStringLiteral(
            "{\n  \"company_name\": \"示例科技\",\n  \"tax_no\": \"91310000MA1K000001\",\n"
            "  \"tax_rating\": \"B级纳税人\",\n  \"industry\": \"软件\",\n  \"extra\": \"5\",\n"
            "  \"business_scope\": null\n}"));
}

// The file is written before the state takes over the input. A failed write must not leave a
// profile in memory that the folder, and so the upload, does not have.
TEST_F(CaptureStateTest, AProfileThatCannotBeWrittenLeavesTheStateAsItWas)
{
    start();
    putProfile({{"company_name", nullptr}});
    worker.exit(0);
    // A folder in the file's place: the write fails.
    QFile::remove(QDir(folder()).filePath(QStringLiteral("taxpayer_info.json")));
    QDir(folder()).mkdir(QStringLiteral("taxpayer_info.json"));
    EXPECT_FALSE(state->saveTaxpayerInput(
        {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("d")}));
    EXPECT_TRUE(
        ui.toasts.last().startsWith(QStringLiteral("error: 保存 taxpayer_info.json 失败：")));
    // The block is still open and the company name still null, as read from the file at the exit.
    EXPECT_FALSE(state->completedBlockIds().count(0));
    EXPECT_TRUE(state->taxpayerInfo()["company_name"].is_null());
}

// The last extension decides, in any case of letters: .XLSX opens, but .pdf.lnk counts as .lnk.
// For a file that is not opened, the folder holding it is shown instead.
TEST_F(CaptureStateTest, OnlyTheCapturesOwnKindsOfFileAreOpened)
{
    struct Case
    {
        QString path;
        bool opened;
    };
    const std::vector<Case> cases = {
        {QStringLiteral("C:/cap/VATData_1.XLSX"), true},
        {QStringLiteral("C:/cap/税务通知书_a,b.pdf"), true},
        {QStringLiteral("C:/cap/shot.jpg"), true},
        {QStringLiteral("C:/cap/税务通知书_x.exe"), false},
        {QStringLiteral("C:/cap/税务通知书_x.pdf.lnk"), false},
        {QStringLiteral("C:/cap/noextension"), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        // The recorder adds up over the cases, so both lists start empty for each path.
        ui.opened.clear();
        ui.foldersOpened.clear();
        state->_openFile(c.path);
        EXPECT_EQ(ui.opened, c.opened ? QStringList{c.path} : QStringList{});
        EXPECT_EQ(
            ui.foldersOpened, c.opened ? QStringList{} : QStringList{QStringLiteral("C:/cap")});
    }
    ui.attach(*state);
    state->ui.openWithSystem = [](const QString &) { return false; };
    // The system could start nothing: the toast says so, in its own words alone.
    state->_openFile(QStringLiteral("C:/cap/报告 1.pdf"));
    EXPECT_EQ(ui.toasts.last(), QStringLiteral("error: 无法启动系统关联的文件预览程序"));
    ui.toasts.clear();
    // Now the fallback fails as well. The user gets the same message as for a file that could not
    // be started, and gets it once.
    state->ui.openFolder = [](const QString &) { return false; };
    state->_openFile(QStringLiteral("C:/cap/税务通知书_x.exe"));
    EXPECT_EQ(ui.toasts, QStringList{QStringLiteral("error: 无法启动系统关联的文件预览程序")});
}

// One decimal is kept: 1075 / 1024 = 1.0498 gives 1.0 and 1076 / 1024 = 1.0508 gives 1.1. There is
// no larger unit, so 1024 * 1024 bytes read 1024.0 KB.
TEST(CaptureRules, FileSizeLabelsRoundHalvesUp)
{
    // Below 1 KB the bytes themselves: "0.0 KB" would hide a 45-byte file.
    const std::vector<std::pair<qint64, const char *>> cases
        = {{0, "0 B"}, {45, "45 B"}, {1023, "1023 B"}, {1024, "1.0 KB"}, {1075, "1.0 KB"},
            {1076, "1.1 KB"}, {1536, "1.5 KB"}, {1024 * 1024, "1024.0 KB"}};
    for (const auto &[bytes, label] : cases)
        EXPECT_EQ(_fileSizeLabel(bytes), QString::fromLatin1(label)) << bytes;
}

// Just the file's name is compared, after either kind of slash. The path with 资产负债表 in its folder
// therefore goes to block 6, by the name 利润表 that follows.
TEST(CaptureRules, FilesMatchTheirBlockByLowerCasedPrefix)
{
    const std::vector<std::pair<const char *, int>> cases = {
        {"C:\\cap\\vatdata_1.xlsx", 1},
        {"/cap/VATData_1.xlsx", 1},
        {"C:\\cap\\中华人民共和国企业所得税月（季）度预缴纳税申报表（A类）_1.xlsx", 4},
        {"C:\\cap\\税务通知书清单_1.xlsx", 9},
        {"C:\\cap\\taxpayer_info.json", 0},
        {"C:\\资产负债表_dir\\利润表_1.xlsx", 6},
        {"C:\\cap\\eight_stage_cdp_report.json", -1},
    };
    for (const auto &[path, block] : cases) {
        SCOPED_TRACE(path);
        int found = -1;
        // The first block that matches wins, in the order of captureBlocks(); -1 is left when none
        // does.
        for (const CaptureBlock &b : captureBlocks())
            if (found < 0 && b.matchesFile(QString::fromUtf8(path)))
                found = b.id;
        EXPECT_EQ(found, block);
    }
}

// ---------------------------------------------------------------- submission

class CaptureSubmissionTest : public ApiFixture
{
protected:
    void SetUp() override
    {
        // The base goes first, as the server, the api and the clock used below belong to it.
        ApiFixture::SetUp();
        storeLogin(86400 * 30);
        // The account is asked for through a function that reads the flag at each call, so a test
        // can take the account away and bring it back on the same tab.
        state = std::make_unique<TaskCaptureTabState>(
            worker, &prefs, [this] { return accountPresent ? &api : nullptr; }, clock);
        state->captureDirectoryFor = [this](const QString &stamp) {
            return workDir.filePath(QStringLiteral("captures/") + stamp);
        };
        recorder.attach(*state);
        state->onViewHistory = [this] { ++historyViews; };
    }

    // A run that left a file for every required block.
    void captureEverything()
    {
        state->_startCapture();
        const QDir dir(*state->captureDirectory());
        writeEveryBlock(dir);
        worker.exit(0);
        ASSERT_EQ(state->page(), 2);
        // An unresolved block would stop the submission, and the tests would then wait for
        // requests that do not come.
        ASSERT_TRUE(state->unresolvedBlocks().empty());
    }
    // A fresh tab over the same platform, with its account there, a minute on:
    // a run that left a file for every required block.
    void captureInFreshTab()
    {
        state = std::make_unique<TaskCaptureTabState>(
            worker, &prefs, [this] { return &api; }, clock);
        state->captureDirectoryFor = [this](const QString &stamp) {
            return workDir.filePath(QStringLiteral("captures/") + stamp);
        };
        // Replaced so that toasts and dialogs are counted from zero for each case. It has to be
        // attached afterwards, since the new recorder knows no state yet.
        recorder = CaptureUiRecorder();
        recorder.attach(*state);
        // The minute has to pass before the start, or the new tab would capture into the folder of
        // the previous one.
        clock.advanceSeconds(60);
        captureEverything();
    }
    bool submitDone()
    {
        // _confirmAnalysis() returns while the requests are still under way. Results are ready to
        // read once this has returned true.
        return waitUntil([this] { return !state->submitting(); });
    }

    MemoryPrefStore prefs;
    FakeCaptureWorker worker;
    std::unique_ptr<TaskCaptureTabState> state;
    CaptureUiRecorder recorder;
    int historyViews = 0;
    bool accountPresent = true;
};

// A submission has two parts: creating the task, which yields its number, and one upload that
// carries that number and the files. Once both are done, confirming again sends nothing.
TEST_F(CaptureSubmissionTest, CreatesTheTaskOnceAndUploadsEveryFileAsOneMultipartRequest)
{
    prefs.setString(
        prefkeys::captureFinancialStandard, CaptureOptionsSettings::financialStandardOptions()[1]);
    captureEverything();
    state->_confirmAnalysis();
    ASSERT_TRUE(submitDone());
    ASSERT_EQ(server.requestCount("/api/analysis_tasks"), 1u);
    const Json created = server.requests("/api/analysis_tasks")[0].json();
    // The whole body is compared, so an added or lost field fails here. An annual task sends
    // quarter 0, and the standard goes out under the platform's short name, not as the entry of
    // the options list.
    EXPECT_EQ(created,
        (Json{{"name", "2025 年度Quillmere任务"}, {"client_run_id", "run_20260510_120000"},
            {"report_period_type", "annual"}, {"year", 2025}, {"quarter", 0},
            {"query_start_date", "2026-01-01"}, {"query_end_date", "2026-05-10"},
            {"financial_standard", "企业会计准则"}}));
    const auto uploads = server.requests("/api/analysis_files");
    ASSERT_EQ(uploads.size(), 1u);
    std::vector<std::string> names;
    std::map<std::string, std::string> fields;
    for (const auto &part : uploads[0].parts) {
        // A part without a file name is a form field; the others are the uploaded files.
        if (part.filename.empty())
            fields[part.name] = part.content;
        else
            names.push_back(part.filename);
    }
    EXPECT_EQ(fields["task_no"], "T002");
    // One file for each of the blocks 0 to 8.
    EXPECT_EQ(names.size(), 9u);
    EXPECT_EQ(state->platformTaskNo(), QStringLiteral("T002"));
    EXPECT_TRUE(state->filesUploaded());
    EXPECT_EQ(state->submissionStatus(), QStringLiteral("平台任务已提交"));
    ASSERT_EQ(recorder.submitted.size(), 1);
    EXPECT_EQ(recorder.submitted[0],
        QStringLiteral("任务编号：T002\n平台已接收全部采集文件，可在历史任务中查看处理进度。"));
    EXPECT_EQ(historyViews, 1);

    // A second confirmation only shows the dialog again.
    server.clearRequests();
    state->_confirmAnalysis();
    ASSERT_TRUE(submitDone());
    // The task has its number and its files are marked as uploaded, so neither part has anything
    // left to send.
    EXPECT_TRUE(server.requests().empty());
    EXPECT_EQ(recorder.submitted.size(), 2);
}

// The number is kept as soon as the platform has given it. Creating the task again after a failed
// upload would leave two of them on the platform.
TEST_F(CaptureSubmissionTest, AFailedUploadKeepsTheTaskAndTheNextConfirmationOnlyUploads)
{
    captureEverything();
    // Queued for one request: the upload of the second confirmation gets the fake platform's usual
    // answer.
    server.queueReply(
        "POST", "/api/analysis_files", Reply::envelope(50000, std::nullopt, "存储服务繁忙"));
    state->_confirmAnalysis();
    ASSERT_TRUE(submitDone());
    ASSERT_EQ(recorder.submitFailures.size(), 1);
    // The platform's own words, then the task number, so the user can see that the task exists and
    // that its files are still to come.
    EXPECT_EQ(recorder.submitFailures[0],
        QStringLiteral("存储服务繁忙\n平台任务编号：T002，可点击确认按钮继续上传未完成的文件。"));
    EXPECT_TRUE(state->submissionStatus().isEmpty());
    EXPECT_FALSE(state->filesUploaded());

    server.clearRequests();
    state->_confirmAnalysis();
    ASSERT_TRUE(submitDone());
    EXPECT_EQ(server.requestCount("/api/analysis_tasks"), 0u);
    EXPECT_EQ(server.requestCount("/api/analysis_files"), 1u);
    EXPECT_EQ(recorder.submitted.size(), 1);
}

// The number belongs to the task and the uploaded mark to one capture. A new start clears the mark
// and keeps the number, so the next confirmation uploads without creating.
TEST_F(CaptureSubmissionTest, ANewCaptureOfASubmittedTaskUploadsItsNewFiles)
{
    captureEverything();
    state->_confirmAnalysis();
    ASSERT_TRUE(submitDone());
    server.clearRequests();
    clock.advanceSeconds(60);
    captureEverything(); // a second capture of the submitted task, into a new folder
    EXPECT_EQ(state->platformTaskNo(), QStringLiteral("T002"));
    EXPECT_FALSE(state->filesUploaded());
    state->_confirmAnalysis();
    ASSERT_TRUE(submitDone());
    EXPECT_EQ(server.requestCount("/api/analysis_tasks"), 0u);
    ASSERT_EQ(server.requestCount("/api/analysis_files"), 1u);

    // A resumed task keeps its number and run id but uploads the new capture's files.
    AnalysisTask task;
    task.taskNo = QStringLiteral("T77");
    task.name = QStringLiteral("历史任务");
    task.clientRunId = QStringLiteral("run_20250101_000000");
    task.year = 2025;
    task.reportPeriodType = QStringLiteral("annual");
    task.queryStartDate = QStringLiteral("2026-01-01");
    task.queryEndDate = QStringLiteral("2026-05-10");
    state->resumeTask(task, {AnalysisTaskFile{}});
    server.clearRequests();
    clock.advanceSeconds(60);
    captureEverything();
    // The new folder has a later stamp, yet the run id remains the one the platform knows the task
    // by.
    EXPECT_EQ(state->clientRunId(), QStringLiteral("run_20250101_000000"));
    state->_confirmAnalysis();
    ASSERT_TRUE(submitDone());
    EXPECT_EQ(server.requestCount("/api/analysis_tasks"), 0u);
    ASSERT_EQ(server.requestCount("/api/analysis_files"), 1u);
    // The first part of the upload is the task number, here that of the resumed task and not T002.
    EXPECT_EQ(server.requests("/api/analysis_files")[0].parts[0].content, "T77");
}

// A platform that takes the submission's request and never answers: 取消 ends
// the wait at once without a failure message; a task already created keeps its
// number, so that the next confirmation only uploads.
TEST_F(CaptureSubmissionTest, CancelEndsASubmissionThatWaitsOnASilentPlatform)
{
    struct Case
    {
        const char *name;
        const char *silentPath; // the request that gets no answer
        std::optional<QString> taskNo; // kept after the cancel
        size_t createdAfter; // tasks the next confirmation creates
    };
    // If creating the task is cancelled no number has arrived, so the next confirmation creates
    // it. If the upload is cancelled T002 is already known, and no further task is created.
    const std::vector<Case> cases = {
        {"creating the task", "/api/analysis_tasks", std::nullopt, 1},
        {"uploading the files", "/api/analysis_files", QStringLiteral("T002"), 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        captureInFreshTab();
        // Clears the count, so that the single request waited for below comes from this
        // confirmation.
        server.clearRequests();
        server.queueReply("POST", c.silentPath, Reply::silence());
        state->_confirmAnalysis();
        // The cancel has to meet a request that is under way, so the test waits until the platform
        // has received it.
        ASSERT_TRUE(waitUntil([&] { return server.requestCount(c.silentPath) == 1; }));
        ASSERT_TRUE(state->submitting());
        state->_cancelSubmission();
        EXPECT_TRUE(waitUntil([&] { return !state->submitting(); }));
        EXPECT_TRUE(state->submissionStatus().isEmpty());
        EXPECT_EQ(state->platformTaskNo(), c.taskNo);
        EXPECT_FALSE(state->filesUploaded());
        // Lets callbacks that are still queued run first; a failure message caused by the cancel
        // would show up in the next check.
        QCoreApplication::processEvents();
        EXPECT_TRUE(recorder.submitFailures.isEmpty());
        EXPECT_TRUE(recorder.submitted.isEmpty());

        server.clearRequests();
        state->_confirmAnalysis();
        ASSERT_TRUE(submitDone());
        EXPECT_EQ(server.requestCount("/api/analysis_tasks"), c.createdAfter);
        EXPECT_EQ(server.requestCount("/api/analysis_files"), 1u);
        EXPECT_EQ(recorder.submitted.size(), 1);
    }
}

// A platform that takes its time and would still create the task or take the
// files after 取消: the cancel hangs up, so that what it answers late is never
// read. Neither the task nor any file reaches it, nothing follows on the
// client, and the next confirmation goes on from where the cancel left it.
TEST_F(CaptureSubmissionTest, CancelEndsTheTransferSoALatePlatformTakesNothing)
{
    struct Case
    {
        const char *name;
        const char *latePath; // the request whose answer comes late
        std::optional<QString> taskNo; // kept after the cancel
        size_t createdAfter; // tasks the next confirmation creates
    };
    const std::vector<Case> cases = {
        {"creating the task", "/api/analysis_tasks", std::nullopt, 1},
        {"uploading the files", "/api/analysis_files", QStringLiteral("T002"), 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        captureInFreshTab();
        server.clearRequests();
        // The late answer would be a success. Were it still read, the tab would show the number
        // T-LATE or the files as uploaded.
        const Reply answer = std::string(c.latePath) == "/api/analysis_tasks"
            ? Reply::ok(fake_platform::sampleTask("T-LATE"))
            : Reply::ok(
                {{"files", Json::array({fake_platform::sampleFile("VATData.xlsx", "vat")})}});
        // Long enough for the cancel to reach the platform on a loaded machine.
        server.queueReply("POST", c.latePath, Reply(answer).late(3000));
        state->_confirmAnalysis();
        ASSERT_TRUE(waitUntil([&] { return server.requestCount(c.latePath) == 1; }));
        state->_cancelSubmission();
        // Checked without waiting: the cancel frees the tab in the call itself, before the
        // platform notices the closed connection.
        EXPECT_FALSE(state->submitting());
        // The fake platform counts a request as abandoned when the client has gone before the
        // answer. The long limit covers the delay set above.
        ASSERT_TRUE(waitUntil([&] { return server.abandonedCount(c.latePath) == 1; }, 10000))
            << "the platform answered after the cancel";
        // Only the task created before an upload's cancel is there.
        EXPECT_EQ(server.answeredCount("/api/analysis_tasks"), c.taskNo ? 1u : 0u);
        EXPECT_EQ(server.answeredCount("/api/analysis_files"), 0u);
        EXPECT_EQ(server.requestCount("/api/analysis_files"), c.taskNo ? 1u : 0u);
        // The upload may have arrived as a request, but it must hold no parts: the cancel came
        // before the platform took its body.
        for (const auto &upload : server.requests("/api/analysis_files"))
            EXPECT_TRUE(upload.parts.empty()) << "a file reached the platform";
        QCoreApplication::processEvents();
        EXPECT_EQ(state->platformTaskNo(), c.taskNo);
        EXPECT_FALSE(state->filesUploaded());
        EXPECT_TRUE(state->submissionStatus().isEmpty());
        EXPECT_TRUE(recorder.submitFailures.isEmpty());
        EXPECT_TRUE(recorder.submitted.isEmpty());

        server.clearRequests();
        state->_confirmAnalysis();
        ASSERT_TRUE(submitDone());
        // Counts answers and not requests: one new task after a cancelled creation, none after a
        // cancelled upload, and one upload in both cases.
        EXPECT_EQ(server.answeredCount("/api/analysis_tasks"), c.createdAfter);
        EXPECT_EQ(server.answeredCount("/api/analysis_files"), 1u);
        EXPECT_EQ(recorder.submitted.size(), 1);
    }
}

// Three ways a confirmation ends early: no name, no account, and a created task without a number.
// The first two send nothing.
TEST_F(CaptureSubmissionTest, RefusalsBeforeAnyRequest)
{
    captureEverything();
    state->setTaskName(QStringLiteral("  "));
    state->_confirmAnalysis();
    EXPECT_EQ(recorder.toasts.last(), QStringLiteral("info: 请填写任务名称"));
    // The name is edited on the form, so the refusal leads back there. The test returns to the
    // preview itself before the next case.
    EXPECT_EQ(state->page(), 0);

    state->setTaskName(QStringLiteral("任务"));
    state->setPage(2);
    accountPresent = false;
    state->_confirmAnalysis();
    EXPECT_EQ(recorder.toasts.last(), QStringLiteral("error: 平台服务不可用，请重新登录后再试"));
    EXPECT_FALSE(state->submitting());
    EXPECT_TRUE(server.requests().empty());

    accountPresent = true;
    server.setReply("POST", "/api/analysis_tasks", Reply::ok({{"task_no", ""}}));
    state->_confirmAnalysis();
    ASSERT_TRUE(submitDone());
    ASSERT_EQ(recorder.submitFailures.size(), 1);
    EXPECT_EQ(recorder.submitFailures[0], QStringLiteral("平台创建任务成功，但未返回任务编号"));
    // An empty number is not stored, so a later confirmation does not upload to a task that cannot
    // be named.
    EXPECT_FALSE(state->platformTaskNo());
}

// Temporary files are told apart by the form of their names, and the review and the upload have to
// agree on them: both go by the same list of files.
TEST_F(CaptureSubmissionTest, TheWorkersTemporaryFilesAreNeitherReviewedNorUploaded)
{
    // What a run killed while saving, or a run still going in the same folder,
    // leaves beside the captured files; a hidden file of the user's is captured.
    state->_startCapture();
    const QDir dir(*state->captureDirectory());
    // Unfinished workbooks and JSON files, a lock file and a browser's partial download. Their
    // contents play no part in the decision.
    const QStringList temporary{QStringLiteral(".~gh0123456789abcdef.xlsx"),
        QStringLiteral(".~gh00000000000000aa.json"),
        QStringLiteral(".notice-download-0123456789abcdef.lock"),
        QStringLiteral("0a1b2c3d.crdownload")};
    for (const QString &name : temporary)
        writeFile(dir.filePath(name), "PK partial");
    // A leading dot does not make a file temporary, so this one stays among the captured files.
    writeFile(dir.filePath(QStringLiteral(".notes.txt")), "kept");
    writeEveryBlock(dir);
    worker.exit(0);
    ASSERT_EQ(state->page(), 2);
    // Nine files for the blocks and the hidden note; the four temporary ones are left out.
    EXPECT_EQ(state->files().size(), 10);
    for (const QString &file : state->files())
        for (const QString &name : temporary)
            EXPECT_FALSE(file.endsWith(name)) << file.toStdString();
    ASSERT_EQ(state->otherFiles().size(), 1);
    EXPECT_TRUE(state->otherFiles()[0].endsWith(QStringLiteral(".notes.txt")));

    state->_confirmAnalysis();
    ASSERT_TRUE(submitDone());
    const auto uploads = server.requests("/api/analysis_files");
    ASSERT_EQ(uploads.size(), 1u);
    std::set<std::string> names;
    for (const auto &part : uploads[0].parts)
        if (!part.filename.empty())
            names.insert(part.filename);
    EXPECT_EQ(names.size(), 10u);
    EXPECT_TRUE(names.count(".notes.txt"));
    for (const QString &name : temporary)
        EXPECT_FALSE(names.count(name.toStdString())) << name.toStdString();
}

} // namespace
} // namespace app::testing
