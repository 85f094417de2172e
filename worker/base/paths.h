#pragma once
// Paths are built from UTF-8 so that Chinese folder and file names survive on
// Windows, where a narrow std::string would go through the ANSI code page.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace crawler_cdp::paths {

std::filesystem::path from_utf8(std::string_view utf8);
std::string to_utf8(const std::filesystem::path& p);

// The program's arguments as UTF-8 (read as UTF-16 on Windows).
std::vector<std::string> utf8_arguments(int argc, char** argv);

// Standard output and error carry UTF-8; on Windows stdout is binary so that an
// event line ends in LF only, and the console code page is set to UTF-8.
void prepare_standard_streams();

}  // namespace crawler_cdp::paths
