#pragma once
// The temporary folders that downloads and merges make beside their files: their
// naming, and the sweep that removes those an interrupted run left behind.
#include <array>
#include <filesystem>
#include <string_view>
#include <vector>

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

// Removes, with everything they hold, the folders directly inside `folder` that are
// named as temporary folders (files of such a name and other entries stay); returns
// those removed. A folder that is missing or cannot be listed gives none; an entry
// that cannot be removed is left for the next sweep.
std::vector<std::filesystem::path> sweep_temporary_folders(const std::filesystem::path& folder);

}  // namespace crawler_cdp::client
