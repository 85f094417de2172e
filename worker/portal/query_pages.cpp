// Bringing the browser to the declaration, financial report and invoice query
// pages: reuse a ready tab, else close the competing tabs and walk the portal's
// own navigation until a tab shows the page's ready marker.
#include <set>
#include <string>
#include <vector>

#include "base/text.h"
#include "capture/errors.h"
#include "cdp/url.h"
#include "portal/client.h"
#include "portal/page_rules.h"
#include "portal/query_support.h"
#include "portal/unreachable.h"

namespace crawler_cdp::client {

namespace {

constexpr const char* DECLARATION_READY = "申报表种类";
constexpr const char* DECLARATION_ENTRY = "申报信息查询";
constexpr const char* FINANCIAL_READY = "财务报表小类";
constexpr const char* FINANCIAL_ENTRY = "财务报表申报信息查询";
constexpr const char* INVOICE_READY = "查询类型";
constexpr const char* INVOICE_HOME_FEATURE = "发票业务";
constexpr const char* INVOICE_HUB_PATH = "/invoice-business";
constexpr const char* INVOICE_HUB_READY = "发票查询";
constexpr const char* INVOICE_THIRD_MENU_PATH = "/third-menu/invoice-query/invoice-query";
constexpr double POLL_SECONDS = 0.25;
constexpr double HUB_SESSION_SECONDS = 30;
constexpr double DIRECT_NAVIGATION_WAIT_SECONDS = 20;

bool url_has(const std::string& url, const char* part) {
  return url.find(part) != std::string::npos;
}

bool is_invoice_hub(const std::string& url) { return url_has(url, INVOICE_HUB_PATH); }

}  // namespace

std::optional<TargetRecord> PureCdpClient::_reuse_query_tab(const UrlPredicate& predicate,
                                                            const std::string& marker, bool fresh) {
  const auto found = _find_target(list_targets(), predicate);
  if (!found) return std::nullopt;
  if (!fresh && _contains_accessible_name(*found, marker) && !_target_session_expired(*found))
    return found;
  _close_targets(predicate);
  return std::nullopt;
}

TargetRecord PureCdpClient::open_declaration_query(int timeout, bool fresh) {
  const UrlPredicate is_query = [](const std::string& url) {
    return cdp::is_declaration_query_url(url);
  };
  if (auto reused = _reuse_query_tab(is_query, DECLARATION_READY, fresh)) return *reused;
  if (fresh) {
    _close_targets([](const std::string& url) { return cdp::is_declaration_detail_url(url); });
  }
  _click_hierarchical_feature(DECLARATION_ENTRY);
  return _wait_declaration_query(timeout);
}

TargetRecord PureCdpClient::_wait_declaration_query(int timeout) {
  const double deadline = clock().wall() + timeout;
  std::set<std::string> clicked_hubs;
  UnreachableControls unreachable;
  while (clock().wall() < deadline) {
    std::vector<TargetRecord> candidates;
    for (auto& target : list_targets())
      if (cdp::is_declaration_query_url(url_of(target))) candidates.push_back(std::move(target));
    for (const auto& target : candidates)
      if (_contains_accessible_name(target, DECLARATION_READY)) return target;
    for (const auto& target : candidates) {
      const std::string id = id_of(target);
      if (clicked_hubs.count(id) || !_contains_accessible_name(target, DECLARATION_ENTRY)) continue;
      // A card that is missing or out of reach is not recorded: it is tried again
      // in the next pass.
      try {
        if (unreachable.attempt([&] { _click_card(target, DECLARATION_ENTRY); }))
          clicked_hubs.insert(id);
      } catch (const cdp::LightCdpError&) {
      }
    }
    clock().sleep(POLL_SECONDS);
  }
  throw cdp::LightCdpTimeout(
      unreachable.explain("The declaration query form did not become ready."));
}

TargetRecord PureCdpClient::open_financial_query(int timeout) {
  const UrlPredicate is_query = [](const std::string& url) {
    return cdp::is_financial_query_url(url);
  };
  if (auto reused = _reuse_query_tab(is_query, FINANCIAL_READY)) return *reused;
  _close_targets([](const std::string& url) { return is_financial_detail_url(url); });
  _click_hierarchical_feature(FINANCIAL_ENTRY);
  return _wait_target(is_query, std::string(FINANCIAL_READY), timeout);
}

TargetRecord PureCdpClient::open_invoice_query(int timeout) {
  const UrlPredicate is_query = [](const std::string& url) {
    return cdp::is_invoice_query_url(url);
  };
  if (auto reused = _reuse_query_tab(is_query, INVOICE_READY)) return *reused;
  _close_targets([](const std::string& url) {
    return url_has(url, "invoic-check-and-confirm") || url_has(url, "paper-invoice");
  });

  // A hub tab that never shows its marker (or shows the expired dialog) would keep
  // the home feature from being clicked and make every attempt wait out the same
  // stale tab: such tabs go before deciding.
  std::vector<std::string> healthy_hubs;
  bool stale_hub = false;
  for (const auto& target : list_targets()) {
    if (!is_invoice_hub(url_of(target))) continue;
    if (_contains_accessible_name(target, INVOICE_HUB_READY) && !_target_session_expired(target))
      healthy_hubs.push_back(id_of(target));
    else
      stale_hub = true;
  }
  if (stale_hub) _close_targets(is_invoice_hub, healthy_hubs);

  bool hub_open = false;
  for (const auto& target : list_targets()) hub_open = hub_open || is_invoice_hub(url_of(target));
  if (!hub_open) _click_home_feature(INVOICE_HOME_FEATURE);
  const TargetRecord hub = _wait_target(is_invoice_hub, std::string(INVOICE_HUB_READY), timeout);

  {
    cdp::PageSessionPtr session =
        open_session(json_string_member(hub, "webSocketDebuggerUrl"), HUB_SESSION_SECONDS);
    cdp::SessionCloser closer{*session};
    try {
      session->call("Page.bringToFront");
    } catch (const std::exception&) {
    }
    try {
      session->call("Page.navigate", Json{{"url", INVOICE_QUERY_PAGE_URL()}});
    } catch (const std::exception&) {
      // The wait below decides whether the page came.
    }
  }
  try {
    return _wait_target(is_query, std::string(INVOICE_READY), DIRECT_NAVIGATION_WAIT_SECONDS);
  } catch (const cdp::LightCdpTimeout&) {
    // The direct address did not bring the page up: go through the hub's cards.
  }
  _click_card(hub, "发票查询统计");
  const TargetRecord third_menu =
      _wait_target([](const std::string& url) { return url_has(url, INVOICE_THIRD_MENU_PATH); },
                   std::string("全量发票查询"), timeout);
  _click_card(third_menu, "全量发票查询");
  return _wait_target(is_query, std::string(INVOICE_READY), timeout);
}

}  // namespace crawler_cdp::client
