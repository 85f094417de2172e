// Flat page texts and the profile parsers' white-space cleaning.
#include "portal/page_text.h"

#include "base/text.h"

namespace crawler_cdp::client {

void PageTextParser::handle_starttag(const std::string&, const html::Attributes& attrs) {
  const html::Attribute* title = html::find_attribute(attrs, "title");
  // A title attribute written without a value holds no string, so it is skipped before the
  // dereference.
  if (title == nullptr || !title->second) return;
  std::string value = text::strip(*title->second);
  if (!value.empty()) title_values.push_back(std::move(value));
}

// Each call adds at most one entry; neighbouring runs are never joined here.
void PageTextParser::handle_data(const std::string& data) {
  std::string value = text::strip(data);
  if (!value.empty()) text_parts.push_back(std::move(value));
}

std::string _clean_taxpayer_text(const std::optional<std::string>& value) {
  if (!value) return {};
  std::string out;
  for (const std::string& word : text::split_ws(*value)) {
    // The blank goes in front of every word but the first, so " A  B " gives "A B" with nothing to
    // trim afterwards.
    if (!out.empty()) out += ' ';
    out += word;
  }
  return out;
}

}  // namespace crawler_cdp::client
