// Test program for the shell request that opens a captured file, run under wine.
// Exit code 0 means every check passed; each failure prints one line. The request
// is only built, never run: with the shell's dialogs on, an unknown kind would
// open Windows' "Open with" choice and wait for a user.
#include <windows.h>
#include <shellapi.h>

#include <string>

#include "probe_checks.h"
#include "services/shell_open.h"

int main()
{
    using app::probe::check;
    const std::wstring file = L"C:\\users\\测试\\采集\\税务通知书_1.qmunknown";
    const SHELLEXECUTEINFOW info = app::shell::openRequest(file.c_str());
    check(info.cbSize == sizeof(SHELLEXECUTEINFOW), "the request says its own size");
    check((info.fMask & SEE_MASK_FLAG_NO_UI) == 0,
        "the shell may show its own choice of program (no SEE_MASK_FLAG_NO_UI)");
    // Nothing that changes what runs or who waits for it: the file's default action.
    check((info.fMask & (SEE_MASK_CLASSNAME | SEE_MASK_CLASSKEY | SEE_MASK_INVOKEIDLIST)) == 0,
        "the kind comes from the file, not from a class given with the request");
    check(info.lpVerb == nullptr, "the default action of the kind");
    check(info.lpFile == file.c_str(), "the file itself, not a copy");
    check(info.lpParameters == nullptr, "no arguments beside the file");
    check(info.nShow == SW_SHOWNORMAL, "the program's window shown normally");
    return app::probe::finish();
}
