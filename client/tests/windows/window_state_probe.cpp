// Prints how Windows sees the client's host window (class RUNNER_WIN32_WINDOW) for
// the client's wine test, which reads the screen without a window manager:
//   zoomed=<0|1> iconic=<0|1> visible=<0|1> rect=<x>,<y>,<width>,<height>
//   client=<x>,<y>,<width>,<height> work=<x>,<y>,<width>,<height> min=<width>,<height>
// (the window's rectangle, its client area on the screen, the work area of the
// monitor it is on, and the smallest size the window lets the user give it).
// Exit code 1 when there is no such window.
#include <windows.h>

#include <cstdio>

int wmain()
{
    HWND window = FindWindowW(L"RUNNER_WIN32_WINDOW", nullptr);
    if (!window)
        return 1;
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
                "work=%ld,%ld,%ld,%ld min=%ld,%ld\n",
        IsZoomed(window) ? 1 : 0, IsIconic(window) ? 1 : 0, IsWindowVisible(window) ? 1 : 0, r.left,
        r.top, r.right - r.left, r.bottom - r.top, origin.x, origin.y, client.right - client.left,
        client.bottom - client.top, work.left, work.top, work.right - work.left,
        work.bottom - work.top, limits.ptMinTrackSize.x, limits.ptMinTrackSize.y);
    return 0;
}
