#include "cdp/cell_value.h"

#include "base/text.h"

namespace crawler_cdp::cdp {

void CellValueParser::feed(std::string_view markup) { html::tokenize(markup, *this); }

void CellValueParser::handle_starttag(const std::string& tag, const html::Attributes& attrs) {
  if (tag == "input") {
    const html::Attribute* value = html::find_attribute(attrs, "value");
    std::string trimmed = value && value->second ? text::strip(*value->second) : std::string();
    if (!trimmed.empty()) {
      input_values.push_back(std::move(trimmed));
      return;
    }
  }
  if (tag == "option" && html::find_attribute(attrs, "selected")) {
    ++selected_option_depth_;
  } else if (tag == "br") {
    text_parts.emplace_back("\n");
  }
}

void CellValueParser::handle_endtag(const std::string& tag) {
  if (tag == "option" && selected_option_depth_ > 0) --selected_option_depth_;
}

void CellValueParser::handle_data(const std::string& data) {
  (selected_option_depth_ > 0 ? selected_option_parts : text_parts).push_back(data);
}

std::string CellValueParser::value() const {
  if (!input_values.empty()) return input_values.front();
  std::string selected = _clean(selected_option_parts);
  if (!selected.empty()) return selected;
  return _clean(text_parts);
}

std::string CellValueParser::_clean(const std::vector<std::string>& parts) {
  std::string joined;
  for (const auto& p : parts) joined += p;
  std::string out;
  for (const auto& line : text::splitlines(joined)) {
    const auto words = text::split_ws(line);
    if (words.empty()) continue;
    if (!out.empty()) out += '\n';
    for (std::size_t i = 0; i < words.size(); ++i) {
      if (i) out += ' ';
      out += words[i];
    }
  }
  return text::strip(out);
}

std::string cell_value_of_markup(std::string_view markup) {
  CellValueParser parser;
  parser.feed(markup);
  return parser.value();
}

}  // namespace crawler_cdp::cdp
