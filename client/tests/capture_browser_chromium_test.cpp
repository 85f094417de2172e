// The DevTools probe against real headless Chromium, and a port where nothing listens.
#include <gtest/gtest.h>

#include <QTcpServer>

#include "chromium_harness.h"
#include "services/capture_browser.h"
#include "support/fakes.h"

namespace app::testing {
namespace {

bool probe(CaptureBrowser &browser, const QString &url)
{
    std::optional<bool> ready;
    browser.isCdpReady(url, [&](bool ok) { ready = ok; });
    EXPECT_TRUE(waitUntil([&] { return ready.has_value(); }, 15000));
    return ready.value_or(false);
}

// A local port that was free a moment ago.
int freePort()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort();
}

TEST(CaptureBrowserChromiumTest, ProbeAnswersOnlyForALiveEndpoint)
{
    qtApp();
    auto &chromium = quillmere::testing::shared_browser();
    const QString live = QString::fromStdString(chromium.cdp_url());
    CaptureBrowser browser;
    const QString closed = QStringLiteral("http://127.0.0.1:%1").arg(freePort());
    struct Case
    {
        QString url;
        bool ready;
    };
    const std::vector<Case> cases = {
        {live, true},
        {live + QStringLiteral("/json"), true},
        {live + QStringLiteral("/json/list?x#y"), true},
        {QStringLiteral("http://localhost:%1").arg(chromium.port()), true},
        {QString(live).replace(QLatin1String("http:"), QLatin1String("https:")), false},
        {closed, false},
        {QStringLiteral("127.0.0.1:%1").arg(chromium.port()), false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(probe(browser, c.url), c.ready) << c.url.toStdString();

    // A live endpoint needs no start: ready at once, nothing logged.
    QStringList logs;
    std::optional<bool> ready;
    browser.ensureCdpReady(
        CrawlerRuntime{}, live, [&](const QString &t) { logs << t; }, [](const CrawlerEvent &) {},
        [] { return true; }, [&](bool ok) { ready = ok; });
    ASSERT_TRUE(waitUntil([&] { return ready.has_value(); }, 15000));
    EXPECT_TRUE(*ready);
    EXPECT_TRUE(logs.isEmpty());
}

} // namespace
} // namespace app::testing
