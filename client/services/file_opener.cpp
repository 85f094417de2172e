// File opening over the desktop services, with Windows' association check first.
#include "services/file_opener.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QUrl>

#ifdef Q_OS_WIN
#include <windows.h>
#include <shlwapi.h>
#endif

namespace app {

bool hasAssociatedProgram(const QString &path)
{
#ifdef Q_OS_WIN
    const QString suffix = QFileInfo(path).suffix();
    if (suffix.isEmpty())
        return false;
    const std::wstring kind = (QStringLiteral(".") + suffix).toStdWString();
    wchar_t command[2048];
    DWORD length = DWORD(std::size(command));
    // The "Unknown" kind's "Open with" does not count: it opens no file by itself.
    const HRESULT found = AssocQueryStringW(ASSOCF_INIT_IGNOREUNKNOWN | ASSOCF_NOTRUNCATE,
        ASSOCSTR_COMMAND, kind.c_str(), L"open", command, &length);
    return SUCCEEDED(found) && length > 1;
#else
    Q_UNUSED(path);
    return true;
#endif
}

bool openWithAssociatedProgram(const QString &path)
{
    if (!hasAssociatedProgram(path))
        return false;
    // The path as a file URL: no command line splits it at commas or blanks.
    return QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

bool openFolderInFileManager(const QString &folder)
{
    return QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
}

} // namespace app
