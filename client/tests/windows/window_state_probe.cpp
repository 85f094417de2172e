// Prints how Windows sees the client's host window (class RUNNER_WIN32_WINDOW) for
// the client's wine test, which reads the screen without a window manager:
//   zoomed=<0|1> iconic=<0|1> visible=<0|1> rect=<x>,<y>,<width>,<height>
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
    std::printf("zoomed=%d iconic=%d visible=%d rect=%ld,%ld,%ld,%ld\n", IsZoomed(window) ? 1 : 0,
        IsIconic(window) ? 1 : 0, IsWindowVisible(window) ? 1 : 0, r.left, r.top, r.right - r.left,
        r.bottom - r.top);
    return 0;
}
