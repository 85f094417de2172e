#pragma once
// The fixture portal (library portal_fixture): an HTTPS server on 127.0.0.1 with an
// ephemeral port and a self-signed certificate made at start. It serves the files
// under testing/portal/site/ (build_paths::fixture_site_dir()) as static files and any
// number of scripted endpoints, and records every request it received.
//
//   quillmere::testing::PortalFixture portal;
//   portal.export_environment();   // QUILLMERE_PORTAL_BASE_URL / _INVOICE_BASE_URL
//   portal.script("/api/query", {.status = 200, .body = R"({"ok":1})"});
//   portal.script("/slow", {.body = "late", .delay_seconds = 2});
//   portal.script("/dyn", [](const RecordedRequest& r) { return Reply{.body = r.body}; });
//   ... drive the browser to portal.portal_url("/folder/page.html") ...
//   auto hits = portal.requests_to("/api/query");
//
// Both site host names (PORTAL_HOST, INVOICE_HOST) reach the same server; the
// Chromium harness maps them to 127.0.0.1. Pages of one feature live under
// testing/portal/site/<feature folder>/. A scripted path wins over a static file;
// a path is matched exactly, without its query. GET, HEAD and OPTIONS fall back to
// the static files; POST, PUT, PATCH and DELETE to an unscripted path get 404. The
// recorded body is the raw body (a multipart form's parts are not kept). Thread-safe.
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace quillmere::testing {

inline constexpr const char* PORTAL_HOST = "etax.portal.test";
inline constexpr const char* INVOICE_HOST = "dppt.invoice.test";

struct Reply {
  int status = 200;
  std::string body;
  std::string content_type = "application/json; charset=utf-8";
  double delay_seconds = 0;
  std::vector<std::pair<std::string, std::string>> headers;
};

struct RecordedRequest {
  std::string method;
  std::string host;   // the Host header
  std::string path;   // without the query
  std::string query;  // without "?", as sent
  std::string body;
  std::multimap<std::string, std::string> headers;
};

class PortalFixture {
 public:
  using Responder = std::function<Reply(const RecordedRequest&)>;

  // Starts serving `site_dir` (default: the fixture site of the source tree).
  explicit PortalFixture(std::string site_dir = {});
  ~PortalFixture();
  PortalFixture(const PortalFixture&) = delete;
  PortalFixture& operator=(const PortalFixture&) = delete;

  int port() const { return port_; }
  // "https://<PORTAL_HOST>:<port>" and "https://<INVOICE_HOST>:<port>".
  std::string portal_base_url() const;
  std::string invoice_base_url() const;
  std::string portal_url(const std::string& path) const { return portal_base_url() + path; }
  std::string invoice_url(const std::string& path) const { return invoice_base_url() + path; }
  // Sets QUILLMERE_PORTAL_BASE_URL and QUILLMERE_INVOICE_BASE_URL to the two base
  // URLs. Call before the first use of the worker's site constants.
  void export_environment() const;

  // Scripts a path for every method; replaces an earlier script of that path.
  void script(const std::string& path, Reply reply);
  void script(const std::string& path, Responder responder);
  void unscript(const std::string& path);
  // Serves the files of site folder `folder` (relative to site_dir()) for GET and
  // HEAD requests whose path begins with `url_prefix` (which should end in "/"), so
  // that a feature's pages can stand at the portal's own paths. The longest prefix
  // wins; exact scripts win over mounts; a missing file gets 404.
  void mount(const std::string& url_prefix, const std::string& folder);

  std::vector<RecordedRequest> requests() const;
  std::vector<RecordedRequest> requests_to(const std::string& path) const;
  void clear_requests();

  const std::string& site_dir() const { return site_dir_; }

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  int port_ = 0;
  std::string site_dir_;
};

}  // namespace quillmere::testing
