#include "cdp/base64.h"

namespace crawler_cdp::cdp {
namespace {
int sextet(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}
}  // namespace

std::string base64_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size() / 4 * 3);
  unsigned int bits = 0;
  int count = 0;  // sextets in the current quad
  std::size_t i = 0;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '=') break;
    const int v = sextet(c);
    if (v < 0) continue;
    bits = (bits << 6) | static_cast<unsigned>(v);
    if (++count == 4) {
      out += static_cast<char>((bits >> 16) & 0xFF);
      out += static_cast<char>((bits >> 8) & 0xFF);
      out += static_cast<char>(bits & 0xFF);
      bits = 0;
      count = 0;
    }
  }
  if (count == 1) throw Base64Error("Invalid base64 data: a single trailing character");
  // Padding ends the data: nothing of the alphabet may follow it.
  int pads = 0;
  for (; i < text.size(); ++i) {
    if (text[i] == '=')
      ++pads;
    else if (sextet(text[i]) >= 0)
      throw Base64Error("Invalid base64 padding");
  }
  if (count == 0) return out;  // padding after a whole quad carries nothing
  // count 2 needs "==", count 3 needs "=".
  if (pads < 4 - count) throw Base64Error("Incorrect base64 padding");
  if (count == 2) {
    out += static_cast<char>((bits >> 4) & 0xFF);
  } else {
    out += static_cast<char>((bits >> 10) & 0xFF);
    out += static_cast<char>((bits >> 2) & 0xFF);
  }
  return out;
}

}  // namespace crawler_cdp::cdp
