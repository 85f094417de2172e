#pragma once
// Checks shared by the invoice export tests.
#include <filesystem>

namespace crawler_cdp::client::testing {

// Whether `dir` still holds one of the export's temporary folders (".invoice-*").
inline bool temporary_folder_left(const std::filesystem::path& dir) {
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    if (entry.path().filename().string().rfind(".invoice-", 0) == 0) return true;
  return false;
}

}  // namespace crawler_cdp::client::testing
