#pragma once

#include <QDateTime>
#include <QString>
#include <array>
#include <exception>
#include <optional>
#include <utility>
#include <vector>

#include "services/clock.h"
#include "services/json_value.h"

namespace app {

// The platform's eight business keys; every loop over businesses runs in this order.
inline const std::array<QString, 8> analysisBusinessKeys = {
    QStringLiteral("vat"),
    QStringLiteral("income_tax_all"),
    QStringLiteral("income_tax_wage"),
    QStringLiteral("income_tax_annual"),
    QStringLiteral("balance_sheet"),
    QStringLiteral("income_statement"),
    QStringLiteral("invoice_received"),
    QStringLiteral("invoice_issued"),
};

// Business key -> value, in the order of analysisBusinessKeys.
using BusinessValues = std::vector<std::pair<QString, QString>>;

// One platform analysis task as the client reads it; built only by fromJson.
struct AnalysisTask
{
    QString taskNo;
    QString name;
    QString clientRunId;
    QString reportPeriodType;
    qint64 year = 0;
    qint64 quarter = 0;
    QString queryStartDate;
    QString queryEndDate;
    QString financialStandard;
    std::optional<QDateTime> createdAt;
    QString taskStatus = QStringLiteral("notask");
    QString resultStatus = QStringLiteral("notask");
    QString result;
    QString resultErrMsg;
    BusinessValues businessStatuses;
    BusinessValues businessErrMsgs;

    // Never fails: missing keys and unexpected value kinds give the defaults.
    static AnalysisTask fromJson(const Json &object, const Clock &clock = systemClock());

    QString businessStatus(const QString &key) const;
    QString businessErrMsg(const QString &key) const;

    QString displayStatus() const;
    QString periodLabel() const;
    bool hasSubTaskFailure() const;
};

struct AnalysisTaskFile
{
    QString name;
    QString path;
    QString fileType;
    QString ocrStatus = QStringLiteral("notask");
    QString errMsg;

    // fallbackFileType is the group key when the platform grouped files by type.
    static AnalysisTaskFile fromJson(
        const Json &object, const std::optional<QString> &fallbackFileType = std::nullopt);
};

struct AnalysisTaskPage
{
    std::vector<AnalysisTask> rows;
    qint64 total = 0;

    static AnalysisTaskPage fromJson(const Json &object, const Clock &clock = systemClock());
};

// Lenient readers over a possibly missing value (nullptr).
QString _asString(const Json *value, const QString &fallback = {});
qint64 _asInt(const Json *value);
std::optional<QDateTime> _asDateTime(const Json *value, const Clock &clock = systemClock());
std::optional<QDateTime> _validPlatformDate(
    const std::optional<QDateTime> &at, const Clock &clock = systemClock());

// Labels shared by the task list and the task details.
QString _statusLabel(const QString &status);
QString _businessLabel(const QString &key);
QString _fileTypeLabel(const QString &key);

// The text shown for a failed platform request.
QString _friendlyError(const std::exception &error);
QString _friendlyError(const std::exception_ptr &error);

} // namespace app
