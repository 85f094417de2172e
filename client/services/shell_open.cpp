// The shell request that opens a local file.
#include "services/shell_open.h"

namespace app::shell {

SHELLEXECUTEINFOW openRequest(const wchar_t *file)
{
    SHELLEXECUTEINFOW info = {};
    info.cbSize = sizeof(info);
    // No SEE_MASK_FLAG_NO_UI: without a program for the kind, the shell offers its
    // choice of one; with it, the user would be left with nothing but our toast.
    info.fMask = SEE_MASK_DEFAULT;
    info.lpVerb = nullptr; // the kind's default action
    info.lpFile = file;
    info.nShow = SW_SHOWNORMAL;
    return info;
}

} // namespace app::shell
