// The Windows file locks under wine, between two Windows processes: a temporary
// file's lock holds while the program that made it lives, also against a second
// program, and goes with it when it is killed.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "build_paths.h"
#include "entry/tests/gleanhand_process.h"

namespace crawler_cdp {
namespace {

namespace fs = std::filesystem;
using testing_support::ChildProcess;

// The path as the Windows program sees it: wine's drive Z: is the Linux root.
std::string windows_path(const fs::path& path) {
  std::string text = "Z:" + path.string();
  for (char& c : text)
    if (c == '/') c = '\\';
  return text;
}

fs::path linux_path(std::string text) {
  if (text.rfind("Z:", 0) == 0) text.erase(0, 2);
  for (char& c : text)
    if (c == '\\') c = '/';
  return fs::path(text);
}

TEST(FileLockWineTest, ALockHoldsWhileItsProgramLivesAndGoesWithIt) {
  const fs::path root =
      fs::temp_directory_path() / ("file_lock_wine_" + std::to_string(::getpid()));
  fs::remove_all(root);
  fs::create_directories(root);
  const fs::path ready = root / "ready.txt";
  ChildProcess holder(build_paths::wine_run(),
                      {build_paths::wine_prefix(), build_paths::file_lock_probe_exe(), "hold",
                       windows_path(root), windows_path(ready)});
  // The first start may create the wine prefix: a generous deadline.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(300);
  while (!(fs::exists(ready) && fs::file_size(ready) > 0) &&
         std::chrono::steady_clock::now() < until && holder.wait(0.2) == -1) {
  }
  ASSERT_TRUE(fs::exists(ready)) << holder.error_text();
  std::ifstream in(ready);
  std::stringstream text;
  text << in.rdbuf();
  const fs::path lock = linux_path(text.str());
  ASSERT_TRUE(fs::is_regular_file(lock)) << text.str();

  const auto take = [&] {
    ChildProcess taker(build_paths::wine_run(),
                       {build_paths::wine_prefix(), build_paths::file_lock_probe_exe(), "take",
                        windows_path(lock)});
    return taker.wait(120);
  };
  EXPECT_EQ(take(), 1);
  EXPECT_TRUE(fs::is_regular_file(lock));
  holder.kill();
  EXPECT_NE(holder.wait(60), -1);
  EXPECT_EQ(take(), 0);
  EXPECT_FALSE(fs::exists(lock));
  fs::remove_all(root);
}

}  // namespace
}  // namespace crawler_cdp
