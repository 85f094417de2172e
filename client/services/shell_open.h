// How a local file is handed to the Windows shell to open with the program its kind
// is associated with; no Qt, so that it is cross-built and tested on its own.
#pragma once

#include <windows.h>
#include <shellapi.h>

namespace app::shell {

// The request for file's default action, as Explorer makes it: the shell's own
// dialogs stay on, so that a kind without a program gets Windows' "Open with"
// choice. file must outlive the request.
SHELLEXECUTEINFOW openRequest(const wchar_t *file);

} // namespace app::shell
