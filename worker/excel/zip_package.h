#pragma once
// A ZIP package held in memory: read its parts, replace, add or remove some, and
// write it out again with every untouched entry copied as stored.
#include <cstdint>
#include <future>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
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

  // Entry names are compared without regard to ASCII case, as package part names are;
  // a lookup costs the same however many entries the package holds.
  bool has(std::string_view name) const;
  std::optional<std::string> read(std::string_view name);
  // Up to the first `limit` bytes of a stored entry ("" when there is none).
  std::string read_prefix(std::string_view name, std::size_t limit);
  std::vector<std::string> names() const;

  // A large part starts being compressed at once, on a thread of its own, so that
  // it overlaps with preparing the others; the saved bytes are the same.
  void put(const std::string& name, std::string bytes);
  void remove(const std::string& name);
  // The archive with the edits applied; the package is spent afterwards.
  std::string save();

 private:
  ZipLimits limits_;
  std::uint64_t total_read_ = 0;
  zip_source* source_ = nullptr;
  zip* archive_ = nullptr;
  // Stored entries by their lower-cased names (the first of equal names).
  std::unordered_map<std::string, std::uint64_t> index_;
  // A part's bytes deflated as libzip would (raw deflate at the package's level).
  struct Deflated {
    std::string data;
    std::uint32_t crc = 0;
  };
  struct Edit {
    std::string name;                  // as given to put or remove
    std::optional<std::string> bytes;  // none: removed
    std::future<Deflated> deflated;    // large parts: compressed ahead of the save
  };
  std::map<std::string, Edit> edits_;  // by lower-cased name

  std::optional<std::uint64_t> stored_index(std::string_view name) const;
  static Deflated deflate_part(const std::string& bytes);
};

}  // namespace crawler_cdp::excel::xlsx
