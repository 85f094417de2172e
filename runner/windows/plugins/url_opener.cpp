// Opens web links in the user's default browser.
#include <windows.h>
#include <shellapi.h>

#include <cstring>
#include <string>

#include "plugins.h"

namespace quillmere::runner {
namespace {

// The prefix must be given in lower case, since only the text is folded. A text shorter than the
// prefix fails at its terminator.
bool starts_with_ignoring_case(const char* text, const char* prefix) {
  for (; *prefix != '\0'; ++text, ++prefix) {
    char c = *text;
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != *prefix) return false;
  }
  return true;
}

std::wstring utf16_from_utf8(const char* text) {
  const int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, nullptr, 0);
  // The count includes the terminator, so 1 means an empty text and 0 a failed conversion, such as
  // malformed UTF-8.
  if (length <= 1) return {};
  std::wstring out(static_cast<size_t>(length), L'\0');
  if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, out.data(), length) != length) {
    return {};
  }
  // Drops the terminator: "ab" is counted as 3 and kept as 2.
  out.resize(static_cast<size_t>(length) - 1);
  return out;
}

QvUrlOpener url_opener_service = {
    nullptr,
    [](void*, const char* url) { return is_web_url(url) ? 1 : 0; },
    [](void*, const char* url) {
      // Checked here too, so opening does not depend on the client having called can_launch.
      if (!is_web_url(url)) return 0;
      const std::wstring wide = utf16_from_utf8(url);
      if (wide.empty()) return 0;
      const auto result = reinterpret_cast<INT_PTR>(
          ShellExecuteW(nullptr, L"open", wide.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
      // ShellExecuteW reports success as a value above 32.
      return result > 32 ? 1 : 0;
    },
};

}  // namespace

bool is_web_url(const char* url) {
  if (url == nullptr) return false;
  const char* rest = nullptr;
  if (starts_with_ignoring_case(url, "https://")) {
    rest = url + 8;
  } else if (starts_with_ignoring_case(url, "http://")) {
    rest = url + 7;
  } else {
    return false;
  }
  // A host must follow, and no control character or blank may ride along to the shell.
  if (*rest == '\0' || *rest == '/') return false;
  // Scans the whole URL. The cast keeps UTF-8 bytes from 0x80 up from counting as negative and
  // being refused.
  for (const char* c = url; *c != '\0'; ++c) {
    if (static_cast<unsigned char>(*c) <= 0x20 || *c == 0x7f) return false;
  }
  // Malformed UTF-8 is refused here, so can_launch does not accept a link that could not be
  // converted for opening.
  return !utf16_from_utf8(url).empty();
}

void register_url_opener_plugin(QvRegistrar* registrar) {
  if (registrar == nullptr) return;
  registrar->publish(registrar, &url_opener_service);
}

}  // namespace quillmere::runner
