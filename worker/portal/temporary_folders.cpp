#include "portal/temporary_folders.h"

#include <set>
#include <string>
#include <system_error>

#include "base/paths.h"
#include "base/temporary_files.h"

namespace crawler_cdp::client {

namespace fs = std::filesystem;
using file_lock::FileLock;
using temporary_files::lock_path_of;

namespace {

bool is_item_name(std::string_view name, bool folder) {
  return folder ? is_temporary_folder_name(name) : temporary_files::is_temporary_file_name(name);
}

// Removes `lock_path` when no live run holds it (a lock whose item is gone).
bool remove_unowned_lock(const fs::path& lock_path, bool this_run_ends) {
  if (file_lock::held_here(lock_path)) {
    std::error_code ec;
    return this_run_ends && fs::remove(lock_path, ec) && !ec;
  }
  std::optional<FileLock> lock = FileLock::try_take(lock_path);
  return lock && lock->remove_file();
}

// Removes an item and then its lock file when no live run holds the lock.
bool remove_unowned_item(const fs::path& item, bool this_run_ends) {
  const fs::path lock_path = lock_path_of(item);
  std::optional<FileLock> lock;
  std::error_code ec;
  if (file_lock::held_here(lock_path)) {
    if (!this_run_ends) return false;
  } else if (fs::exists(fs::symlink_status(lock_path, ec))) {
    lock = FileLock::try_take(lock_path);
    if (!lock) return false;
  }
  // The lock stays held until the item is gone, so other sweeps keep off.
  fs::remove_all(item, ec);
  if (ec) return false;
  if (lock)
    lock->remove_file();
  else
    fs::remove(lock_path, ec);
  return true;
}

}  // namespace

bool is_temporary_folder_name(std::string_view name) {
  for (const std::string_view prefix : TEMPORARY_FOLDER_PREFIXES) {
    if (name.size() != prefix.size() + 16 || name.substr(0, prefix.size()) != prefix) continue;
    bool hex = true;
    for (const char c : name.substr(prefix.size()))
      hex = hex && ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'));
    if (hex) return true;
  }
  return false;
}

TemporaryFolder::TemporaryFolder(const fs::path& parent, std::string_view prefix) {
  // create_directory reports false for an existing name, so two owners never share one.
  temporary_files::LockedItem item = temporary_files::make_unique_locked(
      parent, prefix, "", "folder", [](const fs::path& candidate) {
        std::error_code ec;
        const bool made = fs::create_directory(candidate, ec);
        if (ec) throw fs::filesystem_error("Cannot create a temporary folder", candidate, ec);
        return made;
      });
  path_ = std::move(item.path);
  lock_.emplace(std::move(item.lock));
}

TemporaryFolder::~TemporaryFolder() {
  std::error_code ignored;
  fs::remove_all(path_, ignored);
  if (lock_) lock_->remove_file();
}

std::vector<fs::path> sweep_temporary_items(const fs::path& folder, bool this_run_ends) {
  std::vector<fs::path> items, locks;
  std::set<std::string> item_names;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code type_ec;
    // A link of such a name is not ours to follow: is_directory would look through it.
    if (it->is_symlink(type_ec)) continue;
    const std::string name = paths::to_utf8(it->path().filename());
    const bool is_folder = it->is_directory(type_ec);
    if (!is_folder && !it->is_regular_file(type_ec)) continue;
    if (is_item_name(name, is_folder)) {
      items.push_back(it->path());
      item_names.insert(name);
    } else if (const auto item = temporary_files::item_of_lock_name(name);
               !is_folder && item &&
               (is_temporary_folder_name(*item) ||
                temporary_files::is_temporary_file_name(*item))) {
      locks.push_back(it->path());
    }
  }
  std::vector<fs::path> removed;
  for (const fs::path& path : items)
    if (remove_unowned_item(path, this_run_ends)) removed.push_back(path);
  for (const fs::path& path : locks) {
    // An item's lock went with its item above, or stays with a live one.
    if (item_names.count(*temporary_files::item_of_lock_name(paths::to_utf8(path.filename()))))
      continue;
    if (remove_unowned_lock(path, this_run_ends)) removed.push_back(path);
  }
  return removed;
}

}  // namespace crawler_cdp::client
