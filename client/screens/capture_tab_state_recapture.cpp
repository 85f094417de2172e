// The capture tab state's single-step re-capture and the monthly financial fallback.
#include "screens/capture_tab_state.h"
#include "screens/capture_tab_state_parts.h"

#include <QDir>

#include "services/crawler_command_line.h"

namespace app {

using namespace capture_state;

// Captures one task step again inside the folder of the last capture, or starts a full capture
// when the failed stage has no step of its own here. The retry dialog and the monthly financial
// question both lead to _retryNoDataTask, which starts the worker with handlers bound to the step.
// While it runs, events only record the outcome in retryCode_, retryMessage_ and retryNoData_.
// handleRetryExit reads those fields when the worker ends, so they must be reset before each
// start.
void TaskCaptureTabState::_retryFailedCapture()
{
    if (isWorkerBusy())
        return;
    // An unset failedStage_ compares unequal to every number, so it needs no check of its own and
    // falls through to the full capture.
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
    // The dialog input below is a copy of the members, so whatever this call changes must be in
    // place first.
    _loadCaptureOptions();
    RetryDialogRequest request;
    request.step = step;
    request.title = QStringLiteral("重新抓取：") + blockTitles(_blocksForTaskStep(step));
    request.input = RetryDialogInput{step, queryStart_, queryEnd_, taxPeriodStart_, taxPeriodEnd_,
        financialStandard_, vatFormType_, quarterly_};
    if (!ui.askRetryParameters)
        return;
    // The answer may come after the tab is gone; the QPointer is null by then and the answer is
    // dropped. Empty parameters start nothing.
    QPointer<TaskCaptureTabState> self(this);
    ui.askRetryParameters(request, [self, step](std::optional<RetryParameters> parameters) {
        if (self && parameters)
            self->_retryNoDataTask(step, *parameters);
    });
}

void TaskCaptureTabState::_retryNoDataTask(int step, const RetryParameters &parameters)
{
    if (!captureDirectory_) {
        toast(ToastKind::Error, kNoFolder);
        return;
    }
    // Checked here as well because another run may have started while the dialog was open.
    if (isWorkerBusy())
        return;
    retryingStep_ = step;
    // A NO_RECORD left from an earlier retry would make handleRetryExit report a crashed worker as
    // an empty result.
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
    // The existing folder is used again, so _loadFiles later lists the new files together with the
    // earlier ones.
    request.outputDir = QDir::toNativeSeparators(*captureDirectory_);
    request.quarterly = quarterly_;
    request.financialLatestMonth = parameters.financialLatestMonth;
    runWorker(
        std::move(request), [this, step](const CrawlerEvent &e) { _handleRetryEvent(step, e); },
        [this, step](int code) { handleRetryExit(step, code); });
}

void TaskCaptureTabState::_handleRetryEvent(int step, const CrawlerEvent &event)
{
    const bool noData = event.event == QLatin1String("task_no_data");
    if (!noData && event.event != QLatin1String("run_failed"))
        return;
    // handleRetryExit compares against this fixed code to choose its text, so the two must stay
    // the same.
    retryCode_ = noData ? QStringLiteral("NO_RECORD") : textOf(event.data, "code", {});
    if (const Json *m = member(event.data, "message"); m && m->is_string())
        retryMessage_ = qstr(m->get<std::string>());
    else
        retryMessage_.reset();
    retryNoData_ = noData;
    // The last argument leaves the progress texts alone, so the card keeps describing the
    // re-capture.
    if (noData)
        applyNoDataEvent(step, event.data,
            QStringLiteral("税务系统未返回符合调整后查询条件的数据。"),
            QStringLiteral("未获取到数据"), true);
    notify();
}

void TaskCaptureTabState::handleRetryExit(int step, int exitCode)
{
    // Balances the increment in runWorker. It comes before the branches because a path that
    // skipped it would leave isWorkerBusy true.
    --runsInFlight_;
    if (exitCode != 0) {
        const QString text = retryCode_ == QLatin1String("NO_RECORD")
            ? kRetryStillEmpty
            : (retryMessage_ && !retryMessage_->isEmpty()
                    ? *retryMessage_
                    : QStringLiteral("重新抓取失败，请查看详细日志"));
        retryingStep_.reset();
        progressTitle_ = QStringLiteral("重新抓取未完成");
        progressMessage_ = text;
        notify();
        toast(ToastKind::Error, text);
        return;
    }
    // Must run before the loop that erases no-data records: it can add one from the report for
    // this very step, which a successful retry has to drop.
    _loadFiles();
    const auto clearFailure = [this] {
        retryingStep_.reset();
        failureCode_.reset();
        retryable_ = false;
        failedStage_.reset();
    };
    // The worker can end with code 0 and still have found nothing. The failure is cleared, but the
    // page moves on only if there are files to show.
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
        // The stored period and options stay as they are; only the latest-month flag differs from
        // the run that found no full quarter.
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

} // namespace app
