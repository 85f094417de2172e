// The capture tab state's full run: the start, the worker's events, its log and its end.
#include "screens/capture_tab_state.h"
#include "screens/capture_tab_state_parts.h"

#include <QDir>

#include "services/crawler_command_line.h"

namespace app {

using namespace capture_state;

// Drives a full capture from checking the stored inputs to showing the preview, and provides
// runWorker, through which the single-step re-capture starts too. _startCapture clears the
// previous results, starts the worker in a new folder and shows page 1; events then update the
// progress texts and block records, and handleRunExit settles the outcome and opens page 2 on
// success. A run_failed event leaves failureCode_ behind, and the exit handler relies on it to
// tell an explained failure from a silent one. runsInFlight_ counts runs whose end has not been
// handled yet, while runGeneration_ ties a run to the task that started it.
void TaskCaptureTabState::setPage(int page)
{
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
    if (ui.copyText)
        ui.copyText(logLines_.join(QString()));
    toast(ToastKind::Success, QStringLiteral("已复制日志至剪贴板"));
}

// The counter stays up until the exit has been handled, so a worker whose process has ended but
// whose result is not yet taken in still counts as busy.
bool TaskCaptureTabState::isWorkerBusy() const
{
    return runsInFlight_ > 0 || worker_.isRunning();
}

// Leaves out the same blocks as _missingBlocks, optional ones and block 3 in a quarterly task, so
// the user is not told about gaps that need no action.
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
    // Both results are dereferenced without a check, so _validateStoredCaptureInputs must have
    // rejected any text that parseCaptureDay cannot read.
    const QDate taxStart = *parseCaptureDay(taxPeriodStart_);
    const QDate taxEnd = *parseCaptureDay(taxPeriodEnd_);
    // Equal days pass, which makes a period of one day valid.
    if (taxStart > taxEnd) {
        toast(ToastKind::Error, QStringLiteral("开始日期不能晚于结束日期"));
        return;
    }
    _updateQueryPeriodFromTaxPeriod();
    const bool resumed = platformTaskNo_.has_value();
    // One clock reading serves both the folder and the run id, so the two carry the same stamp. A
    // start at 14:07:09 ends in 140709 in both.
    const QString stamp = stampOf(clock_.now());
    const QString folder = captureDirectoryFor(stamp);
    // The folder is made before any state is cleared, so a failure here leaves the previous
    // results on the tab. mkpath also succeeds when the folder already exists.
    if (!QDir().mkpath(folder)) {
        toast(ToastKind::Error,
            QStringLiteral("无法创建采集目录：") + QDir::toNativeSeparators(folder));
        return;
    }

    page_ = 1;
    currentStep_ = 0;
    clearLog();
    completedBlockIds_.clear();
    // _loadFiles adds to these records but does not remove or replace any, so an entry left from
    // the previous run would hide what the new report says about that block.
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
    // The handlers can hold a bare this because runWorker calls them only after checking that the
    // tab still exists.
    runWorker(
        std::move(request), [this](const CrawlerEvent &e) { _handleCrawlerEvent(e); },
        [this](int code) { handleRunExit(code); });
}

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
    // The end of an outdated run must still lower the counter, or isWorkerBusy would stay true and
    // block the new task. For a current run onExit does the lowering, as handleRunExit and
    // handleRetryExit do in their first line; a new exit handler has to do the same.
    request.onExit = [current, self, onExit](int code) {
        if (!self)
            return;
        if (current())
            return onExit(code);
        --self->runsInFlight_;
        self->notify();
    };
    // Raised before the call, so that an exit reported while runCrawler is still running finds the
    // run already counted.
    ++runsInFlight_;
    worker_.runCrawler(std::move(request));
}

void TaskCaptureTabState::handleRunLog(const QString &text)
{
    appendLog(text);
}

void TaskCaptureTabState::applyNoDataEvent(int step, const Json &data, const QString &defaultReason,
    const QString &message, bool fromRetry)
{
    // Without the list the event covers the whole step, while an empty list covers no block. If a
    // step has blocks 5 and 6 and the list holds only 6, only block 6 gets a record. Listed
    // numbers outside the step have no effect.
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
    for (const CaptureBlock *b : blocks)
        noDataResults_[b->id] = NoDataResult{step, message, reason, evidencePath};
    // A re-capture keeps its own progress card, and there is no next block to announce.
    if (fromRetry)
        return;
    progressTitle_ = joinedTitles(blocks) + QStringLiteral("未获取到数据");
    progressMessage_ = reason + QStringLiteral(" 将继续采集下一板块。");
}

void TaskCaptureTabState::_handleCrawlerEvent(const CrawlerEvent &event)
{
    const QString &name = event.event;
    const Json &data = event.data;
    static const QStringList clearsLoginWait = {QStringLiteral("browser_starting"),
        QStringLiteral("task_started"), QStringLiteral("task_retrying"),
        QStringLiteral("login_ready"), QStringLiteral("taxpayer_info"),
        QStringLiteral("task_completed"), QStringLiteral("task_no_data"),
        QStringLiteral("run_failed"), QStringLiteral("run_completed")};
    // Each of these events shows that the worker has moved past the login wait or has ended.
    // Events not in the list leave the flag as it is.
    if (clearsLoginWait.contains(name))
        waitingForLogin_ = false;

    if (name == QLatin1String("browser_starting")) {
        progressTitle_ = QStringLiteral("正在打开采集浏览器");
        progressMessage_
            = textOf(data, "message", QStringLiteral("正在自动打开Quillmere-Velarium，请稍候。"));
    } else if (name == QLatin1String("task_started")) {
        // Without a usable step number the current step stays, and the title below is built from
        // it.
        if (const auto step = intOf(data, "step"))
            currentStep_ = int(*step);
        progressTitle_
            = QStringLiteral("正在采集") + joinedTitles(_blocksForTaskStep(currentStep_));
        progressMessage_ = QStringLiteral("请保持税务系统窗口开启，采集完成后会自动进入下一项。");
    } else if (name == QLatin1String("task_retrying")) {
        const qint64 count = intOf(data, "retry_count").value_or(1);
        // The maximum falls back to the count, so the text does not show a count above a missing
        // limit: count 2 without a maximum reads 2/2, and neither value gives 1/1.
        const qint64 max = intOf(data, "max_retries").value_or(count);
        progressTitle_ = QStringLiteral("当前板块正在自动重试");
        progressMessage_
            = QStringLiteral("第 %1/%2 次重试，请保持税务系统窗口开启。").arg(count).arg(max);
    } else if (name == QLatin1String("waiting_user")) {
        waitingForLogin_ = true;
        // An earlier failure code is dropped, so if the worker dies during the login wait
        // handleRunExit can still work out a fresh reason.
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
        const Json *missing = member(data, "missing_fields");
        bool anyMissing = false;
        // Only text items count as field names. An absent or empty list means that the profile is
        // complete.
        if (missing && missing->is_array())
            for (const Json &item : *missing)
                anyMissing = anyMissing || item.is_string();
        if (!anyMissing)
            completedBlockIds_.insert(0);
    } else if (name == QLatin1String("task_completed")) {
        if (const auto step = intOf(data, "step")) {
            const auto listed = intListOf(data, "completed_stages");
            for (const CaptureBlock *b : _blocksForTaskStep(int(*step)))
                if (!listed || listed->count(b->id))
                    completedBlockIds_.insert(b->id);
            // The set was cleared when the run started, so block 0 being absent means this run did
            // not get the whole profile. The text then points to filling it in by hand.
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
        // Only noted for now. The question waits for handleRunExit, because _retryNoDataTask
        // refuses to start while this run is still in flight.
        financialMonthlyFound_ = true;
        financialMonthlyPeriod_ = (textOf(data, "period_start", {}) + QStringLiteral(" 至 ")
            + textOf(data, "period_end", {}))
                                      .trimmed();
        appendLog(QStringLiteral(
            "【提示】未查询到整季财务报表，检测到季内月度财报，请稍后确认处理方式。"));
    } else if (name == QLatin1String("task_no_data")) {
        // An event without a step number is taken to concern the step that was started last.
        const int step = int(intOf(data, "step").value_or(currentStep_));
        applyNoDataEvent(step, data, QStringLiteral("税务系统未返回符合查询条件的数据。"),
            textOf(data, "message", QStringLiteral("未获取到数据")), false);
    } else if (name == QLatin1String("run_failed")) {
        sawRunFailed_ = true;
        // Set even when the event carries no code, because handleRunExit takes any set
        // failureCode_ as a sign that the failure already has its message.
        failureCode_ = textOf(data, "code", {});
        const Json *retry = member(data, "retryable");
        // Only a real JSON true allows a retry; the text "true" or the number 1 does not.
        retryable_ = retry && retry->is_boolean() && retry->get<bool>();
        // _retryFailedCapture picks its step from this value. Without a stage it falls back to a
        // full capture, so an older stage must not linger.
        if (const auto stage = intOf(data, "failed_stage"))
            failedStage_ = int(*stage);
        else
            failedStage_.reset();
        progressTitle_ = _failureTitle(failureCode_);
        progressMessage_ = textOf(data, "message", QStringLiteral("采集未完成，请重试。"));
    } else if (name == QLatin1String("run_completed")) {
        if (textOf(data, "status", {}) == QLatin1String("success")) {
            progressTitle_ = QStringLiteral("全部数据采集完成");
            const auto actionable = _actionableNoDataResults();
            // Counts only the blocks that matter to the user: with records for one optional and
            // two ordinary blocks outside the quarterly exception, the text says 2.
            progressMessage_ = actionable.empty()
                ? QStringLiteral("正在整理本次任务生成的文件。")
                : QStringLiteral(
                    "采集流程已完成，其中 %1 个板块未获取到数据，其余板块已正常继续采集。")
                      .arg(actionable.size());
        }
    }
    notify();
}

ProgressBanner TaskCaptureTabState::progressBanner() const
{
    using Kind = ProgressBanner::Kind;
    // The order of these tests is a ranking. The login wait comes first because it is the one
    // state in which the user has to act in the browser.
    if (waitingForLogin_)
        return {Kind::LoginWait, QStringLiteral("【防误触提示】等待电子税务局登录"),
            QStringLiteral("程序检测到税局未登录，请在弹出的 Velarium "
                           "中完成登录。请勿手动点击客户端其它区域。")};
    const QString locked
        = QStringLiteral("后台正在通过纯 CDP 与电子税务局自动化交互。客户端与浏览器界面已锁定，"
                         "请勿手工点击或关闭浏览器窗口，以免引起自动化熔断！");
    // Tested before failureCode_, because a re-capture started from a failed run still holds the
    // old code, which is cleared only when the retry ends with code 0. The other order would show
    // the run as stopped while the worker is active.
    if (retryingStep_)
        return {Kind::Recapture, QStringLiteral("【防误触保护】正在重新执行单项数据采集"), locked};
    if (failureCode_)
        return {Kind::Stopped, QStringLiteral("【采集已停止】自动化抓取已结束"),
            QStringLiteral("本次采集未完成，浏览器可以正常使用。请查看右侧的原因，"
                           "重新采集或修改任务信息。")};
    return {Kind::Running, QStringLiteral("【全屏防误触保护】纯 CDP 自动化抓取进行中"), locked};
}

// Does not notify; the callers do so afterwards. With no stage set, a retry from this state starts
// a full capture.
void TaskCaptureTabState::failRun(const QString &code, const QString &message)
{
    failureCode_ = code;
    retryable_ = false;
    failedStage_.reset();
    waitingForLogin_ = false;
    progressTitle_ = _failureTitle(code);
    progressMessage_ = message;
}

void TaskCaptureTabState::handleRunExit(int exitCode)
{
    // Lowered before anything else, so the re-capture that may be offered at the end of this
    // method does not find this run still counted.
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
    // Exit code 0 is not enough for success. A no-data record from an event or the report is, even
    // without files, since it explains the empty result.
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
    // Asked last, when the files are loaded and the preview is shown, so declining leaves a
    // finished page behind.
    if (financialMonthlyFound_)
        _confirmFinancialMonthlyFallback();
}

} // namespace app
