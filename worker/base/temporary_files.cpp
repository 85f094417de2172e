/*
 * Makes temporary items under random names, each reserved by a lock file beside it. make_locked
 * takes the lock before it makes the item, and make_unique_locked repeats that with new names
 * until one is free. TemporaryFile uses both for an empty file and removes the file and its lock
 * on destruction. The name checks are the reverse side: they recognise from a name alone what this
 * code has made.
 */
#include "base/temporary_files.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <random>
#include <system_error>

#include "base/paths.h"

namespace crawler_cdp::temporary_files {
namespace fs = std::filesystem;
namespace {

bool is_lower_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

bool is_ascii_alnum(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// A lock's ending would make the file look like another item's lock.
bool is_kept_extension(std::string_view ext) {
  if (ext.empty()) return true;
  // The limit of 17 counts the dot, so up to 16 letters or digits may follow it: ".json" passes, a
  // lone "." does not.
  if (ext.size() < 2 || ext.size() > 17 || ext[0] != '.' || ext == LOCK_SUFFIX) return false;
  for (const char c : ext.substr(1))
    if (!is_ascii_alnum(c)) return false;
  return true;
}

// Creates the empty file `path`; false when the name is taken.
bool create_empty(const fs::path& path) {
  std::error_code ec;
  // The lock file, made first with the same unique name, reserves the name: a
  // file already here is a stale one of a killed run that happened upon it.
  if (fs::exists(fs::symlink_status(path, ec))) return false;
  // A stream need not set errno when it fails to open; cleared first, it cannot hold an older
  // error, and 0 is then reported as EIO.
  errno = 0;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out)
    throw fs::filesystem_error("Cannot create the temporary file", path,
                               std::error_code(errno ? errno : EIO, std::generic_category()));
  return true;
}

}  // namespace

std::string random_suffix() {
  // One generator per thread needs no locking. Two draws of the random device are combined into
  // its 64-bit seed.
  static thread_local std::mt19937_64 random = [] {
    std::random_device seed;
    return std::mt19937_64((static_cast<std::uint64_t>(seed()) << 32) ^ seed());
  }();
  char suffix[17];
  // Zero-padded lower-case hex gives exactly 16 digits, the form is_temporary_file_name checks
  // for; the 17th byte is the terminator.
  std::snprintf(suffix, sizeof suffix, "%016llx", static_cast<unsigned long long>(random()));
  return suffix;
}

bool is_temporary_file_name(std::string_view name) {
  const std::size_t digits = TEMPORARY_FILE_PREFIX.size();
  if (name.size() < digits + 16 || name.substr(0, digits) != TEMPORARY_FILE_PREFIX) return false;
  for (const char c : name.substr(digits, 16))
    if (!is_lower_hex(c)) return false;
  // The constructor of TemporaryFile applies the same extension rule, so the names it makes are
  // recognised here.
  return is_kept_extension(name.substr(digits + 16));
}

fs::path lock_path_of(const fs::path& item) {
  fs::path lock = item;
  lock += paths::from_utf8(LOCK_SUFFIX);
  return lock;
}

std::optional<std::string> item_of_lock_name(std::string_view name) {
  // The <= also turns away a name that is nothing but the suffix, as it would leave an empty item
  // name.
  if (name.size() <= LOCK_SUFFIX.size() ||
      name.substr(name.size() - LOCK_SUFFIX.size()) != LOCK_SUFFIX)
    return std::nullopt;
  return std::string(name.substr(0, name.size() - LOCK_SUFFIX.size()));
}

// Returns the held lock once `make` has made the item. An empty result means the name is taken, by
// a lock or by the item itself, and the caller may try another; other errors are thrown.
std::optional<file_lock::FileLock> make_locked(const fs::path& item,
                                               const std::function<bool()>& make) {
  std::optional<file_lock::FileLock> lock;
  try {
    lock.emplace(file_lock::FileLock::create(lock_path_of(item)));
  } catch (const fs::filesystem_error& e) {
    if (e.code() == std::errc::file_exists) return std::nullopt;
    throw;
  }
  try {
    if (make()) return lock;
  } catch (...) {
    // Whether `make` throws or returns false, the lock file goes too, so no lock stays behind for
    // an item that was not made.
    lock->remove_file();
    throw;
  }
  lock->remove_file();
  return std::nullopt;
}

LockedItem make_unique_locked(const fs::path& folder, std::string_view prefix,
                              std::string_view extension, std::string_view what,
                              const std::function<bool(const fs::path&)>& make_item) {
  // An absolute path stays right if the working directory changes later. An empty folder, the
  // parent of a bare file name, means the current one.
  const fs::path base = fs::absolute(folder.empty() ? fs::path(".") : folder);
  // Just a taken name leads to another attempt; any other failure leaves the loop at once as an
  // exception.
  for (int attempt = 0; attempt < 100; ++attempt) {
    const fs::path candidate =
        (base / paths::from_utf8(std::string(prefix) + random_suffix() + std::string(extension)))
            .lexically_normal();
    if (auto lock = make_locked(candidate, [&] { return make_item(candidate); }))
      return LockedItem{candidate, std::move(*lock)};
  }
  throw fs::filesystem_error("Cannot create a unique temporary " + std::string(what), base,
                             std::make_error_code(std::errc::file_exists));
}

TemporaryFile::TemporaryFile(const fs::path& folder, const fs::path& final_name) {
  std::string extension = paths::to_utf8(final_name.extension());
  // An extension the name check would refuse is dropped, or the file could not be recognised later
  // as a temporary one.
  if (!is_kept_extension(extension)) extension.clear();
  LockedItem item =
      make_unique_locked(folder, TEMPORARY_FILE_PREFIX, extension, "file", create_empty);
  path_ = std::move(item.path);
  lock_.emplace(std::move(item.lock));
}

TemporaryFile::~TemporaryFile() {
  std::error_code ignored;
  // The file goes first, while the lock is still held. If it has already been renamed away, there
  // is nothing to remove and that is no error.
  fs::remove(path_, ignored);
  if (lock_) lock_->remove_file();
}

}  // namespace crawler_cdp::temporary_files
