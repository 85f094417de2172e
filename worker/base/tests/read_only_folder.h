#pragma once
// A folder that the test process cannot write, also when it runs as root (as CI
// does), where folder permissions bind nobody: a read-only tmpfs mounted over it in
// a mount namespace of the test process's own. Without the privilege to mount, the
// folder's write permission is taken away, which binds an ordinary user. Either
// way writes are refused by the system itself, with its own reason.
#include <sched.h>
#include <sys/mount.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <system_error>

namespace crawler_cdp::testing_support {

class ReadOnlyFolder {
 public:
  explicit ReadOnlyFolder(const std::filesystem::path& path) : path_(path) {
    namespace fs = std::filesystem;
    fs::create_directories(path_);
    if (private_mounts() && ::mount("tmpfs", path_.c_str(), "tmpfs", MS_RDONLY, "size=64k") == 0) {
      mounted_ = true;
      refusal_ = std::make_error_code(std::errc::read_only_file_system);
    } else {
      fs::permissions(path_, fs::perms::owner_read | fs::perms::owner_exec);
      refusal_ = std::make_error_code(std::errc::permission_denied);
    }
    std::error_code ec;
    if (fs::create_directory(path_ / "probe", ec)) {
      fs::remove(path_ / "probe", ec);
      problem_ = "this process writes into " + path_.string() +
                 " anyway: it runs as root without the privilege to mount";
    }
  }
  ~ReadOnlyFolder() {
    namespace fs = std::filesystem;
    std::error_code ec;
    if (mounted_)
      ::umount2(path_.c_str(), MNT_DETACH);
    else
      fs::permissions(path_, fs::perms::owner_all, ec);
  }
  ReadOnlyFolder(const ReadOnlyFolder&) = delete;
  ReadOnlyFolder& operator=(const ReadOnlyFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // The system's reason for a refused write here ("Read-only file system" or
  // "Permission denied").
  std::string reason() const { return refusal_.message(); }
  // Empty when the folder holds; else why it does not (the test must fail then).
  const std::string& problem() const { return problem_; }

 private:
  // The process's own mount namespace, made once, its mounts private so that
  // nothing mounted here reaches the machine.
  static bool private_mounts() {
    static const bool made = ::unshare(CLONE_NEWNS) == 0 &&
                             ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    return made;
  }

  std::filesystem::path path_;
  bool mounted_ = false;
  std::error_code refusal_;
  std::string problem_;
};

}  // namespace crawler_cdp::testing_support
