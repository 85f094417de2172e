// PCRE2 behind a small class; patterns are compiled once and matched on UTF-8.
#include "portal/pattern.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <stdexcept>

namespace crawler_cdp::client {
namespace {

// The worker's whitespace set as class ranges (see text::is_space).
constexpr std::string_view kSpaceRanges =
    "\\x{9}-\\x{d}\\x{1c}-\\x{20}\\x{85}\\x{a0}\\x{1680}\\x{2000}-\\x{200a}"
    "\\x{2028}\\x{2029}\\x{202f}\\x{205f}\\x{3000}";

// Rewrites every "\s" into the ranges above, inside or outside a class.
std::string with_worker_spaces(std::string_view pattern) {
  std::string out;
  bool in_class = false;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const char c = pattern[i];
    if (c == '\\' && i + 1 < pattern.size()) {
      if (pattern[i + 1] == 's') {
        if (in_class) {
          out += kSpaceRanges;
        } else {
          out += '[';
          out += kSpaceRanges;
          out += ']';
        }
      } else {
        out += c;
        out += pattern[i + 1];
      }
      ++i;
      continue;
    }
    if (c == '[' && !in_class) {
      in_class = true;
      out += c;
      // A "]" or "^]" right after the opening bracket is a literal.
      if (i + 1 < pattern.size() && pattern[i + 1] == '^') out += pattern[++i];
      if (i + 1 < pattern.size() && pattern[i + 1] == ']') out += pattern[++i];
      continue;
    }
    if (c == ']' && in_class) in_class = false;
    out += c;
  }
  return out;
}

}  // namespace

struct Pattern::Impl {
  pcre2_code* code = nullptr;
  ~Impl() { pcre2_code_free(code); }
};

Pattern::Pattern(std::string_view pattern, bool ignore_case) : impl_(std::make_unique<Impl>()) {
  const std::string source = with_worker_spaces(pattern);
  uint32_t options = PCRE2_UTF | PCRE2_UCP;
  if (ignore_case) options |= PCRE2_CASELESS;
  int error = 0;
  PCRE2_SIZE offset = 0;
  impl_->code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(source.data()), source.size(), options,
                              &error, &offset, nullptr);
  if (!impl_->code) {
    PCRE2_UCHAR message[256];
    pcre2_get_error_message(error, message, sizeof message);
    throw std::logic_error("Bad pattern " + std::string(pattern) + ": " +
                           reinterpret_cast<const char*>(message));
  }
}

Pattern::~Pattern() = default;

std::optional<Pattern::Match> Pattern::search(std::string_view subject, std::size_t from) const {
  if (from > subject.size()) return std::nullopt;
  pcre2_match_data* data = pcre2_match_data_create_from_pattern(impl_->code, nullptr);
  if (!data) throw std::bad_alloc();
  const int rc = pcre2_match(impl_->code, reinterpret_cast<PCRE2_SPTR>(subject.data()),
                             subject.size(), from, 0, data, nullptr);
  std::optional<Match> result;
  if (rc > 0) {
    const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data);
    uint32_t groups = 0;
    pcre2_pattern_info(impl_->code, PCRE2_INFO_CAPTURECOUNT, &groups);
    Match m;
    m.begin = ovector[0];
    m.end = ovector[1];
    for (uint32_t g = 1; g <= groups; ++g) {
      const PCRE2_SIZE b = ovector[2 * g];
      const PCRE2_SIZE e = ovector[2 * g + 1];
      if (static_cast<int>(g) >= rc || b == PCRE2_UNSET) {
        m.groups.emplace_back(std::nullopt);
      } else {
        m.groups.emplace_back(std::string(subject.substr(b, e - b)));
      }
    }
    result = std::move(m);
  }
  pcre2_match_data_free(data);
  return result;
}

std::string Pattern::replace_all(std::string_view subject, std::string_view replacement) const {
  std::string out;
  std::size_t pos = 0;
  while (pos <= subject.size()) {
    const auto m = search(subject, pos);
    if (!m) break;
    out.append(subject.substr(pos, m->begin - pos));
    out.append(replacement);
    if (m->end == m->begin) {
      // An empty match: keep one code point and go on after it.
      if (m->end >= subject.size()) {
        pos = subject.size() + 1;
        break;
      }
      std::size_t next = m->end + 1;
      while (next < subject.size() && (static_cast<unsigned char>(subject[next]) & 0xC0) == 0x80)
        ++next;
      out.append(subject.substr(m->end, next - m->end));
      pos = next;
    } else {
      pos = m->end;
    }
  }
  if (pos < subject.size()) out.append(subject.substr(pos));
  return out;
}

}  // namespace crawler_cdp::client
