#pragma once
// A ZIP package held in memory: read its parts, replace, add or remove some, and
// write it out again with every untouched entry copied as stored.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

struct zip;
struct zip_file;
struct zip_source;
struct zip_error;
typedef struct zip_error zip_error_t;

namespace crawler_cdp::excel::xlsx {

// Parts come from downloads: their declared and actual uncompressed sizes are capped
// so that a small archive cannot expand without bound.
struct ZipLimits {
  std::uint64_t max_part_bytes = 256ull << 20;
  std::uint64_t max_total_bytes = 1ull << 30;
  std::uint64_t max_entries = 10000;
};

// A package read straight from its file: memory goes to the parts read, not to the
// file's size. Such a package cannot be saved unless opened for editing: then the
// saved package is built in memory from the file's unchanged entries and the edits,
// and the file itself is never changed.
struct PackageFile {
  std::filesystem::path path;
  bool editable = false;
};

class ZipPackage;

// One entry read as a stream, in chunks, under the package's limits: memory goes to
// the chunks asked for, not to the entry's size.
class EntryStream {
 public:
  ~EntryStream();
  EntryStream(const EntryStream&) = delete;
  EntryStream& operator=(const EntryStream&) = delete;
  // Up to `size` bytes into `buffer`; 0 at the end. Throws WorkbookError when the
  // entry is damaged or expands beyond the limits.
  std::size_t read(char* buffer, std::size_t size);
  const std::string& name() const { return name_; }

 private:
  friend class ZipPackage;
  EntryStream(ZipPackage& package, std::string name) : package_(package), name_(std::move(name)) {}
  ZipPackage& package_;
  std::string name_;
  zip_file* file_ = nullptr;
  const std::string* edited_ = nullptr;  // an entry put since: read from its bytes
  std::uint64_t read_ = 0;
};

class ZipPackage {
 public:
  // Throws WorkbookError when the bytes are not a readable ZIP archive.
  explicit ZipPackage(std::string bytes, ZipLimits limits = {});
  // Throws std::filesystem::filesystem_error when the file cannot be opened, and
  // WorkbookError when it is not a readable ZIP archive.
  explicit ZipPackage(const PackageFile& file, ZipLimits limits = {});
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
  // The entry as a stream; none when there is no such entry. Its declared size is
  // checked at once, its actual size as it is read.
  std::unique_ptr<EntryStream> open_stream(std::string_view name);
  // Throws the WorkbookError that reading would when an entry's declared size, or
  // the declared sizes together, exceed the limits; reads nothing.
  void check_declared_sizes() const;

  // A part's bytes deflated as libzip would deflate them itself (raw deflate at the
  // package's level): a package stores them as it would have stored the bytes.
  struct Deflated {
    std::string data;
    std::uint32_t crc = 0;
    std::uint64_t size = 0;  // uncompressed
  };
  // Deflates bytes written to it piece by piece: the same stored bytes as the whole
  // deflated at once, without ever holding the whole.
  class Deflater {
   public:
    Deflater();
    ~Deflater();
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;
    void write(const char* data, std::size_t size);
    Deflated finish();

   private:
    struct State;
    std::unique_ptr<State> state_;
  };

  // Everything runs on the caller's thread. Compressing large parts on threads of
  // their own, ahead of the save, saved at most 0.2 s of 2.4 s merging a 60 MB
  // download, nothing at 20 MB, and held 6 to 10 MB more (invoice_download_bench).
  void put(const std::string& name, std::string bytes);
  // A part whose bytes `deflate` writes and deflates at once, so that they are never
  // held whole; the saved package is as if they had been put.
  void put_deflated(const std::string& name, const std::function<Deflated()>& deflate);
  void remove(const std::string& name);
  // Whether the entry was put or removed since the package was read.
  bool edited(std::string_view name) const;
  // Whether the entry was put by put_deflated (it cannot be read back).
  bool put_deflated_entry(std::string_view name) const;
  // The archive with the edits applied; the package is spent afterwards. Throws
  // WorkbookError for a package read from its file.
  std::string save();

 private:
  friend class EntryStream;
  ZipLimits limits_;
  bool from_file_ = false;
  std::uint64_t total_read_ = 0;
  zip_source* source_ = nullptr;
  struct EditedFile;
  EditedFile* edited_file_ = nullptr;  // owned by source_
  zip* archive_ = nullptr;
  // Stored entries by their lower-cased names (the first of equal names).
  std::unordered_map<std::string, std::uint64_t> index_;
  struct Edit {
    std::string name;                  // as given to put or remove
    std::optional<std::string> bytes;  // none: removed
    std::optional<Deflated> deflated;  // put_deflated: only this holds the part
  };
  std::map<std::string, Edit> edits_;  // by lower-cased name

  std::optional<std::uint64_t> stored_index(std::string_view name) const;
  // Opens the archive on source_ and indexes its entries.
  void open_source(int flags);
};

// A libzip source that reads `file` through the standard streams, so that a
// Unicode path works on every system; none, with `error` set, when the file cannot be
// opened. The caller owns it (zip_source_free, or an archive opened on it).
zip_source* file_source(const std::filesystem::path& file, zip_error_t* error);

}  // namespace crawler_cdp::excel::xlsx
