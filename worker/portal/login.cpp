// Login check: whether the capture browser holds a logged-in portal home tab, told
// only by what the page shows (the "我要查询" menu entry in its accessibility tree).
#include "base/log.h"
#include "cdp/errors.h"
#include "capture/errors.h"
#include "portal/client.h"

namespace crawler_cdp::client {
namespace {

constexpr double kPollInterval = 0.5;
constexpr double kReloadSessionTimeout = 10.0;
constexpr double kReloadLoadWait = 30.0;
constexpr double kNameSessionTimeout = 10.0;

}  // namespace

TargetRecord PureCdpClient::authenticated_home(double timeout, bool verify_by_reload) {
  const double deadline = clock().wall() + timeout;
  bool verified = !verify_by_reload;
  while (clock().wall() < deadline) {
    const auto home =
        _find_target(list_targets(), [](const std::string& url) { return _is_portal_home(url); });
    if (home && _target_contains_accessible_name(*home, WANT_QUERY)) {
      if (verified) return *home;
      try {
        verified = _reload_target(*home);
      } catch (const std::exception& error) {
        // The tab closed or moved since it was listed, as it does while the user
        // logs in: not seen this poll, and the wait goes on.
        log::client().info("The portal home tab went away before its reload: {}", error.what());
      }
    }
    clock().sleep(kPollInterval);
  }
  throw errors::LoginRequired(
      "The authenticated portal home is not available. Open Velarium and log in first.");
}

bool PureCdpClient::login_is_preserved() {
  try {
    authenticated_home(2);
    return true;
  } catch (const errors::LoginRequired&) {
    return false;
  }
}

bool PureCdpClient::_reload_target(const TargetRecord& target) {
  const std::string url = json_string_member(target, "webSocketDebuggerUrl");
  if (url.empty()) return false;
  PageSessionPtr session = open_session(url, kReloadSessionTimeout);
  SessionCloser closer{*session};
  try {
    session->call("Page.enable");
    // Only the reload's own load event may count.
    session->discard_pending_events("Page.loadEventFired");
    session->call("Page.reload");
    session->wait_for_event("Page.loadEventFired", {}, kReloadLoadWait);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

bool PureCdpClient::_contains_accessible_name(const TargetRecord& target,
                                              const std::string& marker) {
  const std::string url = json_string_member(target, "webSocketDebuggerUrl");
  if (url.empty()) return false;
  PageSessionPtr session = open_session(url, kNameSessionTimeout);
  SessionCloser closer{*session};
  try {
    for (const Json& node : _accessibility_tree(*session)) {
      if (!cdp::ax_node_ignored(node) && _node_name(node).find(marker) != std::string::npos)
        return true;
    }
  } catch (const std::exception&) {
    return false;
  }
  return false;
}

}  // namespace crawler_cdp::client
