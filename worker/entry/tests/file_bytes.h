#pragma once
// The bytes of a file, for tests that read back what a run wrote.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace crawler_cdp::testing_support {

// The whole file; "" when it cannot be read.
inline std::string read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace crawler_cdp::testing_support
