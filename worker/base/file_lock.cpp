// The platform-neutral part of the file locks: creation with its check that no
// sweep came in between, and the process's own list of what it holds.
#include "base/file_lock.h"

#include <mutex>
#include <set>
#include <system_error>
#include <utility>

namespace crawler_cdp::file_lock {
namespace fs = std::filesystem;
namespace {

// A function-local static exists from its first use, so even a lock made during static
// initialization finds it ready.
std::mutex& held_mutex() {
  static std::mutex m;
  return m;
}

// A multiset, because release() closes the handle before it drops the entry: another thread may
// take and note the same path in between, and its entry must survive.
std::multiset<fs::path>& held_paths() {
  static std::multiset<fs::path> paths;
  return paths;
}

// Gives the different spellings of a path one form, so that "tmp/../a" and "a" match in the held
// list. Links are not resolved; if no absolute path can be had, the given one is used.
fs::path normal(const fs::path& path) {
  std::error_code ec;
  const fs::path absolute = fs::absolute(path, ec);
  return (ec ? path : absolute).lexically_normal();
}

void note_held(const fs::path& path) {
  std::lock_guard<std::mutex> lock(held_mutex());
  held_paths().insert(path);
}

void note_released(const fs::path& path) {
  std::lock_guard<std::mutex> lock(held_mutex());
  // Erasing by iterator drops one entry; erasing by value would drop all equal ones.
  const auto it = held_paths().find(path);
  if (it != held_paths().end()) held_paths().erase(it);
}

}  // namespace

// Expects a normalized path and a handle that is already locked, and takes ownership of the
// handle.
FileLock::FileLock(fs::path path, std::intptr_t handle) : path_(std::move(path)), handle_(handle) {
  note_held(path_);
}

FileLock FileLock::create(const fs::path& path) {
  const fs::path target = normal(path);
  std::error_code ec;
  const std::intptr_t handle = detail::open_new(target, ec);
  if (handle == detail::kNone)
    throw fs::filesystem_error("Cannot create the lock file", target, ec);
  if (detail::between_create_and_lock) detail::between_create_and_lock(target);
  // A sweep that met the new file before it was locked has removed it (it looked
  // stale); the name is then lost and the caller picks another.
  if (!detail::lock(handle, /*wait=*/true) || !detail::still_named(handle, target)) {
    detail::close(handle);
    throw fs::filesystem_error("The lock file was taken away", target,
                               std::make_error_code(std::errc::file_exists));
  }
  return FileLock(target, handle);
}

std::optional<FileLock> FileLock::try_take(const fs::path& path) {
  const fs::path target = normal(path);
  std::error_code ec;
  const std::intptr_t handle = detail::open_existing(target, ec);
  if (handle == detail::kNone) return std::nullopt;
  // The name is checked after locking, since the former holder may have removed the file between
  // our open and our lock.
  if (!detail::lock(handle, /*wait=*/false) || !detail::still_named(handle, target)) {
    detail::close(handle);
    return std::nullopt;
  }
  return FileLock(target, handle);
}

// The source is left with kNone, so its destructor releases nothing. The held list goes by path
// and needs no change.
FileLock::FileLock(FileLock&& other) noexcept
    : path_(std::move(other.path_)), handle_(std::exchange(other.handle_, detail::kNone)) {}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    // Our own lock goes first; overwriting handle_ would leave it open and listed as held.
    release();
    path_ = std::move(other.path_);
    handle_ = std::exchange(other.handle_, detail::kNone);
  }
  return *this;
}

FileLock::~FileLock() { release(); }

// Does nothing on a moved-from or already released lock, so it may be called repeatedly.
void FileLock::release() noexcept {
  if (handle_ == detail::kNone) return;
  detail::close(handle_);
  handle_ = detail::kNone;
  note_released(path_);
}

bool FileLock::remove_file() noexcept {
  if (handle_ == detail::kNone) return false;
  // The lock is released even when the removal fails; the file then stays, free for others to
  // take.
  const bool removed = detail::remove_locked(handle_, path_);
  release();
  return removed;
}

bool held_here(const fs::path& path) {
  const fs::path target = normal(path);
  std::lock_guard<std::mutex> lock(held_mutex());
  return held_paths().count(target) > 0;
}

}  // namespace crawler_cdp::file_lock
