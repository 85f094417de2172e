#pragma once
// Exclusive locks that a run keeps on its temporary items for as long as it owns
// them, so that another run sharing the folder (or a later run's start-up sweep)
// tells a live item from one a killed run left behind. flock on POSIX, LockFileEx
// on Windows (file_lock_posix.cpp, file_lock_win.cpp); the lock goes with the
// process, so a killed run's items are free at once.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>

namespace crawler_cdp::file_lock {

class FileLock {
 public:
  // Creates the file `path`, which must not exist, and locks it. Throws
  // std::filesystem::filesystem_error with the system's reason (file_exists when
  // the name is taken, also when a sweep removed the new file before it was locked).
  static FileLock create(const std::filesystem::path& path);
  // Locks the existing file `path` when nobody holds it: none when another run or
  // another lock of this process holds it, or it is gone or cannot be opened.
  static std::optional<FileLock> try_take(const std::filesystem::path& path);

  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  // Releases the lock; the file stays.
  ~FileLock();

  // Removes the file while still holding the lock, then releases it, so a run that
  // waited for the lock finds its file gone. False when the removal failed.
  bool remove_file() noexcept;
  // The path as created or taken (absolute).
  const std::filesystem::path& path() const { return path_; }

 private:
  FileLock(std::filesystem::path path, std::intptr_t handle);
  void release() noexcept;

  std::filesystem::path path_;
  std::intptr_t handle_;
};

// Whether a lock of this process now holds `path`: a stopping run removes its own
// items, which its own locks would otherwise keep from its sweep.
bool held_here(const std::filesystem::path& path);

namespace detail {
// Tests only: called by FileLock::create between making the file and locking it,
// where another run's sweep may come in.
inline std::function<void(const std::filesystem::path&)> between_create_and_lock;

// The platform's part. Handles are file descriptors or HANDLEs; kNone is none.
inline constexpr std::intptr_t kNone = -1;
// Opens a new file (failing on an existing name) or an existing one (links not
// followed on POSIX); kNone with `ec` set on failure.
std::intptr_t open_new(const std::filesystem::path& path, std::error_code& ec);
std::intptr_t open_existing(const std::filesystem::path& path, std::error_code& ec);
// Takes the exclusive lock, waiting for it or not; false when it is held elsewhere.
bool lock(std::intptr_t handle, bool wait);
// Whether the open file is still the one named `path` (a sweep may have removed it
// between opening and locking).
bool still_named(std::intptr_t handle, const std::filesystem::path& path);
// Removes `path`, whose file `handle` holds locked.
bool remove_locked(std::intptr_t handle, const std::filesystem::path& path);
void close(std::intptr_t handle);
}  // namespace detail

}  // namespace crawler_cdp::file_lock
