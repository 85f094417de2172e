#include "services/json_value.h"

namespace app {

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
