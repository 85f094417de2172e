#pragma once
// Flat texts of a page fragment for the profile parsers: the trimmed text runs and
// the trimmed title attributes, in document order, and the white-space cleaning
// they apply to every name and value.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/html.h"

namespace crawler_cdp::client {

// Feed one outerHTML fragment with feed(), then read the two lists. Runs and
// titles that are blank after trimming (no-break and ideographic spaces count as
// blank) are left out; inner white space stays as written.
class PageTextParser : public html::Handler {
 public:
  void feed(std::string_view markup) { html::tokenize(markup, *this); }

  void handle_starttag(const std::string& tag, const html::Attributes& attrs) override;
  void handle_endtag(const std::string&) override {}
  void handle_data(const std::string& data) override;

  std::vector<std::string> text_parts;
  std::vector<std::string> title_values;
};

// Every run of white space turned into one blank, the ends trimmed; "" for none.
std::string _clean_taxpayer_text(const std::optional<std::string>& value);

}  // namespace crawler_cdp::client
