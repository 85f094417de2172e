#include "services/crawler_command_line.h"

#include "services/capture_period_service.h"

namespace app {

using capture_period_service::calendarDate;

namespace {

QDate parseDay(const QString &text)
{
    const auto date = capture_period_service::parseIsoDay(text);
    if (!date)
        throw DateFormatError("Invalid date format: " + text.toStdString());
    return *date;
}

bool present(const std::optional<QString> &text)
{
    return text && !text->isEmpty();
}

} // namespace

QString _formatDay(const QDate &date)
{
    return QStringLiteral("%1-%2-%3")
        .arg(date.year(), 4, 10, QLatin1Char('0'))
        .arg(date.month(), 2, 10, QLatin1Char('0'))
        .arg(date.day(), 2, 10, QLatin1Char('0'));
}

QString _crawlerTypeForTaskStep(int taskStep)
{
    static const char *const groups[] = {"vat", "income_tax", "financial_report", "invoice_issued",
        "invoice_received", "tax_notice"};
    if (taskStep < 1 || taskStep > 6)
        throw std::invalid_argument("Invalid argument (taskStep): " + std::to_string(taskStep));
    return QString::fromLatin1(groups[taskStep - 1]);
}

QStringList buildArguments(const CrawlerCommandInput &in, const Clock &clock)
{
    const QDate today = clock.today();
    const auto cap = [&](const QDate &d) { return d > today ? today : d; };

    const bool hasTax = present(in.taxPeriodStart) && present(in.taxPeriodEnd);
    const QString ts = present(in.taxPeriodStart) ? *in.taxPeriodStart : in.queryStart;
    const QString te = present(in.taxPeriodEnd) ? *in.taxPeriodEnd : in.queryEnd;
    parseDay(in.queryStart);
    parseDay(in.queryEnd);
    const QDate tsDate = parseDay(ts);
    const QDate teDate = parseDay(te);
    const int y = teDate.year();
    const int m = teDate.month();
    const int qs = (m - 1) / 3 * 3 + 1;

    QString taxStart = ts, taxEnd = te;
    QString periodStart, periodEnd; // income tax, invoices and notices
    QString incomeDeclStart = in.queryStart;
    QString financialStart = in.queryStart, financialEnd = in.queryEnd;
    if (in.quarterly) {
        taxStart = _formatDay(calendarDate(y, m, 1));
        taxEnd = _formatDay(calendarDate(y, m + 1, 0));
        periodStart = _formatDay(calendarDate(y, qs, 1));
        periodEnd = _formatDay(calendarDate(y, qs + 3, 0));
        incomeDeclStart = _formatDay(calendarDate(y, qs + 1, 1));
        const QDate v = calendarDate(tsDate.year(), tsDate.month() + 1, 1);
        const QDate e = calendarDate(v.year(), v.month() + 12, v.day()).addDays(-1);
        financialStart = _formatDay(v);
        financialEnd = _formatDay(cap(e));
    } else if (hasTax) {
        periodStart = QStringLiteral("%1-01-01").arg(y);
        periodEnd = QStringLiteral("%1-12-31").arg(y);
    } else {
        periodStart = in.queryStart;
        periodEnd = in.queryEnd;
    }
    const QString incomeDeclEnd = _formatDay(cap(calendarDate(y + 1, qs + 1, 1)));

    QStringList args{QStringLiteral("--type"), in.type,
        in.autoRetry ? QStringLiteral("--auto-retry") : QStringLiteral("--no-auto-retry"),
        QStringLiteral("--max-retries"), QString::number(in.maxRetries),
        QStringLiteral("--cdp-url"), in.cdpUrl, QStringLiteral("--declaration-start"),
        in.queryStart, QStringLiteral("--declaration-end"), in.queryEnd,
        QStringLiteral("--tax-period-start"), taxStart, QStringLiteral("--tax-period-end"), taxEnd,
        QStringLiteral("--income-tax-period-start"), periodStart,
        QStringLiteral("--income-tax-period-end"), periodEnd,
        QStringLiteral("--income-tax-declaration-start"), incomeDeclStart,
        QStringLiteral("--income-tax-declaration-end"), incomeDeclEnd};
    if (in.quarterly)
        args << QStringLiteral("--quarterly");
    if (in.financialLatestMonth)
        args << QStringLiteral("--financial-latest-month");
    args << QStringLiteral("--financial-start") << financialStart
         << QStringLiteral("--financial-end") << financialEnd
         << QStringLiteral("--financial-period-start") << ts
         << QStringLiteral("--financial-period-end") << te << QStringLiteral("--invoice-start")
         << periodStart << QStringLiteral("--invoice-end") << periodEnd
         << QStringLiteral("--notice-start") << periodStart << QStringLiteral("--notice-end")
         << periodEnd;
    if (!in.outputDir.isEmpty())
        args << QStringLiteral("--output-dir") << in.outputDir;
    const bool all = in.type == QLatin1String("all");
    if ((all || in.type == QLatin1String("financial_report")) && present(in.financialStandard))
        args << QStringLiteral("--financial-sub-type") << *in.financialStandard;
    if ((all || in.type == QLatin1String("vat")) && present(in.vatFormType))
        args << QStringLiteral("--vat-form-type") << *in.vatFormType;
    if (in.parentPid > 0)
        args << QStringLiteral("--parent-pid") << QString::number(in.parentPid);
    return args;
}

} // namespace app
