/*
 * Converts the process's UTF-16 command line into UTF-8 strings and cuts executable paths down to
 * file names that can be compared. Each argument passes through one converter, which yields an
 * empty string on failure instead of stopping the rest. The path helper returns a view into the
 * caller's buffer, so that buffer must outlive the view.
 */
#include "runner_text.h"

#include <windows.h>
#include <shellapi.h>

namespace quillmere::runner {

std::string utf8_from_utf16(const wchar_t* text) {
  if (text == nullptr || *text == L'\0') return {};
  const int length =
      WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, -1, nullptr, 0, nullptr, nullptr);
  // The length includes the terminating zero, so "abc" gives 4; 0 means the conversion failed.
  if (length <= 1) return {};
  std::string out(static_cast<size_t>(length), '\0');
  if (WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, -1, out.data(), length, nullptr,
                          nullptr) != length) {
    return {};
  }
  out.resize(static_cast<size_t>(length) - 1);  // the terminating zero
  return out;
}

std::vector<std::string> command_line_arguments() {
  int count = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &count);
  if (argv == nullptr) return {};
  std::vector<std::string> out;
  // A failed conversion still adds an empty string, so later arguments keep their positions.
  for (int i = 1; i < count; ++i) out.push_back(utf8_from_utf16(argv[i]));
  LocalFree(argv);
  return out;
}

std::wstring_view file_name_of(std::wstring_view path) {
  const size_t slash = path.rfind(L'\\');
  return slash == std::wstring_view::npos ? path : path.substr(slash + 1);
}

bool same_file_name(std::wstring_view a, std::wstring_view b) {
  return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                              static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

std::wstring own_executable_file_name() {
  wchar_t path[MAX_PATH] = {};
  const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
  // Copied into an owning string because the view points into the local buffer.
  return std::wstring(file_name_of(std::wstring_view(path, length)));
}

}  // namespace quillmere::runner
