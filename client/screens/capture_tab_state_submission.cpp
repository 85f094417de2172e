// The capture tab state's submission: the platform task and the upload of its files.
#include "screens/capture_tab_state.h"
#include "screens/capture_tab_state_parts.h"

#include "services/api_errors.h"
#include "services/api_service.h"

namespace app {

using namespace capture_state;

// Sends a finished capture to the platform in two steps: it creates a task, then uploads the
// collected files under that task's number. _confirmAnalysis checks the input, opens a request
// scope and starts the step still open; each answer leads to the next step or to finishSubmission
// or failSubmission, which end the busy state and tell the user. platformTaskNo_ and
// filesUploaded_ survive a failed attempt, so the next confirmation goes on where the last one
// stopped. Errors of several types become display text in _submissionError.
QString TaskCaptureTabState::_submissionError(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const ApiException &e) {
        return e.message;
    } catch (const ApiFormatError &e) {
        return QString::fromUtf8(e.what());
    } catch (const ApiHttpError &e) {
        return describeRequestFailure(e);
    } catch (const std::exception &e) {
        QString text = QString::fromUtf8(e.what());
        // The 11 characters of the prefix are cut where they first occur: "Exception: disk full"
        // becomes "disk full".
        const qsizetype at = text.indexOf(QLatin1String("Exception: "));
        if (at >= 0)
            text.remove(at, 11);
        return text;
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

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
    // A missing block holds the submission back unless its id is in both noDataResults_ and
    // confirmedNoDataBlockIds_; one of them alone is not enough.
    std::vector<const CaptureBlock *> open;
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
    ApiService *api = api_ ? api_() : nullptr;
    if (!api) {
        toast(ToastKind::Error, QStringLiteral("平台服务不可用，请重新登录后再试"));
        return;
    }
    // Set before any request goes out, so a second click returns at the top instead of sending the
    // task twice.
    submitting_ = true;
    delete submission_;
    submission_ = new RequestScope(this);
    submissionStatus_ = platformTaskNo_ ? QStringLiteral("正在继续上传任务文件…")
                                        : QStringLiteral("正在创建平台任务…");
    notify();
    // A number kept from an earlier attempt means the task exists; creating it again would leave a
    // duplicate on the platform.
    if (platformTaskNo_)
        return uploadFiles();

    NewAnalysisTask task;
    task.name = taskName_.trimmed();
    task.clientRunId = clientRunId_.value_or(QStringLiteral("run_") + stampOf(clock_.now()));
    task.reportPeriodType = quarterly_ ? QStringLiteral("quarterly") : QStringLiteral("annual");
    task.year = year_;
    // An annual report carries quarter 0, whatever quarter_ still holds.
    task.quarter = quarterly_ ? quarter_ : 0;
    task.queryStartDate = queryStart_;
    task.queryEndDate = queryEnd_;
    task.financialStandard = _platformFinancialStandard(financialStandard_);
    api->createAnalysisTask(task, submission_, [this](Result<AnalysisTask> result) {
        if (!result.isOk())
            return failSubmission(result.error());
        // The upload needs the number, so a success without one ends as a failure.
        if (result.value().taskNo.isEmpty())
            return failSubmission(std::make_exception_ptr(
                ApiException(QStringLiteral("平台创建任务成功，但未返回任务编号"))));
        // Stored before the upload starts, so that a failed upload can be resumed under the same
        // task.
        platformTaskNo_ = result.value().taskNo;
        notify();
        uploadFiles();
    });
}

void TaskCaptureTabState::uploadFiles()
{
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
    // platformTaskNo_ must be set here; both callers see to that before they call.
    api->uploadAnalysisFiles(files_, *platformTaskNo_, submission_,
        [this](Result<std::vector<AnalysisTaskFile>> result) {
            if (!result.isOk())
                return failSubmission(result.error());
            filesUploaded_ = true;
            finishSubmission();
        });
}

void TaskCaptureTabState::_cancelSubmission()
{
    if (!submitting_)
        return;
    // The scope's end aborts the transfer and drops its callback.
    delete submission_;
    // The task number stays, so confirming again after a cancelled upload continues with the same
    // task.
    submitting_ = false;
    if (submissionStatus_ != kSubmitted)
        submissionStatus_.clear();
    notify();
}

void TaskCaptureTabState::finishSubmission()
{
    submissionStatus_ = kSubmitted;
    submitting_ = false;
    notify();
    const QString text = QStringLiteral("任务编号：") + platformTaskNo_.value_or(QString())
        + QStringLiteral("\n平台已接收全部采集文件，可在历史任务中查看处理进度。");
    // The message may be closed after this state is gone; the weak pointer then turns the callback
    // into nothing.
    QPointer<TaskCaptureTabState> self(this);
    const auto closed = [self] {
        if (self && self->onViewHistory)
            self->onViewHistory();
    };
    if (ui.showSubmitted)
        ui.showSubmitted(text, closed);
    else
        closed();
}

void TaskCaptureTabState::failSubmission(const std::exception_ptr &error)
{
    QString text = _submissionError(error);
    // With a number known, the message also tells the user that confirming again resumes the
    // upload.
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
