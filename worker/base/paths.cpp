/*
 * Converts between UTF-8 strings and paths, and sets up the arguments and standard streams for
 * UTF-8. Each platform has its own version of the last two; outside Windows the arguments pass
 * through unchanged and the streams need nothing.
 */
#include "base/paths.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#endif

namespace crawler_cdp::paths {

std::filesystem::path from_utf8(std::string_view utf8) {
  // The char8_t string is what tells path that the bytes are UTF-8.
  return std::filesystem::path(
      std::u8string(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size()));
}

std::string to_utf8(const std::filesystem::path& p) {
  const std::u8string s = p.u8string();
  return std::string(reinterpret_cast<const char*>(s.data()), s.size());
}

#ifdef _WIN32

namespace {
std::string narrow(const wchar_t* w) {
  // With length -1 the count includes the terminator, so 1 means an empty string and 0 a failure;
  // both give "".
  const int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 1) return {};
  std::string out(static_cast<std::size_t>(n - 1), '\0');
  // Writes n bytes into a string of n - 1; the last one is the terminator and falls on the
  // string's own.
  WideCharToMultiByte(CP_UTF8, 0, w, -1, out.data(), n, nullptr, nullptr);
  return out;
}
}  // namespace

std::vector<std::string> utf8_arguments(int argc, char** argv) {
  // The ANSI argv garbles Chinese option values; the wide command line keeps them.
  int n = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &n);
  if (!wide) return std::vector<std::string>(argv, argv + argc);
  std::vector<std::string> out;
  out.reserve(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) out.push_back(narrow(wide[i]));
  // CommandLineToArgvW returns the array and its strings as one block, which the caller releases
  // with LocalFree.
  LocalFree(wide);
  return out;
}

void prepare_standard_streams() {
  // Binary mode: an event line must end in LF, not CR LF.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  // Without a console there is no code page to set.
  if (GetConsoleWindow() != nullptr) {
    SetConsoleOutputCP(CP_UTF8);
  }
}

#else

std::vector<std::string> utf8_arguments(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

void prepare_standard_streams() {}

#endif

}  // namespace crawler_cdp::paths
