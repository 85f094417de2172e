// The login service's user centre: reaching it from the portal home like a user,
// and polling its base-information view for the industry and business scope.
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/log.h"
#include "base/text.h"
#include "cdp/ax_nodes.h"
#include "cdp/constants.h"
#include "cdp/dom_reads.h"
#include "capture/errors.h"
#include "portal/client.h"
#include "portal/profile.h"

#ifndef QUILLMERE_LOGIN_BASE_URL_DEFAULT
#define QUILLMERE_LOGIN_BASE_URL_DEFAULT "https://login.example.invalid:8443"
#endif

namespace crawler_cdp::client {
namespace {

constexpr double kHomeSessionTimeout = 30.0;
constexpr double kUserCenterWait = 15.0;
constexpr double kPollSessionTimeout = 10.0;
constexpr double kPollInterval = 0.5;
constexpr double kLatestReloadSeconds = 6.0;
constexpr const char* kReadyMarker = "基本信息";
constexpr const char* kUserMenuMarker = "欢迎";
constexpr const char* kEntryName = "账户中心";
constexpr const char* kExactEntryXPath = "//*[normalize-space(text())='账户中心']";
constexpr const char* kContainsEntryXPath = "//*[contains(text(),'账户中心')]";

bool user_center_url(const std::string& url) { return is_user_center_url(url); }

bool has_websocket(const std::optional<TargetRecord>& target) {
  return target && !json_string_member(*target, "webSocketDebuggerUrl").empty();
}

bool empty_record(const TargetRecord& target) {
  return target.is_null() || (target.is_object() && target.empty());
}

// The top-left rendered result of the search (ties: the first found), or none.
std::optional<cdp::NodeHit> top_left_result(PageSession& session, Clock& clock, const char* xpath) {
  std::optional<cdp::NodeHit> best;
  cdp::QuadBounds best_bounds;
  cdp::_visit_xpath_search(
      session, clock, xpath, clock.wall() + cdp::REDRAWN_SEARCH_SECONDS,
      [&](const std::vector<long long>& ids) {
        for (const long long id : ids) {
          BorderQuad quad = cdp::border_or_empty(session, Json{{"nodeId", id}});
          if (quad.empty()) continue;
          const cdp::QuadBounds bounds = cdp::quad_bounds(quad);
          if (!best || bounds.top < best_bounds.top ||
              (bounds.top == best_bounds.top && bounds.left < best_bounds.left)) {
            best = cdp::NodeHit{static_cast<int>(id), std::move(quad)};
            best_bounds = bounds;
          }
        }
      });
  return best;
}

}  // namespace

ProfilePageRead read_profile_page(PageSession& session) {
  ProfilePageRead page;
  session.call("DOM.enable");
  const Json document = session.call("DOM.getDocument", Json{{"depth", 1}, {"pierce", true}});
  const Json root = document.value("root", Json::object());
  page.outer_html = json_string_member(
      session.call("DOM.getOuterHTML", Json{{"nodeId", root.value("nodeId", 0)}}), "outerHTML");
  for (const Json& node : _accessibility_tree(session)) {
    if (cdp::ax_node_ignored(node)) continue;
    std::string name = _node_name(node);
    if (!name.empty()) page.ax_names.push_back(std::move(name));
  }
  return page;
}

const std::string& USER_CENTER_URL() {
  static const std::string value = [] {
    const char* env = std::getenv("QUILLMERE_LOGIN_BASE_URL");
    std::string origin = env && *env ? env : QUILLMERE_LOGIN_BASE_URL_DEFAULT;
    while (!origin.empty() && origin.back() == '/') origin.pop_back();
    return origin + "/#/userCenter/baseInfoEE";
  }();
  return value;
}

TargetRecord PureCdpClient::open_user_center(const TargetRecord& home_target) {
  for (const TargetRecord& target : list_targets())
    if (is_user_center_url(json_string_member(target, "url"))) return target;

  const TargetRecord home = empty_record(home_target) ? authenticated_home() : home_target;
  const auto current = target_by_id(json_string_member(home, "id"));
  if (!has_websocket(current))
    throw errors::LoginRequired("The authenticated portal home disappeared.");

  {
    cdp::PageSessionPtr session_ptr =
        open_session(json_string_member(*current, "webSocketDebuggerUrl"), kHomeSessionTimeout);
    PageSession& session = *session_ptr;
    cdp::SessionCloser closer{session};
    session.call("Page.bringToFront");
    session.call("DOM.enable");
    // Searches find nothing until this session has asked for the document.
    cdp::document_root(session);

    std::optional<cdp::NodeHit> entry;
    for (const char* xpath : {kExactEntryXPath, kContainsEntryXPath}) {
      entry = top_left_result(session, clock(), xpath);
      if (entry) break;
    }
    if (entry) {
      try {
        _protected_click(session, Json(entry->node_id), kEntryName);
      } catch (const errors::ControlNotClickable&) {
        // Out of reach (under a notice): the waits below and the centre's own
        // address still run.
      }
    } else {
      // The entry hides in the user menu: open it, then take the first match.
      try {
        for (const Json& node : _accessibility_tree(session)) {
          const std::string name = _node_name(node);
          if (!text::contains(name, kUserMenuMarker)) continue;
          if (cdp::ax_backend_id(node)) {
            _click_in_view(session, node, name);
            clock().sleep(cdp::PROTECTED_ACTION_DELAY_SECONDS);
          }
          break;
        }
      } catch (const std::exception&) {
        // The menu is a convenience; the search below still runs.
      }
      cdp::_visit_xpath_search(
          session, clock(), kContainsEntryXPath, clock().wall() + cdp::REDRAWN_SEARCH_SECONDS,
          [&](const std::vector<long long>& ids) {
            if (ids.empty()) return;
            try {
              _click_in_view(session, Json(ids.front()), kEntryName);
            } catch (const std::exception&) {
              // Best effort: the waits below still look for a user-centre tab.
            }
          },
          /*max_results=*/1);
    }
  }

  try {
    return _wait_target(user_center_url, std::string(kReadyMarker), kUserCenterWait);
  } catch (const std::exception&) {
  }
  const TargetRecord created = create_target(USER_CENTER_URL());
  try {
    return _wait_target(user_center_url, std::nullopt, kUserCenterWait);
  } catch (const std::exception&) {
    return created;
  }
}

UserCenterProfile PureCdpClient::_user_center_profile(const TargetRecord& target, double timeout) {
  UserCenterProfile profile;
  if (empty_record(target) || json_string_member(target, "webSocketDebuggerUrl").empty())
    return profile;
  const double start = clock().wall();
  const double deadline = start + timeout;
  const double reload_at = start + std::min(kLatestReloadSeconds, timeout / 2.0);
  bool reloaded = false;
  while (true) {
    const auto current = target_by_id(json_string_member(target, "id"));
    if (!has_websocket(current)) return profile;
    try {
      cdp::PageSessionPtr session_ptr =
          open_session(json_string_member(*current, "webSocketDebuggerUrl"), kPollSessionTimeout);
      PageSession& session = *session_ptr;
      cdp::SessionCloser closer{session};
      const ProfilePageRead page = read_profile_page(session);
      const UserCenterProfile read = _parse_user_center_info(page.ax_names, page.outer_html);
      if (!profile.industry) profile.industry = read.industry;
      if (!profile.business_scope) profile.business_scope = read.business_scope;
      if (profile.industry && profile.business_scope) return profile;
      if (!reloaded && clock().wall() >= reload_at) {
        reloaded = true;
        session.call("Page.reload");
      }
    } catch (const std::exception& error) {
      log::client().info("User center read attempt failed: {}", error.what());
    }
    if (clock().wall() >= deadline) return profile;
    clock().sleep(kPollInterval);
  }
}

}  // namespace crawler_cdp::client
