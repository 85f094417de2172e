// The client demo: starts the fake platform, the fixture portal and headless
// Chromium with the portal home logged in, then the client program from its
// client folder pointed at all three, and waits until the client is closed. The
// user logs in with the printed account, creates a task, captures all groups with
// the real worker, reviews and submits. Stops what it started, by process id, on
// every exit, Ctrl-C included.
//
//   demo_client [demo folder]   (default: a new folder under the temporary folder)
//   demo_client --windows [demo folder]
//       the Windows client of the cross build's install folder
//       under wine in the prefix WINEPREFIX (scripts/demo-client makes it ready),
//       the browser behind the DevTools proxy the wine tests use, which gives it a
//       Windows browser's download folders
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <thread>
#include <vector>

#include "build_paths.h"
#include "demo_support.h"
#include "demo_stage.h"
#include "devtools_proxy.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

using quillmere::demo::g_child;
using quillmere::demo::g_interrupted;

bool has_display() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
    const char* value = std::getenv(name);
    if (value && *value) return true;
  }
  return false;
}

// Waits for the client to end; after a stop request it gets 10 s before SIGKILL.
int wait_for(pid_t pid) {
  auto kill_at = std::chrono::steady_clock::time_point::max();
  while (true) {
    int status = 0;
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (r < 0 && errno != EINTR) return 1;
    if (g_interrupted && kill_at == std::chrono::steady_clock::time_point::max())
      kill_at = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    if (std::chrono::steady_clock::now() >= kill_at) ::kill(pid, SIGKILL);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

// Where wine keeps the Windows user's roaming and local application folders.
fs::path wine_user_folder(const fs::path& prefix) {
  const char* user = std::getenv("USER");
  return prefix / "drive_c" / "users" / (user && *user ? user : "root");
}

int run(const fs::path& client, const fs::path& folder, bool windows) {
  std::cout << "Starting the fake platform, the fixture portal and Chromium ...\n" << std::flush;
  quillmere::demo::DemoStage stage(folder);
  if (g_interrupted) return 130;
  std::unique_ptr<quillmere::testing::DevToolsProxy> proxy;
  fs::path captures = stage.captures_folder();
  std::vector<std::pair<std::string, std::string>> environment = stage.client_environment();
  fs::path settings = stage.settings_file();
  if (windows) {
    const char* prefix_value = std::getenv("WINEPREFIX");
    if (!prefix_value || !*prefix_value) {
      std::cerr << "demo-client: --windows needs WINEPREFIX (scripts/demo-client sets it)\n";
      return 2;
    }
    const fs::path prefix(prefix_value);
    proxy = std::make_unique<quillmere::testing::DevToolsProxy>(stage.browser().port(),
                                                                (prefix / "drive_c").string());
    // The Windows client reads its settings and keeps its data in wine's user folders;
    // its settings file is named from quillmere_view.exe's version block.
    settings =
        wine_user_folder(prefix) / "AppData" / "Roaming" / "Quillmere" / "quillmere_view.ini";
    fs::create_directories(settings.parent_path());
    fs::copy_file(stage.settings_file(), settings, fs::copy_options::overwrite_existing);
    captures = wine_user_folder(prefix) / "AppData" / "Local" / "Quillmere" / "captures";
    environment.clear();
    for (const auto& [name, value] : stage.client_environment())
      if (name.find("_BASE_URL") != std::string::npos) environment.emplace_back(name, value);
    environment.emplace_back("QUILLMERE_CDP_URL", proxy->cdp_url());
    environment.emplace_back("WINEPREFIX", prefix.string());
    ::unsetenv("QT_QPA_PLATFORM");  // the Linux Qt's, which the Windows Qt has not
  }
  std::cout << "fake platform: " << stage.platform().baseUrl() << "\n"
            << "fixture portal: " << stage.portal().portal_base_url() << " (logged in)\n"
            << "Chromium: " << stage.browser().cdp_url() << " (pid " << stage.browser().pid()
            << ")\n\nThe client runs with:\n";
  for (const auto& [name, value] : environment) {
    std::cout << "  " << name << "=" << value << "\n";
    ::setenv(name.c_str(), value.c_str(), 1);
  }
  std::cout << "  platform address (settings): " << settings.string() << "\n\n";

  const std::string program = client.string();
  std::string wine = "wine";
  std::vector<char*> argv;
  if (windows) argv.push_back(wine.data());
  argv.push_back(const_cast<char*>(program.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // As a user starts it: in its own folder.
  const std::string client_folder = client.parent_path().string();
  if (windows) posix_spawn_file_actions_addchdir_np(&actions, client_folder.c_str());
  pid_t pid = -1;
  const int rc =
      windows ? ::posix_spawnp(&pid, "wine", &actions, nullptr, argv.data(), environ)
              : ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    std::cerr << "demo-client: cannot start " << program << ": " << std::strerror(rc) << "\n";
    return 1;
  }
  g_child = pid;
  std::cout << "quillmere_view (pid " << pid << ") from " << client.parent_path().string()
            << "\n\nLog in with account \"" << quillmere::demo::kDemoAccount
            << "\", any password and any captcha text; then 创建分析任务, 开始采集全部数据,\n"
            << "review the files and 确认并开始分析. Close the client window to end the demo.\n"
            << std::flush;
  const int code = wait_for(pid);
  g_child = 0;
  std::cout << "\nquillmere_view exit code " << code << "\ncapture folders: " << captures.string()
            << "\nfiles the platform received: ";
  std::size_t files = 0;
  for (const auto& request : stage.platform().requests("/api/analysis_files"))
    for (const auto& part : request.parts) files += part.filename.empty() ? 0 : 1;
  std::cout << files << "\n";
  return g_interrupted ? 130 : code;
}

}  // namespace

int main(int argc, char** argv) {
  const bool windows = argc > 1 && std::strcmp(argv[1], "--windows") == 0;
  if (windows) {
    --argc;
    ++argv;
  }
  if (argc > 2) {
    std::cerr << "usage: demo_client [--windows] [demo folder]\n";
    return 2;
  }
  if (!has_display()) {
    std::cerr << "demo-client: no display (neither DISPLAY nor WAYLAND_DISPLAY is set); run it "
                 "in a desktop session\n";
    return 2;
  }
  quillmere::demo::install_stop_signals();
  try {
    const std::string windows_folder = build_paths::windows_client_folder();
    if (windows && windows_folder.empty()) {
      std::cerr << "demo-client: this build has no Windows client (QUILLMERE_CROSS_WINDOWS=OFF)\n";
      return 2;
    }
    if (windows)
      return run(fs::path(windows_folder) / "quillmere_view.exe",
                 quillmere::demo::demo_folder(argc, argv, "quillmere-demo-client"), true);
    return run(fs::path(build_paths::client_folder()) / "quillmere_view",
               quillmere::demo::demo_folder(argc, argv, "quillmere-demo-client"), false);
  } catch (const std::exception& e) {
    std::cerr << "demo-client: " << e.what() << std::endl;
    return 1;
  }
}
