// The fake platform run as a child program, started and stopped by its pid.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <QByteArray>
#include <QImage>
#include <QSet>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "build_paths.h"
#include "captcha_picture.h"
#include "fake_platform_server.h"

// POSIX leaves this declaration to the program; posix_spawn gets it below, so the child inherits
// the test's whole environment.
extern char **environ;

namespace {

using fake_platform::Json;

// Stops the child by its pid should the test end early.
struct ChildGuard
{
    // Zero means there is no child to stop. The destructor must test for a positive pid, because
    // kill() with 0 signals the caller's whole process group and with -1 nearly every process it
    // may reach.
    pid_t pid = 0;
    ~ChildGuard()
    {
        if (pid > 0) {
            kill(pid, SIGKILL);
            // Reaps the killed child, which would otherwise stay a zombie until the test program
            // ends.
            waitpid(pid, nullptr, 0);
        }
    }
};

TEST(FakePlatformProgramTest, ServesScriptedRepliesAndRecordsRequests)
{
    // The test's own pid in the folder name keeps test processes running at the same time apart.
    const auto dir
        = std::filesystem::temp_directory_path() / ("fake_platform_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const auto script = (dir / "replies.json").string();
    const auto record = (dir / "requests.json").string();
    // The temporary stream is closed at the end of this statement, so the script is complete on
    // disk before the child starts.
    std::ofstream(script) << R"([{"method": "GET", "path": "/api/analysis_tasks", "once": true,
                                 "body": {"code": 40000}}])";

    // The pipe carries the child's stdout back: the child writes to out[1], the test reads from
    // out[0].
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::string program = build_paths::fake_platform_server();
    std::vector<std::string> args = {program, "--script", script, "--record", record};
    // argv points into the strings of args, so args must neither change nor go away before the
    // spawn. The loop takes references for the same reason: a copy's buffer would be gone after
    // each turn.
    std::vector<char *> argv;
    for (auto &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ), 0);
    // Set right after the spawn, since a failing ASSERT returns from the test at once and would
    // leave the child running.
    ChildGuard guard{pid};
    posix_spawn_file_actions_destroy(&actions);
    // With the parent's write end closed, read() reports end of file if the child exits without
    // printing a line. Kept open, it would make the loop below block forever.
    close(out[1]);

    std::string line;
    char c = 0;
    // Reads byte by byte and stops at the first newline, at end of file or on an error. This is
    // also how the test waits for the child to announce its address.
    while (read(out[0], &c, 1) == 1 && c != '\n')
        line += c;
    close(out[0]);
    ASSERT_EQ(line.rfind("http://127.0.0.1:", 0), 0u) << line;
    const int port = std::stoi(line.substr(17, line.find('/', 17) - 17));

    httplib::Client client("127.0.0.1", port);
    auto first = client.Get("/api/analysis_tasks?page=1&per=10");
    auto second = client.Get("/api/analysis_tasks?page=1&per=10");
    ASSERT_TRUE(first && second);
    // The script entry names the path without a query and still matches. Being marked "once", it
    // serves the first request only; the second gets the default reply with code 20000.
    EXPECT_EQ(Json::parse(first->body)["code"], 40000);
    EXPECT_EQ(Json::parse(second->body)["code"], 20000);

    ASSERT_EQ(kill(pid, SIGTERM), 0);
    int status = 0;
    // The record is read only after the child has exited, so that it is complete by then.
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // The pid has been reaped and may be reused by the system, so the guard must no longer signal
    // it.
    guard.pid = 0;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    std::ifstream in(record);
    const Json requests = Json::parse(in);
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0]["path"], "/api/analysis_tasks");
    // The query is recorded as name and value pairs in the order sent: [0] is the pair page=1 and
    // [0][0] its name.
    EXPECT_EQ(requests[0]["query"][0][0], "page");
    std::filesystem::remove_all(dir);
}

// The login card shows the default captcha as a picture: a PNG that a real reader
// decodes, with the digits drawn dark on a light ground.
TEST(FakePlatformTest, TheDefaultCaptchaIsARealPicture)
{
    fake_platform::FakePlatformServer server;
    server.start();
    httplib::Client client("127.0.0.1", server.port());
    const auto reply = client.Get("/api/captchas");
    ASSERT_TRUE(reply);
    const Json data = Json::parse(reply->body)["data"];
    const std::string image = data["image"];
    const std::string prefix = "data:image/png;base64,";
    ASSERT_EQ(image.rfind(prefix, 0), 0u) << image;
    // With this option a bad character gives an empty array, which the next check catches; by
    // default Qt would skip the character and decode the rest.
    const QByteArray png
        = QByteArray::fromBase64(QByteArray::fromStdString(image.substr(prefix.size())),
            QByteArray::AbortOnBase64DecodingErrors);
    ASSERT_FALSE(png.isEmpty());

    const QImage picture = QImage::fromData(png, "PNG");
    ASSERT_FALSE(picture.isNull()) << "the captcha does not decode as a PNG";
    EXPECT_EQ(picture.size(), QSize(120, 44));
    QSet<QRgb> colours;
    int dark = 0;
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x) {
            const QRgb p = picture.pixel(x, y);
            colours.insert(p);
            dark += qGray(p) < 100;
        }
    // Ground and digits alone would make two colours, so the picture needs at least one more.
    EXPECT_GE(colours.size(), 3) << "a blank picture";
    // Four digits of 4 x 4 dots: a few hundred dark pixels, far from all of them.
    EXPECT_GT(dark, 300);
    // A third of 120 x 44 is 1760, so between 301 and 1759 pixels may be dark.
    EXPECT_LT(dark, picture.width() * picture.height() / 3);
    EXPECT_EQ(png.toStdString(), fake_platform::captchaPicture());
}

// A silent reply holds its connection open without a byte while the other paths
// still answer, and stop() ends it at once instead of waiting for a client time-out.
TEST(FakePlatformTest, ASilentReplyHoldsUntilTheServerStops)
{
    fake_platform::FakePlatformServer server;
    server.setReply("GET", "/api/captchas", fake_platform::Reply::silence());
    server.start();
    httplib::Client silent("127.0.0.1", server.port());
    silent.set_read_timeout(600, 0);
    std::atomic<bool> answered{false};
    std::thread waiting([&] {
        silent.Get("/api/captchas");
        // Set whenever Get returns, with a reply or with an error, so it must be checked before
        // stop() ends the connection.
        answered = true;
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The request goes out on another thread, so its arrival is polled for, up to 10 seconds.
    while (server.requestCount("/api/captchas") == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(server.requestCount("/api/captchas"), 1u) << "the request never arrived";

    // The first client is blocked inside its Get, so the second request needs a client of its own.
    httplib::Client other("127.0.0.1", server.port());
    const auto tasks = other.Get("/api/analysis_tasks");
    ASSERT_TRUE(tasks);
    EXPECT_EQ(tasks->status, 200);
    EXPECT_FALSE(answered) << "the silent request was answered";
    // The client's 600-s wait would outlast the test's own time-out.
    server.stop();
    waiting.join();
}

// A late reply reads and answers a client that waits it out; one that hangs up
// during the wait leaves its request on record (headers only) and neither read
// nor answered.
TEST(FakePlatformTest, ALateReplyReadsAndAnswersOnlyAClientThatStays)
{
    fake_platform::FakePlatformServer server;
    server.setReply("POST", "/api/analysis_tasks",
        fake_platform::Reply::ok(fake_platform::sampleTask("T9")).late(300));
    server.start();
    const auto waitFor = [](const std::function<bool()> &done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!done() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // Asks once more after the loop, so a condition met just at the deadline still counts.
        return done();
    };

    httplib::Client staying("127.0.0.1", server.port());
    const auto reply = staying.Post("/api/analysis_tasks", R"({"name": "a"})", "application/json");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200);
    EXPECT_EQ(server.answeredCount("/api/analysis_tasks"), 1u);
    EXPECT_EQ(server.requests("/api/analysis_tasks").at(0).body, R"({"name": "a"})");

    // The counts for the second client are expected to start again from zero.
    server.clearRequests();
    // A plain socket lets the test hang up in the middle of the exchange, which a blocking Post
    // would not.
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(uint16_t(server.port()));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof to), 0);
    // The body {"name": "b"} is 13 bytes, as Content-Length says. The request is complete, so only
    // the hang-up can leave it unanswered.
    const std::string request = "POST /api/analysis_tasks HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                "Content-Type: application/json\r\nContent-Length: 13\r\n\r\n"
                                R"({"name": "b"})";
    ASSERT_EQ(send(fd, request.data(), request.size(), 0), ssize_t(request.size()));
    // The headers must be on record before the socket closes, so that the hang-up falls within the
    // 300 ms wait.
    ASSERT_TRUE(waitFor([&] { return server.requestCount("/api/analysis_tasks") == 1; }));
    close(fd);
    EXPECT_TRUE(waitFor([&] { return server.abandonedCount("/api/analysis_tasks") == 1; }));
    EXPECT_EQ(server.answeredCount("/api/analysis_tasks"), 0u);
    // The body was sent in full, yet the record holds none of it, because reading starts only
    // after the wait.
    EXPECT_EQ(server.requests("/api/analysis_tasks").at(0).body, "");
}

} // namespace
