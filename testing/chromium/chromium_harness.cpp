#include "chromium_harness.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <thread>

#include "httplib.h"
#include "portal_fixture.h"

namespace quillmere::testing {
namespace {

namespace fs = std::filesystem;

std::mutex& registry_mutex() {
  static std::mutex m;
  return m;
}
std::set<ChromiumBrowser*>& registry() {
  static std::set<ChromiumBrowser*> browsers;
  return browsers;
}

// Stops every browser still running when the program exits, also after a failed
// test that skipped the destructor (exit() from an assertion helper, for example).
void stop_all_at_exit() {
  std::set<ChromiumBrowser*> browsers;
  {
    std::lock_guard lock(registry_mutex());
    browsers = registry();
  }
  for (auto* b : browsers) b->stop();
}

void register_browser(ChromiumBrowser* b) {
  // The registry is built before the exit handler is installed, so that it is
  // destroyed only after the handler ran.
  registry_mutex();
  registry();
  static const bool installed = [] { return std::atexit(stop_all_at_exit) == 0; }();
  (void)installed;
  std::lock_guard lock(registry_mutex());
  registry().insert(b);
}

void unregister_browser(ChromiumBrowser* b) {
  std::lock_guard lock(registry_mutex());
  registry().erase(b);
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

bool has_exited(pid_t pid) {
  siginfo_t info{};
  // WNOWAIT: the process stays a zombie, so its id (and group id) cannot be reused
  // while we still signal its group.
  if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return true;
  return info.si_pid == pid;
}

}  // namespace

ChromiumBrowser::ChromiumBrowser(ChromiumOptions options) {
  std::string tmpl = (fs::temp_directory_path() / "quillmere-chromium-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("Cannot create a temporary browser folder");
  work_dir_ = tmpl;
  profile_dir_ = work_dir_ + "/profile";
  log_path_ = work_dir_ + "/chromium.log";
  fs::create_directories(profile_dir_);
  // Chromium keeps its singleton socket in a folder of TMPDIR, left behind when the
  // browser is killed; inside the work folder it goes with it.
  const std::string tmp_dir = work_dir_ + "/tmp";
  fs::create_directories(tmp_dir);

  std::vector<std::string> hosts = options.mapped_hosts;
  if (hosts.empty()) hosts = {PORTAL_HOST, INVOICE_HOST};
  std::string rules;
  for (const auto& h : hosts)
    rules += (rules.empty() ? "" : ", ") + std::string("MAP ") + h + " 127.0.0.1";

  std::vector<std::string> args = {options.executable,
                                   "--headless=new",
                                   "--user-data-dir=" + profile_dir_,
                                   "--remote-debugging-port=0",
                                   "--no-sandbox",
                                   "--disable-gpu",
                                   "--disable-quic",
                                   "--no-first-run",
                                   "--no-default-browser-check",
                                   "--disable-background-networking",
                                   "--disable-component-update",
                                   "--disable-sync",
                                   "--disable-dev-shm-usage",
                                   "--ignore-certificate-errors",
                                   "--host-resolver-rules=" + rules};
  for (const auto& a : options.extra_args) args.push_back(a);
  args.push_back("about:blank");

  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // Made before the fork: the child of a threaded program may not allocate.
  std::vector<std::string> env_strings = {"TMPDIR=" + tmp_dir};
  for (char** e = environ; *e; ++e)
    if (std::string_view(*e).substr(0, 7) != "TMPDIR=") env_strings.emplace_back(*e);
  std::vector<char*> envp;
  for (auto& e : env_strings) envp.push_back(e.data());
  envp.push_back(nullptr);

  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    setpgid(0, 0);
    prctl(PR_SET_PDEATHSIG, SIGKILL);  // never outlive a crashed test program
    if (getppid() != parent) _exit(127);
    const int fd = open(log_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0) {
      dup2(fd, 1);
      dup2(fd, 2);
      close(fd);
    }
    const int null_in = open("/dev/null", O_RDONLY);
    if (null_in >= 0) dup2(null_in, 0);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  pid_ = pid;
  setpgid(pid, pid);
  register_browser(this);

  const auto deadline =
      std::chrono::steady_clock::now() +
      std::chrono::milliseconds(static_cast<long>(options.startup_timeout_seconds * 1000));
  const std::string port_file = profile_dir_ + "/DevToolsActivePort";
  while (true) {
    std::ifstream in(port_file);
    int port = 0;
    if (in >> port && port > 0) {
      port_ = port;
      break;
    }
    if (has_exited(pid_) || std::chrono::steady_clock::now() > deadline) {
      const std::string output = log();
      stop();
      throw std::runtime_error("Chromium did not start its DevTools endpoint. Output:\n" + output);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

ChromiumBrowser::~ChromiumBrowser() { stop(); }

std::string ChromiumBrowser::cdp_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::string ChromiumBrowser::log() const { return log_path_.empty() ? "" : read_file(log_path_); }

void ChromiumBrowser::stop() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!has_exited(pid_) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // The browser's own helpers are in its process group; the leader is not yet
    // reaped, so the group id still names our processes only.
    kill(-pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
    // The helpers take a moment to go after the signal; the kernel keeps the group
    // id from being reused while any of them is left.
    for (int i = 0; i < 200 && kill(-pid_, 0) == 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    pid_ = -1;
    unregister_browser(this);
  }
  if (!work_dir_.empty()) {
    std::error_code ec;
    fs::remove_all(work_dir_, ec);
    work_dir_.clear();
    log_path_.clear();
  }
}

ChromiumBrowser& shared_browser() {
  static ChromiumBrowser browser;
  return browser;
}

std::string devtools_get(const ChromiumBrowser& browser, const std::string& path) {
  httplib::Client client("127.0.0.1", browser.port());
  client.set_connection_timeout(5);
  client.set_read_timeout(5);
  auto res = client.Get(path.c_str());
  if (!res) throw std::runtime_error("DevTools request failed: " + path);
  return res->body;
}

}  // namespace quillmere::testing
