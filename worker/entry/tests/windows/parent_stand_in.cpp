// Stands in for the desktop client under wine: prints its Windows process id on one
// line, then sleeps (10 minutes at most), so that a test can give the id to
// gleanhand.exe as --parent-pid and then kill this process.
#include <windows.h>

#include <cstdio>

int main() {
  std::printf("%lu\n", static_cast<unsigned long>(GetCurrentProcessId()));
  std::fflush(stdout);
  Sleep(600000);
  return 0;
}
