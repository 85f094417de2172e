// The capture tab's state: the task form, the run and its events, re-captures,
// the review of the capture folder and the submission to the platform.
#include "screens/capture_tab_state.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include "services/api_errors.h"
#include "services/api_service.h"
#include "services/capture_options_settings.h"
#include "services/capture_period_service.h"
#include "services/crawler_command_line.h"
#include "services/worker_temporary_names.h"

namespace app {

namespace cps = capture_period_service;

namespace {

const QString kInitialProgressTitle = QStringLiteral("正在准备采集环境");
const QString kInitialProgressMessage
    = QStringLiteral("正在检查本机采集浏览器，未启动时将自动打开。");
const QString kNoFolder = QStringLiteral("本次任务的输出目录不可用，请重新创建采集任务");
const QString kRetryStillEmpty = QStringLiteral("调整后的条件仍未获取到数据，已更新查询原因和截图");
// Also a marker: failSubmission keeps the status line if it equals this text, so the places that
// set it must use this constant.
const QString kSubmitted = QStringLiteral("平台任务已提交");
const QString kReportName = QStringLiteral("eight_stage_cdp_report.json");
// The name saveTaxpayerInput writes. _loadFiles finds the profile through block 0's matchesFile
// instead, so that pattern has to accept this name.
const QString kTaxpayerName = QStringLiteral("taxpayer_info.json");

// A present, non-null member of an event's data, else null.
const Json *member(const Json &data, const char *key)
{
    if (!data.is_object())
        return nullptr;
    const auto it = data.find(key);
    // The pointer leads into data and is valid as long as that object lives unchanged.
    return it == data.end() || it->is_null() ? nullptr : &*it;
}

// The fallback also replaces a value of the wrong type, such as a number. An empty string is a
// string and is returned as it is.
QString textOf(const Json &data, const char *key, const QString &fallback)
{
    const Json *v = member(data, key);
    return v && v->is_string() ? qstr(v->get<std::string>()) : fallback;
}

// Takes 3 and also 3.0, since a JSON writer may print whole numbers as floats. 3.5, "3" and true
// give no value.
std::optional<qint64> intOf(const Json &data, const char *key)
{
    const Json *v = member(data, key);
    if (v && v->is_number_integer())
        return v->get<qint64>();
    if (v && v->is_number_float() && v->get<double>() == double(qint64(v->get<double>())))
        return qint64(v->get<double>());
    return std::nullopt;
}

// The integer items of a list member, or none when the member is absent.
std::optional<std::set<int>> intListOf(const Json &data, const char *key)
{
    const Json *v = member(data, key);
    if (!v || !v->is_array())
        return std::nullopt;
    // An empty array gives an empty set, not nullopt. Callers read nullopt as "every block of the
    // step" and an empty set as "none of them", so the two must stay distinct.
    std::set<int> out;
    for (const Json &item : *v)
        if (item.is_number_integer())
            out.insert(item.get<int>());
    return out;
}

// For example, 4 March 2025 at 09:08:07 becomes 20250304_090807, which is valid in a folder name
// and sorts by time.
QString stampOf(const QDateTime &at)
{
    return at.toString(QStringLiteral("yyyyMMdd_HHmmss"));
}

QString joinedTitles(const std::vector<const CaptureBlock *> &blocks)
{
    return blockTitles(blocks);
}

// The text of a JSON value for the taxpayer map: texts as they are, null kept.
Json textValue(const Json &value)
{
    // A null must not turn into text, or blank() would take the field as filled in.
    if (value.is_null())
        return nullptr;
    return jsonTextForm(value);
}

// Absent, null and whitespace-only values are blank. A value that is not a string, such as 0 or
// false, counts as filled in.
bool blank(const Json *value)
{
    return value == nullptr || value->is_null()
        || (value->is_string() && qstr(value->get<std::string>()).trimmed().isEmpty());
}

} // namespace

// The literals for the standard and the VAT form remain in force when there is no store; otherwise
// _loadCaptureOptions replaces them. The worker and the clock are used by reference and must
// outlive this object.
TaskCaptureTabState::TaskCaptureTabState(CaptureWorker &worker, const PrefStore *store,
    std::function<ApiService *()> api, const Clock &clock, QObject *parent)
    : QObject(parent),
      captureDirectoryFor(
          [](const QString &stamp) { return CrawlerService::captureDirectory(stamp); }),
      worker_(worker),
      store_(store),
      api_(std::move(api)),
      clock_(clock),
      financialStandard_(QStringLiteral("财务报表报送与信息采集（小企业会计准则）")),
      vatFormType_(QStringLiteral("BDA0610606《增值税及附加税费申报表（一般纳税人适用）》")),
      year_(clock.today().year() - 1),
      progressTitle_(kInitialProgressTitle),
      progressMessage_(kInitialProgressMessage)
{
    _loadCaptureOptions();
    _applyPeriod();
    taskName_ = _defaultTaskName();
}

TaskCaptureTabState::~TaskCaptureTabState()
{
    // The worker is still used here, so it has to be destroyed after the state. Callbacks that
    // come later find the QPointer in runWorker empty.
    worker_.stopCrawler();
}

// The hooks in ui are optional, and each use tests its hook first. Code that adds a hook should do
// the same.
void TaskCaptureTabState::toast(ToastKind kind, const QString &text) const
{
    if (ui.toast)
        ui.toast(kind, text);
}

// Signals just the added piece and does not call notify(), so a caller that changes other state as
// well has to notify on its own.
void TaskCaptureTabState::appendLog(const QString &text)
{
    logLines_ << text;
    emit logAppended(text);
}

void TaskCaptureTabState::clearLog()
{
    logLines_.clear();
    emit logCleared();
}

// ---------------------------------------------------------------- task form

void TaskCaptureTabState::setTaskName(const QString &name)
{
    // An equal name sends no notification, so a field that is filled from the state and reports
    // its text back cannot start a loop.
    if (name == taskName_)
        return;
    taskName_ = name;
    notify();
}

// Doubles as the test for an untouched name: the period setters compare the current name with this
// default from before the change. With year_ 2024 and annual reports it gives "2024
// 年度Quillmere任务".
QString TaskCaptureTabState::_defaultTaskName() const
{
    if (quarterly_)
        return QStringLiteral("%1 年第 %2 季度Quillmere任务").arg(year_).arg(quarter_);
    return QStringLiteral("%1 年度Quillmere任务").arg(year_);
}

// A task that exists on the platform has its year fixed, so that year is the single choice.
QList<int> TaskCaptureTabState::yearChoices() const
{
    if (platformTaskNo_)
        return {year_};
    return quarterly_ ? cps::selectableQuarterYears(clock_) : cps::selectableAnnualYears(clock_);
}

QList<int> TaskCaptureTabState::quarterChoices() const
{
    return cps::selectableQuarters(year_, clock_);
}

void TaskCaptureTabState::setQuarterly(bool quarterly)
{
    if (platformTaskNo_)
        return;
    // Taken before quarterly_ changes, since the default name depends on it. Taken later, it would
    // not match an untouched name, and the old default would stay.
    const QString previous = _defaultTaskName();
    quarterly_ = quarterly;
    // Annual reports need a finished year. With today in 2025, a year_ of 2025 chosen for quarters
    // falls back to 2024.
    if (!quarterly_ && year_ >= clock_.today().year())
        year_ = clock_.today().year() - 1;
    _applyPeriod();
    if (taskName_.trimmed().isEmpty() || taskName_ == previous)
        taskName_ = _defaultTaskName();
    notify();
}

void TaskCaptureTabState::setYear(int year)
{
    if (platformTaskNo_)
        return;
    const QString previous = _defaultTaskName();
    year_ = year;
    if (quarterly_) {
        // Keeps the quarter if the new year offers it. If quarter 4 was chosen and the new year
        // offers 1 and 2, the last one, 2, is taken; an empty list gives 1.
        const QList<int> quarters = quarterChoices();
        if (!quarters.contains(quarter_))
            quarter_ = quarters.isEmpty() ? 1 : quarters.last();
    }
    _applyPeriod();
    if (taskName_.trimmed().isEmpty() || taskName_ == previous)
        taskName_ = _defaultTaskName();
    notify();
}

// The quarter is stored unchecked, so callers must pass one of quarterChoices().
void TaskCaptureTabState::setQuarter(int quarter)
{
    if (platformTaskNo_)
        return;
    const QString previous = _defaultTaskName();
    quarter_ = quarter;
    _applyPeriod();
    if (taskName_.trimmed().isEmpty() || taskName_ == previous)
        taskName_ = _defaultTaskName();
    notify();
}

// Releases the form from the platform task, which unlocks the period setters. The name is left
// empty, and the next period change fills in the default because a blank name counts as untouched.
void TaskCaptureTabState::cancelResume()
{
    platformTaskNo_.reset();
    clientRunId_.reset();
    filesUploaded_ = false;
    taskName_.clear();
    _applyPeriod();
    notify();
}

// Stores the texts without checking them; _startCapture validates them later. It then recalculates
// the query window from the tax period, so the window given here does not reach a full run if the
// two differ.
void TaskCaptureTabState::setDates(const QString &queryStart, const QString &queryEnd,
    const QString &taxStart, const QString &taxEnd)
{
    queryStart_ = queryStart;
    queryEnd_ = queryEnd;
    taxPeriodStart_ = taxStart;
    taxPeriodEnd_ = taxEnd;
    notify();
}

// Called again before each full run and each re-capture dialog, so that settings changed in the
// meantime take effect without a new tab.
void TaskCaptureTabState::_loadCaptureOptions()
{
    if (!store_)
        return;
    const CaptureOptionsSettings options = CaptureOptionsSettings::load(*store_);
    financialStandard_ = options.financialStandard;
    vatFormType_ = options.vatFormType;
    notify();
}

// Overwrites all four dates, so dates entered by hand are lost whenever the year, quarter or mode
// changes.
void TaskCaptureTabState::_applyPeriod()
{
    CaptureDateRange tax, query;
    if (quarterly_) {
        tax = cps::calculateQuarterTaxPeriod({.quarter = quarter_, .year = year_});
        query = cps::calculateQueryRangeFromQuarterEnd(tax.end, clock_);
    } else {
        // An annual task uses December as its tax period: year_ 2024 gives 2024-12-01 to
        // 2024-12-31.
        tax = {QDate(year_, 12, 1), QDate(year_, 12, 31)};
        query = cps::calculateQueryDateRange(
            {.taxPeriodEnd = tax.end, .taxPeriodStart = tax.start}, clock_);
    }
    taxPeriodStart_ = _formatDay(tax.start);
    taxPeriodEnd_ = _formatDay(tax.end);
    queryStart_ = _formatDay(query.start);
    queryEnd_ = _formatDay(query.end);
}

// Follows tax dates that were edited by hand, where _applyPeriod would put back the calculated
// ones. Unreadable or reversed dates leave the query window unchanged.
void TaskCaptureTabState::_updateQueryPeriodFromTaxPeriod()
{
    const auto start = parseCaptureDay(taxPeriodStart_);
    const auto end = parseCaptureDay(taxPeriodEnd_);
    if (!start || !end || *start > *end)
        return;
    const CaptureDateRange query = quarterly_
        ? cps::calculateQueryRangeFromQuarterEnd(*end, clock_)
        : cps::calculateQueryDateRange({.taxPeriodEnd = *end, .taxPeriodStart = *start}, clock_);
    queryStart_ = _formatDay(query.start);
    queryEnd_ = _formatDay(query.end);
}

// Returns the first problem found, or nullopt when the input can be used. _startCapture then
// dereferences parseCaptureDay unchecked, so _validateDate must reject whatever that function
// cannot parse. The order of the dates is not tested here.
std::optional<QString> TaskCaptureTabState::_validateStoredCaptureInputs() const
{
    if (taskName_.trimmed().isEmpty())
        return QStringLiteral("请输入任务名称");
    const std::pair<QString, const QString *> dates[] = {
        {QStringLiteral("检索开始日期"), &queryStart_},
        {QStringLiteral("检索结束日期"), &queryEnd_},
        {QStringLiteral("所属期开始日期"), &taxPeriodStart_},
        {QStringLiteral("所属期结束日期"), &taxPeriodEnd_},
    };
    for (const auto &[label, text] : dates)
        if (const auto message = _validateDate(*text))
            return label + QStringLiteral("：") + *message;
    return std::nullopt;
}

// Binds the form to an existing platform task. The tax period is calculated from the year and
// quarter, while the query window is taken from the task.
void TaskCaptureTabState::resumeTask(
    const AnalysisTask &task, const std::vector<AnalysisTaskFile> &files)
{
    // Cuts a running worker off from the tab: its callbacks carry the old generation. The worker
    // itself goes on, and isWorkerBusy() stays true until it exits.
    ++runGeneration_;
    retryingStep_.reset();
    platformTaskNo_ = task.taskNo;
    clientRunId_ = task.clientRunId;
    taskName_ = task.name;
    year_ = int(task.year);
    quarterly_ = task.reportPeriodType == QLatin1String("quarterly");
    // Annual tasks are sent with quarter 0, so a value outside 1 to 4 leaves the form's quarter
    // alone.
    if (task.quarter >= 1 && task.quarter <= 4)
        quarter_ = int(task.quarter);
    financialStandard_ = financialStandardForPlatform(task.financialStandard);
    // Must come before the two assignments below, because it overwrites the query window too.
    _applyPeriod();
    queryStart_ = task.queryStartDate;
    queryEnd_ = task.queryEndDate;
    // One file on the platform is enough to count the upload as done; a new capture sets this back
    // to false.
    filesUploaded_ = !files.empty();
    page_ = 0;
    notify();
}

// Drops the binding to the platform and the results of the last run, but keeps the quarterly or
// annual mode. Raising the generation first keeps a worker that still runs from writing into the
// fresh task.
void TaskCaptureTabState::startNewTask()
{
    ++runGeneration_;
    retryingStep_.reset();
    platformTaskNo_.reset();
    clientRunId_.reset();
    captureDirectory_.reset();
    filesUploaded_ = false;
    taxpayerFilePresent_ = false;
    files_.clear();
    completedBlockIds_.clear();
    noDataResults_.clear();
    confirmedNoDataBlockIds_.clear();
    clearLog();
    taxpayerInfo_ = Json::object();
    year_ = clock_.today().year() - 1;
    _applyPeriod();
    taskName_ = _defaultTaskName();
    page_ = 0;
    notify();
    _loadCaptureOptions();
}

// ---------------------------------------------------------------- the run

void TaskCaptureTabState::setPage(int page)
{
    // Page 0 is the task form, 1 the progress overlay and 2 the preview of the captured files.
    page_ = page;
    notify();
}

void TaskCaptureTabState::toggleLog()
{
    logExpanded_ = !logExpanded_;
    notify();
}

void TaskCaptureTabState::copyLog()
{
    if (logLines_.isEmpty())
        return;
    // No separator is added: the pieces are copied as they were appended, with the line ends they
    // bring along.
    if (ui.copyText)
        ui.copyText(logLines_.join(QString()));
    toast(ToastKind::Success, QStringLiteral("已复制日志至剪贴板"));
}

// The counter covers the time from the start until the exit callback has been handled, which can
// be longer than the worker itself runs.
bool TaskCaptureTabState::isWorkerBusy() const
{
    return runsInFlight_ > 0 || worker_.isRunning();
}

// Leaves out what needs no decision from the user: optional blocks, and block 3 in quarterly mode.
// An id without a known block is kept.
std::map<int, NoDataResult> TaskCaptureTabState::_actionableNoDataResults() const
{
    std::map<int, NoDataResult> out;
    for (const auto &[id, result] : noDataResults_) {
        const CaptureBlock *block = captureBlock(id);
        if (block && block->optional)
            continue;
        if (quarterly_ && id == 3)
            continue;
        out.emplace(id, result);
    }
    return out;
}

// All checks and the creation of the folder come before the first reset, so a refused start leaves
// the files and results of the previous run in place.
void TaskCaptureTabState::_startCapture()
{
    // A start under a running worker would reset the folder its files still go to.
    if (isWorkerBusy())
        return;
    if (const auto problem = _validateStoredCaptureInputs()) {
        toast(ToastKind::Error, *problem);
        page_ = 0;
        notify();
        return;
    }
    const QDate taxStart = *parseCaptureDay(taxPeriodStart_);
    const QDate taxEnd = *parseCaptureDay(taxPeriodEnd_);
    // Only the tax period is compared, because the query window is recalculated from it next.
    if (taxStart > taxEnd) {
        toast(ToastKind::Error, QStringLiteral("开始日期不能晚于结束日期"));
        return;
    }
    _updateQueryPeriodFromTaxPeriod();
    const bool resumed = platformTaskNo_.has_value();
    // One stamp serves the folder and the run id, so a new task's id can be matched with its
    // folder.
    const QString stamp = stampOf(clock_.now());
    const QString folder = captureDirectoryFor(stamp);
    if (!QDir().mkpath(folder)) {
        toast(ToastKind::Error,
            QStringLiteral("无法创建采集目录：") + QDir::toNativeSeparators(folder));
        return;
    }

    page_ = 1;
    // Step 0 counts as current until the first task_started event names another.
    currentStep_ = 0;
    clearLog();
    completedBlockIds_.clear();
    noDataResults_.clear();
    confirmedNoDataBlockIds_.clear();
    files_.clear();
    financialMonthlyFound_ = false;
    financialMonthlyPeriod_.reset();
    taxpayerInfo_ = Json::object();
    taxpayerFilePresent_ = false;
    captureDirectory_ = folder;
    if (!resumed) {
        clientRunId_ = QStringLiteral("run_") + stamp;
        platformTaskNo_.reset();
    }
    // Every capture has a new folder whose files the platform has not seen yet;
    // a resumed task keeps only its task number and run id.
    filesUploaded_ = false;
    submissionStatus_.clear();
    progressTitle_ = QStringLiteral("正在连接采集浏览器");
    progressMessage_ = QStringLiteral("未启动时将自动打开Quillmere-Velarium，请在窗口中完成登录。");
    failureCode_.reset();
    retryable_ = false;
    failedStage_.reset();
    waitingForLogin_ = false;
    sawRunFailed_ = false;
    notify();

    _loadCaptureOptions();

    CrawlerRunRequest request;
    request.taskType = QStringLiteral("all");
    request.queryStart = queryStart_;
    request.queryEnd = queryEnd_;
    request.taxPeriodStart = taxPeriodStart_;
    request.taxPeriodEnd = taxPeriodEnd_;
    request.financialStandard = financialStandard_;
    request.vatFormType = vatFormType_;
    request.outputDir = QDir::toNativeSeparators(folder);
    request.quarterly = quarterly_;
    // The callbacks may capture this because runWorker calls them after testing its QPointer and
    // the generation.
    runWorker(
        std::move(request), [this](const CrawlerEvent &e) { _handleCrawlerEvent(e); },
        [this](int code) { handleRunExit(code); });
}

// Each run goes through here and raises runsInFlight_ by one. The exit has to lower it exactly
// once: onExit does so for a current run, the wrapper below for an outdated one. A new exit
// handler must therefore start with the decrement.
void TaskCaptureTabState::runWorker(CrawlerRunRequest request,
    std::function<void(const CrawlerEvent &)> onEvent, std::function<void(int)> onExit)
{
    // A run belongs to the task it was started for: after a new or resumed task
    // its events, texts and end no longer reach the tab.
    const int generation = runGeneration_;
    const QPointer<TaskCaptureTabState> self(this);
    const auto current = [self, generation] { return self && self->runGeneration_ == generation; };
    request.onEvent = [current, onEvent](const CrawlerEvent &e) {
        if (current())
            onEvent(e);
    };
    request.onLog = [current, self](const QString &text) {
        if (current())
            self->handleRunLog(text);
    };
    request.onExit = [current, self, onExit](int code) {
        // current() is false for a destroyed state as well as for an outdated run, so the object
        // is tested separately before its counter is touched.
        if (!self)
            return;
        if (current())
            return onExit(code);
        // The outdated run still balances its count; otherwise isWorkerBusy() would stay true and
        // block later captures. The notification lets the controls follow.
        --self->runsInFlight_;
        self->notify();
    };
    // Raised before the call, so that an exit reported from within runCrawler does not take the
    // counter below zero.
    ++runsInFlight_;
    worker_.runCrawler(std::move(request));
}

void TaskCaptureTabState::handleRunLog(const QString &text)
{
    appendLog(text);
}

// Records a no-data result for the blocks of a step, for full runs and re-captures alike. A
// re-capture keeps its own progress texts, so fromRetry ends the method before those are set.
// Callers notify.
void TaskCaptureTabState::applyNoDataEvent(int step, const Json &data, const QString &defaultReason,
    const QString &message, bool fromRetry)
{
    // The list narrows the result to some blocks of the step. If the step has blocks 5 and 6 and
    // the event lists 6, just 6 is recorded; without a list both are.
    const auto listed = intListOf(data, "no_record_stages");
    std::vector<const CaptureBlock *> blocks;
    for (const CaptureBlock *b : _blocksForTaskStep(step))
        if (!listed || listed->count(b->id))
            blocks.push_back(b);
    const QString reason = textOf(data, "reason", defaultReason);
    const Json *evidence = member(data, "evidence_path");
    std::optional<QString> evidencePath;
    if (evidence && evidence->is_string())
        evidencePath = qstr(evidence->get<std::string>());
    // Replaces an earlier entry for the block, so that the latest reason and evidence are shown.
    for (const CaptureBlock *b : blocks)
        noDataResults_[b->id] = NoDataResult{step, message, reason, evidencePath};
    if (fromRetry)
        return;
    progressTitle_ = joinedTitles(blocks) + QStringLiteral("未获取到数据");
    progressMessage_ = reason + QStringLiteral(" 将继续采集下一板块。");
}

// Turns the events of a full run into progress texts and block states. It does not leave the
// progress page, even on run_completed: the files are read and the page is changed in
// handleRunExit. An unknown event changes nothing but still notifies.
void TaskCaptureTabState::_handleCrawlerEvent(const CrawlerEvent &event)
{
    const QString &name = event.event;
    const Json &data = event.data;
    // These events show that the wait for the login is over or the run has ended. Other events
    // leave the flag alone, and waiting_user sets it.
    static const QStringList clearsLoginWait = {QStringLiteral("browser_starting"),
        QStringLiteral("task_started"), QStringLiteral("task_retrying"),
        QStringLiteral("login_ready"), QStringLiteral("taxpayer_info"),
        QStringLiteral("task_completed"), QStringLiteral("task_no_data"),
        QStringLiteral("run_failed"), QStringLiteral("run_completed")};
    if (clearsLoginWait.contains(name))
        waitingForLogin_ = false;

    if (name == QLatin1String("browser_starting")) {
        progressTitle_ = QStringLiteral("正在打开采集浏览器");
        progressMessage_
            = textOf(data, "message", QStringLiteral("正在自动打开Quillmere-Velarium，请稍候。"));
    } else if (name == QLatin1String("task_started")) {
        // Without a readable step the previous one stays current and also names the title.
        if (const auto step = intOf(data, "step"))
            currentStep_ = int(*step);
        progressTitle_
            = QStringLiteral("正在采集") + joinedTitles(_blocksForTaskStep(currentStep_));
        progressMessage_ = QStringLiteral("请保持税务系统窗口开启，采集完成后会自动进入下一项。");
    } else if (name == QLatin1String("task_retrying")) {
        // Missing numbers still give a sensible text: with neither present it reads 1/1, and with
        // just a count of 2 it reads 2/2.
        const qint64 count = intOf(data, "retry_count").value_or(1);
        const qint64 max = intOf(data, "max_retries").value_or(count);
        progressTitle_ = QStringLiteral("当前板块正在自动重试");
        progressMessage_
            = QStringLiteral("第 %1/%2 次重试，请保持税务系统窗口开启。").arg(count).arg(max);
    } else if (name == QLatin1String("waiting_user")) {
        waitingForLogin_ = true;
        failureCode_.reset();
        retryable_ = false;
        progressTitle_ = QStringLiteral("请在采集浏览器中完成税局登录");
        progressMessage_ = textOf(
            data, "message", QStringLiteral("请在 20 分钟内完成登录，登录成功后采集将自动继续。"));
    } else if (name == QLatin1String("login_ready")) {
        progressTitle_ = QStringLiteral("税局登录成功");
        progressMessage_
            = textOf(data, "message", QStringLiteral("已检测到税局登录，正在开始采集。"));
    } else if (name == QLatin1String("taxpayer_info")) {
        // Block 0 is completed unless the list names at least one missing field. An absent list
        // counts as nothing missing.
        const Json *missing = member(data, "missing_fields");
        bool anyMissing = false;
        if (missing && missing->is_array())
            for (const Json &item : *missing)
                anyMissing = anyMissing || item.is_string();
        if (!anyMissing)
            completedBlockIds_.insert(0);
    } else if (name == QLatin1String("task_completed")) {
        // An event without a step cannot be assigned to blocks and is passed over. Without
        // completed_stages all blocks of the step count as done.
        if (const auto step = intOf(data, "step")) {
            const auto listed = intListOf(data, "completed_stages");
            for (const CaptureBlock *b : _blocksForTaskStep(int(*step)))
                if (!listed || listed->count(b->id))
                    completedBlockIds_.insert(b->id);
            // Step 0 may end with block 0 still open, when completed_stages leaves it out and no
            // complete taxpayer_info came before. The run goes on, and the gaps can be filled in
            // by hand.
            if (*step == 0 && !completedBlockIds_.count(0)) {
                progressTitle_ = QStringLiteral("企业基础信息未抓齐");
                progressMessage_
                    = QStringLiteral("自动重试后仍有字段缺失，采集完成后可在预览页手动补充。");
            } else {
                progressTitle_ = QStringLiteral("当前数据已采集完成");
                progressMessage_ = QStringLiteral("正在准备下一项数据。");
            }
        }
    } else if (name == QLatin1String("financial_monthly_found")) {
        // Just remembered for now. The question is asked in handleRunExit, because the re-capture
        // it may start needs an idle worker.
        financialMonthlyFound_ = true;
        financialMonthlyPeriod_ = (textOf(data, "period_start", {}) + QStringLiteral(" 至 ")
            + textOf(data, "period_end", {}))
                                      .trimmed();
        appendLog(QStringLiteral(
            "【提示】未查询到整季财务报表，检测到季内月度财报，请稍后确认处理方式。"));
    } else if (name == QLatin1String("task_no_data")) {
        const int step = int(intOf(data, "step").value_or(currentStep_));
        applyNoDataEvent(step, data, QStringLiteral("税务系统未返回符合查询条件的数据。"),
            textOf(data, "message", QStringLiteral("未获取到数据")), false);
    } else if (name == QLatin1String("run_failed")) {
        sawRunFailed_ = true;
        // The optional is set even when the event brings no code. handleRunExit tests for its
        // presence and then keeps the worker's own message.
        failureCode_ = textOf(data, "code", {});
        const Json *retry = member(data, "retryable");
        // Anything but a literal true, including an absent member, means not retryable.
        retryable_ = retry && retry->is_boolean() && retry->get<bool>();
        // _retryFailedCapture uses the stage to choose between a single step and a full run, so a
        // stage left from an earlier failure has to go.
        if (const auto stage = intOf(data, "failed_stage"))
            failedStage_ = int(*stage);
        else
            failedStage_.reset();
        progressTitle_ = _failureTitle(failureCode_);
        progressMessage_ = textOf(data, "message", QStringLiteral("采集未完成，请重试。"));
    } else if (name == QLatin1String("run_completed")) {
        // Another status changes no text here; the exit code decides how the run is shown.
        if (textOf(data, "status", {}) == QLatin1String("success")) {
            progressTitle_ = QStringLiteral("全部数据采集完成");
            // Counts just the blocks the user has to deal with. With two results, one of them for
            // an optional block, the text says 1.
            const auto actionable = _actionableNoDataResults();
            progressMessage_ = actionable.empty()
                ? QStringLiteral("正在整理本次任务生成的文件。")
                : QStringLiteral(
                    "采集流程已完成，其中 %1 个板块未获取到数据，其余板块已正常继续采集。")
                      .arg(actionable.size());
        }
    }
    notify();
}

// The order of the tests matters. _retryNoDataTask leaves an earlier failureCode_ in place, so the
// re-capture must be tested before the failure, or a running re-capture would be shown as stopped.
ProgressBanner TaskCaptureTabState::progressBanner() const
{
    using Kind = ProgressBanner::Kind;
    if (waitingForLogin_)
        return {Kind::LoginWait, QStringLiteral("【防误触提示】等待电子税务局登录"),
            QStringLiteral("程序检测到税局未登录，请在弹出的 Velarium "
                           "中完成登录。请勿手动点击客户端其它区域。")};
    const QString locked
        = QStringLiteral("后台正在通过纯 CDP 与电子税务局自动化交互。客户端与浏览器界面已锁定，"
                         "请勿手工点击或关闭浏览器窗口，以免引起自动化熔断！");
    if (retryingStep_)
        return {Kind::Recapture, QStringLiteral("【防误触保护】正在重新执行单项数据采集"), locked};
    if (failureCode_)
        return {Kind::Stopped, QStringLiteral("【采集已停止】自动化抓取已结束"),
            QStringLiteral("本次采集未完成，浏览器可以正常使用。请查看右侧的原因，"
                           "重新采集或修改任务信息。")};
    return {Kind::Running, QStringLiteral("【全屏防误触保护】纯 CDP 自动化抓取进行中"), locked};
}

// For failures the worker did not report itself. No stage is known, so any old one is dropped. The
// caller has to notify.
void TaskCaptureTabState::failRun(const QString &code, const QString &message)
{
    failureCode_ = code;
    retryable_ = false;
    failedStage_.reset();
    waitingForLogin_ = false;
    progressTitle_ = _failureTitle(code);
    progressMessage_ = message;
}

// Decides where a full run leads: a failure stays on the progress page with its reason, and a run
// with files or known no-data results goes on to the preview.
void TaskCaptureTabState::handleRunExit(int exitCode)
{
    // Comes first, so that views refreshed by the notifications below no longer count this run as
    // busy.
    --runsInFlight_;
    if (exitCode != 0) {
        appendLog(QStringLiteral("采集未完成，请根据日志检查后重新采集。"));
        // A worker that crashed, was stopped or never started printed no
        // run_failed: without one the page would have no way on.
        if (!failureCode_) {
            const WorkerExitFailure failure = workerExitFailure(exitCode);
            failRun(failure.code, failure.message);
        }
        notify();
        return;
    }
    _loadFiles();
    // Tested after _loadFiles, which also adds no-data results from the report. A run without
    // files but with such results still reaches the preview, where they can be confirmed.
    if (files_.isEmpty() && noDataResults_.empty()) {
        const QString text
            = QStringLiteral("采集结束，但本次任务没有生成文件，请检查查询期间后重新采集。");
        appendLog(text);
        failRun(QStringLiteral("NO_ARTIFACT"), text);
        notify();
        return;
    }
    page_ = 2;
    notify();
    // Asked last, because a positive answer starts a re-capture at once and needs the page and the
    // files of this run in place.
    if (financialMonthlyFound_)
        _confirmFinancialMonthlyFallback();
}

// ---------------------------------------------------------------- re-capture

void TaskCaptureTabState::_retryFailedCapture()
{
    if (isWorkerBusy())
        return;
    // Stages 5 and 6 belong to step 3 and stage 9 to step 6; these are captured again on their own
    // into the same folder. An empty failedStage_ equals none of the numbers, so an unknown stage
    // leads to a full run in a new folder.
    if (failedStage_ == 5 || failedStage_ == 6)
        return _showRetryDialog(3);
    if (failedStage_ == 9)
        return _showRetryDialog(6);
    _startCapture();
}

void TaskCaptureTabState::_showRetryDialog(int step)
{
    if (retryingStep_)
        return;
    // Refreshes the standard and the form before they are copied into the dialog's input.
    _loadCaptureOptions();
    RetryDialogRequest request;
    request.step = step;
    request.title = QStringLiteral("重新抓取：") + blockTitles(_blocksForTaskStep(step));
    request.input = RetryDialogInput{step, queryStart_, queryEnd_, taxPeriodStart_, taxPeriodEnd_,
        financialStandard_, vatFormType_, quarterly_};
    if (!ui.askRetryParameters)
        return;
    // The answer may come after the tab is gone, so the callback holds a QPointer instead of this.
    QPointer<TaskCaptureTabState> self(this);
    ui.askRetryParameters(request, [self, step](std::optional<RetryParameters> parameters) {
        if (self && parameters)
            self->_retryNoDataTask(step, *parameters);
    });
}

// Captures one step again into the existing folder. The folder and the worker are checked here
// although a dialog came before, since both can change while it is open. retryingStep_ stays set
// until handleRetryExit and selects the re-capture banner.
void TaskCaptureTabState::_retryNoDataTask(int step, const RetryParameters &parameters)
{
    if (!captureDirectory_) {
        toast(ToastKind::Error, kNoFolder);
        return;
    }
    if (isWorkerBusy())
        return;
    retryingStep_ = step;
    // handleRetryExit judges the run by these three fields, so nothing of an earlier re-capture
    // may remain in them.
    retryCode_.reset();
    retryMessage_.reset();
    retryNoData_ = false;
    // The task keeps its own query window and tax period for the platform and a
    // later full capture; only the options follow the re-capture.
    if (parameters.financialStandard)
        financialStandard_ = *parameters.financialStandard;
    if (parameters.vatFormType)
        vatFormType_ = *parameters.vatFormType;
    appendLog(QStringLiteral("\n【提示】开始针对未获取到数据的板块重新抓取。\n"));
    // The overlay's card speaks of this re-capture, not of the run before it.
    progressTitle_ = QStringLiteral("正在重新抓取") + blockTitles(_blocksForTaskStep(step));
    progressMessage_
        = QStringLiteral("仅重新抓取当前板块，其他已获取文件不会被删除。完成后将返回预览页。");
    notify();

    CrawlerRunRequest request;
    request.taskType = _crawlerTypeForTaskStep(step);
    request.queryStart = parameters.queryStart;
    request.queryEnd = parameters.queryEnd;
    request.taxPeriodStart = parameters.taxPeriodStart;
    request.taxPeriodEnd = parameters.taxPeriodEnd;
    request.financialStandard = parameters.financialStandard;
    request.vatFormType = parameters.vatFormType;
    request.outputDir = QDir::toNativeSeparators(*captureDirectory_);
    request.quarterly = quarterly_;
    request.financialLatestMonth = parameters.financialLatestMonth;
    runWorker(
        std::move(request), [this, step](const CrawlerEvent &e) { _handleRetryEvent(step, e); },
        [this, step](int code) { handleRetryExit(step, code); });
}

// Collects the outcome and leaves the verdict to handleRetryExit. Other events are dropped, which
// keeps the progress card on the text set at the start.
void TaskCaptureTabState::_handleRetryEvent(int step, const CrawlerEvent &event)
{
    const bool noData = event.event == QLatin1String("task_no_data");
    if (!noData && event.event != QLatin1String("run_failed"))
        return;
    // The last of the two events counts: a run_failed after task_no_data replaces the code and
    // clears retryNoData_ below.
    retryCode_ = noData ? QStringLiteral("NO_RECORD") : textOf(event.data, "code", {});
    if (const Json *m = member(event.data, "message"); m && m->is_string())
        retryMessage_ = qstr(m->get<std::string>());
    else
        retryMessage_.reset();
    retryNoData_ = noData;
    if (noData)
        applyNoDataEvent(step, event.data,
            QStringLiteral("税务系统未返回符合调整后查询条件的数据。"),
            QStringLiteral("未获取到数据"), true);
    notify();
}

// Three ends are possible: a failure keeps the page, an exit with 0 but no data goes to the
// preview if there are files, and a success clears the step's no-data results.
void TaskCaptureTabState::handleRetryExit(int step, int exitCode)
{
    --runsInFlight_;
    if (exitCode != 0) {
        const QString text = retryCode_ == QLatin1String("NO_RECORD")
            ? kRetryStillEmpty
            : (retryMessage_ && !retryMessage_->isEmpty()
                    ? *retryMessage_
                    : QStringLiteral("重新抓取失败，请查看详细日志"));
        // failureCode_ is left alone here, so if the full run before had failed, the overlay shows
        // the stopped state again.
        retryingStep_.reset();
        progressTitle_ = QStringLiteral("重新抓取未完成");
        progressMessage_ = text;
        notify();
        toast(ToastKind::Error, text);
        return;
    }
    // Must come before the results are erased below. The load can take no-data entries from the
    // report, and erasing first would let an old entry for this step come back.
    _loadFiles();
    const auto clearFailure = [this] {
        retryingStep_.reset();
        failureCode_.reset();
        retryable_ = false;
        failedStage_.reset();
    };
    if (retryNoData_) {
        clearFailure();
        if (!files_.isEmpty())
            page_ = 2;
        notify();
        toast(ToastKind::Error, kRetryStillEmpty);
        return;
    }
    for (const CaptureBlock *b : _blocksForTaskStep(step)) {
        noDataResults_.erase(b->id);
        completedBlockIds_.insert(b->id);
    }
    clearFailure();
    page_ = 2;
    notify();
    toast(ToastKind::Success, QStringLiteral("重新抓取成功，文件列表已刷新"));
}

void TaskCaptureTabState::_confirmFinancialMonthlyFallback()
{
    if (!ui.askMonthlyFallback)
        return;
    const QString text = QStringLiteral("检测到 ")
        + financialMonthlyPeriod_.value_or(QStringLiteral("所选季度"))
        + QStringLiteral(" 内存在月度财务报表，但未查询到覆盖整季 3 个月的财报。\n\n"
                         "是否改取季内最后一月的月度财报数据？");
    QPointer<TaskCaptureTabState> self(this);
    ui.askMonthlyFallback(text, [self](bool yes) {
        if (!self || !yes)
            return;
        // The re-capture uses the task's own dates and options; what differs is the flag for the
        // latest month. Step 3 is the one that covers the financial statements.
        RetryParameters p;
        p.queryStart = self->queryStart_;
        p.queryEnd = self->queryEnd_;
        p.taxPeriodStart = self->taxPeriodStart_;
        p.taxPeriodEnd = self->taxPeriodEnd_;
        p.financialStandard = self->financialStandard_;
        p.vatFormType = self->vatFormType_;
        p.financialLatestMonth = true;
        self->_retryNoDataTask(3, p);
    });
}

// ---------------------------------------------------------------- review

QStringList TaskCaptureTabState::filesOfBlock(int blockId) const
{
    // Matching goes by the block's own rule, so a file that fits two blocks is listed under both.
    QStringList out;
    const CaptureBlock *block = captureBlock(blockId);
    if (!block)
        return out;
    for (const QString &f : files_)
        if (block->matchesFile(f))
            out << f;
    return out;
}

// The counterpart of filesOfBlock: it returns what no block claims, so that each file in files_
// can be found in one list or the other.
QStringList TaskCaptureTabState::otherFiles() const
{
    QStringList out;
    for (const QString &f : files_) {
        bool matched = false;
        for (const CaptureBlock &b : captureBlocks())
            matched = matched || b.matchesFile(f);
        if (!matched)
            out << f;
    }
    return out;
}

// Takes the profile as an argument because _loadFiles judges it before storing it. The rule is the
// same as in _missingTaxpayerFields, and the two must stay in step.
bool TaskCaptureTabState::_isTaxpayerInfoComplete(const Json &info)
{
    for (const QString &key : requiredTaxpayerKeys()) {
        const auto it = info.find(u8(key));
        if (it == info.end() || blank(&*it))
            return false;
    }
    return true;
}

QStringList TaskCaptureTabState::_missingTaxpayerFields() const
{
    QStringList out;
    for (const QString &key : requiredTaxpayerKeys()) {
        const auto it = taxpayerInfo_.find(u8(key));
        if (it == taxpayerInfo_.end() || blank(&*it))
            out << key;
    }
    return out;
}

QStringList TaskCaptureTabState::_missingTaxpayerFieldLabels() const
{
    QStringList out;
    for (const QString &key : _missingTaxpayerFields())
        out << taxpayerFieldLabel(key);
    return out;
}

// Goes by the files present, not by completedBlockIds_. Block 0 is also missing when its file
// exists but a required field is blank.
std::vector<const CaptureBlock *> TaskCaptureTabState::_missingBlocks() const
{
    std::vector<const CaptureBlock *> out;
    for (const CaptureBlock &b : captureBlocks()) {
        // Block 3 is not required in quarterly mode. _actionableNoDataResults and
        // noDataSummaryBlocks apply the same exception and have to change with this one.
        if (b.optional || (quarterly_ && b.id == 3))
            continue;
        const bool hasFile = !filesOfBlock(b.id).isEmpty();
        if (!hasFile || (b.id == 0 && taxpayerFilePresent_ && !_missingTaxpayerFields().isEmpty()))
            out.push_back(&b);
    }
    return out;
}

std::vector<const CaptureBlock *> TaskCaptureTabState::unresolvedBlocks() const
{
    std::vector<const CaptureBlock *> out;
    for (const CaptureBlock *b : _missingBlocks()) {
        // A profile with gaps is completed by hand, not by another capture, so it is not listed
        // here. _confirmAnalysis tests its fields separately.
        if (b->id == 0 && taxpayerFilePresent_)
            continue;
        // Both are needed: a confirmation without a current no-data result does not settle the
        // block.
        if (noDataResults_.count(b->id) && confirmedNoDataBlockIds_.count(b->id))
            continue;
        out.push_back(b);
    }
    return out;
}

std::vector<const CaptureBlock *> TaskCaptureTabState::noDataSummaryBlocks(int step) const
{
    const auto actionable = _actionableNoDataResults();
    std::vector<const CaptureBlock *> out;
    for (const CaptureBlock *b : _blocksForTaskStep(step))
        if (!b->optional && !(quarterly_ && b->id == 3) && actionable.count(b->id))
            out.push_back(b);
    return out;
}

// Gives the step to offer for a new capture of the block, or nullopt when there is nothing to
// offer.
std::optional<int> TaskCaptureTabState::recaptureStepFor(int blockId) const
{
    const CaptureBlock *block = captureBlock(blockId);
    if (!block)
        return std::nullopt;
    const bool noData = noDataResults_.count(blockId) > 0;
    // Blocks 5 and 6 share step 3 and can be captured again even after a no-data result; the other
    // blocks cannot, as the next test shows.
    if ((blockId == 5 || blockId == 6) && (noData || filesOfBlock(blockId).isEmpty()))
        return 3;
    if (block->taskStep < 1 || noData)
        return std::nullopt;
    const auto open = unresolvedBlocks();
    // Compares addresses, so captureBlock() and captureBlocks() have to hand out the same objects.
    const bool unresolved
        = std::any_of(open.begin(), open.end(), [&](const CaptureBlock *b) { return b == block; });
    return unresolved ? std::optional(block->taskStep) : std::nullopt;
}

void TaskCaptureTabState::confirmNoData(int step)
{
    const auto blocks = noDataSummaryBlocks(step);
    if (blocks.empty())
        return;
    // The confirmation is kept apart from the result itself, whose reason and evidence remain
    // available. Submission accepts the block once both exist.
    for (const CaptureBlock *b : blocks)
        confirmedNoDataBlockIds_.insert(b->id);
    notify();
    toast(ToastKind::Info,
        blockTitles(blocks) + QStringLiteral("已标记为无数据，可在预览页继续提交"));
}

// Supplies no-data results that did not arrive as events. What is already known is skipped, and an
// absent, unreadable or malformed report gives an empty map, not an error.
std::map<int, NoDataResult> TaskCaptureTabState::_readNoDataFromReport(
    const QString &folder, const std::map<int, NoDataResult> &known)
{
    std::map<int, NoDataResult> out;
    QFile file(QDir(folder).filePath(kReportName));
    if (!file.exists() || !file.open(QIODevice::ReadOnly))
        return out;
    // With exceptions turned off, invalid JSON yields a discarded value, which fails the is_object
    // test below.
    const Json report = Json::parse(file.readAll().toStdString(), nullptr, false);
    if (!report.is_object() || !report.contains("stages") || !report["stages"].is_array())
        return out;
    for (const Json &stage : report["stages"]) {
        if (!stage.is_object())
            continue;
        const Json *number = member(stage, "stage");
        if (!number || !number->is_number_integer()
            || textOf(stage, "status", {}) != QLatin1String("no_record"))
            continue;
        const int id = number->get<int>();
        const CaptureBlock *block = captureBlock(id);
        // Of several entries for one stage the first counts; numbers without a block are ignored.
        if (!block || known.count(id) || out.count(id))
            continue;
        std::optional<QString> evidence;
        if (const Json *e = member(stage, "evidence_path"); e && e->is_string())
            evidence = qstr(e->get<std::string>());
        out[id] = NoDataResult{block->taskStep, QStringLiteral("未获取到数据"),
            textOf(stage, "reason", QStringLiteral("税务系统未返回符合查询条件的数据。")),
            evidence};
    }
    return out;
}

// Returns an object in every case. A file that cannot be read or parsed gives an empty one, in
// which all required fields then count as missing.
Json TaskCaptureTabState::_readTaxpayerInfo(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return Json::object();
    const Json parsed = Json::parse(file.readAll().toStdString(), nullptr, false);
    if (!parsed.is_object())
        return Json::object();
    Json out = Json::object();
    for (const auto &item : parsed.items())
        out[item.key()] = textValue(item.value());
    return out;
}

// Brings the lists in line with the folder on disk after a run, a re-capture or a newly written
// profile. It adds to the completed blocks and no-data results but removes none; callers do that.
void TaskCaptureTabState::_loadFiles()
{
    if (!captureDirectory_)
        return;
    QStringList listed;
    const QFileInfoList entries
        = QDir(*captureDirectory_).entryInfoList(QDir::Files | QDir::Hidden);
    // Temporary files must stay out, because everything in files_ is uploaded.
    for (const QFileInfo &entry : entries)
        if (!isWorkerTemporaryName(entry.fileName()))
            listed << QDir::toNativeSeparators(entry.absoluteFilePath());
    // Compares code units, so the order does not depend on the locale: "B.pdf" (66) comes before
    // "a.pdf" (97).
    std::sort(listed.begin(), listed.end(), [](const QString &a, const QString &b) {
        return QString::compare(a, b, Qt::CaseSensitive) < 0;
    });
    const auto fromReport = _readNoDataFromReport(*captureDirectory_, noDataResults_);
    QString taxpayerFile;
    for (const QString &f : listed)
        if (captureBlock(0)->matchesFile(f)) {
            // The first match in sorted order is the profile. captureBlock(0) is dereferenced
            // unchecked, so the block table must contain id 0.
            taxpayerFile = f;
            break;
        }
    const Json info = taxpayerFile.isEmpty() ? Json::object() : _readTaxpayerInfo(taxpayerFile);
    const bool complete = _isTaxpayerInfoComplete(info);

    files_ = listed;
    // emplace leaves an existing entry alone, so results from events keep precedence over the
    // report.
    for (const auto &[id, result] : fromReport)
        noDataResults_.emplace(id, result);
    taxpayerInfo_ = info;
    taxpayerFilePresent_ = !taxpayerFile.isEmpty();
    for (const CaptureBlock &b : captureBlocks()) {
        // A no-data result outweighs files of the same block, so such a block is not marked as
        // completed here.
        if (noDataResults_.count(b.id) || filesOfBlock(b.id).isEmpty())
            continue;
        if (b.id == 0 && !complete)
            continue;
        completedBlockIds_.insert(b.id);
    }
    notify();
}

void TaskCaptureTabState::_showTaxpayerManualInputDialog()
{
    if (!captureDirectory_) {
        toast(ToastKind::Error, kNoFolder);
        return;
    }
    if (!ui.askTaxpayerInfo)
        return;
    QPointer<TaskCaptureTabState> self(this);
    ui.askTaxpayerInfo(taxpayerInfo_, [self](std::optional<TaxpayerInput> input) {
        if (self && input)
            self->saveTaxpayerInput(*input);
    });
}

// Writes the four edited fields over the known profile and returns true once the file is
// committed. The state is changed after that, so a failed write leaves memory and disk in
// agreement.
bool TaskCaptureTabState::saveTaxpayerInput(const TaxpayerInput &input)
{
    if (!captureDirectory_) {
        toast(ToastKind::Error, kNoFolder);
        return false;
    }
    // Starts from the known profile, so that fields the dialog does not cover are written back
    // too.
    Json copy = taxpayerInfo_.is_object() ? taxpayerInfo_ : Json::object();
    copy["company_name"] = u8(input.companyName);
    copy["tax_no"] = u8(input.taxNo);
    copy["tax_rating"] = u8(input.taxRating);
    copy["industry"] = u8(input.industry);
    if (!copy.contains("business_scope"))
        copy["business_scope"] = nullptr;
    // Written whole or not at all: a failed write leaves the worker's file as it was.
    QSaveFile file(QDir(*captureDirectory_).filePath(kTaxpayerName));
    const QByteArray bytes = QByteArray::fromStdString(copy.dump(2, ' ', false));
    // The steps run in this order and stop at the first failure; a short write counts as one.
    // Without commit() QSaveFile discards what was written.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        toast(ToastKind::Error,
            QStringLiteral("保存 taxpayer_info.json 失败：") + file.errorString());
        return false;
    }
    // A profile written where the run left none joins the listed files, so that
    // it is uploaded with them.
    if (!taxpayerFilePresent_)
        _loadFiles();
    // Set after _loadFiles, which replaces taxpayerInfo_ with what it reads back from the folder.
    taxpayerInfo_ = copy;
    taxpayerFilePresent_ = true;
    completedBlockIds_.insert(0);
    notify();
    toast(ToastKind::Success, QStringLiteral("企业基础信息已补充完成，并写回 taxpayer_info.json"));
    return true;
}

// A hook that is not set counts as a failed start and ends in the error toast. The folder is cut
// at the last separator of either kind: "C:\run\a.pdf" gives "C:\run".
void TaskCaptureTabState::_openFile(const QString &path)
{
    // Portal-named attachments could be programs: only the kinds the capture
    // writes are opened; anything else is shown in its folder.
    const bool started = isOpenableCaptureFile(path)
        ? (ui.openWithSystem && ui.openWithSystem(path))
        : (ui.openFolder
            && ui.openFolder(path.left(std::max(path.lastIndexOf(u'\\'), path.lastIndexOf(u'/')))));
    if (!started)
        toast(ToastKind::Error, QStringLiteral("无法启动系统关联的文件预览程序"));
}

// ---------------------------------------------------------------- submission

QString TaskCaptureTabState::_submissionError(const std::exception_ptr &error)
{
    try {
        // Rethrowing is the way to get at the type behind an exception_ptr. The pointer must not
        // be null.
        std::rethrow_exception(error);
    } catch (const ApiException &e) {
        return e.message;
    } catch (const ApiFormatError &e) {
        return QString::fromUtf8(e.what());
    } catch (const ApiHttpError &e) {
        return describeRequestFailure(e);
    } catch (const std::exception &e) {
        QString text = QString::fromUtf8(e.what());
        // Removes the 11 characters of the prefix wherever it stands: "Exception: timeout" becomes
        // "timeout".
        const qsizetype at = text.indexOf(QLatin1String("Exception: "));
        if (at >= 0)
            text.remove(at, 11);
        return text;
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

// Checks everything locally, then creates the platform task if there is none and uploads the
// files. Each refusal returns before submitting_ is set, so the user can correct the input and try
// again.
void TaskCaptureTabState::_confirmAnalysis()
{
    if (submitting_)
        return;
    if (taxpayerFilePresent_ && !_missingTaxpayerFields().isEmpty()) {
        toast(ToastKind::Error,
            QStringLiteral("企业基础信息缺少：")
                + _missingTaxpayerFieldLabels().join(QStringLiteral("、"))
                + QStringLiteral("，请在预览页点击“手动补充”完成后再提交"));
        return;
    }
    std::vector<const CaptureBlock *> open;
    // Block 0 can be listed here just when its file is absent, as a profile with gaps was refused
    // above.
    for (const CaptureBlock *b : _missingBlocks())
        if (!(noDataResults_.count(b->id) && confirmedNoDataBlockIds_.count(b->id)))
            open.push_back(b);
    if (!open.empty()) {
        toast(ToastKind::Error,
            QStringLiteral("以下板块未生成文件，请先调整参数重新采集或确认无数据后再提交：")
                + blockTitles(open));
        return;
    }
    if (files_.isEmpty()) {
        toast(ToastKind::Info, QStringLiteral("没有可上传的采集文件"));
        return;
    }
    if (taskName_.trimmed().isEmpty()) {
        toast(ToastKind::Info, QStringLiteral("请填写任务名称"));
        page_ = 0;
        notify();
        return;
    }
    // The service is asked for at each use and may be null, so the pointer is not stored.
    ApiService *api = api_ ? api_() : nullptr;
    if (!api) {
        toast(ToastKind::Error, QStringLiteral("平台服务不可用，请重新登录后再试"));
        return;
    }
    // Blocks a second submission while the requests run. Each path from here must end in
    // finishSubmission or failSubmission, which clear it.
    submitting_ = true;
    submissionStatus_ = platformTaskNo_ ? QStringLiteral("正在继续上传任务文件…")
                                        : QStringLiteral("正在创建平台任务…");
    notify();
    // The task already exists, from a resume or an earlier attempt whose upload failed. Creating
    // it again would leave a second one on the platform.
    if (platformTaskNo_)
        return uploadFiles();

    NewAnalysisTask task;
    task.name = taskName_.trimmed();
    task.clientRunId = clientRunId_.value_or(QStringLiteral("run_") + stampOf(clock_.now()));
    task.reportPeriodType = quarterly_ ? QStringLiteral("quarterly") : QStringLiteral("annual");
    task.year = year_;
    // 0 stands for no quarter; resumeTask ignores it when the task is read back.
    task.quarter = quarterly_ ? quarter_ : 0;
    task.queryStartDate = queryStart_;
    task.queryEndDate = queryEnd_;
    task.financialStandard = _platformFinancialStandard(financialStandard_);
    api->createAnalysisTask(task, this, [this](Result<AnalysisTask> result) {
        if (!result.isOk())
            return failSubmission(result.error());
        // The upload is addressed by the task number, so a success without one is treated as a
        // failure.
        if (result.value().taskNo.isEmpty())
            return failSubmission(std::make_exception_ptr(
                ApiException(QStringLiteral("平台创建任务成功，但未返回任务编号"))));
        // Stored before the upload begins, so that after a failed upload the next attempt
        // continues with this task.
        platformTaskNo_ = result.value().taskNo;
        notify();
        uploadFiles();
    });
}

void TaskCaptureTabState::uploadFiles()
{
    // True for a resumed task that has files and after a finished submission. Nothing is sent
    // again, but the user still gets the closing message.
    if (filesUploaded_) {
        submissionStatus_ = kSubmitted;
        notify();
        return finishSubmission();
    }
    ApiService *api = api_ ? api_() : nullptr;
    if (!api)
        return failSubmission(std::make_exception_ptr(
            ApiException(QStringLiteral("平台服务不可用，请重新登录后再试"))));
    submissionStatus_ = QStringLiteral("正在上传采集文件（共 %1 个）…").arg(files_.size());
    notify();
    // platformTaskNo_ is set on both ways into this method, by the earlier binding or by the
    // creation just before.
    api->uploadAnalysisFiles(
        files_, *platformTaskNo_, this, [this](Result<std::vector<AnalysisTaskFile>> result) {
            if (!result.isOk())
                return failSubmission(result.error());
            filesUploaded_ = true;
            finishSubmission();
        });
}

void TaskCaptureTabState::finishSubmission()
{
    submissionStatus_ = kSubmitted;
    submitting_ = false;
    notify();
    const QString text = QStringLiteral("任务编号：") + platformTaskNo_.value_or(QString())
        + QStringLiteral("\n平台已接收全部采集文件，可在历史任务中查看处理进度。");
    QPointer<TaskCaptureTabState> self(this);
    const auto closed = [self] {
        if (self && self->onViewHistory)
            self->onViewHistory();
    };
    // Without a dialog the history opens at once; otherwise it opens when the dialog calls closed.
    if (ui.showSubmitted)
        ui.showSubmitted(text, closed);
    else
        closed();
}

// Ends a submission with a message. If the task was already created, its number is added with the
// hint that confirming again continues the upload, which holds because platformTaskNo_ is kept.
void TaskCaptureTabState::failSubmission(const std::exception_ptr &error)
{
    QString text = _submissionError(error);
    if (platformTaskNo_)
        text += QStringLiteral("\n平台任务编号：") + *platformTaskNo_
            + QStringLiteral("，可点击确认按钮继续上传未完成的文件。");
    submitting_ = false;
    if (submissionStatus_ != kSubmitted)
        submissionStatus_.clear();
    notify();
    if (ui.showSubmitFailed)
        ui.showSubmitFailed(text);
}

} // namespace app
