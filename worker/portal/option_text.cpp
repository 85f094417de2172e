// Option text normalisation and ranking for dropdown selection.
#include "portal/option_text.h"

namespace crawler_cdp::client {

// Works on bytes from left to right, taking each mark as a whole UTF-8 sequence, so "《A（B）》" comes
// out as "A(B)".
std::string _normalize_option_text(std::string_view value) {
  static constexpr std::string_view FULL_OPEN = "（";
  static constexpr std::string_view FULL_CLOSE = "）";
  static constexpr std::string_view TITLE_OPEN = "《";
  static constexpr std::string_view TITLE_CLOSE = "》";
  std::string out;
  out.reserve(value.size());
  std::size_t i = 0;
  while (i < value.size()) {
    const std::string_view rest = value.substr(i);
    if (rest.starts_with(FULL_OPEN)) {
      out += '(';
      i += FULL_OPEN.size();
    } else if (rest.starts_with(FULL_CLOSE)) {
      out += ')';
      i += FULL_CLOSE.size();
    } else if (rest.starts_with(TITLE_OPEN)) {
      i += TITLE_OPEN.size();
    } else if (rest.starts_with(TITLE_CLOSE)) {
      i += TITLE_CLOSE.size();
    } else {
      // Copying single bytes keeps other characters whole: in valid UTF-8 a mark's sequence cannot
      // begin in the middle of another character.
      out += value[i++];
    }
  }
  return out;
}

std::optional<OptionMatchRank> option_match_rank(std::string_view requested,
                                                 std::string_view option_text) {
  // The raw texts are compared first because equal raw texts are also equal once normalised, and
  // would otherwise rank only as normalised.
  if (option_text == requested) return OptionMatchRank::exact;
  const std::string n = _normalize_option_text(requested);
  const std::string t = _normalize_option_text(option_text);
  if (t == n) return OptionMatchRank::normalised;
  // Containment is tested both ways, so "A(B)" and "A" match whichever of them was requested.
  // Equality has already returned, so here the two texts differ.
  if (t.find(n) != std::string::npos || n.find(t) != std::string::npos)
    return OptionMatchRank::contained;
  return std::nullopt;
}

bool option_shows(std::string_view requested, std::string_view shown) {
  return _normalize_option_text(shown) == _normalize_option_text(requested);
}

}  // namespace crawler_cdp::client
