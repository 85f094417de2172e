// The pattern wrapper: the worker's "\s" inside and outside bracket classes, the
// global replacement rule after empty matches, invalid UTF-8 at any offset, and a
// search that gives up being told from one that finds nothing.
#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "portal/pattern.h"

namespace crawler_cdp::client {
namespace {

// The whole match of the first search, or none.
std::optional<std::string> first(const Pattern& pattern, const std::string& subject,
                                 std::size_t from = 0) {
  const auto m = pattern.search(subject, from);
  if (!m) return std::nullopt;
  return subject.substr(m->begin, m->end - m->begin);
}

TEST(Pattern, SpacesAndBracketClasses) {
  struct Case {
    const char* what;
    const char* pattern;
    std::string subject;
    std::optional<std::string> match;
  };
  const std::vector<Case> cases = {
      {"\\s outside a class is the worker's set", "a\\sb", "a\u3000b", "a\u3000b"},
      {"\\s inside a class", "[x\\s]+", "x x\u3000y", "x x\u3000"},
      {"a POSIX class does not end the class", "[[:alpha:]\\s]+", "ab\u3000cd!", "ab\u3000cd"},
      {"a negated class with a POSIX class", "[^[:digit:]\\s]+", "12 ab3", "ab"},
      {"a leading ] is a literal", "[]\\s]+", "x] ]y", "] ]"},
      {"a leading ^] is a literal too", "[^]\\s]+", "] ab", "ab"},
      {"an escaped ] stays inside", "[\\]\\s]+", "x] ]", "] ]"},
      {"\\Q...\\E is taken literally", "\\Q[\\s]\\E", "[\\s]", "[\\s]"},
      {"an escaped backslash before s is no \\s", "a\\\\s", "a\\s", "a\\s"},
      {"a comment with a bracket", "a(?#[)\\sb", "a b", "a b"},
      // "\\cx" is one control character, whatever x is.
      {"\\c[ is ESC and opens no class", "a\\c[b", "a\033b", "a\033b"},
      {"\\c\\ is FS and the s after it a letter", "\\c\\s", "\x1cs \x1c\x1e", "\x1cs"},
      {"\\c] inside a class does not end it", "[\\c]\\s]+", "a\x1d\x1e]", "\x1d\x1e"},
      {"an option group without x", "(?i-x)A\\sb", "a\u3000B", "a\u3000B"},
      {"(?x) taken literally is no option", "\\Q(?x)\\E[(?x)]", "(?x)x", "(?x)x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(first(Pattern(c.pattern), c.subject), c.match);
  }
}

TEST(Pattern, MalformedClassesAreRefused) {
  for (const char* pattern : {"[a\\s", "[[:alpha:]", "[\\s[:alpha:]", "[]", "[^]", "a[\\"}) {
    SCOPED_TRACE(pattern);
    EXPECT_THROW(Pattern{pattern}, std::logic_error);
  }
}

// PCRE2 accepts extended mode, but its "#" comments and ignored white space would
// need a reading of their own before "\s" is rewritten: refused, naming the option.
TEST(Pattern, ExtendedModeIsRefusedByName) {
  struct Case {
    const char* pattern;
    const char* option;
  };
  const std::vector<Case> cases = {
      {"(?x)a b # [note", "(?x)"}, {"(?ix)a", "(?ix)"},     {"a(?x:b c)", "(?x:"},
      {"(?^x)a", "(?^x)"},         {"(?xx)[a b]", "(?xx)"}, {"(?x-i)a", "(?x-i)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern);
    try {
      Pattern{c.pattern};
      ADD_FAILURE() << "accepted";
    } catch (const std::logic_error& e) {
      EXPECT_NE(std::string(e.what()).find(std::string("the extended-mode option ") + c.option),
                std::string::npos)
          << e.what();
    }
  }
}

TEST(Pattern, ReplaceAllFollowsTheGlobalMatchRule) {
  struct Case {
    const char* pattern;
    std::string subject, replacement, result;
  };
  // What PCRE2's own global loop, Perl's s///g and Python's re.sub give.
  const std::vector<Case> cases = {
      {"|\\p{Han}", "一", "", ""},
      {"|\\p{Han}", "一a二", "-", "---a---"},
      {"x*", "abxd", "-", "-a-b--d-"},
      {"", "税a", "|", "|税|a|"},
      {"\\s+", " a  b ", "_", "_a_b_"},
      {"(?=b)|b", "abc", "#", "a##c"},
      {"[ABMCD]\\s*级纳税人", "A级纳税人 测试 b 级纳税人", " ", "  测试  "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " on " + c.subject);
    EXPECT_EQ(Pattern(c.pattern, true).replace_all(c.subject, c.replacement), c.result);
  }
}

TEST(Pattern, InvalidUtf8MatchesNothingFromAnyOffset) {
  const Pattern b("b");
  const std::string bad =
      "\xff"
      "ab";
  for (std::size_t from : {0u, 1u, 2u, 3u}) {
    SCOPED_TRACE(from);
    EXPECT_FALSE(b.search(bad, from));
  }
  EXPECT_EQ(b.replace_all(bad, "c"), bad);
  EXPECT_EQ(b.replace_all("ab\xc3", "c"), "ab\xc3");
  // Valid text still matches from any character boundary; inside one is a bug.
  EXPECT_EQ(first(b, "税ab", 3), "b");
  EXPECT_FALSE(b.search("ab", 3));
  EXPECT_THROW(b.search("税b", 1), std::invalid_argument);
}

TEST(Pattern, AGivenUpSearchIsAnErrorNotNoMatch) {
  // Exponential backtracking: every split of the run into "a" and "aa" is tried
  // before the "b" refuses the end.
  const Pattern runaway("(?:a|aa)+$");
  const std::string subject = std::string(60, 'a') + "b";
  EXPECT_THROW(runaway.search(subject), PatternLimitError);
  EXPECT_THROW(runaway.replace_all(subject, ""), PatternLimitError);
  EXPECT_FALSE(runaway.search("b")) << "a quick refusal is still no match";
}

}  // namespace
}  // namespace crawler_cdp::client
