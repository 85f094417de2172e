// The checks of the client's Windows test programs run under wine: each failure
// prints one line at once, and the run ends with the line "N passed, N failed" and
// exit code 0 only when nothing failed.
#pragma once

#include <cstdio>
#include <string>

namespace app::probe {

inline int passed = 0;
inline int failed = 0;

inline void check(bool ok, const std::string &what)
{
    if (ok) {
        ++passed;
        return;
    }
    ++failed;
    std::printf("FAIL: %s\n", what.c_str());
    std::fflush(stdout);
}

// The summary line; the program's exit code.
inline int finish()
{
    std::printf("%d passed, %d failed\n", passed, failed);
    std::fflush(stdout);
    return failed == 0 ? 0 : 1;
}

} // namespace app::probe
