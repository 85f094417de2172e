#pragma once
// The worker's temporary items in a folder it shares with other runs: files being
// written under a temporary name and renamed over their final name once complete,
// and the folders of downloads and merges (portal/temporary_folders.h). Each item
// has a lock file beside it, its name with ".lock" added, that its run makes and
// locks before the item and holds until the item is gone, so a sweep never takes
// a live item for one that a killed run left. (The lock is not on the item itself:
// on Windows the workbook writer opens its file for itself alone.)
//
// A temporary file is named ".~gh", 16 lower-case hex digits and the final file's
// extension. The desktop client knows these names and never lists them.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/file_lock.h"

namespace crawler_cdp::temporary_files {

inline constexpr std::string_view TEMPORARY_FILE_PREFIX = ".~gh";
inline constexpr std::string_view LOCK_SUFFIX = ".lock";

// 16 random lower-case hex digits, the unique part of every temporary name.
std::string random_suffix();

// Whether a file name (the name alone) is a temporary file's: the prefix, 16
// lower-case hex digits, then nothing or "." and 1 to 16 ASCII letters or digits
// other than "lock".
bool is_temporary_file_name(std::string_view name);

// The lock file of an item: its path with ".lock" added.
std::filesystem::path lock_path_of(const std::filesystem::path& item);
// The item's name when `name` is a lock file's name (anything followed by ".lock").
std::optional<std::string> item_of_lock_name(std::string_view name);

// Makes `item` under its lock: the lock file first, then `make` (which creates the
// item and returns false when the name is taken). Returns the held lock, or none
// when the name is taken; throws what `make` or the lock throws (filesystem_error).
std::optional<file_lock::FileLock> make_locked(const std::filesystem::path& item,
                                               const std::function<bool()>& make);

// A new item `prefix` + random_suffix() + `extension` in `folder`, made under its
// lock through `make_item` (as `make` above), on another name while a name is taken:
// its absolute path and its held lock. Throws std::filesystem::filesystem_error
// ("Cannot create a unique temporary " + `what`) when every name it tries is taken,
// or what make_locked throws.
struct LockedItem {
  std::filesystem::path path;
  file_lock::FileLock lock;
};
LockedItem make_unique_locked(const std::filesystem::path& folder, std::string_view prefix,
                              std::string_view extension, std::string_view what,
                              const std::function<bool(const std::filesystem::path&)>& make_item);

// A new, empty temporary file with its lock, for a final file named like
// `final_name` in `folder` (its extension kept when it fits the rule above). The
// caller writes it and renames it into place; going, the object removes the file
// if it is still there, then its lock file. Throws std::filesystem::filesystem_error
// with the system's reason.
class TemporaryFile {
 public:
  TemporaryFile(const std::filesystem::path& folder, const std::filesystem::path& final_name);
  ~TemporaryFile();
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  // Absolute.
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  std::optional<file_lock::FileLock> lock_;
};

}  // namespace crawler_cdp::temporary_files
