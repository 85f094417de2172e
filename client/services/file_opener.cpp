// File opening over the shell on Windows and the desktop services elsewhere.
#include "services/file_opener.h"

#include <QDesktopServices>
#include <QDir>
#include <QUrl>

#ifdef Q_OS_WIN
#include <windows.h>
#include <shellapi.h>
#endif

namespace app {

bool openWithAssociatedProgram(const QString &path)
{
#ifdef Q_OS_WIN
    // The shell's own answer, with no dialog of its own: a kind without a
    // program fails here (ERROR_NO_ASSOCIATION) instead of starting nothing.
    const std::wstring file = QDir::toNativeSeparators(path).toStdWString();
    SHELLEXECUTEINFOW info = {};
    info.cbSize = sizeof(info);
    info.fMask = SEE_MASK_FLAG_NO_UI;
    info.lpFile = file.c_str();
    info.nShow = SW_SHOWNORMAL;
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
