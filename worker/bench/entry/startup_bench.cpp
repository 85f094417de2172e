// Prints how long gleanhand takes from process start to its run_started line
// (goal: under 50 ms). The worker must do no work before that line, so the
// browser endpoint here answers nothing and the run ends right after it.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "build_paths.h"
#include "entry/tests/gleanhand_process.h"

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
  std::vector<double> millis;
  for (int i = 0; i < runs; ++i) {
    const auto start = std::chrono::steady_clock::now();
    crawler_cdp::testing_support::ChildProcess p(
        build_paths::gleanhand(),
        {"--cdp-url", "http://127.0.0.1:9", "--login-timeout-seconds", "0", "--output-dir",
         "/tmp/gleanhand_startup_bench", "--type", "vat"});
    std::string line;
    if (!p.read_line(line) || line.find("\"run_started\"") == std::string::npos) {
      std::fprintf(stderr, "no run_started line: %s\n%s\n", line.c_str(), p.error_text().c_str());
      return 1;
    }
    millis.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
            .count());
    p.wait(30);
  }
  std::sort(millis.begin(), millis.end());
  std::printf(
      "process start to run_started over %d runs: min %.1f ms, median %.1f ms, max %.1f ms"
      " (goal < 50 ms)\n",
      runs, millis.front(), millis[millis.size() / 2], millis.back());
  return 0;
}
