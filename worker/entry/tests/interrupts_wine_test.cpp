// The Windows stop handling under wine: the console control handler of a probe
// program runs its clean-up when the program is stopped (wine delivers SIGINT as
// Ctrl+C), and the program then ends with STATUS_CONTROL_C_EXIT.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "build_paths.h"
#include "entry/tests/gleanhand_process.h"

namespace crawler_cdp {
namespace {

namespace fs = std::filesystem;
using testing_support::ChildProcess;

TEST(InterruptsWineTest, CtrlCRunsTheCleanUpAndEndsTheProgram) {
  const fs::path root =
      fs::temp_directory_path() / ("interrupts_wine_" + std::to_string(::getpid()));
  const fs::path folder = root / ".notice-download-0123456789abcdef";
  fs::create_directories(folder / "partial");
  // Wine's Z: drive is the Linux root.
  std::string windows_path = "Z:" + folder.string();
  for (char& c : windows_path)
    if (c == '/') c = '\\';
  ChildProcess probe(
      build_paths::wine_run(),
      {build_paths::wine_prefix(), build_paths::interrupts_probe_exe(), "armed", windows_path});
  // The first start may create the wine prefix: a generous deadline.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(300);
  while (!fs::exists(folder / "ready") && std::chrono::steady_clock::now() < until &&
         probe.wait(0.2) == -1) {
  }
  ASSERT_TRUE(fs::exists(folder / "ready")) << probe.error_text();
  probe.kill(SIGINT);
  // STATUS_CONTROL_C_EXIT (0xC000013A) reaches Linux as its low byte.
  EXPECT_EQ(probe.wait(60), 0x3A) << probe.error_text();
  EXPECT_FALSE(fs::exists(folder));
  fs::remove_all(root);
}

}  // namespace
}  // namespace crawler_cdp
