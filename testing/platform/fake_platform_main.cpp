// The fake platform as a program of its own, for tests that start it as a child
// process: prints its base URL, serves until SIGTERM or SIGINT, then writes what
// it recorded.
//
//   fake_platform_server [--script replies.json] [--record requests.json]
//
// replies.json: a list of {"method", "path", "status", "body" (JSON, or text when
// "content_type" is not JSON), "content_type", "delay_ms", "once"}.
#include <csignal>
#include <cstring>
#include <fstream>
#include <iostream>

#include "fake_platform_server.h"

using fake_platform::FakePlatformServer;
using fake_platform::Json;
using fake_platform::Reply;

namespace {

void applyScript(FakePlatformServer &server, const std::string &file)
{
    std::ifstream in(file);
    if (!in)
        throw std::runtime_error("cannot read " + file);
    for (const auto &item : Json::parse(in)) {
        Reply reply;
        reply.status = item.value("status", 200);
        reply.contentType = item.value("content_type", std::string("application/json"));
        const Json body = item.value("body", Json());
        reply.body = body.is_string() && reply.contentType != "application/json"
            ? body.get<std::string>()
            : body.dump();
        reply.delayMs = item.value("delay_ms", 0);
        const auto method = item.at("method").get<std::string>();
        const auto path = item.at("path").get<std::string>();
        if (item.value("once", false))
            server.queueReply(method, path, reply);
        else
            server.setReply(method, path, reply);
    }
}

Json recorded(const FakePlatformServer &server)
{
    Json out = Json::array();
    for (const auto &r : server.requests()) {
        Json parts = Json::array();
        for (const auto &p : r.parts)
            parts.push_back({{"name", p.name}, {"filename", p.filename},
                {"content_type", p.contentType}, {"size", p.content.size()}});
        out.push_back({{"method", r.method}, {"path", r.path}, {"query", r.query},
            {"headers", r.headers}, {"body", r.body}, {"parts", parts}});
    }
    return out;
}

} // namespace

int main(int argc, char **argv)
{
    std::string script, record;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--script") == 0)
            script = argv[i + 1];
        else if (std::strcmp(argv[i], "--record") == 0)
            record = argv[i + 1];
        else {
            std::cerr << "unknown option " << argv[i] << "\n";
            return 2;
        }
    }
    // Block the stop signals before any thread starts, then wait for one.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    try {
        FakePlatformServer server;
        if (!script.empty())
            applyScript(server, script);
        server.start();
        std::cout << server.baseUrl() << std::endl;
        int signal = 0;
        sigwait(&stopSignals, &signal);
        server.stop();
        if (!record.empty()) {
            const std::string partial = record + ".partial";
            std::ofstream(partial) << recorded(server).dump(2);
            std::rename(partial.c_str(), record.c_str());
        }
    } catch (const std::exception &e) {
        std::cerr << "fake platform: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
