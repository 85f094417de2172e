#pragma once
// A ZIP package held in memory: read its parts, replace, add or remove some, and
// write it out again with every untouched entry copied as stored.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct zip;
struct zip_source;

namespace crawler_cdp::excel::xlsx {

// Parts come from downloads: their declared and actual uncompressed sizes are capped
// so that a small archive cannot expand without bound.
struct ZipLimits {
  std::uint64_t max_part_bytes = 256ull << 20;
  std::uint64_t max_total_bytes = 1ull << 30;
  std::uint64_t max_entries = 10000;
};

class ZipPackage {
 public:
  // Throws WorkbookError when the bytes are not a readable ZIP archive.
  explicit ZipPackage(std::string bytes, ZipLimits limits = {});
  ~ZipPackage();
  ZipPackage(const ZipPackage&) = delete;
  ZipPackage& operator=(const ZipPackage&) = delete;

  // Entry names are compared without regard to ASCII case, as package part names are.
  bool has(std::string_view name) const;
  std::optional<std::string> read(std::string_view name);
  std::vector<std::string> names() const;

  void put(const std::string& name, std::string bytes);
  void remove(const std::string& name);
  // The archive with the edits applied; the package is spent afterwards.
  std::string save();

 private:
  ZipLimits limits_;
  std::uint64_t total_read_ = 0;
  zip_source* source_ = nullptr;
  zip* archive_ = nullptr;
  std::map<std::string, std::optional<std::string>> edits_;  // none: removed
};

}  // namespace crawler_cdp::excel::xlsx
