#pragma once
// How a dropdown option's text is compared with the name asked for: the portal
// writes brackets in either width and sometimes drops the book-title marks.
#include <optional>
#include <string>
#include <string_view>

namespace crawler_cdp::client {

// "（" -> "(", "）" -> ")", "《" and "》" removed; nothing else changes (no trimming,
// no case folding).
std::string _normalize_option_text(std::string_view value);

// How well an option text T answers a requested name N, best first. An empty N, or
// a T that normalises to nothing, contains / is contained in everything.
enum class OptionMatchRank {
  exact = 0,       // T == N
  normalised = 1,  // normalised T == normalised N
  contained = 2,   // one normalised text holds the other
};

// The rank of T for N, or none when T does not match at all.
std::optional<OptionMatchRank> option_match_rank(std::string_view requested,
                                                 std::string_view option_text);

// Whether a shown value stands for the requested name: equal once both are
// normalised. A containment match never passes this test.
bool option_shows(std::string_view requested, std::string_view shown);

}  // namespace crawler_cdp::client
