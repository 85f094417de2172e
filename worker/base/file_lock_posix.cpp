// POSIX form of the file locks: flock on the file's own descriptor. flock locks
// belong to the open file, so a second open of the same file, in this process or
// another, does not get the lock while the first holds it.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/file_lock.h"

namespace crawler_cdp::file_lock::detail {
namespace fs = std::filesystem;
namespace {

std::intptr_t opened(int fd, std::error_code& ec) {
  if (fd < 0) {
    ec = std::error_code(errno, std::generic_category());
    return kNone;
  }
  ec.clear();
  return fd;
}

}  // namespace

std::intptr_t open_new(const fs::path& path, std::error_code& ec) {
  return opened(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644), ec);
}

std::intptr_t open_existing(const fs::path& path, std::error_code& ec) {
  // Read-only is enough for flock; a link in the folder is not ours to follow.
  return opened(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC), ec);
}

bool lock(std::intptr_t handle, bool wait) {
  const int fd = static_cast<int>(handle);
  int rc;
  do {
    rc = ::flock(fd, wait ? LOCK_EX : LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  return rc == 0;
}

bool still_named(std::intptr_t handle, const fs::path& path) {
  struct stat held {
  }, named{};
  if (::fstat(static_cast<int>(handle), &held) != 0 || held.st_nlink == 0) return false;
  if (::lstat(path.c_str(), &named) != 0) return false;
  return held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

bool remove_locked(std::intptr_t, const fs::path& path) { return ::unlink(path.c_str()) == 0; }

void close(std::intptr_t handle) { ::close(static_cast<int>(handle)); }

}  // namespace crawler_cdp::file_lock::detail
