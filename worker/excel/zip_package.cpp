#include "excel/zip_package.h"

#include <zip.h>

#include <cstdlib>
#include <cstring>

#include "base/text.h"
#include "excel/errors.h"

namespace crawler_cdp::excel::xlsx {
namespace {

std::string zip_message(zip_error_t* error) { return zip_error_strerror(error); }

std::string archive_message(zip_t* archive) { return zip_error_strerror(zip_get_error(archive)); }

}  // namespace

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
  std::string().swap(bytes);
  source_ = zip_source_buffer_create(copy, size, 1, &error);
  if (!source_) {
    std::free(copy);
    std::string msg = zip_message(&error);
    zip_error_fini(&error);
    throw WorkbookError("Cannot read the workbook package: " + msg + ".");
  }
  archive_ = zip_open_from_source(source_, 0, &error);
  if (!archive_) {
    std::string msg = zip_message(&error);
    zip_error_fini(&error);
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
  index_.reserve(static_cast<std::size_t>(n));
  for (zip_int64_t i = 0; i < n; ++i)
    if (const char* name = zip_get_name(archive_, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_GUESS))
      index_.try_emplace(text::lower_ascii(name), static_cast<std::uint64_t>(i));
}

ZipPackage::~ZipPackage() {
  if (archive_) zip_discard(archive_);
  if (source_) zip_source_free(source_);
}

std::optional<std::uint64_t> ZipPackage::stored_index(std::string_view name) const {
  auto it = index_.find(text::lower_ascii(name));
  if (it == index_.end()) return std::nullopt;
  return it->second;
}

bool ZipPackage::has(std::string_view name) const {
  if (!archive_) return false;
  auto edit = edits_.find(text::lower_ascii(name));
  if (edit != edits_.end()) return edit->second.bytes.has_value();
  return stored_index(name).has_value();
}

std::vector<std::string> ZipPackage::names() const {
  std::vector<std::string> out;
  if (!archive_) return out;
  zip_int64_t n = zip_get_num_entries(archive_, 0);
  for (zip_int64_t i = 0; i < n; ++i)
    if (const char* name = zip_get_name(archive_, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_GUESS))
      out.emplace_back(name);
  return out;
}

std::optional<std::string> ZipPackage::read(std::string_view name) {
  if (!archive_) throw WorkbookError("The workbook package is closed.");
  auto edit = edits_.find(text::lower_ascii(name));
  if (edit != edits_.end()) return edit->second.bytes;
  const std::optional<std::uint64_t> stored = stored_index(name);
  if (!stored) return std::nullopt;
  const auto index = static_cast<zip_uint64_t>(*stored);
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(archive_, index, 0, &st) != 0)
    throw WorkbookError("Cannot read the workbook part " + std::string(name) + ": " +
                        archive_message(archive_) + ".");
  const std::string too_large =
      "The workbook part " + std::string(name) + " expands beyond the size limit.";
  if ((st.valid & ZIP_STAT_SIZE) && st.size > limits_.max_part_bytes)
    throw WorkbookError(too_large);
  zip_file_t* file = zip_fopen_index(archive_, index, 0);
  if (!file)
    throw WorkbookError("Cannot read the workbook part " + std::string(name) + ": " +
                        archive_message(archive_) + ".");
  std::string out;
  if (st.valid & ZIP_STAT_SIZE) out.reserve(static_cast<std::size_t>(st.size));
  char buf[65536];
  for (;;) {
    zip_int64_t got = zip_fread(file, buf, sizeof buf);
    if (got < 0) {
      std::string msg = zip_error_strerror(zip_file_get_error(file));
      zip_fclose(file);
      throw WorkbookError("The workbook part " + std::string(name) + " is damaged (" + msg + ").");
    }
    if (got == 0) break;
    out.append(buf, static_cast<std::size_t>(got));
    total_read_ += static_cast<std::uint64_t>(got);
    // The declared size is not trusted: the stream itself is bounded too.
    if (out.size() > limits_.max_part_bytes) {
      zip_fclose(file);
      throw WorkbookError(too_large);
    }
    if (total_read_ > limits_.max_total_bytes) {
      zip_fclose(file);
      throw WorkbookError("The workbook package expands beyond the size limit.");
    }
  }
  zip_fclose(file);
  return out;
}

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
  edits_[text::lower_ascii(name)] = {name, std::move(bytes)};
}

void ZipPackage::remove(const std::string& name) {
  edits_[text::lower_ascii(name)] = {name, std::nullopt};
}

std::string ZipPackage::save() {
  if (!archive_) throw WorkbookError("The workbook package is closed.");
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
    zip_source_t* src = zip_source_buffer(archive_, content.data(), content.size(), 0);
    if (!src)
      throw WorkbookError("Cannot store the workbook part " + name + ": " +
                          archive_message(archive_) + ".");
    // A replaced entry is deleted and added afresh: libzip ignores the compression
    // level of a replaced entry and then deflates at level 9, many times slower.
    std::string stored_name = name;
    if (stored) {
      if (const char* original = zip_get_name(archive_, *stored, ZIP_FL_ENC_GUESS))
        stored_name = original;
      if (zip_delete(archive_, *stored) != 0) {
        zip_source_free(src);
        throw WorkbookError("Cannot store the workbook part " + name + ": " +
                            archive_message(archive_) + ".");
      }
    }
    const zip_int64_t index = zip_file_add(archive_, stored_name.c_str(), src, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
      zip_source_free(src);
      throw WorkbookError("Cannot store the workbook part " + name + ": " +
                          archive_message(archive_) + ".");
    }
    // Level 2: a little larger than level 6 at well under half its time.
    zip_set_file_compression(archive_, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 2);
  }
  if (zip_close(archive_) != 0)
    throw WorkbookError("Cannot write the workbook package: " + archive_message(archive_) + ".");
  archive_ = nullptr;
  // The buffer source now holds the rewritten archive.
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_source_stat(source_, &st) != 0 || !(st.valid & ZIP_STAT_SIZE) ||
      zip_source_open(source_) != 0)
    throw WorkbookError("Cannot read back the written workbook package.");
  std::string out(static_cast<std::size_t>(st.size), '\0');
  zip_int64_t got = zip_source_read(source_, out.data(), out.size());
  zip_source_close(source_);
  if (got < 0 || static_cast<std::uint64_t>(got) != st.size)
    throw WorkbookError("Cannot read back the written workbook package.");
  return out;
}

}  // namespace crawler_cdp::excel::xlsx
