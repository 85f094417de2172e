#pragma once

#include <QString>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace app {

// Every JSON value of the client keeps the document's key order.
using Json = nlohmann::ordered_json;

inline QString qstr(const std::string &utf8)
{
    return QString::fromStdString(utf8);
}
inline std::string u8(const QString &text)
{
    return text.toStdString();
}

// Deepest nesting of arrays and objects the client reads from the platform. Its
// replies nest a handful of levels; a value far deeper would exhaust the stack
// when it is copied or written, so it is refused before it is built.
inline constexpr int kMaxJsonDepth = 64;

// text as JSON, or a discarded value when it is no JSON (a NUL byte anywhere
// included) or opens more than maxDepth arrays and objects at once (brackets
// inside texts do not count).
Json parseJson(std::string_view text, int maxDepth = kMaxJsonDepth);

// The value's plain text form: a text as is, a number in decimal (a float keeps
// its ".0"), true/false, "null", and compact JSON for a list or an object.
std::string jsonTextForm(const Json &value);

// The map style of the request log: {key: value, ...} and [a, b], texts
// unquoted, absent values as null.
std::string toDisplayString(const Json &value);

// Numeric equality across integer and float; a text never equals a number.
bool jsonIsNumber(const Json &value, long long number);

} // namespace app
