// File opening over the shell on Windows and the desktop services elsewhere.
#include "services/file_opener.h"

#include <QDesktopServices>
#include <QDir>
#include <QUrl>

#ifdef Q_OS_WIN
#include "services/shell_open.h"
#endif

namespace app {

bool openWithAssociatedProgram(const QString &path)
{
#ifdef Q_OS_WIN
    const std::wstring file = QDir::toNativeSeparators(path).toStdWString();
    SHELLEXECUTEINFOW info = shell::openRequest(file.c_str());
    return ShellExecuteExW(&info) != FALSE;
#else
    // The path as a file URL: no command line splits it at commas or blanks.
    return QDesktopServices::openUrl(QUrl::fromLocalFile(path));
#endif
}

bool openFolderInFileManager(const QString &folder)
{
    return QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
}

} // namespace app
