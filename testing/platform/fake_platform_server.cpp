#include "fake_platform_server.h"

#include <httplib.h>
#include <openssl/evp.h>

#include "captcha_picture.h"
#include "self_signed.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace fake_platform {

namespace {

// The casts matter: std::tolower is undefined for a negative char, which a byte above 0x7F may be.
bool equalsIgnoreCase(const std::string &a, const std::string &b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i]))
            != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// Splits the part after '?' into decoded pairs, keeping their order and any repeated names.
// "/x?a=1&&b" gives ("a", "1") and ("b", ""): the empty item is skipped, and a name without '='
// gets an empty value. Splitting comes before decoding, so an encoded '&' or '=' stays inside its
// value.
std::vector<std::pair<std::string, std::string>> parseQuery(const std::string &target)
{
    std::vector<std::pair<std::string, std::string>> pairs;
    const auto q = target.find('?');
    if (q == std::string::npos)
        return pairs;
    const std::string query = target.substr(q + 1);
    size_t at = 0;
    while (at <= query.size()) {
        const size_t end = std::min(query.find('&', at), query.size());
        const std::string item = query.substr(at, end - at);
        if (!item.empty()) {
            const auto eq = item.find('=');
            const std::string key = item.substr(0, eq);
            const std::string value = eq == std::string::npos ? "" : item.substr(eq + 1);
            pairs.emplace_back(
                httplib::detail::decode_url(key, true), httplib::detail::decode_url(value, true));
        }
        // When no '&' is left, end is query.size(), so this steps past the size and ends the loop.
        at = end + 1;
    }
    return pairs;
}

std::string sha256Hex(const std::string &bytes)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    std::string hex;
    // Two hex digits and the terminating zero that snprintf writes.
    char buf[3];
    for (unsigned int i = 0; i < length; ++i) {
        std::snprintf(buf, sizeof buf, "%02x", digest[i]);
        hex += buf;
    }
    return hex;
}

std::string base64(const std::string &bytes)
{
    // Four characters for every three bytes begun: 4 bytes give 4 * ((4 + 2) / 3) = 8.
    // EVP_EncodeBlock also writes a zero after them, which falls on the string's own terminator,
    // and leaves it out of the length it returns.
    std::string out(4 * ((bytes.size() + 2) / 3), '\0');
    const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char *>(out.data()),
        reinterpret_cast<const unsigned char *>(bytes.data()), int(bytes.size()));
    out.resize(size_t(written));
    return out;
}

// The key of both reply maps, such as "GET /api/captchas". Paths are compared exactly, so a reply
// is set without a query string.
std::string key(const std::string &method, const std::string &path)
{
    return method + " " + path;
}

// The port in host byte order, as httplib gives the request's ports; -1 for other address
// families, which matches no real port.
int portOf(const sockaddr_storage &address)
{
    if (address.ss_family == AF_INET)
        return ntohs(reinterpret_cast<const sockaddr_in &>(address).sin_port);
    if (address.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6 &>(address).sin6_port);
    return -1;
}

// The server's end of the request's connection: the socket whose own port and
// peer's port are the request's (the client's end, in the same process, has them
// the other way round). -1 when none is found.
int connectionSocket(const httplib::Request &req)
{
    DIR *folder = opendir("/proc/self/fd");
    if (folder == nullptr)
        return -1;
    int found = -1;
    while (const dirent *entry = readdir(folder)) {
        char *end = nullptr;
        const long fd = std::strtol(entry->d_name, &end, 10);
        // Skips "." and "..", which are not numbers.
        if (end == entry->d_name || *end != '\0')
            continue;
        sockaddr_storage local{}, peer{};
        socklen_t localLength = sizeof local, peerLength = sizeof peer;
        // Descriptors that are not sockets fail the first call, and a listening socket, having no
        // peer, fails the second.
        if (getsockname(int(fd), reinterpret_cast<sockaddr *>(&local), &localLength) != 0
            || getpeername(int(fd), reinterpret_cast<sockaddr *>(&peer), &peerLength) != 0)
            continue;
        if (portOf(local) == req.local_port && portOf(peer) == req.remote_port) {
            found = int(fd);
            break;
        }
    }
    closedir(folder);
    return found;
}

// Waits ms on the request's connection; false when the client hung up meanwhile.
bool clientStaysFor(const httplib::Request &req, int ms)
{
    const int fd = connectionSocket(req);
    if (fd < 0) {
        std::fprintf(
            stderr, "fake platform: the connection of %s is not found\n", req.path.c_str());
        // Without a socket to watch, the wait still takes its full time and the client counts as
        // still there.
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        return true;
    }
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        // The time left is worked out anew on each round, so a poll that returns early, for
        // example when interrupted, does not lengthen the wait.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            until - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return true;
        // POLLIN is not asked for, because a request body still unread would wake poll at once.
        // POLLRDHUP reports that the client closed its sending side, which counts as hanging up
        // here.
        pollfd watch{fd, POLLRDHUP, 0};
        const int ready = poll(&watch, 1, int(left.count()));
        if (ready > 0 && (watch.revents & (POLLRDHUP | POLLHUP | POLLERR)))
            return false;
    }
}

} // namespace

// The first header of that name, whatever its case, since HTTP header names are case-insensitive.
std::optional<std::string> RecordedRequest::header(const std::string &name) const
{
    for (const auto &[n, v] : headers)
        if (equalsIgnoreCase(n, name))
            return v;
    return std::nullopt;
}

// Names are compared exactly and the first of several wins. A name given without a value yields an
// empty string, an absent one nullopt.
std::optional<std::string> RecordedRequest::queryValue(const std::string &name) const
{
    for (const auto &[n, v] : query)
        if (n == name)
            return v;
    return std::nullopt;
}

Json RecordedRequest::json() const
{
    // With exceptions turned off, a body that is not JSON gives a discarded value, to be tested
    // with is_discarded().
    return Json::parse(body, nullptr, false);
}

Reply Reply::json(const Json &body, int status)
{
    Reply r;
    r.status = status;
    r.body = body.dump();
    return r;
}

// An absent err_msg or data leaves its key out altogether, while a data holding JSON null is
// written as "data": null. The retry replies in installDefaults() use the latter by passing
// nullptr.
Reply Reply::envelope(
    const Json &code, const std::optional<Json> &data, const std::optional<std::string> &errMsg)
{
    Json body = Json::object();
    body["code"] = code;
    if (errMsg)
        body["err_msg"] = *errMsg;
    if (data)
        body["data"] = *data;
    return json(body);
}

// Builds the nesting as text: levels 2 around "1" gives "[[1]]". levels must not be negative, as
// it becomes the string's unsigned length.
std::string nestedArrays(int levels, const std::string &inner)
{
    return std::string(levels, '[') + inner + std::string(levels, ']');
}

Reply Reply::text(std::string body, int status, std::string contentType)
{
    Reply r;
    r.status = status;
    r.body = std::move(body);
    r.contentType = std::move(contentType);
    return r;
}

// A running task in which only task_no varies; the id is 1 whatever the number. The loop adds a
// status, an error message and a result for each of eight kinds of data, 24 fields in all.
Json sampleTask(const std::string &taskNo)
{
    Json t = Json::object();
    t["id"] = 1;
    t["task_no"] = taskNo;
    t["name"] = "测试任务";
    t["client_run_id"] = "run_20250101_120000";
    t["report_period_type"] = "annual";
    t["year"] = 2024;
    t["quarter"] = 0;
    t["query_start_date"] = "2025-01-01";
    t["query_end_date"] = "2025-12-31";
    t["financial_standard"] = "小企业会计准则";
    t["created_at"] = "2025-01-01 12:00:00";
    t["submitted_at"] = "2025-01-01 12:00:01";
    t["completed_at"] = nullptr;
    t["task_status"] = "running";
    t["result_status"] = "notask";
    t["result"] = "";
    t["result_err_msg"] = "";
    for (const char *b : {"vat", "income_tax_all", "income_tax_wage", "income_tax_annual",
             "balance_sheet", "income_statement", "invoice_received", "invoice_issued"}) {
        t[std::string(b) + "_status"] = "pending";
        t[std::string(b) + "_err_msg"] = "";
        t[std::string(b) + "_result"] = "";
    }
    return t;
}

// A file of the task with id 1, the id sampleTask() gives; its path is derived from the name.
Json sampleFile(const std::string &name, const std::string &fileType)
{
    Json f = Json::object();
    f["id"] = 7;
    f["analysis_task_id"] = 1;
    f["name"] = name;
    f["path"] = "/files/" + name;
    f["file_type"] = fileType;
    f["ocr_status"] = "success";
    f["err_msg"] = "";
    f["md_path"] = "";
    f["img_dir"] = "";
    return f;
}

// Members are destroyed in reverse order, so the server goes before the certificate it was built
// from. A null certificate also tells rootUrl() and certificatePem() that the scheme is plain
// HTTP.
struct FakePlatformServer::Impl
{
    std::unique_ptr<quillmere::testing::SelfSigned> certificate; // HTTPS only
    std::unique_ptr<httplib::Server> server;
};

FakePlatformServer::FakePlatformServer(Scheme scheme) : impl_(std::make_unique<Impl>())
{
    if (scheme == Scheme::Https) {
        impl_->certificate = std::make_unique<quillmere::testing::SelfSigned>(
            std::vector<std::string>{"localhost"});
        impl_->server = std::make_unique<httplib::SSLServer>(
            impl_->certificate->cert, impl_->certificate->key);
    } else {
        impl_->server = std::make_unique<httplib::Server>();
    }
    installDefaults();
}

std::string FakePlatformServer::certificatePem() const
{
    return impl_->certificate ? impl_->certificate->certificate_pem() : std::string();
}

FakePlatformServer::~FakePlatformServer()
{
    // The serving thread must be joined before the members go: destroying a joinable std::thread
    // terminates the process.
    stop();
}

// Writes standing_ without the lock, as it runs in the constructor, before any serving thread
// exists. Each entry can be replaced later through setReply().
void FakePlatformServer::installDefaults()
{
    const auto authInfo = [] {
        return Json{{"accessToken", "access-1"}, {"refreshToken", "refresh-1"},
            {"username", "tester"}, {"nickname", "测试用户"}, {"roles", Json::array({"admin"})},
            {"expires", "2099-01-01 00:00:00"}};
    };
    standing_[key("GET", "/api/captchas")] = Reply::ok(
        {{"captcha_id", "cap-1"}, {"image", "data:image/png;base64," + base64(captchaPicture())}});
    standing_[key("POST", "/api/authenticate")] = Reply::ok(authInfo());
    standing_[key("POST", "/api/phone_send_sms")] = Reply::ok(Json::object());
    standing_[key("POST", "/api/phone_login")] = Reply::ok(authInfo());
    // The renewed tokens differ from those of authInfo, so a test can tell which pair a client
    // sends.
    standing_[key("POST", "/api/update_token")] = Reply::ok({{"token", "access-2"},
        {"refresh_token", "refresh-2"}, {"expires", "2099/01/01 00:00:00"}});
    standing_[key("GET", "/api/analysis_tasks")]
        = Reply::ok({{"rows", Json::array({sampleTask("T001")})}, {"total", 1}});
    standing_[key("POST", "/api/analysis_tasks")] = Reply::ok(sampleTask("T002"));
    standing_[key("GET", "/api/analysis_files")]
        = Reply::ok(Json::array({sampleFile("VATData.xlsx", "vat")}));
    standing_[key("POST", "/api/analysis_files")]
        = Reply::ok({{"files", Json::array({sampleFile("VATData.xlsx", "vat")})}});
    standing_[key("POST", "/api/analysis_tasks/retry_result")] = Reply::envelope(20000, nullptr);
    standing_[key("POST", "/api/analysis_tasks/retry_sub_business")]
        = Reply::envelope(20000, nullptr);
    standing_[key("POST", "/api/analysis_files/retry_ocr")] = Reply::envelope(20000, nullptr);
    // The update entry takes its hash and size from these same bytes, so they stay in agreement
    // when the text changes. The version and the download path, however, are written out
    // separately and have to be changed together.
    const std::string installer = "MZ fake installer bytes";
    setDownload("/downloads/QuillmereSetup-1.0.12.exe", installer);
    standing_[key("GET", "/api/client/updates/latest")] = Reply::ok(
        {{"version", "1.0.12"}, {"download_url", "/downloads/QuillmereSetup-1.0.12.exe"},
            {"sha256", sha256Hex(installer)}, {"release_notes", "修复若干问题"},
            {"build_number", 12}, {"file_size", static_cast<long long>(installer.size())},
            {"published_at", "2026-01-01T00:00:00Z"}});
}

void FakePlatformServer::setDownload(const std::string &path, std::string bytes, bool chunked)
{
    Reply r = Reply::text(std::move(bytes), 200, "application/octet-stream");
    r.chunked = chunked;
    setReply("GET", path, std::move(r));
}

// Registers the handlers first, then binds and starts the thread, so no request meets a server
// without handlers. It must not be called again while serving, because assigning to a joinable
// std::thread terminates the process.
void FakePlatformServer::start()
{
    auto &server = *impl_->server;
    const auto describe = [](const httplib::Request &req, RecordedRequest &recorded) {
        recorded.method = req.method;
        recorded.path = req.path;
        recorded.query = parseQuery(req.target);
        for (const auto &[n, v] : req.headers)
            recorded.headers.emplace_back(n, v);
    };
    const auto answer
        = [this](const httplib::Request &req, httplib::Response &res, const Reply &reply) {
              // A silent reply returns without settle(), so it counts neither as answered nor as
              // abandoned.
              if (reply.silent) {
                  // Held until stop(): the client sees an open connection and nothing more.
                  std::unique_lock<std::mutex> lock(mutex_);
                  stopping_.wait(lock, [this] { return stopped_; });
                  return;
              }
              // Unlike lateMs, this delay does not watch the connection: a client that leaves
              // meanwhile still counts as answered.
              if (reply.delayMs > 0)
                  std::this_thread::sleep_for(std::chrono::milliseconds(reply.delayMs));
              res.status = reply.status;
              if (reply.chunked) {
                  // httplib calls the provider after this handler has returned, when reply is
                  // gone, so the body is kept alive by the shared pointer. A body of 10000 bytes
                  // goes out as 4096, 4096 and 1808, and the next call ends it.
                  auto body = std::make_shared<std::string>(reply.body);
                  res.set_chunked_content_provider(
                      reply.contentType, [body](size_t offset, httplib::DataSink &sink) {
                          if (offset < body->size()) {
                              const size_t n = std::min<size_t>(body->size() - offset, 4096);
                              sink.write(body->data() + offset, n);
                          } else {
                              sink.done();
                          }
                          return true;
                      });
              } else {
                  res.set_content(reply.body, reply.contentType);
              }
              // Counted once the response is prepared, before httplib has sent it.
              settle(req.path, true);
          };
    server.Get(".*", [this, describe, answer](const httplib::Request &req, httplib::Response &res) {
        const Reply reply = replyFor(req.method, req.path);
        RecordedRequest recorded;
        describe(req, recorded);
        // Recorded before any wait, so a test can see the request while its reply is still held
        // back.
        record(std::move(recorded));
        if (reply.lateMs > 0 && !clientStaysFor(req, reply.lateMs))
            return settle(req.path, false);
        answer(req, res, reply);
    });
    // Taking a ContentReader means httplib has not read the body yet when the handler starts,
    // which lets a late reply wait first. If the client leaves during that wait, the record stays
    // with neither body nor parts.
    server.Post(".*",
        [this, describe, answer](const httplib::Request &req, httplib::Response &res,
            const httplib::ContentReader &reader) {
            const Reply reply = replyFor(req.method, req.path);
            RecordedRequest recorded;
            describe(req, recorded);
            // A late reply's request is on record before its wait, its body after it.
            std::optional<size_t> index;
            if (reply.lateMs > 0) {
                index = record(recorded);
                if (!clientStaysFor(req, reply.lateMs))
                    return settle(req.path, false);
            }
            if (req.is_multipart_form_data()) {
                reader(
                    [&](const httplib::MultipartFormData &file) {
                        // This callback opens a part and the next one may run several times for
                        // it, so data is appended to the last part. The body of a multipart
                        // request stays empty in the record.
                        recorded.parts.push_back({file.name, file.filename, file.content_type, {}});
                        return true;
                    },
                    [&](const char *data, size_t length) {
                        recorded.parts.back().content.append(data, length);
                        return true;
                    });
            } else {
                reader([&](const char *data, size_t length) {
                    recorded.body.append(data, length);
                    return true;
                });
            }
            if (index) {
                std::lock_guard lock(mutex_);
                // clearRequests() may have run during the wait, so the index is checked against
                // the size and the path before the entry is replaced.
                if (*index < requests_.size() && requests_[*index].path == recorded.path)
                    requests_[*index] = recorded;
            } else {
                record(std::move(recorded));
            }
            answer(req, res, reply);
        });
    // One request per connection, so that stop() never waits out a keep-alive.
    server.set_keep_alive_max_count(1);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Reset before serving begins; after an earlier stop() the flag would otherwise release
        // silent replies at once.
        stopped_ = false;
    }
    port_ = server.bind_to_any_port("127.0.0.1");
    if (port_ <= 0)
        throw std::runtime_error("fake platform: cannot bind a port");
    thread_ = std::thread([&server] { server.listen_after_bind(); });
    // httplib's stop() has no effect on a server not yet running, so a stop() straight after
    // start() could otherwise wait in join() for good.
    while (!server.is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Does nothing when no thread is running, so an explicit call followed by the destructor's is
// fine. Handlers still in a delay or late wait are waited for; after the join the records no
// longer change and can still be read.
void FakePlatformServer::stop()
{
    if (!thread_.joinable())
        return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Silent handlers must be released before the join, since the serving thread ends only
        // after its handlers do. Setting the flag under the mutex keeps a handler from missing the
        // notification between its check and its wait.
        stopped_ = true;
    }
    stopping_.notify_all();
    impl_->server->stop();
    thread_.join();
}

// Meaningful after start(), which sets the port.
std::string FakePlatformServer::rootUrl() const
{
    return (impl_->certificate ? "https://127.0.0.1:" : "http://127.0.0.1:")
        + std::to_string(port_);
}

std::string FakePlatformServer::baseUrl() const
{
    return rootUrl() + "/api";
}

void FakePlatformServer::setReply(const std::string &method, const std::string &path, Reply reply)
{
    std::lock_guard lock(mutex_);
    standing_[key(method, path)] = std::move(reply);
}

void FakePlatformServer::queueReply(const std::string &method, const std::string &path, Reply reply)
{
    std::lock_guard lock(mutex_);
    queued_[key(method, path)].push_back(std::move(reply));
}

// Queued replies go first, in order and once each, then the standing one. With 500 and 401 queued
// over a standing 200, successive requests get 500, 401, 200, 200. An emptied queue stays in the
// map, hence the check for emptiness; a path with neither gets 404.
Reply FakePlatformServer::replyFor(const std::string &method, const std::string &path)
{
    std::lock_guard lock(mutex_);
    if (auto it = queued_.find(key(method, path)); it != queued_.end() && !it->second.empty()) {
        Reply r = std::move(it->second.front());
        it->second.pop_front();
        return r;
    }
    if (auto it = standing_.find(key(method, path)); it != standing_.end())
        return it->second;
    return Reply::text("not found", 404);
}

// The returned index lets the POST handler complete its entry later; it holds until
// clearRequests().
size_t FakePlatformServer::record(RecordedRequest request)
{
    std::lock_guard lock(mutex_);
    requests_.push_back(std::move(request));
    return requests_.size() - 1;
}

void FakePlatformServer::settle(const std::string &path, bool answered)
{
    std::lock_guard lock(mutex_);
    settled_.emplace_back(path, answered);
}

size_t FakePlatformServer::answeredCount(const std::string &path) const
{
    std::lock_guard lock(mutex_);
    return size_t(std::count(settled_.begin(), settled_.end(), std::pair(path, true)));
}

// Counts requests whose client hung up during a lateMs wait, the one case settled as false.
size_t FakePlatformServer::abandonedCount(const std::string &path) const
{
    std::lock_guard lock(mutex_);
    return size_t(std::count(settled_.begin(), settled_.end(), std::pair(path, false)));
}

// Returns a copy made under the lock, so the caller can walk it while further requests arrive.
std::vector<RecordedRequest> FakePlatformServer::requests() const
{
    std::lock_guard lock(mutex_);
    return requests_;
}

std::vector<RecordedRequest> FakePlatformServer::requests(const std::string &path) const
{
    std::lock_guard lock(mutex_);
    std::vector<RecordedRequest> out;
    for (const auto &r : requests_)
        if (r.path == path)
            out.push_back(r);
    return out;
}

size_t FakePlatformServer::requestCount(const std::string &path) const
{
    return requests(path).size();
}

// Forgets the requests and their outcomes but leaves standing and queued replies in place. A
// request still being handled can add its outcome afterwards.
void FakePlatformServer::clearRequests()
{
    std::lock_guard lock(mutex_);
    requests_.clear();
    settled_.clear();
}

} // namespace fake_platform
