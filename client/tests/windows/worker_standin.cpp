// Stands in for gleanhand in the client's wine test: it takes any command line and
// waits, with no parent watchdog, so that only the client's own stop ends it.
#include <windows.h>

int wmain()
{
    for (;;)
        Sleep(INFINITE);
}
