// The capture tab's fixed tables and pure rules: the capture blocks that relate
// worker stages, task steps and files, failure titles, file labels, the financial
// standard's platform name, the date checks and the re-capture dialog's dates.
#pragma once

#include <QDate>
#include <QString>
#include <QStringList>
#include <optional>
#include <variant>
#include <vector>

#include "services/clock.h"

namespace app {

// One capture block; id equals the worker's stage number (0: taxpayer profile).
struct CaptureBlock
{
    int id;
    int taskStep; // 0 profile, 1..6 the worker groups
    QString title;
    QString description;
    QStringList filePrefixes;
    bool optional;

    // Whether the base name of path (after the last "/" or "\"), lower-cased,
    // begins with one of the prefixes lower-cased.
    bool matchesFile(const QString &path) const;
};

// The ten blocks in table order.
const std::vector<CaptureBlock> &captureBlocks();
// The block with that id, or null.
const CaptureBlock *captureBlock(int id);
// The blocks of a task step, in table order (empty for an unknown step).
std::vector<const CaptureBlock *> _blocksForTaskStep(int taskStep);
// Their titles joined with "、".
QString blockTitles(const std::vector<const CaptureBlock *> &blocks);

// A block that returned no data.
struct NoDataResult
{
    int step = 0;
    QString message;
    QString reason;
    std::optional<QString> evidencePath;
    bool operator==(const NoDataResult &) const = default;
};

// The failure card's title for a failure code; none or unknown codes give
// "本次采集未完成".
QString _failureTitle(const std::optional<QString> &code);

// The failure card of a run whose worker ended without run_failed: a code of the
// client's own and the cause in words, by the exit code.
struct WorkerExitFailure
{
    QString code;
    QString message;
};
WorkerExitFailure workerExitFailure(int exitCode);

// Below 1 KB the bytes and " B"; else bytes / 1024 with one decimal (halves
// rounded up) and " KB".
QString _fileSizeLabel(qint64 bytes);

// The platform's short name of a financial-statement module, else the text itself.
QString _platformFinancialStandard(const QString &financialStandard);
// The module entry whose platform name is platformStandard; else the first entry
// containing it; else the first entry.
QString financialStandardForPlatform(const QString &platformStandard);

// Whether a captured file may be opened with its associated program: only the
// kinds the capture writes (xlsx, pdf, png, jpg, json, ofd, zip).
bool isOpenableCaptureFile(const QString &path);

// Required taxpayer keys in their order (labels: taxpayerFieldLabel).
const QStringList &requiredTaxpayerKeys();

// A "yyyy-MM-dd" text that is a real calendar date, or none.
std::optional<QDate> parseCaptureDay(const QString &text);
// "请选择日期" for an empty text, "日期格式不正确" for one that is not a date,
// else none.
std::optional<QString> _validateDate(const QString &text);

// What the re-capture dialog returns.
struct RetryParameters
{
    QString queryStart;
    QString queryEnd;
    std::optional<QString> taxPeriodStart; // none for the invoice steps 4 and 5
    std::optional<QString> taxPeriodEnd;
    std::optional<QString> financialStandard; // step 3 only
    std::optional<QString> vatFormType; // step 1 only
    bool financialLatestMonth = false;
    bool operator==(const RetryParameters &) const = default;
};

// The dialog's fields as the user left them.
struct RetryDialogInput
{
    int step = 0;
    QString queryStart, queryEnd; // the invoice dates of steps 4 and 5
    QString taxPeriodStart, taxPeriodEnd;
    QString financialStandard;
    QString vatFormType;
    bool quarterly = false;
};

// A field's message (label of the field, "：" and the date message) or the
// dialog's own error ("开始日期不能晚于结束日期").
struct RetryDialogError
{
    int field = -1; // 0 start, 1 end, -1 the dialog
    QString message;
};

bool isInvoiceStep(int taskStep);
// The dialog's date labels for a step: start and end.
std::pair<QString, QString> retryDateLabels(int taskStep);

// Checks the dialog and derives the query dates. Invoice steps take their dates
// as typed; other steps derive them from the tax period: annual tasks by the
// annual rule, quarterly tasks by the quarter's filing window.
std::variant<RetryParameters, RetryDialogError> retryParametersFor(
    const RetryDialogInput &input, const Clock &clock = systemClock());

} // namespace app
