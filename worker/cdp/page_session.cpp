/*
 * Default batch calls built in layers on the virtual call(): the streamed form uses the filtered
 * one, which uses the plain one, so a session that overrides a lower layer changes those above it.
 */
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
      // Any other exception type ends the batch here, and the outcomes collected so far are lost.
      o.error = std::current_exception();
    }
    out.push_back(std::move(o));
  }
  return out;
}

std::vector<PageSession::Outcome> PageSession::call_batch_filtered(
    const std::vector<std::pair<std::string, Json>>& commands, const ListFilter& filter) {
  std::vector<Outcome> out = call_batch(commands);
  // Outcomes pair with commands by index, so an overriding call_batch must keep their order.
  for (std::size_t i = 0; i < out.size(); ++i)
    if (out[i].ok() && commands[i].first == filter.method) filter_list(out[i].result, filter);
  return out;
}

void PageSession::call_batch_streamed(const std::vector<std::pair<std::string, Json>>& commands,
                                      const ListFilter& filter, const ReplyHandler& on_reply) {
  std::vector<Outcome> out = call_batch_filtered(commands, filter);
  // The whole batch has finished before the first handler runs; a throw leaves later outcomes
  // undelivered.
  for (std::size_t i = 0; i < out.size(); ++i) on_reply(i, out[i]);
}

void filter_list(Json& result, const PageSession::ListFilter& filter) {
  if (!result.is_object()) return;
  const auto list = result.find(filter.list);
  if (list == result.end() || !list->is_array()) return;
  Json kept = Json::array();
  for (Json& entry : *list) {
    if (!entry.is_object()) continue;
    const auto name = entry.find("name");
    if (name == entry.end() || !name->is_string()) continue;
    if (!filter.keep(name->get_ref<const std::string&>())) continue;
    Json pair = Json::object();
    // The move must follow keep(), which reads this same string.
    pair["name"] = std::move(*name);
    if (const auto value = entry.find("value"); value != entry.end() && value->is_string())
      pair["value"] = std::move(*value);
    kept.push_back(std::move(pair));
  }
  *list = std::move(kept);
}

}  // namespace crawler_cdp::cdp
