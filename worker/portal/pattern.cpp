// PCRE2 behind a small class; patterns are compiled once and matched on UTF-8.
#include "portal/pattern.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <algorithm>

#include "base/text.h"

namespace crawler_cdp::client {
namespace {

// The worker's whitespace set as class ranges (see text::is_space).
constexpr std::string_view kSpaceRanges =
    "\\x{9}-\\x{d}\\x{1c}-\\x{20}\\x{85}\\x{a0}\\x{1680}\\x{2000}-\\x{200a}"
    "\\x{2028}\\x{2029}\\x{202f}\\x{205f}\\x{3000}";

// Rewrites every "\s" into the ranges above, inside or outside a class. Bracket
// classes are read whole, as PCRE2 reads them: a leading "]" or "^]" is a literal,
// a POSIX class ("[:alpha:]", also "[.x.]" and "[=x=]") does not end the class, and
// "\Q...\E", "(?#...)" and "\cx" (one control character, whatever x is) are copied
// as they stand. Extended mode ("(?x)") is refused: its "#" comments and ignored
// white space would need a reading of their own.
class SpaceRewriter {
 public:
  explicit SpaceRewriter(std::string_view pattern) : p_(pattern) {}

  std::string run() {
    while (i_ < p_.size()) {
      if (comment()) continue;
      refuse_extended_mode();
      if (p_[i_] == '[') {
        bracket_class();
      } else if (!escape(false)) {
        out_ += p_[i_++];
      }
    }
    return std::move(out_);
  }

 private:
  // "(?#...)" up to its ")"; PCRE2 refuses one that is not closed.
  bool comment() {
    if (p_.compare(i_, 3, "(?#") != 0) return false;
    const std::size_t end = p_.find(')', i_ + 3);
    copy_to(end == std::string_view::npos ? p_.size() : end + 1);
    return true;
  }

  // An option setting at i_ ("(?ix)", "(?^x:", ...) that turns extended mode on.
  void refuse_extended_mode() const {
    if (p_.compare(i_, 2, "(?") != 0) return;
    const auto is_letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    std::size_t k = i_ + 2;
    if (k < p_.size() && p_[k] == '^') ++k;
    bool sets_x = false;
    for (; k < p_.size() && is_letter(p_[k]); ++k) sets_x = sets_x || p_[k] == 'x';
    if (k < p_.size() && p_[k] == '-') {
      for (++k; k < p_.size() && is_letter(p_[k]); ++k) {
      }
    }
    if (sets_x && k < p_.size() && (p_[k] == ')' || p_[k] == ':'))
      throw std::logic_error("Bad pattern " + std::string(p_) + ": the extended-mode option " +
                             std::string(p_.substr(i_, k + 1 - i_)) + " at offset " +
                             std::to_string(i_) + " is not supported");
  }

  // A backslash sequence at i_; false when there is none.
  bool escape(bool in_class) {
    if (p_[i_] != '\\') return false;
    if (i_ + 1 >= p_.size()) {
      out_ += p_[i_++];  // PCRE2 refuses the trailing backslash
      return true;
    }
    const char next = p_[i_ + 1];
    if (next == 's') {
      if (!in_class) out_ += '[';
      out_ += kSpaceRanges;
      if (!in_class) out_ += ']';
      i_ += 2;
    } else if (next == 'c') {
      // Control-x: "\c[" opens no class and "\c\" escapes nothing after it.
      copy_to(std::min(i_ + 3, p_.size()));
    } else if (next == 'Q') {
      const std::size_t end = p_.find("\\E", i_ + 2);
      copy_to(end == std::string_view::npos ? p_.size() : end + 2);
    } else {
      copy_to(i_ + 2);
    }
    return true;
  }

  void bracket_class() {
    const std::size_t start = i_;
    out_ += p_[i_++];
    if (i_ < p_.size() && p_[i_] == '^') out_ += p_[i_++];
    if (i_ < p_.size() && p_[i_] == ']') out_ += p_[i_++];
    while (i_ < p_.size()) {
      const char c = p_[i_];
      if (c == ']') {
        out_ += p_[i_++];
        return;
      }
      if (escape(true)) continue;
      if (const std::size_t end = posix_class_end(); end != 0) {
        copy_to(end);
        continue;
      }
      out_ += p_[i_++];
    }
    throw std::logic_error("Bad pattern " + std::string(p_) + ": the class opened at offset " +
                           std::to_string(start) + " is not closed");
  }

  // The end of a POSIX class opening at i_ ("[:" up to ":]" with no "]" or "[:"
  // between, as PCRE2 tells one), else 0.
  std::size_t posix_class_end() const {
    if (p_[i_] != '[' || i_ + 1 >= p_.size()) return 0;
    const char kind = p_[i_ + 1];
    if (kind != ':' && kind != '.' && kind != '=') return 0;
    for (std::size_t k = i_ + 2; k + 1 < p_.size(); ++k) {
      if (p_[k] == '\\' && (p_[k + 1] == ']' || p_[k + 1] == '\\')) {
        ++k;
      } else if ((p_[k] == '[' && p_[k + 1] == kind) || p_[k] == ']') {
        return 0;
      } else if (p_[k] == kind && p_[k + 1] == ']') {
        return k + 2;
      }
    }
    return 0;
  }

  void copy_to(std::size_t end) {
    out_.append(p_.substr(i_, end - i_));
    i_ = end;
  }

  std::string_view p_;
  std::size_t i_ = 0;
  std::string out_;
};

using MatchData = std::unique_ptr<pcre2_match_data, decltype(&pcre2_match_data_free)>;

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

struct Pattern::Impl {
  pcre2_code* code = nullptr;
  std::string source;
  ~Impl() { pcre2_code_free(code); }

  MatchData match_data() const {
    MatchData data(pcre2_match_data_create_from_pattern(code, nullptr), &pcre2_match_data_free);
    if (!data) throw std::bad_alloc();
    return data;
  }

  // One match on a subject already known to be valid UTF-8; false for no match.
  bool match(std::string_view subject, std::size_t from, uint32_t options,
             pcre2_match_data* data) const {
    const int rc = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(),
                               from, options | PCRE2_NO_UTF_CHECK, data, nullptr);
    if (rc > 0) return true;
    if (rc == PCRE2_ERROR_NOMATCH) return false;
    PCRE2_UCHAR message[256];
    pcre2_get_error_message(rc, message, sizeof message);
    throw PatternLimitError("The pattern " + source + " gave up on a text of " +
                            std::to_string(subject.size()) +
                            " bytes: " + reinterpret_cast<const char*>(message));
  }
};

Pattern::Pattern(std::string_view pattern, bool ignore_case) : impl_(std::make_unique<Impl>()) {
  impl_->source = std::string(pattern);
  const std::string source = SpaceRewriter(pattern).run();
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
  // PCRE2 checks only the part of the subject it may look at from the offset on.
  if (!text::is_valid_utf8(subject)) return std::nullopt;
  if (from < subject.size() && is_continuation(subject[from]))
    throw std::invalid_argument("A pattern search starts inside a character");
  const MatchData data = impl_->match_data();
  if (!impl_->match(subject, from, 0, data.get())) return std::nullopt;
  const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data.get());
  const uint32_t pairs = pcre2_get_ovector_count(data.get());
  Match m;
  m.begin = ovector[0];
  m.end = ovector[1];
  for (uint32_t g = 1; g < pairs; ++g) {
    const PCRE2_SIZE b = ovector[2 * g];
    const PCRE2_SIZE e = ovector[2 * g + 1];
    if (b == PCRE2_UNSET) {
      m.groups.emplace_back(std::nullopt);
    } else {
      m.groups.emplace_back(std::string(subject.substr(b, e - b)));
    }
  }
  return m;
}

std::string Pattern::replace_all(std::string_view subject, std::string_view replacement) const {
  if (!text::is_valid_utf8(subject)) return std::string(subject);
  const MatchData data = impl_->match_data();
  const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data.get());
  std::string out;
  std::size_t copied = 0;  // the subject up to here is in `out`
  std::size_t at = 0;      // where the next match is tried
  uint32_t options = 0;
  for (;;) {
    if (!impl_->match(subject, at, options, data.get())) {
      // After an empty match nothing non-empty starts here either: move on by one
      // character, which the next copy takes along.
      if (options == 0 || at >= subject.size()) break;
      ++at;
      while (at < subject.size() && is_continuation(subject[at])) ++at;
      options = 0;
      continue;
    }
    const std::size_t begin = ovector[0], end = ovector[1];
    out.append(subject.substr(copied, begin - copied));
    out.append(replacement);
    copied = at = end;
    options = begin == end ? PCRE2_NOTEMPTY_ATSTART | PCRE2_ANCHORED : 0;
  }
  out.append(subject.substr(copied));
  return out;
}

}  // namespace crawler_cdp::client
