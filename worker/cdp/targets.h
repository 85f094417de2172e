#pragma once
// Browser targets as the DevTools HTTP endpoint lists them, and the pure tests the
// navigator and the portal client pick tabs with.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace crawler_cdp::cdp {

// One browser target as /json/list or /json/new returns it, kept whole; the worker
// reads "id", "type", "url" and "webSocketDebuggerUrl" (each may be missing).
using TargetRecord = Json;

// Whether the URL is the portal's home page after login (the portal host, a path
// ending in "/loginb" with any trailing "/", case-insensitive).
bool _is_portal_home(std::string_view url);
// The first target whose "url" satisfies the predicate; nullopt when none does.
std::optional<TargetRecord> _find_target(
    const std::vector<TargetRecord>& targets,
    const std::function<bool(const std::string& url)>& predicate);

}  // namespace crawler_cdp::cdp
