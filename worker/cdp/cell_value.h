#pragma once
// The value a user sees in one element, read from its serialised markup: the first
// filled input value, else the selected option's text, else the element's text with
// a line break at every <br>.
#include <string>
#include <string_view>
#include <vector>

#include "base/html.h"

namespace crawler_cdp::cdp {

class CellValueParser : public html::Handler {
 public:
  // Feeds one markup fragment (may be called once per parser).
  void feed(std::string_view markup);

  void handle_starttag(const std::string& tag, const html::Attributes& attrs) override;
  void handle_endtag(const std::string& tag) override;
  void handle_data(const std::string& data) override;

  std::string value() const;

  // Joins the parts, splits them into lines, collapses whitespace within each line,
  // drops empty lines and joins the rest with "\n".
  static std::string _clean(const std::vector<std::string>& parts);

  std::vector<std::string> text_parts;
  std::vector<std::string> input_values;
  std::vector<std::string> selected_option_parts;

 private:
  int selected_option_depth_ = 0;
};

// The parser's value of a markup fragment.
std::string cell_value_of_markup(std::string_view markup);

}  // namespace crawler_cdp::cdp
