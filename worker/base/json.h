#pragma once
// One JSON type for the whole worker: key order is kept everywhere, because the
// files and event lines we write are read by people and by the client in order.
#include <nlohmann/json.hpp>

namespace crawler_cdp {
using Json = nlohmann::ordered_json;
}  // namespace crawler_cdp
