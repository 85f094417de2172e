#include "cdp/page_session.h"

namespace crawler_cdp::cdp {

std::vector<PageSession::Outcome> PageSession::call_batch(
    const std::vector<std::pair<std::string, Json>>& commands) {
  std::vector<Outcome> out;
  out.reserve(commands.size());
  for (const auto& [method, params] : commands) {
    Outcome o;
    try {
      o.result = call(method, params);
    } catch (const LightCdpError&) {
      o.error = std::current_exception();
    }
    out.push_back(std::move(o));
  }
  return out;
}

}  // namespace crawler_cdp::cdp
