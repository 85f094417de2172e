#pragma once
// Regular expressions of the portal client's text rules, through PCRE2 in UTF mode:
// they need look-behind, lazy runs and case folding that std::regex lacks. "\s" in
// a pattern means the worker's own whitespace set (text::is_space), not PCRE2's.
#include <cstddef>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace crawler_cdp::client {

// PCRE2 gave up on a subject (its match, depth or heap limit): the pattern may or
// may not be there, so the caller must not read this as "no match".
class PatternLimitError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Pattern {
 public:
  struct Match {
    std::size_t begin = 0;  // byte offsets of the whole match
    std::size_t end = 0;
    // Captured groups 1..n; an unset group is std::nullopt.
    std::vector<std::optional<std::string>> groups;
  };

  // Compiles once; throws std::logic_error on a bad pattern (a programming error),
  // an unclosed bracket class included, and on PCRE2's extended mode ("(?x)",
  // "(?x:...)"), whose comments and white space the "\s" rewrite does not read.
  explicit Pattern(std::string_view pattern, bool ignore_case = false);
  ~Pattern();
  Pattern(const Pattern&) = delete;
  Pattern& operator=(const Pattern&) = delete;

  // The leftmost match at or after byte offset `from` (none past the end). A subject
  // with invalid UTF-8 anywhere matches nothing, whatever `from` is. Throws
  // PatternLimitError when PCRE2 gives up, std::invalid_argument for an offset
  // inside a character.
  std::optional<Match> search(std::string_view subject, std::size_t from = 0) const;
  // Every non-overlapping match replaced by `replacement` (taken literally), by
  // PCRE2's global rule: after an empty match a non-empty one at the same place is
  // tried before the scan moves on by one character. A subject with invalid UTF-8
  // comes back unchanged. Throws PatternLimitError.
  std::string replace_all(std::string_view subject, std::string_view replacement) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace crawler_cdp::client
