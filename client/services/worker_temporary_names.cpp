/*
 * Tests one name against a fully anchored pattern, built on first use, and then for the ending
 * ".crdownload", which is matched case-sensitively after any beginning.
 */
#include "services/worker_temporary_names.h"

#include <QRegularExpression>

namespace app {

bool isWorkerTemporaryName(const QString &name)
{
    static const QRegularExpression temporary(QRegularExpression::anchoredPattern(
        QStringLiteral("(?:\\.~gh[0-9a-f]{16}(?:\\.[A-Za-z0-9]{1,16})?"
                       "|\\.(?:notice-download|invoice-download|invoice-paged|invoice-parts)"
                       "-[0-9a-f]{16})(?:\\.lock)?")));
    return temporary.match(name).hasMatch() || name.endsWith(QLatin1String(".crdownload"));
}

} // namespace app
