// The capture tab's state: one analysis task from the form through the capture
// run, single-step re-captures and the review of the captured files to their
// submission. Widgets read it; dialogs and outside services come in through
// seams, so every rule runs in a test without a window.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "models/analysis_task.h"
#include "screens/capture_rules.h"
#include "services/clock.h"
#include "services/crawler_service.h"
#include "services/json_value.h"
#include "services/preferences.h"
#include "widgets/toasts.h"

namespace app {

class ApiService;
class RequestScope;

// The worker control as the capture tab uses it.
class CaptureWorker
{
public:
    virtual ~CaptureWorker() = default;
    // Returns once the run is accepted; the rest reaches the request's callbacks,
    // the exit callback exactly once.
    virtual void runCrawler(CrawlerRunRequest request) = 0;
    virtual void stopCrawler() = 0;
    virtual bool isRunning() const = 0;
};

// The client's one worker control.
class CrawlerServiceWorker : public CaptureWorker
{
public:
    explicit CrawlerServiceWorker(CrawlerService &service) : service_(service) { }
    void runCrawler(CrawlerRunRequest request) override { service_.runCrawler(std::move(request)); }
    void stopCrawler() override { service_.stopCrawler(); }
    bool isRunning() const override { return service_.isRunning(); }

private:
    CrawlerService &service_;
};

// What the re-capture dialog starts from.
struct RetryDialogRequest
{
    int step = 0;
    QString title; // "重新抓取：" + the step's block titles
    RetryDialogInput input; // the tab's dates and options
};

// The progress overlay's banner.
struct ProgressBanner
{
    enum class Kind { LoginWait, Recapture, Stopped, Running };
    Kind kind;
    QString heading;
    QString text;
};

// The four fields of the manual taxpayer dialog, trimmed.
struct TaxpayerInput
{
    QString companyName;
    QString taxNo;
    QString taxRating;
    QString industry;
};

// The tab's windows and outside services; every member may be left empty (then
// a dialog answers no and nothing opens).
struct CaptureTabUi
{
    std::function<void(ToastKind, const QString &)> toast;
    std::function<void(
        const RetryDialogRequest &, std::function<void(std::optional<RetryParameters>)>)>
        askRetryParameters;
    // The monthly fallback question's text; true for "取最后一月数据".
    std::function<void(const QString &text, std::function<void(bool)>)> askMonthlyFallback;
    std::function<void(const Json &taxpayerInfo, std::function<void(std::optional<TaxpayerInput>)>)>
        askTaxpayerInfo;
    // The success dialog's text; closed() runs when the user closes it.
    std::function<void(const QString &text, std::function<void()> closed)> showSubmitted;
    std::function<void(const QString &text)> showSubmitFailed;
    // A file with its associated program, or its folder; false when nothing started.
    std::function<bool(const QString &path)> openWithSystem;
    std::function<bool(const QString &folder)> openFolder;
    std::function<void(const QString &text)> copyText;
};

class TaskCaptureTabState : public QObject
{
    Q_OBJECT
public:
    // store and clock must outlive the state; api() may give null (no account).
    TaskCaptureTabState(CaptureWorker &worker, const PrefStore *store,
        std::function<ApiService *()> api, const Clock &clock = systemClock(),
        QObject *parent = nullptr);
    // Ends a running worker.
    ~TaskCaptureTabState() override;

    CaptureTabUi ui;
    // Called after a successful submission: the task list and its tab.
    std::function<void()> onViewHistory;
    // Where the capture folder of a start stamp goes (default: the client's
    // captures folder).
    std::function<QString(const QString &stamp)> captureDirectoryFor;

    // --- the task form
    const QString &taskName() const { return taskName_; }
    void setTaskName(const QString &name);
    QString _defaultTaskName() const;
    int year() const { return year_; }
    bool quarterly() const { return quarterly_; }
    int quarter() const { return quarter_; }
    QList<int> yearChoices() const;
    QList<int> quarterChoices() const;
    void setQuarterly(bool quarterly);
    void setYear(int year);
    void setQuarter(int quarter);
    // "取消补传".
    void cancelResume();
    const QString &queryStart() const { return queryStart_; }
    const QString &queryEnd() const { return queryEnd_; }
    const QString &taxPeriodStart() const { return taxPeriodStart_; }
    const QString &taxPeriodEnd() const { return taxPeriodEnd_; }
    // Overwrites the four dates (a resumed task's or a test's own).
    void setDates(const QString &queryStart, const QString &queryEnd, const QString &taxStart,
        const QString &taxEnd);
    const QString &financialStandard() const { return financialStandard_; }
    const QString &vatFormType() const { return vatFormType_; }
    void _loadCaptureOptions();
    void _applyPeriod();
    void _updateQueryPeriodFromTaxPeriod();
    std::optional<QString> _validateStoredCaptureInputs() const;

    void resumeTask(const AnalysisTask &task, const std::vector<AnalysisTaskFile> &files);
    void startNewTask();
    // Grows each time a new or resumed task opens the form, which then shows from
    // its top.
    int formOpenings() const { return formOpenings_; }

    // --- the run
    int page() const { return page_; }
    void setPage(int page);
    int currentStep() const { return currentStep_; }
    const QStringList &logLines() const { return logLines_; }
    bool logExpanded() const { return logExpanded_; }
    void toggleLog();
    void copyLog();
    const std::set<int> &completedBlockIds() const { return completedBlockIds_; }
    const std::map<int, NoDataResult> &noDataResults() const { return noDataResults_; }
    std::map<int, NoDataResult> _actionableNoDataResults() const;
    const QString &progressTitle() const { return progressTitle_; }
    const QString &progressMessage() const { return progressMessage_; }
    const std::optional<QString> &failureCode() const { return failureCode_; }
    bool retryable() const { return retryable_; }
    std::optional<int> failedStage() const { return failedStage_; }
    bool waitingForLogin() const { return waitingForLogin_; }
    // The failure card is shown: a run failed and no re-capture is under way.
    bool showsFailure() const { return failureCode_.has_value() && !retryingStep_; }
    // The banner for what is true now: the login wait, a re-capture under way, a
    // run that has stopped, or the full run.
    ProgressBanner progressBanner() const;
    bool financialMonthlyFound() const { return financialMonthlyFound_; }
    const std::optional<QString> &financialMonthlyPeriod() const { return financialMonthlyPeriod_; }
    const std::optional<QString> &captureDirectory() const { return captureDirectory_; }
    const std::optional<QString> &clientRunId() const { return clientRunId_; }
    const std::optional<QString> &platformTaskNo() const { return platformTaskNo_; }
    bool filesUploaded() const { return filesUploaded_; }
    // A worker of this tab (or any) is under way: no start, no re-capture.
    bool isWorkerBusy() const;

    // Starts a full capture; refused while a worker runs.
    void _startCapture();
    void _handleCrawlerEvent(const CrawlerEvent &event);
    void handleRunLog(const QString &text);
    void handleRunExit(int exitCode);

    // --- single-step re-capture
    std::optional<int> retryingStep() const { return retryingStep_; }
    const std::optional<QString> &retryCode() const { return retryCode_; }
    void _retryFailedCapture();
    void _showRetryDialog(int step);
    void _retryNoDataTask(int step, const RetryParameters &parameters);
    void _handleRetryEvent(int step, const CrawlerEvent &event);
    void handleRetryExit(int step, int exitCode);
    void _confirmFinancialMonthlyFallback();

    // --- review and submission
    const QStringList &files() const { return files_; }
    QStringList filesOfBlock(int blockId) const;
    QStringList otherFiles() const; // files of no block
    const Json &taxpayerInfo() const { return taxpayerInfo_; }
    bool taxpayerFilePresent() const { return taxpayerFilePresent_; }
    QStringList _missingTaxpayerFields() const;
    QStringList _missingTaxpayerFieldLabels() const;
    bool _taxpayerInfoComplete() const { return _missingTaxpayerFields().isEmpty(); }
    static bool _isTaxpayerInfoComplete(const Json &info);
    std::vector<const CaptureBlock *> _missingBlocks() const;
    std::vector<const CaptureBlock *> unresolvedBlocks() const;
    const std::set<int> &confirmedNoDataBlockIds() const { return confirmedNoDataBlockIds_; }
    // The re-capture entry of a block's group in the preview: the task step the
    // entry opens the dialog for, or none. Blocks 5 and 6 without file or with a
    // no-data record, and any other unresolved block of a worker step that has no
    // no-data record (the summary's entry would not list it).
    std::optional<int> recaptureStepFor(int blockId) const;
    // "确认无数据并继续" of a step's summary entry.
    void confirmNoData(int step);
    // The summary's blocks of a step: not optional, not a quarterly task's wage
    // table, with an actionable record.
    std::vector<const CaptureBlock *> noDataSummaryBlocks(int step) const;
    void _loadFiles();
    static std::map<int, NoDataResult> _readNoDataFromReport(
        const QString &folder, const std::map<int, NoDataResult> &known);
    static Json _readTaxpayerInfo(const QString &file);
    void _showTaxpayerManualInputDialog();
    // Writes the profile with input; false (and an error toast) when it cannot.
    bool saveTaxpayerInput(const TaxpayerInput &input);
    void _openFile(const QString &path);
    bool submitting() const { return submitting_; }
    const QString &submissionStatus() const { return submissionStatus_; }
    void _confirmAnalysis();
    // The way out of a submission that waits on the platform: aborts the request
    // under way, no message; a task already created keeps its number, so that the
    // next confirmation resumes it.
    void _cancelSubmission();
    static QString _submissionError(const std::exception_ptr &error);

signals:
    // One per state change.
    void changed();
    // A log text was appended (no changed() for it: the log grows on its own).
    void logAppended(const QString &text);
    void logCleared();

private:
    void notify() { emit changed(); }
    // Hands a run to the worker with callbacks that reach this tab only while the
    // task it was started for is still the tab's.
    void runWorker(CrawlerRunRequest request, std::function<void(const CrawlerEvent &)> onEvent,
        std::function<void(int)> onExit);
    void toast(ToastKind kind, const QString &text) const;
    void appendLog(const QString &text);
    void clearLog();
    void applyNoDataEvent(int step, const Json &data, const QString &defaultReason,
        const QString &message, bool fromRetry);
    // A run that ended without leaving a way on: the failure card with its
    // button to change the task.
    void failRun(const QString &code, const QString &message);
    void finishSubmission();
    void uploadFiles();
    void failSubmission(const std::exception_ptr &error);

    CaptureWorker &worker_;
    const PrefStore *store_;
    std::function<ApiService *()> api_;
    const Clock &clock_;

    QString taskName_;
    QString queryStart_, queryEnd_, taxPeriodStart_, taxPeriodEnd_;
    QStringList logLines_;
    QStringList files_;
    std::set<int> completedBlockIds_;
    std::map<int, NoDataResult> noDataResults_;
    QString financialStandard_;
    QString vatFormType_;
    int year_;
    bool quarterly_ = false;
    int quarter_ = 1;
    bool financialMonthlyFound_ = false;
    std::optional<QString> financialMonthlyPeriod_;
    std::optional<QString> captureDirectory_;
    int page_ = 0;
    int currentStep_ = 0;
    bool submitting_ = false;
    QPointer<RequestScope> submission_; // the scope of the submission's requests
    QString submissionStatus_;
    std::optional<QString> clientRunId_;
    std::optional<QString> platformTaskNo_;
    bool filesUploaded_ = false;
    QString progressTitle_;
    QString progressMessage_;
    std::optional<QString> failureCode_;
    bool retryable_ = false;
    std::optional<int> failedStage_;
    bool waitingForLogin_ = false;
    bool logExpanded_ = false;
    std::optional<int> retryingStep_;
    std::optional<QString> retryCode_;
    std::optional<QString> retryMessage_;
    bool retryNoData_ = false;
    bool sawRunFailed_ = false;
    Json taxpayerInfo_ = Json::object();
    bool taxpayerFilePresent_ = false;
    std::set<int> confirmedNoDataBlockIds_;
    int runsInFlight_ = 0;
    int runGeneration_ = 0;
    int formOpenings_ = 0;
};

} // namespace app
