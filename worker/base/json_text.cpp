/*
 * Writes JSON on one line with its own recursive writer, since the spaced separators are not a
 * layout dump offers. compact first passes the value through cleaned, which repairs strings and
 * merges names that have become equal, and then append walks the result. append_quoted does the
 * escaping for names, string values and quoted, and cleans its input again because quoted hands it
 * raw text.
 */
#include "base/json_text.h"

#include <unordered_map>

#include "base/text.h"

namespace crawler_cdp::json_text {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// Re-encoding replaces malformed bytes with U+FFFD.
std::string clean_text(std::string_view s) { return text::encode(text::decode(s)); }

void append_quoted(std::string& out, std::string_view s) {
  const std::string clean = clean_text(s);
  out.push_back('"');
  for (const char ch : clean) {
    // Without the unsigned cast, bytes of 0x80 and above could be negative where char is signed,
    // and the c < 0x20 test would escape parts of UTF-8 characters.
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 0xF]);
        } else {
          out.push_back(ch);
        }
    }
  }
  out.push_back('"');
}

void append(std::string& out, const Json& v) {
  switch (v.type()) {
    case Json::value_t::object: {
      out.push_back('{');
      bool first = true;
      for (const auto& [k, item] : v.items()) {
        if (!first) out += ", ";
        first = false;
        append_quoted(out, k);
        out += ": ";
        append(out, item);
      }
      out.push_back('}');
      break;
    }
    case Json::value_t::array: {
      out.push_back('[');
      bool first = true;
      for (const auto& item : v) {
        if (!first) out += ", ";
        first = false;
        append(out, item);
      }
      out.push_back(']');
      break;
    }
    case Json::value_t::string:
      append_quoted(out, v.get_ref<const std::string&>());
      break;
    // Numbers, booleans and null take nlohmann's own text, in which a NaN or an infinity becomes
    // null.
    default:
      out += v.dump(-1, ' ', false, Json::error_handler_t::replace);
  }
}

}  // namespace

std::string compact(const Json& value) {
  std::string out;
  // Cleaning the whole value first matters for names: append would write two names that become
  // equal as two members.
  append(out, cleaned(value));
  return out;
}

Json cleaned(const Json& value) {
  switch (value.type()) {
    case Json::value_t::string:
      return clean_text(value.get_ref<const std::string&>());
    case Json::value_t::array: {
      Json out = Json::array();
      for (const auto& item : value) out.push_back(cleaned(item));
      return out;
    }
    case Json::value_t::object: {
      // Names arrive unique; after cleaning two may be equal, and the later value
      // then takes the earlier one's place.
      Json out = Json::object();
      // The ordered object is a vector underneath. Appending to it directly skips its linear
      // search for an equal name, so `position` has to keep the names unique.
      auto& members = out.get_ref<Json::object_t&>();
      std::unordered_map<std::string, std::size_t> position;
      for (const auto& [name, item] : value.items()) {
        std::string clean = clean_text(name);
        // The index is taken before the append, so it is the place the new member will get. The
        // map copies `clean`, which leaves it free to be moved into the member.
        auto [it, fresh] = position.try_emplace(clean, members.size());
        if (fresh)
          members.emplace_back(std::move(clean), cleaned(item));
        else
          (members.begin() + static_cast<std::ptrdiff_t>(it->second))->second = cleaned(item);
      }
      return out;
    }
    default:
      return value;
  }
}

std::string quoted(std::string_view s) {
  std::string out;
  append_quoted(out, s);
  return out;
}

}  // namespace crawler_cdp::json_text
