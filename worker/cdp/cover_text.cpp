// The short, clean description of what covers a control, as its failure names it.
// Everything here comes from the page, so nothing of it may stretch, break or cut
// the message it goes into.
#include "cdp/cover_text.h"

#include <utility>

#include "base/html.h"
#include "base/json.h"
#include "base/text.h"
#include "cdp/errors.h"

namespace crawler_cdp::cdp {
namespace {

// Characters that show nothing a reader needs and would break the message they go
// into: the C0 and C1 controls and the line and paragraph separators break a line or
// end it early where it is read as a C string (a NUL); the bidirectional embeddings,
// overrides and isolates (U+202A-202E, U+2066-2069) reorder the rest of the line in
// a terminal or a log viewer, so a page could make the reason read backwards.
bool left_out(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029 ||
         (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

std::string cleaned(std::string_view s) {
  std::u32string out;
  for (const char32_t c : text::decode(s))
    if (!left_out(c)) out.push_back(c);
  return text::encode(out);
}

// At most `limit` code points: a longer text keeps limit - 1 of them and "…".
std::string bounded(const std::string& s, std::size_t limit) {
  if (text::length(s) <= limit) return s;
  if (limit == 0) return {};
  return text::rstrip(text::prefix(s, limit - 1)) + "…";
}

// The words of a fragment's text runs, one blank between them, script and style
// left out: how a covering element reads in a message. Collecting stops once there
// is more than a description can hold.
class CoverWords : public html::Handler {
 public:
  void handle_starttag(const std::string& tag, const html::Attributes&) override {
    if (tag == "script" || tag == "style") ++skipped_;
  }
  void handle_endtag(const std::string& tag) override {
    if ((tag == "script" || tag == "style") && skipped_ > 0) --skipped_;
  }
  void handle_data(const std::string& data) override {
    if (skipped_ > 0 || words.size() > 4 * COVER_DESCRIPTION_LENGTH) return;
    for (const std::string& word : text::split_ws(data)) words += (words.empty() ? "" : " ") + word;
  }
  std::string words;

 private:
  int skipped_ = 0;
};

}  // namespace

std::string cover_description(std::string_view tag, std::string_view id, std::string_view classes,
                              std::string_view shown) {
  std::string selector = cleaned(tag);
  const std::string own_id = text::strip(cleaned(id));
  if (!own_id.empty()) selector += "#" + own_id;
  for (const std::string& name : text::split_ws(classes)) {
    const std::string clean = cleaned(name);
    if (!clean.empty()) selector += "." + clean;
    // Past the bound nothing more can show.
    if (selector.size() > 4 * COVER_DESCRIPTION_LENGTH) break;
  }

  std::string words;
  // Line breaks part words as blanks do; what else is left out joins its neighbours.
  for (const std::string& word : text::split_ws(shown)) {
    const std::string clean = cleaned(word);
    if (!clean.empty()) words += (words.empty() ? "" : " ") + clean;
  }
  if (words.empty()) return bounded(selector, COVER_DESCRIPTION_LENGTH);
  const std::string quoted = "“" + bounded(words, COVER_TEXT_LENGTH + 1) + "”";
  if (selector.empty()) return quoted;
  // The text keeps its room; the tag, id and classes take what is left.
  return bounded(selector, COVER_DESCRIPTION_LENGTH - text::length(quoted) - 1) + " " + quoted;
}

std::string describe_cover(PageSession& session, long long backend) {
  if (backend <= 0) return {};
  std::string tag, id, classes;
  try {
    const Json node =
        session.call("DOM.describeNode", Json{{"backendNodeId", backend}, {"depth", 0}})
            .value("node", Json::object());
    tag = text::lower_ascii(json_string_member(node, "nodeName"));
    const Json attributes = node.value("attributes", Json::array());
    for (std::size_t i = 0; i + 1 < attributes.size(); i += 2) {
      if (!attributes[i].is_string() || !attributes[i + 1].is_string()) continue;
      if (attributes[i] == "id") id = attributes[i + 1].get<std::string>();
      if (attributes[i] == "class") classes = attributes[i + 1].get<std::string>();
    }
  } catch (const LightCdpError&) {
  }
  std::string shown;
  try {
    const std::string markup = json_string_member(
        session.call("DOM.getOuterHTML", Json{{"backendNodeId", backend}}), "outerHTML");
    CoverWords words;
    html::tokenize(markup, words);
    shown = std::move(words.words);
  } catch (const LightCdpError&) {
  }
  return cover_description(tag, id, classes, shown);
}

}  // namespace crawler_cdp::cdp
