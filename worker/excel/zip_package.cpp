/*
 * Reads a workbook's zip archive through libzip, bounds what its parts may expand to, and saves a
 * changed copy into memory. An archive comes from a byte string, from a file read in place, or
 * from a file opened for editing whose new version is built in memory by EditedFile. Changes
 * gather in edits_ under lower-case names and take precedence over stored entries in has() and
 * open_stream(). save() hands them to libzip and closes the archive, so it comes last and works
 * once. The source callbacks own their state, which libzip frees through ZIP_SOURCE_FREE.
 */
#include "excel/zip_package.h"

#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>

#include "base/text.h"
#include "excel/errors.h"

namespace crawler_cdp::excel::xlsx {
namespace {

// The text belongs to the error object, so it is copied into a string that outlives
// zip_error_fini().
std::string zip_message(zip_error_t* error) { return zip_error_strerror(error); }

std::string archive_message(zip_t* archive) { return zip_error_strerror(zip_get_error(archive)); }

// Level 2: a little larger than level 6 at well under half its time.
constexpr int DEFLATE_LEVEL = 2;

// What libzip writes for an entry it deflates itself: raw deflate at the same level
// with the largest memory level, and the general-purpose flags and version needed
// that it records for that level. Compressing here gives the same stored bytes.
constexpr int DEFLATE_MEMORY_LEVEL = 9;
// The compression option sits in bits 1 and 2 of the flags, so option 2 (fast) gives 2 << 1 = 4.
constexpr zip_uint16_t DEFLATE_FAST_FLAGS = 2 << 1;
constexpr zip_uint8_t DEFLATE_VERSION_NEEDED = 20;
// Bits 1, 2, 4, 5 and 11; the 4 of DEFLATE_FAST_FLAGS lies inside this mask.
constexpr zip_uint16_t DEFLATE_FLAGS_MASK = 0x0836;  // the flags a compressing source may set

// A source of data that is already deflated: libzip copies it as stored.
struct Predeflated {
  // The compressed bytes, held here until libzip frees the source. size and crc describe the data
  // before compression and go into the entry's header as given, since libzip does not inflate the
  // data to work them out.
  std::string data;
  std::uint64_t size = 0;  // uncompressed
  std::uint32_t crc = 0;
  std::time_t mtime = 0;
  std::uint64_t offset = 0;
  zip_error_t error;
};

// The state belongs to libzip once the source exists, and ZIP_SOURCE_FREE deletes it. Commands
// that break out of the switch end as an invalid-argument error, among them a STAT whose buffer is
// too small for the struct.
zip_int64_t predeflated_source(void* state, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
  auto* p = static_cast<Predeflated*>(state);
  switch (cmd) {
    case ZIP_SOURCE_OPEN:
      p->offset = 0;
      return 0;
    case ZIP_SOURCE_READ: {
      // Gives at most what is left, so a read at the end returns 0, which libzip takes as the end
      // of the data.
      const std::uint64_t n = std::min<std::uint64_t>(len, p->data.size() - p->offset);
      std::memcpy(data, p->data.data() + p->offset, static_cast<std::size_t>(n));
      p->offset += n;
      return static_cast<zip_int64_t>(n);
    }
    case ZIP_SOURCE_CLOSE:
      return 0;
    case ZIP_SOURCE_STAT: {
      if (len < sizeof(zip_stat_t)) break;
      auto* st = static_cast<zip_stat_t*>(data);
      zip_stat_init(st);
      // Naming the method, both sizes and the checksum as known is what lets libzip copy the data
      // instead of deflating it again.
      st->valid = ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_COMP_METHOD | ZIP_STAT_CRC |
                  ZIP_STAT_MTIME | ZIP_STAT_ENCRYPTION_METHOD;
      st->size = p->size;
      st->comp_size = p->data.size();
      st->comp_method = ZIP_CM_DEFLATE;
      st->crc = p->crc;
      st->mtime = p->mtime;
      st->encryption_method = ZIP_EM_NONE;
      return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_GET_FILE_ATTRIBUTES: {
      if (len < sizeof(zip_file_attributes_t)) break;
      auto* a = static_cast<zip_file_attributes_t*>(data);
      // Adds to the bits already set in valid, so attributes filled in before this call are kept.
      a->valid |=
          ZIP_FILE_ATTRIBUTES_GENERAL_PURPOSE_BIT_FLAGS | ZIP_FILE_ATTRIBUTES_VERSION_NEEDED;
      a->version_needed = DEFLATE_VERSION_NEEDED;
      a->general_purpose_bit_mask = DEFLATE_FLAGS_MASK;
      a->general_purpose_bit_flags = DEFLATE_FAST_FLAGS;
      return sizeof(zip_file_attributes_t);
    }
    case ZIP_SOURCE_ERROR:
      return zip_error_to_data(&p->error, data, len);
    case ZIP_SOURCE_FREE:
      zip_error_fini(&p->error);
      delete p;
      return 0;
    case ZIP_SOURCE_SUPPORTS:
      // The list ends with -1. No seek command is offered, so the data is read from front to back.
      return zip_source_make_command_bitmap(
          ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR,
          ZIP_SOURCE_FREE, ZIP_SOURCE_SUPPORTS, ZIP_SOURCE_GET_FILE_ATTRIBUTES, -1);
    default:
      break;
  }
  zip_error_set(&p->error, ZIP_ER_INVAL, 0);
  return -1;
}

// The reading commands on a file read through an ifstream, as libzip's sources take
// them: the reader's and the edited file's until its saved package is written.
zip_int64_t read_stream(std::ifstream& in, void* data, zip_uint64_t len, zip_error_t* error) {
  in.read(static_cast<char*>(data), static_cast<std::streamsize>(len));
  // bad() is a real read error. Reaching the end sets just eof and fail, and then the count read
  // is the answer.
  if (in.bad()) {
    zip_error_set(error, ZIP_ER_READ, EIO);
    return -1;
  }
  const std::streamsize got = in.gcount();
  in.clear();  // a short read at the end sets eof and fail
  return static_cast<zip_int64_t>(got);
}

zip_int64_t seek_stream(std::ifstream& in, std::uint64_t size, void* data, zip_uint64_t len,
                        zip_error_t* error) {
  const std::streamoff now = in.tellg();
  // libzip works out the target from the current position, the size and the request in data, and
  // refuses one outside the data with error set.
  const zip_int64_t at = zip_source_seek_compute_offset(
      static_cast<zip_uint64_t>(now < 0 ? 0 : now), size, data, len, error);
  if (at < 0) return -1;
  // seekg() does nothing on a stream in a failed state, so the state is cleared first.
  in.clear();
  in.seekg(static_cast<std::streamoff>(at));
  return 0;
}

zip_int64_t tell_stream(std::ifstream& in, zip_error_t* error) {
  const std::streamoff now = in.tellg();
  if (now < 0) {
    zip_error_set(error, ZIP_ER_TELL, EIO);
    return -1;
  }
  return static_cast<zip_int64_t>(now);
}

// ZIP_SOURCE_STAT for data of `size` bytes.
zip_int64_t stat_of_size(std::uint64_t size, void* data, zip_uint64_t len, zip_error_t* error) {
  // data is the caller's buffer of len bytes; a smaller one would be written past its end.
  if (len < sizeof(zip_stat_t)) {
    zip_error_set(error, ZIP_ER_INVAL, 0);
    return -1;
  }
  auto* st = static_cast<zip_stat_t*>(data);
  zip_stat_init(st);
  // Only the size is marked as known; the other fields keep the defaults of zip_stat_init().
  st->valid = ZIP_STAT_SIZE;
  st->size = size;
  return sizeof(zip_stat_t);
}

// A file read through an ifstream, for libzip's reader: it seeks and reads parts of
// the file as the entries are read, never the whole file at once.
struct StreamFile {
  std::ifstream in;
  std::uint64_t size = 0;
  zip_error_t error;
};

zip_int64_t stream_file_source(void* state, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
  auto* f = static_cast<StreamFile*>(state);
  switch (cmd) {
    // libzip may open a source more than once, so opening rewinds. The ifstream itself stays open
    // across ZIP_SOURCE_CLOSE and is closed when the state is deleted.
    case ZIP_SOURCE_OPEN:
      f->in.clear();
      f->in.seekg(0);
      return 0;
    case ZIP_SOURCE_READ:
      return read_stream(f->in, data, len, &f->error);
    case ZIP_SOURCE_CLOSE:
      return 0;
    case ZIP_SOURCE_SEEK:
      return seek_stream(f->in, f->size, data, len, &f->error);
    case ZIP_SOURCE_TELL:
      return tell_stream(f->in, &f->error);
    case ZIP_SOURCE_STAT:
      return stat_of_size(f->size, data, len, &f->error);
    case ZIP_SOURCE_ERROR:
      return zip_error_to_data(&f->error, data, len);
    case ZIP_SOURCE_FREE:
      zip_error_fini(&f->error);
      delete f;
      return 0;
    case ZIP_SOURCE_SUPPORTS:
      return zip_source_make_command_bitmap(
          ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_SEEK, ZIP_SOURCE_TELL,
          ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, ZIP_SOURCE_SUPPORTS, -1);
    default:
      break;
  }
  zip_error_set(&f->error, ZIP_ER_INVAL, 0);
  return -1;
}

}  // namespace

// A package file opened for editing, as libzip sees it: read where it lies, while the
// saved package is written into memory. It takes the same commands as a buffer
// holding the file would, so that libzip writes the same package: the unchanged
// start of the file is copied ("cloned") and the rest written after it.
struct ZipPackage::EditedFile {
  std::ifstream in;
  std::uint64_t size = 0;
  std::string out;
  // Where the next write into `out` goes; separate from read_at because libzip seeks in the two
  // independently.
  std::uint64_t out_at = 0;
  bool committed = false;  // reads come from `out` from then on
  // Used once `committed` is set; before that the position is the ifstream's own.
  std::uint64_t read_at = 0;
  zip_error_t error;

  // Serves reads from the file until the commit and from `out` afterwards. The write commands
  // touch `out` alone, so the file on disk is not changed.
  static zip_int64_t call(void* state, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
    auto* f = static_cast<EditedFile*>(state);
    switch (cmd) {
      case ZIP_SOURCE_OPEN:
        f->read_at = 0;
        f->in.clear();
        f->in.seekg(0);
        return 0;
      case ZIP_SOURCE_READ: {
        if (f->committed) {
          const std::uint64_t n = std::min<std::uint64_t>(len, f->out.size() - f->read_at);
          std::memcpy(data, f->out.data() + f->read_at, static_cast<std::size_t>(n));
          f->read_at += n;
          return static_cast<zip_int64_t>(n);
        }
        return read_stream(f->in, data, len, &f->error);
      }
      case ZIP_SOURCE_CLOSE:
        return 0;
      case ZIP_SOURCE_SEEK: {
        if (f->committed) {
          const zip_int64_t at =
              zip_source_seek_compute_offset(f->read_at, f->out.size(), data, len, &f->error);
          if (at < 0) return -1;
          f->read_at = static_cast<std::uint64_t>(at);
          return 0;
        }
        return seek_stream(f->in, f->size, data, len, &f->error);
      }
      case ZIP_SOURCE_TELL:
        if (f->committed) return static_cast<zip_int64_t>(f->read_at);
        return tell_stream(f->in, &f->error);
      case ZIP_SOURCE_STAT:
        // The size has to switch together with the reads, or libzip would look for the end of the
        // new package at the old file's length.
        return stat_of_size(f->committed ? f->out.size() : f->size, data, len, &f->error);
      case ZIP_SOURCE_BEGIN_WRITE:
        f->out.clear();
        f->out_at = 0;
        return 0;
      // len is how many bytes from the start of the file are kept. They are copied into `out` and
      // writing goes on behind them: with len 1000, the first new byte lands at offset 1000.
      case ZIP_SOURCE_BEGIN_WRITE_CLONING: {
        f->out.assign(static_cast<std::size_t>(len), '\0');
        f->in.clear();
        f->in.seekg(0);
        f->in.read(f->out.data(), static_cast<std::streamsize>(len));
        // A short copy would leave zero bytes in the kept part of the package, so it counts as a
        // read error.
        if (static_cast<zip_uint64_t>(f->in.gcount()) != len) {
          f->in.clear();
          zip_error_set(&f->error, ZIP_ER_READ, EIO);
          return -1;
        }
        f->in.clear();
        f->out_at = len;
        return 0;
      }
      case ZIP_SOURCE_WRITE: {
        // Writes can land inside data already there, after a ZIP_SOURCE_SEEK_WRITE, so `out` grows
        // only as far as needed: 50 bytes at 100 with 120 present make it 150.
        if (f->out_at + len > f->out.size())
          f->out.resize(static_cast<std::size_t>(f->out_at + len));
        std::memcpy(f->out.data() + f->out_at, data, static_cast<std::size_t>(len));
        f->out_at += len;
        return static_cast<zip_int64_t>(len);
      }
      case ZIP_SOURCE_SEEK_WRITE: {
        const zip_int64_t at =
            zip_source_seek_compute_offset(f->out_at, f->out.size(), data, len, &f->error);
        if (at < 0) return -1;
        f->out_at = static_cast<std::uint64_t>(at);
        return 0;
      }
      case ZIP_SOURCE_TELL_WRITE:
        return static_cast<zip_int64_t>(f->out_at);
      // From here on `out` is the package, and reading starts again at its beginning.
      case ZIP_SOURCE_COMMIT_WRITE:
        f->committed = true;
        f->read_at = 0;
        return 0;
      // committed is left alone, so reads still come from the file as before the write began.
      case ZIP_SOURCE_ROLLBACK_WRITE:
        f->out.clear();
        f->out_at = 0;
        return 0;
      // libzip removes the archive when no entry is left. An empty `out` marked as committed then
      // makes save() return an empty string.
      case ZIP_SOURCE_REMOVE:
        f->out.clear();
        f->committed = true;
        return 0;
      case ZIP_SOURCE_ERROR:
        return zip_error_to_data(&f->error, data, len);
      case ZIP_SOURCE_FREE:
        zip_error_fini(&f->error);
        delete f;
        return 0;
      case ZIP_SOURCE_SUPPORTS:
        // The write commands in this list tell libzip that the source can be saved to.
        return zip_source_make_command_bitmap(
            ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR,
            ZIP_SOURCE_FREE, ZIP_SOURCE_SEEK, ZIP_SOURCE_TELL, ZIP_SOURCE_BEGIN_WRITE,
            ZIP_SOURCE_BEGIN_WRITE_CLONING, ZIP_SOURCE_COMMIT_WRITE, ZIP_SOURCE_REMOVE,
            ZIP_SOURCE_ROLLBACK_WRITE, ZIP_SOURCE_SEEK_WRITE, ZIP_SOURCE_TELL_WRITE,
            ZIP_SOURCE_WRITE, ZIP_SOURCE_SUPPORTS, -1);
      default:
        break;
    }
    zip_error_set(&f->error, ZIP_ER_INVAL, 0);
    return -1;
  }
};

// Returns null with `error` filled in when the file cannot be opened or measured. On success the
// state belongs to the returned source.
zip_source* file_source(const std::filesystem::path& file, zip_error_t* error) {
  auto* state = new StreamFile;
  state->in.open(file, std::ios::binary);
  std::error_code ec;
  state->size = std::filesystem::file_size(file, ec);
  if (!state->in || ec) {
    zip_error_set(error, ZIP_ER_OPEN, ec ? ec.value() : errno);
    delete state;
    return nullptr;
  }
  // Set up after the early return above, which therefore has nothing to release but the state.
  zip_error_init(&state->error);
  zip_source* source = zip_source_function_create(stream_file_source, state, error);
  if (!source) {
    // A source that could not be created has not taken the state over, so it is released here.
    zip_error_fini(&state->error);
    delete state;
  }
  return source;
}

struct ZipPackage::Deflater::State {
  z_stream z{};
  Deflated out;
  // Whether z holds zlib memory that still needs deflateEnd().
  bool open = false;
  // Runs deflate until the given input is used up or, with Z_FINISH, until the stream is ended.
  // out.data is sized ahead of its content, and z.avail_out tells how much of its tail is still
  // unused.
  void run(int flush) {
    for (;;) {
      if (z.avail_out == 0) {
        const std::size_t used = out.data.size();
        // Grows by a quarter but at least 1 MiB: 8 MiB in use adds 2 MiB. The resize can move the
        // data, so next_out is set again straight after it.
        out.data.resize(used + std::max<std::size_t>(1u << 20, used / 4));
        z.next_out = reinterpret_cast<Bytef*>(out.data.data() + used);
        z.avail_out = static_cast<uInt>(out.data.size() - used);
      }
      const int result = deflate(&z, flush);
      if (result == Z_STREAM_END) return;
      // Z_BUF_ERROR only means that no progress was possible in this call, so it is not a failure.
      if (result != Z_OK && result != Z_BUF_ERROR)
        throw WorkbookError("Cannot compress a workbook part.");
      if (flush == Z_NO_FLUSH && z.avail_in == 0) return;
    }
  }
};

ZipPackage::Deflater::Deflater() : state_(std::make_unique<State>()) {
  // Negative window bits make zlib write raw deflate without its own header and trailer, the form
  // a zip entry holds.
  if (deflateInit2(&state_->z, DEFLATE_LEVEL, Z_DEFLATED, -MAX_WBITS, DEFLATE_MEMORY_LEVEL,
                   Z_DEFAULT_STRATEGY) != Z_OK)
    throw WorkbookError("Cannot compress a workbook part.");
  state_->open = true;
  state_->out.crc = static_cast<std::uint32_t>(crc32(0, nullptr, 0));
}

ZipPackage::Deflater::~Deflater() {
  // Needed when writing was given up before finish(), which otherwise releases the zlib state
  // itself.
  if (state_->open) deflateEnd(&state_->z);
}

void ZipPackage::Deflater::write(const char* data, std::size_t size) {
  State& s = *state_;
  while (size > 0) {
    // zlib counts its input in a uInt, so large data goes in pieces of at most 1 GiB: 3 GiB take
    // three rounds.
    const auto n = static_cast<uInt>(std::min<std::size_t>(size, 1u << 30));
    // The checksum and size are taken over the uncompressed bytes, as a zip entry records them.
    s.out.crc =
        static_cast<std::uint32_t>(crc32(s.out.crc, reinterpret_cast<const Bytef*>(data), n));
    s.out.size += n;
    s.z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
    s.z.avail_in = n;
    s.run(Z_NO_FLUSH);
    data += n;
    size -= n;
  }
}

// Ends the stream and gives up the result, so a Deflater compresses one part and takes no write()
// after this.
ZipPackage::Deflated ZipPackage::Deflater::finish() {
  State& s = *state_;
  s.z.next_in = nullptr;
  s.z.avail_in = 0;
  s.run(Z_FINISH);
  // Cuts off the unused tail. total_out is read before deflateEnd() releases the stream.
  s.out.data.resize(s.z.total_out);
  s.out.data.shrink_to_fit();
  deflateEnd(&s.z);
  s.open = false;
  return std::move(s.out);
}

namespace {}  // namespace

ZipPackage::ZipPackage(std::string bytes, ZipLimits limits) : limits_(limits) {
  zip_error_t error;
  zip_error_init(&error);
  // A zero-length buffer is never taken over by libzip (it would leak), and an empty
  // file is no archive anyway.
  if (bytes.empty()) throw WorkbookError("The file is not a valid workbook package (it is empty).");
  // libzip owns its copy (malloc'd, freed by libzip): when it rewrites the archive in
  // place it may take over the original buffer, which must then be its own.
  const std::size_t size = bytes.size();
  void* copy = std::malloc(size);
  if (!copy) throw WorkbookError("Out of memory reading the workbook package.");
  std::memcpy(copy, bytes.data(), size);
  // Frees the caller's bytes at once, so that the package is not held twice while it is open.
  std::string().swap(bytes);
  // The 1 hands the malloc'd copy to the source, which frees it; if creation fails the copy is
  // still ours to free.
  source_ = zip_source_buffer_create(copy, size, 1, &error);
  if (!source_) {
    std::free(copy);
    std::string msg = zip_message(&error);
    zip_error_fini(&error);
    throw WorkbookError("Cannot read the workbook package: " + msg + ".");
  }
  zip_error_fini(&error);
  open_source(0);
}

// An editable file goes through EditedFile and can be saved. Otherwise the file is opened
// read-only and from_file_ makes save() refuse. A file that cannot be opened gives a
// filesystem_error, content that is no package a WorkbookError.
ZipPackage::ZipPackage(const PackageFile& file, ZipLimits limits)
    : limits_(limits), from_file_(!file.editable) {
  zip_error_t error;
  zip_error_init(&error);
  if (file.editable) {
    auto* state = new EditedFile;
    state->in.open(file.path, std::ios::binary);
    std::error_code ec;
    state->size = std::filesystem::file_size(file.path, ec);
    if (!state->in || ec) {
      // Taken before the delete, since closing the stream could change errno.
      const int system_error = ec ? ec.value() : errno;
      delete state;
      zip_error_fini(&error);
      throw std::filesystem::filesystem_error(
          "Cannot open the workbook file", file.path,
          std::error_code(system_error ? system_error : ENOENT, std::generic_category()));
    }
    if (state->size == 0) {
      delete state;
      zip_error_fini(&error);
      throw WorkbookError("The file is not a valid workbook package (it is empty).");
    }
    zip_error_init(&state->error);
    source_ = zip_source_function_create(&EditedFile::call, state, &error);
    if (!source_) {
      zip_error_fini(&state->error);
      delete state;
      std::string msg = zip_message(&error);
      zip_error_fini(&error);
      throw WorkbookError("Cannot read the workbook package: " + msg + ".");
    }
    zip_error_fini(&error);
    // A plain pointer into state that the source owns: valid as long as source_ holds its
    // reference, which is until the destructor.
    edited_file_ = state;
    open_source(0);
    return;
  }
  source_ = file_source(file.path, &error);
  if (!source_) {
    // Read before zip_error_fini(), which clears the error.
    const int system_error = zip_error_code_system(&error);
    zip_error_fini(&error);
    throw std::filesystem::filesystem_error(
        "Cannot open the workbook file", file.path,
        std::error_code(system_error ? system_error : ENOENT, std::generic_category()));
  }
  zip_error_fini(&error);
  open_source(ZIP_RDONLY);
}

// Shared last step of both constructors. A throw from here means that the destructor will not run,
// so each failure path releases the archive and the source itself.
void ZipPackage::open_source(int flags) {
  zip_error_t error;
  zip_error_init(&error);
  archive_ = zip_open_from_source(source_, flags, &error);
  if (!archive_) {
    std::string msg = zip_message(&error);
    zip_error_fini(&error);
    // A failed open leaves the source with the caller, so it is freed here.
    zip_source_free(source_);
    source_ = nullptr;
    throw WorkbookError("The file is not a valid workbook package (" + msg + ").");
  }
  zip_error_fini(&error);
  // The archive owns the source now; our own reference keeps it past zip_close.
  zip_source_keep(source_);
  if (static_cast<std::uint64_t>(zip_get_num_entries(archive_, 0)) > limits_.max_entries) {
    zip_discard(archive_);
    zip_source_free(source_);
    archive_ = nullptr;
    source_ = nullptr;
    throw WorkbookError("The workbook package holds too many entries.");
  }
  const zip_int64_t n = zip_get_num_entries(archive_, 0);
  // Names are looked up without regard to ASCII case. try_emplace keeps the first of two entries
  // whose names differ only in case, so the later one is not reachable by name.
  index_.reserve(static_cast<std::size_t>(n));
  for (zip_int64_t i = 0; i < n; ++i)
    if (const char* name = zip_get_name(archive_, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_GUESS))
      index_.try_emplace(text::lower_ascii(name), static_cast<std::uint64_t>(i));
}

ZipPackage::~ZipPackage() {
  // Discarding drops the archive without writing anything. After a successful save() archive_ is
  // null and just the source is left to free.
  if (archive_) zip_discard(archive_);
  if (source_) zip_source_free(source_);
}

// Looks at the opened archive alone; pending edits are for the callers to consider first.
std::optional<std::uint64_t> ZipPackage::stored_index(std::string_view name) const {
  auto it = index_.find(text::lower_ascii(name));
  if (it == index_.end()) return std::nullopt;
  return it->second;
}

bool ZipPackage::has(std::string_view name) const {
  if (!archive_) return false;
  auto edit = edits_.find(text::lower_ascii(name));
  // An edit without bytes is a removal, so the part counts as absent even though the archive still
  // holds it.
  if (edit != edits_.end()) return edit->second.bytes.has_value();
  return stored_index(name).has_value();
}

// The names as stored, in archive order and original case. Parts added or removed through edits_
// do not show here.
std::vector<std::string> ZipPackage::names() const {
  std::vector<std::string> out;
  if (!archive_) return out;
  zip_int64_t n = zip_get_num_entries(archive_, 0);
  for (zip_int64_t i = 0; i < n; ++i)
    if (const char* name = zip_get_name(archive_, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_GUESS))
      out.emplace_back(name);
  return out;
}

// Checks sizes from the directory without inflating anything. An entry that declares no size is
// passed over; EntryStream::read() bounds what it really expands to.
void ZipPackage::check_declared_sizes() const {
  if (!archive_) throw WorkbookError("The workbook package is closed.");
  std::uint64_t total = 0;
  const zip_int64_t n = zip_get_num_entries(archive_, 0);
  for (zip_int64_t i = 0; i < n; ++i) {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(archive_, static_cast<zip_uint64_t>(i), 0, &st) != 0 ||
        !(st.valid & ZIP_STAT_SIZE))
      continue;
    if (st.size > limits_.max_part_bytes)
      throw WorkbookError("The workbook part " + std::string(st.name ? st.name : "") +
                          " expands beyond the size limit.");
    total += st.size;
    if (total > limits_.max_total_bytes)
      throw WorkbookError("The workbook package expands beyond the size limit.");
  }
}

// Null means that the part does not exist or has been removed; failures throw. The stream refers
// to this package, so it must not outlive it.
std::unique_ptr<EntryStream> ZipPackage::open_stream(std::string_view name) {
  if (!archive_) throw WorkbookError("The workbook package is closed.");
  std::unique_ptr<EntryStream> stream(new EntryStream(*this, std::string(name)));
  auto edit = edits_.find(text::lower_ascii(name));
  if (edit != edits_.end()) {
    if (!edit->second.bytes) return nullptr;
    if (edit->second.deflated)
      throw WorkbookError("The workbook part " + std::string(name) +
                          " was written as a stream and cannot be read back.");
    // Points at the bytes inside edits_, so the stream must be done before the same part is put or
    // removed again.
    stream->edited_ = &*edit->second.bytes;
    return stream;
  }
  const std::optional<std::uint64_t> stored = stored_index(name);
  if (!stored) return nullptr;
  const auto index = static_cast<zip_uint64_t>(*stored);
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(archive_, index, 0, &st) != 0)
    throw WorkbookError("Cannot read the workbook part " + std::string(name) + ": " +
                        archive_message(archive_) + ".");
  // An honest oversized entry is refused here before any of it is inflated.
  if ((st.valid & ZIP_STAT_SIZE) && st.size > limits_.max_part_bytes)
    throw WorkbookError("The workbook part " + std::string(name) +
                        " expands beyond the size limit.");
  stream->file_ = zip_fopen_index(archive_, index, 0);
  if (!stream->file_)
    throw WorkbookError("Cannot read the workbook part " + std::string(name) + ": " +
                        archive_message(archive_) + ".");
  return stream;
}

EntryStream::~EntryStream() {
  if (file_) zip_fclose(file_);
}

std::size_t EntryStream::read(char* buffer, std::size_t size) {
  // Edited parts are served from memory and do not count towards the limits.
  if (edited_) {
    const std::size_t n = std::min<std::size_t>(size, edited_->size() - read_);
    std::memcpy(buffer, edited_->data() + read_, n);
    read_ += n;
    return n;
  }
  if (!file_ || size == 0) return 0;
  const zip_int64_t got = zip_fread(file_, buffer, size);
  if (got < 0) {
    std::string msg = zip_error_strerror(zip_file_get_error(file_));
    zip_fclose(file_);
    // Cleared so that the destructor does not close the file twice; a further read() then gives 0.
    file_ = nullptr;
    throw WorkbookError("The workbook part " + name_ + " is damaged (" + msg + ").");
  }
  // read_ counts this stream, total_read_ the whole package: reading a 10 MB part twice adds 20 MB
  // to the total.
  read_ += static_cast<std::uint64_t>(got);
  package_.total_read_ += static_cast<std::uint64_t>(got);
  // The declared size is not trusted: the stream itself is bounded too.
  if (read_ > package_.limits_.max_part_bytes)
    throw WorkbookError("The workbook part " + name_ + " expands beyond the size limit.");
  if (package_.total_read_ > package_.limits_.max_total_bytes)
    throw WorkbookError("The workbook package expands beyond the size limit.");
  return static_cast<std::size_t>(got);
}

std::optional<std::string> ZipPackage::read(std::string_view name) {
  std::unique_ptr<EntryStream> stream = open_stream(name);
  if (!stream) return std::nullopt;
  // A copy, as the edit stays in place for save().
  if (stream->edited_) return *stream->edited_;
  std::string out;
  zip_stat_t st;
  zip_stat_init(&st);
  // The declared size only saves reallocations; open_stream() has already refused one above the
  // limit. The index exists, since a stream without edited bytes comes from a stored entry.
  if (zip_stat_index(archive_, static_cast<zip_uint64_t>(*stored_index(name)), 0, &st) == 0 &&
      (st.valid & ZIP_STAT_SIZE))
    out.reserve(static_cast<std::size_t>(st.size));
  char buf[65536];
  while (const std::size_t got = stream->read(buf, sizeof buf)) out.append(buf, got);
  return out;
}

// Gives the first `limit` bytes of the stored entry, whatever edits_ says about the part. An
// absent part and an empty one both give an empty string.
std::string ZipPackage::read_prefix(std::string_view name, std::size_t limit) {
  if (!archive_) throw WorkbookError("The workbook package is closed.");
  const std::optional<std::uint64_t> stored = stored_index(name);
  if (!stored) return {};
  zip_file_t* file = zip_fopen_index(archive_, *stored, 0);
  if (!file)
    throw WorkbookError("Cannot read the workbook part " + std::string(name) + ": " +
                        archive_message(archive_) + ".");
  std::string out(limit, '\0');
  std::size_t filled = 0;
  // zip_fread may return less than was asked for, so it is called until the prefix is full or the
  // entry ends.
  while (filled < limit) {
    zip_int64_t got = zip_fread(file, out.data() + filled, limit - filled);
    if (got < 0) {
      std::string msg = zip_error_strerror(zip_file_get_error(file));
      zip_fclose(file);
      throw WorkbookError("The workbook part " + std::string(name) + " is damaged (" + msg + ").");
    }
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  zip_fclose(file);
  out.resize(filled);
  return out;
}

void ZipPackage::put(const std::string& name, std::string bytes) {
  Edit& edit = edits_[text::lower_ascii(name)];
  // save() prefers deflated data over bytes, so data left from an earlier put_deflated() would win
  // over the new content.
  edit.deflated.reset();
  edit.name = name;
  edit.bytes = std::move(bytes);
}

void ZipPackage::put_deflated(const std::string& name, const std::function<Deflated()>& deflate) {
  // Runs before edits_ is touched: if it throws, the part keeps its earlier state.
  Deflated deflated = deflate();
  Edit& edit = edits_[text::lower_ascii(name)];
  edit.name = name;
  // The empty string only marks the part as present; without it save() would take the edit for a
  // removal.
  edit.bytes = std::string();
  edit.deflated = std::move(deflated);
}

// Records the removal, which save() carries out. For a part that the archive does not hold it has
// no further effect.
void ZipPackage::remove(const std::string& name) {
  Edit& edit = edits_[text::lower_ascii(name)];
  edit.deflated.reset();
  edit.name = name;
  edit.bytes.reset();
}

// True for a removed part as well as for a replaced or added one.
bool ZipPackage::edited(std::string_view name) const {
  return edits_.count(text::lower_ascii(name)) > 0;
}

bool ZipPackage::put_deflated_entry(std::string_view name) const {
  auto edit = edits_.find(text::lower_ascii(name));
  return edit != edits_.end() && edit->second.deflated.has_value();
}

// Turns the edits into libzip changes, closes the archive to have them written, and returns the
// new package. It moves data out of the edits and leaves the package closed, so a second call
// throws.
std::string ZipPackage::save() {
  if (!archive_) throw WorkbookError("The workbook package is closed.");
  if (from_file_) throw WorkbookError("A workbook package read from its file cannot be saved.");
  for (auto& [key, edit] : edits_) {
    const std::string& name = edit.name;
    const std::optional<std::uint64_t> stored = stored_index(name);
    if (!edit.bytes) {
      if (stored && zip_delete(archive_, *stored) != 0)
        throw WorkbookError("Cannot remove the workbook part " + name + ": " +
                            archive_message(archive_) + ".");
      continue;
    }
    const std::string& content = *edit.bytes;
    zip_source_t* src = nullptr;
    if (edit.deflated) {
      // A part written as a stream is large XML, which deflate always makes smaller,
      // so libzip would not have stored it as it is either.
      auto* state = new Predeflated;
      // Moved rather than copied, since a compressed sheet can be large; the edit is empty from
      // here on.
      state->data = std::move(edit.deflated->data);
      state->size = edit.deflated->size;
      state->crc = edit.deflated->crc;
      state->mtime = std::time(nullptr);
      zip_error_init(&state->error);
      src = zip_source_function(archive_, predeflated_source, state);
      if (!src) {
        zip_error_fini(&state->error);
        delete state;
        throw WorkbookError("Cannot store the workbook part " + name + ": " +
                            archive_message(archive_) + ".");
      }
    }
    // The 0 leaves the buffer with us: libzip reads from edits_ during zip_close(), so the edits
    // must stay unchanged until then.
    if (!src) src = zip_source_buffer(archive_, content.data(), content.size(), 0);
    if (!src)
      throw WorkbookError("Cannot store the workbook part " + name + ": " +
                          archive_message(archive_) + ".");
    // A replaced entry is deleted and added afresh: libzip ignores the compression
    // level of a replaced entry and then deflates at level 9, many times slower.
    std::string stored_name = name;
    if (stored) {
      // Keeps the spelling that the archive used: putting "xl/Workbook.xml" over a stored
      // "xl/workbook.xml" writes the latter. The name has to be fetched before the entry is
      // deleted.
      if (const char* original = zip_get_name(archive_, *stored, ZIP_FL_ENC_GUESS))
        stored_name = original;
      if (zip_delete(archive_, *stored) != 0) {
        zip_source_free(src);
        throw WorkbookError("Cannot store the workbook part " + name + ": " +
                            archive_message(archive_) + ".");
      }
    }
    const zip_int64_t index = zip_file_add(archive_, stored_name.c_str(), src, ZIP_FL_ENC_UTF_8);
    // zip_file_add takes the source over only on success, so a failure leaves it to be freed here.
    if (index < 0) {
      zip_source_free(src);
      throw WorkbookError("Cannot store the workbook part " + name + ": " +
                          archive_message(archive_) + ".");
    }
    zip_set_file_compression(archive_, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE,
                             DEFLATE_LEVEL);
  }
  // Everything is compressed and written here. On failure the archive stays open and the
  // destructor discards it.
  if (zip_close(archive_) != 0)
    throw WorkbookError("Cannot write the workbook package: " + archive_message(archive_) + ".");
  // zip_close has freed the archive, so the destructor must not discard it again.
  archive_ = nullptr;
  if (edited_file_) {
    // Our own reference to the source kept the state alive past zip_close, so `out` can be moved
    // from it without a copy.
    if (edited_file_->committed) return std::move(edited_file_->out);
    // Nothing changed, so nothing was written: the package is the file as it is.
    std::string same(static_cast<std::size_t>(edited_file_->size), '\0');
    edited_file_->in.clear();
    edited_file_->in.seekg(0);
    edited_file_->in.read(same.data(), static_cast<std::streamsize>(same.size()));
    if (static_cast<std::uint64_t>(edited_file_->in.gcount()) != edited_file_->size)
      throw WorkbookError("Cannot read back the workbook package.");
    return same;
  }
  // The buffer source now holds the rewritten archive.
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_source_stat(source_, &st) != 0 || !(st.valid & ZIP_STAT_SIZE) ||
      zip_source_open(source_) != 0)
    throw WorkbookError("Cannot read back the written workbook package.");
  std::string out(static_cast<std::size_t>(st.size), '\0');
  // The source holds the package in memory, so one read is expected to give it whole; a different
  // count is an error.
  zip_int64_t got = zip_source_read(source_, out.data(), out.size());
  zip_source_close(source_);
  if (got < 0 || static_cast<std::uint64_t>(got) != st.size)
    throw WorkbookError("Cannot read back the written workbook package.");
  return out;
}

}  // namespace crawler_cdp::excel::xlsx
