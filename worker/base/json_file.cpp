/*
 * Renders JSON as indented text and puts it on disk so that the destination changes in one step.
 * write makes the parent folder and the text, write_bytes_atomic fills a locked temporary sibling,
 * and replace_file moves that over the destination. The lock lasts until write_bytes_atomic
 * returns, so it covers the rename too. A failure before the rename leaves the destination as it
 * was.
 */
#include "base/json_file.h"

#include <cerrno>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#endif

#include "base/json_text.h"
#include "base/paths.h"
#include "base/temporary_files.h"

namespace crawler_cdp::json_file {
namespace {

// ": <the system's text>" for an errno value, "" for none.
std::string system_reason(int error) {
  return error ? ": " + std::generic_category().message(error) : std::string();
}

}  // namespace

void replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
#ifdef _WIN32
  if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    throw std::runtime_error("Could not replace " + paths::to_utf8(to) + " (error " +
                             std::to_string(GetLastError()) + ")");
#else
  std::filesystem::rename(from, to);
#endif
}

std::string render(const Json& value, std::string_view line_end) {
  // dump throws on malformed UTF-8 by default, so the value is cleaned first; the false keeps
  // non-ASCII characters unescaped.
  const std::string text = json_text::cleaned(value).dump(2, ' ', false);
  if (line_end == "\n") return text;
  std::string out;
  out.reserve(text.size() + text.size() / 16);
  // dump escapes line feeds inside strings, so a raw one here is a line break of the layout and
  // replacing it cannot alter a value.
  for (const char ch : text) {
    if (ch == '\n')
      out.append(line_end);
    else
      out.push_back(ch);
  }
  return out;
}

void write_bytes_atomic(const std::filesystem::path& path, std::string_view bytes) {
  // Locked while it is written: another run's sweep of the folder leaves it alone.
  const std::optional<temporary_files::TemporaryFile> temporary = [&] {
    // The constructor's error names the random temporary path; it is reworded to name the
    // destination the caller asked for.
    try {
      return std::optional<temporary_files::TemporaryFile>(std::in_place, path.parent_path(),
                                                           path.filename());
    } catch (const std::filesystem::filesystem_error& e) {
      throw std::runtime_error("Could not open " + paths::to_utf8(path) +
                               " for writing: " + e.code().message());
    }
  }();
  const std::filesystem::path& tmp = temporary->path();
  try {
    {
      // The streams keep no reason of their own; errno holds the system's (a full
      // disk, a read-only folder), and the message names the file being written.
      errno = 0;
      std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
      if (!out)
        throw std::runtime_error("Could not open " + paths::to_utf8(path) + " for writing" +
                                 system_reason(errno));
      out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
      out.flush();
      if (!out)
        throw std::runtime_error("Could not write " + paths::to_utf8(path) + system_reason(errno));
      // Closed by hand because a destructor would swallow a late write error, and because Windows
      // does not rename a file the stream still holds open.
      out.close();
      if (!out)
        throw std::runtime_error("Could not write " + paths::to_utf8(path) + system_reason(errno));
    }
    // After this the temporary name is gone, so the destructor of `temporary` finds no file to
    // remove and just clears the lock.
    replace_file(tmp, path);
  } catch (...) {
    // The error_code overload does not throw, so a failed clean-up cannot take the place of the
    // error rethrown below.
    std::error_code ignored;
    std::filesystem::remove(tmp, ignored);
    throw;
  }
}

void write(const std::filesystem::path& path, const Json& value, std::string_view line_end) {
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
  write_bytes_atomic(path, render(value, line_end));
}

}  // namespace crawler_cdp::json_file
