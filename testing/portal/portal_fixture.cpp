/*
 * Runs an HTTPS server on a background thread and picks the source of each reply: a script, then a
 * mounted folder, then the static site. Each request handled by the shared serve step is copied
 * into a record and logged, and its responder is looked up under one mutex, then run after the
 * lock is released. Requests without a body pass through that step before routing, the others from
 * catch-all handlers once their body is read. The public methods take the same mutex, so a test
 * can change scripts and read the log while the server runs.
 */
#include "portal_fixture.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "build_paths.h"
#include "httplib.h"
#include "self_signed.h"

namespace quillmere::testing {
namespace {

// Splits the raw target at the first "?", without percent-decoding: "/echo?x=%E7" gives path
// "/echo" and query "x=%E7". Scripts and mounts are therefore matched against the path as it was
// sent.
RecordedRequest record_of(const httplib::Request& req) {
  RecordedRequest r;
  r.method = req.method;
  r.host = req.get_header_value("Host");
  const std::string& target = req.target.empty() ? req.path : req.target;
  const auto q = target.find('?');
  r.path = target.substr(0, q);
  if (q != std::string::npos) r.query = target.substr(q + 1);
  r.body = req.body;
  // The record's multimap keeps repeated headers but, unlike the library's own, compares names
  // with regard to letter case.
  for (const auto& [k, v] : req.headers) r.headers.emplace(k, v);
  return r;
}

// Goes by the text after the last dot, in lower case only: "detail/sheets.html" gives "html",
// while "A.HTML" or a name without a dot falls through to the octet-stream type.
std::string content_type_of(const std::string& path) {
  const auto dot = path.rfind('.');
  const std::string ext = dot == std::string::npos ? "" : path.substr(dot + 1);
  if (ext == "html") return "text/html; charset=utf-8";
  if (ext == "js") return "text/javascript; charset=utf-8";
  if (ext == "css") return "text/css; charset=utf-8";
  if (ext == "json") return "application/json; charset=utf-8";
  return "application/octet-stream";
}

// The file below `root` that a mounted request names, or 404 for a missing file or
// a path that tries to leave the folder.
Reply mounted_file(const std::string& root, const std::string& rest) {
  // Two dots in a row anywhere are refused, even inside a file name such as "a..b.js".
  if (rest.find("..") != std::string::npos) return Reply{.status = 404, .body = "not found"};
  std::ifstream in(root + "/" + rest, std::ios::binary);
  if (!in) return Reply{.status = 404, .body = "not found"};
  std::ostringstream body;
  body << in.rdbuf();
  return Reply{.status = 200, .body = body.str(), .content_type = content_type_of(rest)};
}

}  // namespace

// The mutex guards scripts, mounts and requests, which the test and the server's threads share.
// Members are destroyed in reverse order, so kc outlives the server built from its certificate and
// key.
struct PortalFixture::Impl {
  SelfSigned kc{{PORTAL_HOST, INVOICE_HOST}};
  std::unique_ptr<httplib::SSLServer> server;
  std::thread thread;
  mutable std::mutex mutex;
  std::map<std::string, Responder> scripts;
  std::map<std::string, std::string> mounts;  // url prefix -> folder path
  std::vector<RecordedRequest> requests;
};

PortalFixture::PortalFixture(std::string site_dir) : impl_(std::make_unique<Impl>()) {
  site_dir_ = site_dir.empty() ? std::string(build_paths::fixture_site_dir()) : std::move(site_dir);
  impl_->server = std::make_unique<httplib::SSLServer>(impl_->kc.cert, impl_->kc.key);
  if (!impl_->server->is_valid()) throw std::runtime_error("The fixture HTTPS server is not valid");
  auto& svr = *impl_->server;
  // An idle kept-open connection occupies a server thread until it times out, so a short limit
  // also keeps shutdown short.
  svr.set_keep_alive_timeout(1);
  svr.set_mount_point("/", site_dir_);
  // The handlers hold this plain pointer. It stays valid because the destructor joins the server
  // thread before impl_ is released.
  Impl* impl = impl_.get();
  // Requests without a body are recorded and scripted before routing, so that a
  // script wins over a static file; the others after their body has been read.
  const auto serve = [impl](const httplib::Request& req, httplib::Response& res) {
    RecordedRequest rec = record_of(req);
    Responder responder;
    {
      std::lock_guard lock(impl->mutex);
      impl->requests.push_back(rec);
      if (auto it = impl->scripts.find(rec.path); it != impl->scripts.end()) {
        // The responder is copied and called after the lock is gone. It may thus call script() or
        // requests() itself without a deadlock, and a slow one does not hold up other requests.
        responder = it->second;
      } else if (rec.method == "GET" || rec.method == "HEAD") {
        // std::map orders a prefix before its extensions, so the last hit is the longest.
        for (const auto& [prefix, root] : impl->mounts) {
          if (rec.path.compare(0, prefix.size(), prefix) != 0) continue;
          // A later, longer prefix overwrites this choice. For "/a/b/x.js" with mounts "/a/" and
          // "/a/b/", rest is first "b/x.js" and in the end "x.js".
          responder = [root, rest = rec.path.substr(prefix.size())](const RecordedRequest&) {
            return mounted_file(root, rest);
          };
        }
      }
    }
    // False leaves the fallback to the caller; the request has been recorded all the same.
    if (!responder) return false;
    Reply reply = responder(rec);
    if (reply.delay_seconds > 0) {
      std::this_thread::sleep_for(std::chrono::duration<double>(reply.delay_seconds));
    }
    res.status = reply.status;
    for (const auto& [k, v] : reply.headers) res.set_header(k, v);
    res.set_content(reply.body, reply.content_type);
    return true;
  };
  svr.set_pre_routing_handler([serve](const httplib::Request& req, httplib::Response& res) {
    // This handler runs before the body is read. Serving a POST here would record it without its
    // body, and again in its own handler if no script answered it.
    if (req.method != "GET" && req.method != "HEAD" && req.method != "OPTIONS") {
      return httplib::Server::HandlerResponse::Unhandled;
    }
    return serve(req, res) ? httplib::Server::HandlerResponse::Handled
                           : httplib::Server::HandlerResponse::Unhandled;
  });
  const auto with_body = [serve](const httplib::Request& req, httplib::Response& res) {
    if (!serve(req, res)) res.status = 404;
  };
  svr.Post(".*", with_body);
  svr.Put(".*", with_body);
  svr.Patch(".*", with_body);
  svr.Delete(".*", with_body);
  // Binding comes before the thread starts, so the port is known, and a failure can be thrown, in
  // the constructor.
  port_ = svr.bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("The fixture HTTPS server cannot bind a port");
  impl_->thread = std::thread([impl] { impl->server->listen_after_bind(); });
  // Waits up to 500 x 10 ms, that is 5 seconds, for the accept loop, so that a fixture destroyed
  // straight away has a running server to stop.
  for (int i = 0; i < 500 && !svr.is_running(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

PortalFixture::~PortalFixture() {
  // Stopping makes listen_after_bind return; without it the join would never end.
  impl_->server->stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

std::string PortalFixture::portal_base_url() const {
  return std::string("https://") + PORTAL_HOST + ":" + std::to_string(port_);
}

std::string PortalFixture::invoice_base_url() const {
  return std::string("https://") + INVOICE_HOST + ":" + std::to_string(port_);
}

void PortalFixture::export_environment() const {
  // The last argument replaces a value already set. The variables belong to the whole process and
  // keep their values after the fixture is gone.
  setenv("QUILLMERE_PORTAL_BASE_URL", portal_base_url().c_str(), 1);
  setenv("QUILLMERE_INVOICE_BASE_URL", invoice_base_url().c_str(), 1);
}

void PortalFixture::script(const std::string& path, Reply reply) {
  // Wraps the fixed reply in a responder that returns a fresh copy for each request.
  script(path, [reply](const RecordedRequest&) { return reply; });
}

void PortalFixture::script(const std::string& path, Responder responder) {
  std::lock_guard lock(impl_->mutex);
  impl_->scripts[path] = std::move(responder);
}

void PortalFixture::mount(const std::string& url_prefix, const std::string& folder) {
  std::lock_guard lock(impl_->mutex);
  // The folder is not checked here; a wrong name shows only as 404 replies.
  impl_->mounts[url_prefix] = site_dir_ + "/" + folder;
}

void PortalFixture::unscript(const std::string& path) {
  std::lock_guard lock(impl_->mutex);
  impl_->scripts.erase(path);
}

std::vector<RecordedRequest> PortalFixture::requests() const {
  std::lock_guard lock(impl_->mutex);
  // Returns a copy made under the lock, which later requests do not change.
  return impl_->requests;
}

std::vector<RecordedRequest> PortalFixture::requests_to(const std::string& path) const {
  std::lock_guard lock(impl_->mutex);
  std::vector<RecordedRequest> out;
  for (const auto& r : impl_->requests)
    if (r.path == path) out.push_back(r);
  return out;
}

void PortalFixture::clear_requests() {
  std::lock_guard lock(impl_->mutex);
  impl_->requests.clear();
}

}  // namespace quillmere::testing
