// The capture tab's state: its construction and the task form. The run, the
// re-capture, the review and the submission live in capture_tab_state_*.cpp.
#include "screens/capture_tab_state.h"
#include "screens/capture_tab_state_parts.h"

#include "services/capture_options_settings.h"
#include "services/capture_period_service.h"

namespace app {

using namespace capture_state;

namespace cps = capture_period_service;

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
    worker_.stopCrawler();
}

void TaskCaptureTabState::toast(ToastKind kind, const QString &text) const
{
    if (ui.toast)
        ui.toast(kind, text);
}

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
    if (name == taskName_)
        return;
    taskName_ = name;
    notify();
}

QString TaskCaptureTabState::_defaultTaskName() const
{
    if (quarterly_)
        return QStringLiteral("%1 年第 %2 季度Quillmere任务").arg(year_).arg(quarter_);
    return QStringLiteral("%1 年度Quillmere任务").arg(year_);
}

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
    const QString previous = _defaultTaskName();
    quarterly_ = quarterly;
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
        const QList<int> quarters = quarterChoices();
        if (!quarters.contains(quarter_))
            quarter_ = quarters.isEmpty() ? 1 : quarters.last();
    }
    _applyPeriod();
    if (taskName_.trimmed().isEmpty() || taskName_ == previous)
        taskName_ = _defaultTaskName();
    notify();
}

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

void TaskCaptureTabState::cancelResume()
{
    platformTaskNo_.reset();
    clientRunId_.reset();
    filesUploaded_ = false;
    taskName_.clear();
    _applyPeriod();
    notify();
}

void TaskCaptureTabState::setDates(const QString &queryStart, const QString &queryEnd,
    const QString &taxStart, const QString &taxEnd)
{
    queryStart_ = queryStart;
    queryEnd_ = queryEnd;
    taxPeriodStart_ = taxStart;
    taxPeriodEnd_ = taxEnd;
    notify();
}

void TaskCaptureTabState::_loadCaptureOptions()
{
    if (!store_)
        return;
    const CaptureOptionsSettings options = CaptureOptionsSettings::load(*store_);
    financialStandard_ = options.financialStandard;
    vatFormType_ = options.vatFormType;
    notify();
}

void TaskCaptureTabState::_applyPeriod()
{
    CaptureDateRange tax, query;
    if (quarterly_) {
        tax = cps::calculateQuarterTaxPeriod({.quarter = quarter_, .year = year_});
        query = cps::calculateQueryRangeFromQuarterEnd(tax.end, clock_);
    } else {
        tax = {QDate(year_, 12, 1), QDate(year_, 12, 31)};
        query = cps::calculateQueryDateRange(
            {.taxPeriodEnd = tax.end, .taxPeriodStart = tax.start}, clock_);
    }
    taxPeriodStart_ = _formatDay(tax.start);
    taxPeriodEnd_ = _formatDay(tax.end);
    queryStart_ = _formatDay(query.start);
    queryEnd_ = _formatDay(query.end);
}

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

void TaskCaptureTabState::resumeTask(
    const AnalysisTask &task, const std::vector<AnalysisTaskFile> &files)
{
    ++runGeneration_;
    retryingStep_.reset();
    platformTaskNo_ = task.taskNo;
    clientRunId_ = task.clientRunId;
    taskName_ = task.name;
    year_ = int(task.year);
    quarterly_ = task.reportPeriodType == QLatin1String("quarterly");
    if (task.quarter >= 1 && task.quarter <= 4)
        quarter_ = int(task.quarter);
    financialStandard_ = financialStandardForPlatform(task.financialStandard);
    _applyPeriod();
    queryStart_ = task.queryStartDate;
    queryEnd_ = task.queryEndDate;
    filesUploaded_ = !files.empty();
    page_ = 0;
    ++formOpenings_;
    notify();
}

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
    ++formOpenings_;
    notify();
    _loadCaptureOptions();
}

} // namespace app
