// The client demo: starts the fake platform, the fixture portal and headless
// Chromium with the portal home logged in, then the client program from its
// client folder pointed at all three, and waits until the client is closed. The
// user logs in with the printed account, creates a task, captures all groups with
// the real worker, reviews and submits. Stops what it started, by process id, on
// every exit, Ctrl-C included.
//
//   demo_client [demo folder]   (default: a new folder under the temporary folder)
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
#include <thread>

#include "demo_support.h"
#include "demo_stage.h"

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

int run(const fs::path& client, const fs::path& folder) {
  std::cout << "Starting the fake platform, the fixture portal and Chromium ...\n" << std::flush;
  quillmere::demo::DemoStage stage(folder);
  if (g_interrupted) return 130;
  std::cout << "fake platform: " << stage.platform().baseUrl() << "\n"
            << "fixture portal: " << stage.portal().portal_base_url() << " (logged in)\n"
            << "Chromium: " << stage.browser().cdp_url() << " (pid " << stage.browser().pid()
            << ")\n\nThe client runs with:\n";
  for (const auto& [name, value] : stage.client_environment())
    std::cout << "  " << name << "=" << value << "\n";
  std::cout << "  platform address (settings): " << stage.settings_file().string() << "\n\n";
  stage.apply_client_environment();

  const std::string program = client.string();
  char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
  pid_t pid = -1;
  if (const int rc = ::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ)) {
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
  std::cout << "\nquillmere_view exit code " << code
            << "\ncapture folders: " << stage.captures_folder().string()
            << "\nfiles the platform received: ";
  std::size_t files = 0;
  for (const auto& request : stage.platform().requests("/api/analysis_files"))
    for (const auto& part : request.parts) files += part.filename.empty() ? 0 : 1;
  std::cout << files << "\n";
  return g_interrupted ? 130 : code;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 2) {
    std::cerr << "usage: demo_client [demo folder]\n";
    return 2;
  }
  if (!has_display()) {
    std::cerr << "demo-client: no display (neither DISPLAY nor WAYLAND_DISPLAY is set); run it "
                 "in a desktop session\n";
    return 2;
  }
  quillmere::demo::install_stop_signals();
  try {
    return run(fs::path(QUILLMERE_CLIENT_FOLDER) / "quillmere_view",
               quillmere::demo::demo_folder(argc, argv, "quillmere-demo-client"));
  } catch (const std::exception& e) {
    std::cerr << "demo-client: " << e.what() << std::endl;
    return 1;
  }
}
