#include "services/json_value.h"

namespace app {

Json parseJson(std::string_view text, int maxDepth)
{
    // The parser takes a NUL byte for the end of the text and would read what comes
    // before it as the whole; JSON never holds one, so such text is none.
    if (text.find('\0') != std::string_view::npos)
        return Json(Json::value_t::discarded);
    // The parser counts the depth itself: a container it would open below the
    // limit is dropped unbuilt, and the whole text is then refused.
    bool tooDeep = false;
    const Json::parser_callback_t limit
        = [&tooDeep, maxDepth](int depth, Json::parse_event_t event, Json &) {
              const bool opens = event == Json::parse_event_t::object_start
                  || event == Json::parse_event_t::array_start;
              if (opens && depth >= maxDepth)
                  tooDeep = true;
              return !tooDeep;
          };
    Json parsed = Json::parse(text.begin(), text.end(), limit, false);
    return tooDeep ? Json(Json::value_t::discarded) : parsed;
}

std::string jsonTextForm(const Json &value)
{
    if (value.is_string())
        return value.get<std::string>();
    return value.dump();
}

std::string toDisplayString(const Json &value)
{
    if (value.is_object()) {
        std::string out = "{";
        bool first = true;
        for (const auto &[key, item] : value.items()) {
            if (!first)
                out += ", ";
            first = false;
            out += key;
            out += ": ";
            out += toDisplayString(item);
        }
        return out + "}";
    }
    if (value.is_array()) {
        std::string out = "[";
        bool first = true;
        for (const auto &item : value) {
            if (!first)
                out += ", ";
            first = false;
            out += toDisplayString(item);
        }
        return out + "]";
    }
    return jsonTextForm(value);
}

bool jsonIsNumber(const Json &value, long long number)
{
    if (value.is_number_integer() || value.is_number_unsigned()) {
        if (value.is_number_unsigned()) {
            const auto u = value.get<unsigned long long>();
            return number >= 0 && u == static_cast<unsigned long long>(number);
        }
        return value.get<long long>() == number;
    }
    if (value.is_number_float())
        return value.get<double>() == static_cast<double>(number);
    return false;
}

} // namespace app
