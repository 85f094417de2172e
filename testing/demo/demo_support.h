#pragma once
// What the demo programs share: the folder they write into, and Ctrl-C and
// SIGTERM passed on to the child they are waiting for.
#include <signal.h>

#include <csignal>
#include <ctime>
#include <filesystem>

namespace quillmere::demo {

// The folder the command line names, else a new one named by the local start time
// in the temporary folder's `name` folder.
inline std::filesystem::path demo_folder(int argc, char** argv, const char* name) {
  if (argc > 1) return argv[1];
  char stamp[32];
  const std::time_t now = std::time(nullptr);
  std::strftime(stamp, sizeof stamp, "%Y%m%d_%H%M%S", std::localtime(&now));
  return std::filesystem::temp_directory_path() / name / stamp;
}

// Set by a stop signal; g_child (a process id, 0 for none) gets SIGTERM then.
inline volatile std::sig_atomic_t g_interrupted = 0;
inline volatile std::sig_atomic_t g_child = 0;

inline void on_stop_signal(int) {
  g_interrupted = 1;
  if (g_child > 0) ::kill(static_cast<pid_t>(g_child), SIGTERM);
}

// SIGINT and SIGTERM go to on_stop_signal; a closed pipe is no signal.
inline void install_stop_signals() {
  std::signal(SIGINT, on_stop_signal);
  std::signal(SIGTERM, on_stop_signal);
  std::signal(SIGPIPE, SIG_IGN);
}

}  // namespace quillmere::demo
