#pragma once
// The temporary folders that downloads and merges make beside their files, and the
// sweep that removes the temporary items (these folders and the temporary files of
// base/temporary_files.h, each with its lock file) that no live run owns.
#include <array>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "base/file_lock.h"

namespace crawler_cdp::client {

// The folders are named one of these prefixes followed by 16 lower-case hex digits.
inline constexpr std::array<std::string_view, 4> TEMPORARY_FOLDER_PREFIXES = {
    ".notice-download-",   // a notice harvest's downloads
    ".invoice-download-",  // one "export all" download
    ".invoice-paged-",     // the downloads of a page-by-page export
    ".invoice-parts-",     // the parts of a date-segmented export
};

// Whether a file name is a temporary folder's name (the name alone, no folder).
bool is_temporary_folder_name(std::string_view name);

// A new, empty folder `prefix` + 16 hex digits inside `parent` (an existing name is
// never reused), with its lock file, owned by this run: going, it removes the
// folder with everything in it, then its lock file. Throws
// std::filesystem::filesystem_error when it cannot be made.
class TemporaryFolder {
 public:
  TemporaryFolder(const std::filesystem::path& parent, std::string_view prefix);
  ~TemporaryFolder();
  TemporaryFolder(const TemporaryFolder&) = delete;
  TemporaryFolder& operator=(const TemporaryFolder&) = delete;
  // Absolute.
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  std::optional<file_lock::FileLock> lock_;
};

// Removes the temporary items directly inside `folder` whose locks nobody holds:
// temporary folders with everything in them and temporary files, each with its
// lock file (an item without one, as a killed run or an older build left it, is
// stale), and lock files whose item is gone. Items another run holds stay; so do
// this run's own, unless `this_run_ends` (a stopping run removes what it owns).
// Other entries, links and entries of such a name but another kind stay. Returns
// the items removed (lone lock files included). A folder that is missing or cannot
// be listed gives none; an item that cannot be removed is left for the next sweep.
std::vector<std::filesystem::path> sweep_temporary_items(const std::filesystem::path& folder,
                                                         bool this_run_ends = false);

}  // namespace crawler_cdp::client
