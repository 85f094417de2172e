#include "portal/temporary_folders.h"

#include "base/paths.h"

namespace crawler_cdp::client {

namespace fs = std::filesystem;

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

std::vector<fs::path> sweep_temporary_folders(const fs::path& folder) {
  std::vector<fs::path> stale;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code type_ec;
    // A link of that name is not ours to follow: is_directory would look through it.
    if (it->is_symlink(type_ec) || !it->is_directory(type_ec)) continue;
    if (is_temporary_folder_name(paths::to_utf8(it->path().filename())))
      stale.push_back(it->path());
  }
  std::vector<fs::path> removed;
  for (const fs::path& path : stale) {
    std::error_code remove_ec;
    fs::remove_all(path, remove_ec);
    if (!remove_ec) removed.push_back(path);
  }
  return removed;
}

}  // namespace crawler_cdp::client
