// Prints how Windows sees the client's host window (class RUNNER_WIN32_WINDOW) for
// the client's wine test, which reads the screen without a window manager:
//   zoomed=<0|1> iconic=<0|1> visible=<0|1> rect=<x>,<y>,<width>,<height>
//   client=<x>,<y>,<width>,<height> work=<x>,<y>,<width>,<height> min=<width>,<height>
//   foreground=<0|1>
// (the window's rectangle, its client area on the screen, the work area of the
// monitor it is on, the smallest size the window lets the user give it, and
// whether it is the foreground window).
// Exit code 1 when there is no such window. With the argument "close" it asks the
// window to close as the taskbar's Close does (WM_SYSCOMMAND SC_CLOSE, posted from
// another process) and prints nothing.
#include <windows.h>

#include <cstdio>
#include <cwchar>

int wmain(int argc, wchar_t **argv)
{
    HWND window = FindWindowW(L"RUNNER_WIN32_WINDOW", nullptr);
    if (!window)
        return 1;
    if (argc > 1 && std::wcscmp(argv[1], L"close") == 0)
        return PostMessageW(window, WM_SYSCOMMAND, SC_CLOSE, 0) ? 0 : 1;
    RECT r{};
    GetWindowRect(window, &r);
    RECT client{};
    GetClientRect(window, &client);
    POINT origin{0, 0};
    ClientToScreen(window, &origin);
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    GetMonitorInfoW(MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST), &monitor);
    const RECT &work = monitor.rcWork;
    // The system carries the structure over to the window's process and back.
    MINMAXINFO limits{};
    SendMessageW(window, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&limits));
    std::printf("zoomed=%d iconic=%d visible=%d rect=%ld,%ld,%ld,%ld client=%ld,%ld,%ld,%ld "
                "work=%ld,%ld,%ld,%ld min=%ld,%ld foreground=%d\n",
        IsZoomed(window) ? 1 : 0, IsIconic(window) ? 1 : 0, IsWindowVisible(window) ? 1 : 0, r.left,
        r.top, r.right - r.left, r.bottom - r.top, origin.x, origin.y, client.right - client.left,
        client.bottom - client.top, work.left, work.top, work.right - work.left,
        work.bottom - work.top, limits.ptMinTrackSize.x, limits.ptMinTrackSize.y,
        GetForegroundWindow() == window ? 1 : 0);
    return 0;
}
