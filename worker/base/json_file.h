#pragma once
// The worker's JSON files: UTF-8 without byte-order mark, two-space indent, CR LF
// line ends and no line end after the closing brace. Written to a temporary file
// beside the destination and renamed over it, so a reader never sees half a file.
#include <filesystem>
#include <string>
#include <string_view>

#include "base/json.h"

namespace crawler_cdp::json_file {

// The text of the file; line_end separates lines ("\r\n" in the real files).
std::string render(const Json& value, std::string_view line_end = "\r\n");

// Creates the parent folders, writes, replaces an existing file. Throws on failure
// and leaves no temporary file behind.
void write(const std::filesystem::path& path, const Json& value,
           std::string_view line_end = "\r\n");

// Writes bytes atomically (temporary sibling + rename); shared by the file writers.
void write_bytes_atomic(const std::filesystem::path& path, std::string_view bytes);

// Renames a finished file over its destination, replacing an existing one (also on
// Windows, where a plain rename refuses to replace).
void replace_file(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace crawler_cdp::json_file
