#pragma once

#include <QString>
#include <QStringList>

#include "services/preferences.h"

namespace app {

// Which financial-statement module and which VAT return form the worker selects.
struct CaptureOptionsSettings
{
    QString financialStandard;
    QString vatFormType;

    static const QStringList &financialStandardOptions();
    static const QStringList &vatFormTypeOptions();

    static CaptureOptionsSettings load(const PrefStore &store);
    void save(PrefStore &store) const;

    // An option equal to value, else one equal after bracket normalisation, else fallback.
    static QString _canonical(
        const QString &value, const QStringList &options, const QString &fallback);
    // ASCII parentheses become full-width ones.
    static QString _normalizeBrackets(QString text);
};

// Whether the worker retries a failed group by itself, and how often (0..5).
struct CaptureRetrySettings
{
    bool autoRetryEnabled = true;
    int maxRetries = 1;

    static CaptureRetrySettings load(const PrefStore &store);
    void save(PrefStore &store) const;
};

} // namespace app
