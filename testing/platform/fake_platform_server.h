#pragma once

#include <nlohmann/json.hpp>

#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace fake_platform {

using Json = nlohmann::ordered_json;

// One part of a multipart/form-data body, as the server parsed it.
struct Part
{
    std::string name;
    std::string filename;
    std::string contentType;
    std::string content;
};

// Everything the server saw of one request.
struct RecordedRequest
{
    std::string method;
    std::string path;
    std::vector<std::pair<std::string, std::string>> query; // in the order sent, decoded
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body; // raw body (empty for multipart)
    std::vector<Part> parts; // multipart parts in the order sent

    std::optional<std::string> header(const std::string &name) const; // any letter case
    std::optional<std::string> queryValue(const std::string &name) const;
    Json json() const; // the body parsed as JSON (discarded value when it is not)
};

// A scripted reply.
struct Reply
{
    int status = 200;
    std::string body;
    std::string contentType = "application/json";
    int delayMs = 0; // held back this long before answering
    bool chunked = false; // sent without Content-Length
    bool silent = false; // the request is read and never answered (see silence())
    int lateMs = 0; // see late()

    static Reply json(const Json &body, int status = 200);
    // {"code", "err_msg" (only when given), "data" (only when given)}
    static Reply envelope(const Json &code, const std::optional<Json> &data = Json::object(),
        const std::optional<std::string> &errMsg = std::nullopt);
    static Reply ok(const Json &data) { return envelope(20000, data); }
    static Reply text(std::string body, int status = 200, std::string contentType = "text/plain");
    // body sent byte for byte as a JSON reply: for bodies no JSON writer makes
    // (broken, or hostile such as nesting thousands of levels deep).
    static Reply raw(std::string body, int status = 200)
    {
        return text(std::move(body), status, "application/json");
    }
    // A server that accepts the request and then says nothing: no status, no
    // byte, until the server stops. The request is recorded as it arrives.
    static Reply silence()
    {
        Reply r;
        r.silent = true;
        return r;
    }
    Reply &after(int ms)
    {
        delayMs = ms;
        return *this;
    }
    // A platform that takes its time: the request's headers are recorded as they
    // arrive, then for ms nothing is read or answered. A client still connected
    // after that has its body read (the task created, the files received) and the
    // reply; one that has hung up meanwhile leaves the request unread and
    // unanswered (see abandonedCount).
    Reply &late(int ms)
    {
        lateMs = ms;
        return *this;
    }
};

// inner wrapped in `levels` arrays: nestedArrays(2, "0") is "[[0]]".
std::string nestedArrays(int levels, const std::string &inner = "");

// Sample objects in the platform's shapes.
Json sampleTask(const std::string &taskNo);
Json sampleFile(const std::string &name, const std::string &fileType);

// A fake Quillmere platform over real HTTP on 127.0.0.1, serving every endpoint
// the client uses with scripted replies and recording every request.
class FakePlatformServer
{
public:
    enum class Scheme { Http, Https };
    // Https: a fresh self-signed certificate for 127.0.0.1, which the client under
    // test must be told to trust (certificatePem).
    explicit FakePlatformServer(Scheme scheme = Scheme::Http);
    ~FakePlatformServer();
    FakePlatformServer(const FakePlatformServer &) = delete;
    FakePlatformServer &operator=(const FakePlatformServer &) = delete;

    // Binds a free port and serves on a background thread.
    void start();
    void stop();
    int port() const { return port_; }
    std::string baseUrl() const; // http(s)://127.0.0.1:<port>/api
    std::string rootUrl() const; // http(s)://127.0.0.1:<port>
    std::string certificatePem() const; // empty over plain HTTP

    // The standing reply of METHOD path (path without the query).
    void setReply(const std::string &method, const std::string &path, Reply reply);
    // A one-shot reply used before the standing one; queued replies go in order.
    void queueReply(const std::string &method, const std::string &path, Reply reply);
    // Serves bytes at GET path (a download), with or without Content-Length.
    void setDownload(const std::string &path, std::string bytes, bool chunked = false);

    std::vector<RecordedRequest> requests() const;
    std::vector<RecordedRequest> requests(const std::string &path) const;
    size_t requestCount(const std::string &path) const;
    // Requests of path whose reply went out / whose client hung up during a late
    // reply's wait, so that nothing of them was read or answered.
    size_t answeredCount(const std::string &path) const;
    size_t abandonedCount(const std::string &path) const;
    void clearRequests();

private:
    struct Impl;
    Reply replyFor(const std::string &method, const std::string &path);
    size_t record(RecordedRequest request); // its index in requests_
    void settle(const std::string &path, bool answered);
    void installDefaults();

    std::unique_ptr<Impl> impl_;
    std::thread thread_;
    int port_ = 0;
    mutable std::mutex mutex_;
    std::condition_variable stopping_; // wakes the silent replies on stop()
    bool stopped_ = false;
    std::map<std::string, Reply> standing_;
    std::map<std::string, std::deque<Reply>> queued_;
    std::vector<RecordedRequest> requests_;
    std::vector<std::pair<std::string, bool>> settled_; // path, answered
};

} // namespace fake_platform
