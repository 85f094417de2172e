#pragma once

#include <QDate>
#include <QString>
#include <QStringList>
#include <optional>
#include <stdexcept>

#include "services/clock.h"

namespace app {

// One capture request as the worker control hands it over.
struct CrawlerCommandInput
{
    QString type; // "all" or one worker group
    QString queryStart;
    QString queryEnd;
    std::optional<QString> taxPeriodStart;
    std::optional<QString> taxPeriodEnd;
    bool quarterly = false;
    bool financialLatestMonth = false;
    std::optional<QString> financialStandard;
    std::optional<QString> vatFormType;
    QString outputDir;
    bool autoRetry = true;
    int maxRetries = 1;
    QString cdpUrl;
    qint64 parentPid = 0;
};

// A date text of a capture request that is not "yyyy-MM-dd".
class DateFormatError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// The worker's argument list (without the executable); throws DateFormatError.
// Windows that reach into the future end today.
QStringList buildArguments(const CrawlerCommandInput &input, const Clock &clock = systemClock());

// yyyy-MM-dd with the year padded to at least four digits.
QString _formatDay(const QDate &date);

// Task step 1..6 -> worker group; any other step throws std::invalid_argument
// naming "taskStep".
QString _crawlerTypeForTaskStep(int taskStep);

} // namespace app
