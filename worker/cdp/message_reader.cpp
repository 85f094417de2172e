// Reading DevTools message frames: a direct reader for the compact JSON that Chromium
// writes, and the general parser (with the list filter applied while it builds) for
// every frame the reader does not take.
#include "cdp/message_reader.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "base/json_read.h"
#include "base/text.h"

namespace crawler_cdp::cdp {
namespace {

using ListFilter = PageSession::ListFilter;

bool contains_id(const std::vector<long long>& ids, long long id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// Builds the message of one frame like Json::parse, except that in a reply to a
// filtered command (its "id" read before its "result", as Chromium writes them) the
// entries of the filtered list are never built unless they are kept.
class FilteringBuilder {
 public:
  FilteringBuilder(const ListFilter& filter, const std::vector<long long>& ids)
      : filter_(filter), ids_(ids) {}

  Json take() { return std::move(root_); }
  // Whether the list was filtered while parsing (else the caller filters it).
  bool filtered() const { return filtered_; }
  // Whether an object outside the list's entries repeated a member: the filter was
  // then decided on a value that need not be the one that counts.
  bool repeated() const { return repeated_; }

  bool null() { return value(Json(nullptr)); }
  bool boolean(bool b) { return value(Json(b)); }
  bool number_integer(Json::number_integer_t v) {
    note_id(v);
    return value(Json(v));
  }
  bool number_unsigned(Json::number_unsigned_t v) {
    if (v <= static_cast<Json::number_unsigned_t>(INT64_MAX)) note_id(static_cast<long long>(v));
    return value(Json(v));
  }
  bool number_float(Json::number_float_t v, const Json::string_t&) { return value(Json(v)); }
  bool string(Json::string_t& text) {
    if (entry_depth_ == 1) {
      if (entry_key_ == "name") {
        entry_name_ = text;
        has_name_ = true;
      } else if (entry_key_ == "value") {
        entry_value_ = text;
        has_value_ = true;
      }
      return true;
    }
    return value(Json(std::move(text)));
  }
  bool binary(Json::binary_t& data) { return value(Json(std::move(data))); }

  bool start_object(std::size_t) {
    if (entry_depth_ > 0) return ++entry_depth_, true;
    if (open_entry()) return true;
    Json* object = place(Json::object());
    if (stack_.size() == 1 && top_key_ == "result" && filtered_reply_) result_ = object;
    stack_.push_back(object);
    return true;
  }
  bool key(Json::string_t& name) {
    if (entry_depth_ > 0) {
      if (entry_depth_ == 1) {
        entry_key_ = name;
        // A repeated name counts as its last occurrence, as in a parsed object.
        if (name == "name") has_name_ = false;
        if (name == "value") has_value_ = false;
      }
      return true;
    }
    if (stack_.size() == 1) top_key_ = name;
    if (result_ && stack_.back() == result_) list_key_ = name == filter_.list;
    Json& object = *stack_.back();
    const std::size_t members = object.size();
    element_ = &object[name];
    repeated_ = repeated_ || object.size() == members;
    return true;
  }
  bool end_object() {
    if (entry_depth_ > 0) {
      if (--entry_depth_ == 0) finish_entry();
      return true;
    }
    if (stack_.back() == result_) result_ = nullptr;
    stack_.pop_back();
    return true;
  }
  bool start_array(std::size_t) {
    if (entry_depth_ > 0) return ++entry_depth_, true;
    if (open_entry()) return true;  // an entry that is no object: dropped, as filter_list does
    const bool is_list = result_ && stack_.back() == result_ && list_key_;
    Json* array = place(Json::array());
    if (is_list) {
      list_ = array;
      filtered_ = true;
    }
    stack_.push_back(array);
    return true;
  }
  bool end_array() {
    if (entry_depth_ > 0) {
      if (--entry_depth_ == 0) has_name_ = false;  // an array entry keeps nothing
      return true;
    }
    if (stack_.back() == list_) list_ = nullptr;
    stack_.pop_back();
    return true;
  }
  template <class Exception>
  bool parse_error(std::size_t, const std::string&, const Exception& error) {
    throw error;
  }

 private:
  // Whether a container opening here is an entry of the filtered list, which is then
  // read field by field instead of built.
  bool open_entry() {
    if (!list_ || stack_.back() != list_) return false;
    entry_depth_ = 1;
    entry_key_.clear();
    has_name_ = has_value_ = false;
    return true;
  }
  void note_id(long long id) {
    if (stack_.size() == 1 && top_key_ == "id" && entry_depth_ == 0)
      filtered_reply_ = contains_id(ids_, id);
  }
  Json* place(Json&& v) {
    if (stack_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    Json& top = *stack_.back();
    if (top.is_array()) {
      top.push_back(std::move(v));
      return &top.back();
    }
    *element_ = std::move(v);
    return element_;
  }
  bool value(Json&& v) {
    // Inside an entry only its name and value are read; a bare value in the list is
    // no entry.
    if (entry_depth_ == 0 && !(list_ && stack_.back() == list_)) place(std::move(v));
    return true;
  }
  void finish_entry() {
    if (!has_name_ || !filter_.keep(entry_name_)) return;
    Json entry = Json::object();
    entry["name"] = entry_name_;
    if (has_value_) entry["value"] = entry_value_;
    list_->push_back(std::move(entry));
  }

  const ListFilter& filter_;
  const std::vector<long long>& ids_;  // ids of the filtered commands still awaited
  Json root_;
  std::vector<Json*> stack_;
  Json* element_ = nullptr;
  std::string top_key_;
  const char* entry_start_ = nullptr;  // the opening brace of the list entry being read
  bool filtered_reply_ = false;
  Json* result_ = nullptr;  // the filtered reply's result object while it is open
  bool list_key_ = false;
  Json* list_ = nullptr;  // the filtered list while it is open
  bool filtered_ = false;
  bool repeated_ = false;
  int entry_depth_ = 0;  // > 0 inside an entry of the list
  std::string entry_key_, entry_name_, entry_value_;
  bool has_name_ = false, has_value_ = false;
};

// Length of the well-formed UTF-8 sequence opening `s`; 0 for a malformed byte.
std::size_t utf8_sequence(const char* s, const char* end) {
  return text::utf8_sequence_length(std::string_view(s, static_cast<std::size_t>(end - s)));
}

constexpr char32_t REPLACEMENT = 0xFFFD;

// What a byte means inside a JSON string.
enum ByteClass : unsigned char { PLAIN, QUOTE, BACKSLASH, CONTROL, HIGH };
constexpr std::array<unsigned char, 256> BYTE_CLASS = [] {
  std::array<unsigned char, 256> classes{};
  for (int c = 0; c < 0x20; ++c) classes[c] = CONTROL;
  classes['"'] = QUOTE;
  classes['\\'] = BACKSLASH;
  for (int c = 0x80; c < 0x100; ++c) classes[c] = HIGH;
  return classes;
}();

// Moves `p` past the string bytes that need no attention (printable ASCII other than
// the quote and the backslash), eight at a time where it can: a computed style is
// some 20 KB of such bytes.
void skip_plain(const char*& p, const char* end) {
  constexpr std::uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
  while (end - p >= 8) {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    const std::uint64_t quote = v ^ (ones * '"'), backslash = v ^ (ones * '\\');
    // A zero byte in `quote` or `backslash`, a byte below 0x20, or a high bit.
    const std::uint64_t special = ((quote - ones) & ~quote) | ((backslash - ones) & ~backslash) |
                                  ((v - ones * 0x20) & ~v) | v;
    if (special & highs) break;
    p += 8;
  }
  while (p < end && BYTE_CLASS[static_cast<unsigned char>(*p)] == PLAIN) ++p;
}

// Deeper nesting is left to the general parser, which needs no stack for it.
constexpr int MAX_DEPTH = 128;

// Reads a frame of strict JSON into the value nlohmann's parser would build (same
// member order, the same number types), filtering the list of a filtered reply's
// result as FilteringBuilder does, a lone surrogate escape and a malformed byte in
// a string reading as U+FFFD, as they read in the repaired frame. Every read returns
// false for text it does not take (a repeated member, a number out of range,
// malformed text, deep nesting); the caller then parses the frame in full, which
// gives the value or the parse error.
class DirectReader {
 public:
  DirectReader(std::string_view text, const ListFilter* filter, const std::vector<long long>& ids)
      : p_(text.data()), end_(text.data() + text.size()), filter_(filter), ids_(ids) {}

  bool read(Json& out) {
    skip_space();
    if (p_ < end_ && *p_ == '{') {
      if (!object(out, 0, Level::Message)) return false;
    } else if (!value(out, 0)) {
      return false;
    }
    skip_space();
    return p_ == end_;
  }
  bool filtered() const { return filtered_; }

 private:
  // Where an object stands: the message itself, the result of a filtered reply, or
  // anywhere else.
  enum class Level { Message, FilteredResult, Other };

  void skip_space() {
    while (p_ < end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  }
  bool next_is(char c) {
    skip_space();
    return p_ < end_ && *p_ == c;
  }
  bool expect(char c) {
    if (!next_is(c)) return false;
    ++p_;
    return true;
  }

  bool value(Json& out, int depth) {
    if (depth > MAX_DEPTH || p_ >= end_) return false;
    switch (*p_) {
      case '{':
        return object(out, depth, Level::Other);
      case '[':
        return array(out, depth);
      case '"': {
        std::string_view text;
        if (!string(text, value_scratch_)) return false;
        out = Json::string_t(text);
        return true;
      }
      case 't':
        return literal("true", out, Json(true));
      case 'f':
        return literal("false", out, Json(false));
      case 'n':
        return literal("null", out, Json(nullptr));
      default:
        return number(out);
    }
  }

  bool literal(std::string_view word, Json& out, Json&& v) {
    if (static_cast<std::size_t>(end_ - p_) < word.size() ||
        std::memcmp(p_, word.data(), word.size()) != 0)
      return false;
    p_ += word.size();
    out = std::move(v);
    return true;
  }

  bool object(Json& out, int depth, Level level) {
    ++p_;  // the opening brace
    out = Json::object();
    if (next_is('}')) return ++p_, true;
    for (;;) {
      std::string_view name;
      if (!next_is('"') || !string(name, key_scratch_) || !expect(':')) return false;
      skip_space();
      if (p_ >= end_) return false;
      // Decided before the value is read, which may reuse the key's scratch.
      const bool filtered_result =
          level == Level::Message && name == "result" && *p_ == '{' && filtered_reply_;
      const bool filtered_list_here =
          level == Level::FilteredResult && name == filter_->list && *p_ == '[';
      const bool id = level == Level::Message && filter_ && name == "id";
      const std::size_t members = out.size();
      Json& slot = out[Json::object_t::key_type(name)];
      // A repeated member: which of its values counts (an "id" read before the
      // result, say) is the general parser's to decide.
      if (out.size() == members) return false;
      if (filtered_result) {
        if (!object(slot, depth + 1, Level::FilteredResult)) return false;
      } else if (filtered_list_here) {
        filtered_ = true;
        if (!filtered_list(slot, depth + 1)) return false;
      } else {
        if (!value(slot, depth + 1)) return false;
        // As FilteringBuilder notes an id: any integer that fits a long long.
        if (id && slot.is_number_integer() &&
            (!slot.is_number_unsigned() || slot.get<Json::number_unsigned_t>() <= INT64_MAX))
          filtered_reply_ = contains_id(ids_, slot.get<long long>());
      }
      if (next_is('}')) return ++p_, true;
      if (!expect(',')) return false;
    }
  }

  bool array(Json& out, int depth) {
    ++p_;  // the opening bracket
    out = Json::array();
    if (next_is(']')) return ++p_, true;
    auto& items = out.get_ref<Json::array_t&>();
    for (;;) {
      skip_space();
      items.emplace_back();
      if (!value(items.back(), depth + 1)) return false;
      if (next_is(']')) return ++p_, true;
      if (!expect(',')) return false;
    }
  }

  // The filtered list: of each entry only a string "name" and a string "value" are
  // read (the last of each when repeated, as filtering the parsed entry would take
  // it: entries are never built, so this is no repeated member of the message); an
  // entry that is no object, has no string name or whose name the filter refuses is
  // dropped.
  bool filtered_list(Json& out, int depth) {
    ++p_;
    out = Json::array();
    if (next_is(']')) return ++p_, true;
    Json dropped;
    for (;;) {
      skip_space();
      if (p_ < end_ && *p_ == '{') {
        entry_start_ = p_;
        if (!entry(out, depth + 1)) return false;
      } else if (!value(dropped, depth + 1)) {
        return false;
      }
      if (next_is(']')) return ++p_, true;
      if (!expect(',')) return false;
    }
  }

  bool entry(Json& list, int depth) {
    std::string_view name, text;
    bool has_name = false, has_value = false;
    // Chromium's own form, {"name":"..","value":".."}, costs a few comparisons (each
    // string is read from its opening quote).
    if (starts_with(R"({"name":")") && (p_ += 8, string(name, name_scratch_)) &&
        starts_with(R"(,"value":")") && (p_ += 9, string(text, entry_value_scratch_)) &&
        starts_with("}")) {
      has_name = has_value = true;
    } else if (!general_entry(name, text, has_name, has_value, depth)) {
      return false;
    }
    ++p_;
    if (!has_name || !filter_->keep(name)) return true;
    Json kept = Json::object();
    kept["name"] = Json::string_t(name);
    if (has_value) kept["value"] = Json::string_t(text);
    list.push_back(std::move(kept));
    return true;
  }

  // An entry in any other form: from its opening brace (`p_` may have moved on when
  // the form above did not match, so the entry is read again from its start).
  bool general_entry(std::string_view& name, std::string_view& text, bool& has_name,
                     bool& has_value, int depth) {
    p_ = entry_start_;
    ++p_;
    has_name = has_value = false;
    Json dropped;
    if (!next_is('}')) {
      for (;;) {
        std::string_view key;
        if (!next_is('"') || !string(key, key_scratch_) || !expect(':')) return false;
        skip_space();
        if (p_ >= end_) return false;
        const bool is_name = key == "name", is_value = key == "value";
        if ((is_name || is_value) && *p_ == '"') {
          if (is_name) {
            if (!string(name, name_scratch_)) return false;
            has_name = true;
          } else {
            if (!string(text, entry_value_scratch_)) return false;
            has_value = true;
          }
        } else {
          if (!value(dropped, depth + 1)) return false;
          if (is_name) has_name = false;
          if (is_value) has_value = false;
        }
        if (next_is('}')) return true;
        if (!expect(',')) return false;
      }
    }
    return true;
  }

  template <std::size_t N>
  bool starts_with(const char (&literal)[N]) const {
    return end_ - p_ >= static_cast<std::ptrdiff_t>(N - 1) && std::memcmp(p_, literal, N - 1) == 0;
  }

  // A string at the opening quote: `text` is its content, in place when it needs no
  // decoding, else decoded into `scratch`.
  bool string(std::string_view& text, std::string& scratch) {
    const char* start = ++p_;
    while (p_ < end_) {
      skip_plain(p_, end_);
      if (p_ >= end_) break;
      switch (BYTE_CLASS[static_cast<unsigned char>(*p_)]) {
        case QUOTE:
          text = std::string_view(start, static_cast<std::size_t>(p_ - start));
          ++p_;
          return true;
        case BACKSLASH:
          scratch.assign(start, p_);
          if (!decode(scratch)) return false;
          text = scratch;
          return true;
        case CONTROL:
          return false;
        default:
          if (const std::size_t n = utf8_sequence(p_, end_)) {
            p_ += n;
            break;
          }
          // A malformed byte: the string is decoded, the byte read as U+FFFD.
          scratch.assign(start, p_);
          if (!decode(scratch)) return false;
          text = scratch;
          return true;
      }
    }
    return false;
  }

  // The rest of a string from its first backslash, appended to `out`.
  bool decode(std::string& out) {
    while (p_ < end_) {
      const char* run = p_;
      skip_plain(p_, end_);
      out.append(run, p_);
      if (p_ >= end_) return false;
      switch (BYTE_CLASS[static_cast<unsigned char>(*p_)]) {
        case QUOTE:
          ++p_;
          return true;
        case CONTROL:
          return false;
        case HIGH: {
          const std::size_t n = utf8_sequence(p_, end_);
          if (n == 0) {
            text::append_utf8(out, REPLACEMENT);
            ++p_;
          } else {
            out.append(p_, n);
            p_ += n;
          }
          break;
        }
        default:  // a backslash
          if (!escape(out)) return false;
      }
    }
    return false;
  }

  bool escape(std::string& out) {
    if (end_ - p_ < 2) return false;
    const char c = p_[1];
    p_ += 2;
    static constexpr std::pair<char, char> NAMED[] = {{'"', '"'},  {'\\', '\\'}, {'/', '/'},
                                                      {'b', '\b'}, {'f', '\f'},  {'n', '\n'},
                                                      {'r', '\r'}, {'t', '\t'}};
    for (const auto& [letter, decoded] : NAMED) {
      if (c == letter) {
        out.push_back(decoded);
        return true;
      }
    }
    if (c != 'u') return false;
    char32_t unit = 0;
    if (!hex4(unit)) return false;
    if (unit >= 0xDC00 && unit <= 0xDFFF) {
      unit = REPLACEMENT;  // a low surrogate alone
    } else if (unit >= 0xD800 && unit <= 0xDBFF) {
      // Only a low surrogate escape right after completes the pair; whatever else
      // follows is read on its own.
      const char* after = p_;
      char32_t low = 0;
      if (end_ - p_ >= 2 && p_[0] == '\\' && p_[1] == 'u' && (p_ += 2, hex4(low)) &&
          low >= 0xDC00 && low <= 0xDFFF) {
        unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
      } else {
        p_ = after;
        unit = REPLACEMENT;
      }
    }
    text::append_utf8(out, unit);
    return true;
  }

  bool hex4(char32_t& unit) {
    if (end_ - p_ < 4) return false;
    for (int i = 0; i < 4; ++i) {
      const char c = *p_++;
      unit <<= 4;
      if (c >= '0' && c <= '9') {
        unit |= static_cast<char32_t>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        unit |= static_cast<char32_t>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        unit |= static_cast<char32_t>(c - 'A' + 10);
      } else {
        return false;
      }
    }
    return true;
  }

  // A number in JSON's grammar: an integer without fraction or exponent is unsigned,
  // or signed when negative; anything else a double. Out of range: not taken.
  bool number(Json& out) {
    const char* start = p_;
    const bool negative = *p_ == '-';
    if (negative) ++p_;
    const auto digit = [&] { return p_ < end_ && *p_ >= '0' && *p_ <= '9'; };
    if (!digit()) return false;
    if (*p_ == '0') {
      ++p_;
    } else {
      while (digit()) ++p_;
    }
    bool integral = true;
    if (p_ < end_ && *p_ == '.') {
      ++p_;
      if (!digit()) return false;
      while (digit()) ++p_;
      integral = false;
    }
    if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
      ++p_;
      if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      if (!digit()) return false;
      while (digit()) ++p_;
      integral = false;
    }
    if (integral) {
      std::uint64_t magnitude = 0;
      const auto [last, error] = std::from_chars(start + (negative ? 1 : 0), p_, magnitude);
      if (error != std::errc() || last != p_) return false;
      if (!negative) {
        out = static_cast<Json::number_unsigned_t>(magnitude);
        return true;
      }
      constexpr std::uint64_t lowest = std::uint64_t{1} << 63;
      if (magnitude > lowest) return false;
      out = magnitude == lowest ? INT64_MIN : -static_cast<Json::number_integer_t>(magnitude);
      return true;
    }
    double d = 0;
    const auto [last, error] = std::from_chars(start, p_, d);
    if (error != std::errc() || last != p_) return false;
    out = d;
    return true;
  }

  const char* p_;
  const char* end_;
  const ListFilter* filter_;
  const std::vector<long long>& ids_;
  const char* entry_start_ = nullptr;  // the opening brace of the list entry being read
  bool filtered_reply_ = false;
  bool filtered_ = false;
  // Decoded strings: keys, plain string values (copied out at once), and an entry's
  // name and value, which stay in use until the entry ends.
  std::string key_scratch_, value_scratch_, name_scratch_, entry_value_scratch_;
};

}  // namespace

ReadMessage read_message(std::string_view frame, const ListFilter* filter,
                         const std::vector<long long>& filtered_ids) {
  if (filter && filtered_ids.empty()) filter = nullptr;
  ReadMessage read;
  DirectReader reader(frame, filter, filtered_ids);
  if (reader.read(read.message)) {
    read.filtered = reader.filtered();
    read.direct = true;
    return read;
  }
  // The general parser refuses lone surrogates and malformed bytes; it reads the
  // frame with them repaired, as the direct reader reads them.
  const std::optional<std::string> repaired = json_read::repaired(frame);
  if (repaired) frame = *repaired;
  if (!filter) {
    read.message = Json::parse(frame.begin(), frame.end());
    return read;
  }
  FilteringBuilder builder(*filter, filtered_ids);
  Json::sax_parse(frame.begin(), frame.end(), &builder);
  if (builder.repeated()) {
    // Parsed whole, the last of a repeated member counts; the caller filters.
    read.message = Json::parse(frame.begin(), frame.end());
    return read;
  }
  read.message = builder.take();
  read.filtered = builder.filtered();
  return read;
}

}  // namespace crawler_cdp::cdp
