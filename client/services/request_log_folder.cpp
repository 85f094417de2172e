#include "services/request_log_folder.h"

#include <QDir>
#include <QTemporaryFile>
#include <cstdio>

#include "services/capture_browser.h"

namespace app::request_log {

namespace {

// Creating the folder is not enough: a folder of Program Files exists and takes no
// files from a user, so a file is made there and removed again.
bool takesFiles(const QString &folder)
{
    if (!QDir().mkpath(folder))
        return false;
    QTemporaryFile probe(folder + QStringLiteral("/.write-XXXXXX"));
    return probe.open();
}

} // namespace

QString writableLogFolder(const QString &preferred, const QString &fallback)
{
    if (takesFiles(preferred))
        return preferred;
    if (takesFiles(fallback))
        return fallback;
    return QString();
}

QString logFolder()
{
    // Looked at for every line: the working folder may change, or become writable.
    static bool told = false;
    const QString preferred = QDir::current().absoluteFilePath(QStringLiteral("log"));
    const QString fallback = defaultDataDirectory() + QStringLiteral("/log");
    const QString decided = writableLogFolder(preferred, fallback);
    if (decided != preferred && !told) {
        told = true;
        const QString text = decided.isEmpty()
            ? QStringLiteral(
                "request log: neither %1 nor %2 can be written; requests are not logged\n")
                  .arg(QDir::toNativeSeparators(preferred), QDir::toNativeSeparators(fallback))
            : QStringLiteral("request log: %1 cannot be written; logging to %2\n")
                  .arg(QDir::toNativeSeparators(preferred), QDir::toNativeSeparators(decided));
        std::fputs(text.toUtf8().constData(), stderr);
        std::fflush(stderr);
    }
    return decided;
}

} // namespace app::request_log
