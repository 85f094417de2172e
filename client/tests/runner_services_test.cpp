// The client's window services over the Windows host's plug-in tables, against
// fake tables that record what the client asked: prevented close requests and
// destruction come on the next turn of the loop, unprevented ones at once, show and
// focus wait for the first frame, displays arrive in logical pixels.
#include <gtest/gtest.h>

#include <QStringList>
#include <memory>

#include "engine/runner_services.h"
#include "support/fakes.h"

namespace app::testing {
namespace {

// A window manager table over one recording object.
struct FakeManager
{
    QStringList calls;
    bool preventClose = false;
    bool maximised = false;
    bool fullScreen = false;
    void (*onClose)(void *) = nullptr;
    void *listener = nullptr;
    QvWindowManager table = {};

    static FakeManager &of(void *c) { return *static_cast<FakeManager *>(c); }
    FakeManager()
    {
        qtApp(); // the posted calls need the application's loop
        table.context = this;
        table.set_title_bar_hidden
            = [](void *c, int h) { of(c).calls << QStringLiteral("hidden %1").arg(h); };
        table.set_size = [](void *c, int32_t w, int32_t h) {
            of(c).calls << QStringLiteral("size %1x%2").arg(w).arg(h);
        };
        table.set_minimum_size = [](void *c, int32_t w, int32_t h) {
            of(c).calls << QStringLiteral("min %1x%2").arg(w).arg(h);
        };
        table.set_position = [](void *c, int32_t x, int32_t y) {
            of(c).calls << QStringLiteral("pos %1,%2").arg(x).arg(y);
        };
        table.set_background_colour = [](void *c, uint32_t argb) {
            of(c).calls << QStringLiteral("bg %1").arg(argb, 8, 16, QLatin1Char('0'));
        };
        table.set_skip_taskbar
            = [](void *c, int s) { of(c).calls << QStringLiteral("skip %1").arg(s); };
        table.set_prevent_close = [](void *c, int p) { of(c).preventClose = p != 0; };
        table.is_prevent_close = [](void *c) { return of(c).preventClose ? 1 : 0; };
        table.show = [](void *c) { of(c).calls << "show"; };
        table.focus = [](void *c) { of(c).calls << "focus"; };
        table.minimise = [](void *c) { of(c).calls << "minimise"; };
        table.maximise = [](void *c) { of(c).calls << "maximise"; };
        table.restore = [](void *c) { of(c).calls << "restore"; };
        table.is_maximised = [](void *c) { return of(c).maximised ? 1 : 0; };
        table.is_full_screen = [](void *c) { return of(c).fullScreen ? 1 : 0; };
        table.start_dragging = [](void *c) { of(c).calls << "drag"; };
        table.destroy = [](void *c) { of(c).calls << "destroy"; };
        table.set_close_listener = [](void *c, void (*f)(void *), void *l) {
            of(c).onClose = f;
            of(c).listener = l;
        };
    }
    // What the host does on a close request while prevent-close is on.
    void requestClose() const
    {
        if (onClose)
            onClose(listener);
    }
};

void turnLoop()
{
    qtApp();
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
}

TEST(RunnerWindowHost, PreventedCloseRequestsReachTheClientOnTheNextTurnOnly)
{
    FakeManager manager;
    manager.preventClose = true;
    bool minimised = false;
    int closes = 0;
    {
        RunnerWindowHost host(manager.table, [&] { return minimised; });
        host.onCloseRequested = [&] { ++closes; };
        manager.requestClose();
        EXPECT_EQ(closes, 0) << "answered inside the host's own message";
        turnLoop();
        EXPECT_EQ(closes, 1);

        // A request still queued when the window goes away is dropped.
        manager.requestClose();
    }
    EXPECT_EQ(manager.onClose, nullptr) << "the listener stays registered after the host";
    turnLoop();
    EXPECT_EQ(closes, 1);
}

// Unprevented, the host destroys the window (and the client with it) as soon as the
// request has been handled: the client hears of it inside that call, or never.
TEST(RunnerWindowHost, UnpreventedCloseRequestsReachTheClientAtOnce)
{
    FakeManager manager;
    int closes = 0;
    auto host = std::make_unique<RunnerWindowHost>(manager.table, [] { return false; });
    host->onCloseRequested = [&] { ++closes; };
    manager.requestClose();
    EXPECT_EQ(closes, 1);
    host.reset(); // what the window's destruction does right after
    turnLoop();
    EXPECT_EQ(closes, 1) << "a second answer came after the window had gone";
}

// Nothing of the window is on the screen before the view's first frame: a show and
// a focus asked for earlier wait for it, then happen once, in that order.
TEST(RunnerWindowHost, ShowAndFocusWaitForTheFirstFrame)
{
    FakeManager manager;
    bool minimised = true;
    RunnerWindowHost host(
        manager.table, [&] { return minimised; }, true);
    host.show();
    host.focus();
    host.show();
    EXPECT_EQ(manager.calls, QStringList());
    host.firstFrameDrawn();
    EXPECT_EQ(manager.calls, QStringList({"restore", "show", "focus"}));
    manager.calls.clear();
    minimised = false;
    host.firstFrameDrawn();
    EXPECT_EQ(manager.calls, QStringList()) << "a later frame repeated the show";
    host.show();
    host.focus();
    EXPECT_EQ(manager.calls, QStringList({"show", "focus"}));

    // Without a show asked for, the first frame shows nothing of the client's own.
    FakeManager quiet;
    RunnerWindowHost untouched(
        quiet.table, [] { return false; }, true);
    untouched.firstFrameDrawn();
    EXPECT_EQ(quiet.calls, QStringList());
}

TEST(RunnerWindowHost, DestroyLetsTheWindowCloseThenDestroysItLater)
{
    FakeManager manager;
    RunnerWindowHost host(manager.table, {});
    host.setPreventClose(true);
    EXPECT_TRUE(host.isPreventClose());
    host.destroy();
    EXPECT_FALSE(manager.preventClose);
    EXPECT_FALSE(manager.calls.contains("destroy"));
    turnLoop();
    EXPECT_EQ(manager.calls.count("destroy"), 1);
}

TEST(RunnerWindowHost, CallsReachTheTableInLogicalPixels)
{
    struct Case
    {
        const char *name;
        std::function<void(RunnerWindowHost &)> call;
        bool minimised;
        bool fullScreen;
        QStringList expected;
    };
    const std::vector<Case> cases = {
        {"size",
            [](RunnerWindowHost &h) {
                h.setSize({1280, 720});
            },
            false, false, {"size 1280x720"}},
        {"minimum",
            [](RunnerWindowHost &h) {
                h.setMinimumSize({1280, 720});
            },
            false, false, {"min 1280x720"}},
        {"position",
            [](RunnerWindowHost &h) {
                h.setPosition({-128, 24});
            },
            false, false, {"pos -128,24"}},
        {"background keeps alpha",
            [](RunnerWindowHost &h) { h.setBackgroundColor(QColor(0x16, 0x16, 0x1d, 0)); }, false,
            false, {"bg 0016161d"}},
        {"title bar", [](RunnerWindowHost &h) { h.setTitleBarHidden(); }, false, false,
            {"hidden 1"}},
        {"taskbar", [](RunnerWindowHost &h) { h.setSkipTaskbar(false); }, false, false, {"skip 0"}},
        {"show restores a minimised window", [](RunnerWindowHost &h) { h.show(); }, true, false,
            {"restore", "show"}},
        {"show", [](RunnerWindowHost &h) { h.show(); }, false, false, {"show"}},
        {"unmaximise", [](RunnerWindowHost &h) { h.unmaximize(); }, false, false, {"restore"}},
        {"drag", [](RunnerWindowHost &h) { h.startDragging(); }, false, false, {"drag"}},
        {"no drag in full screen", [](RunnerWindowHost &h) { h.startDragging(); }, false, true, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FakeManager manager;
        manager.fullScreen = c.fullScreen;
        RunnerWindowHost host(manager.table, [&] { return c.minimised; });
        c.call(host);
        EXPECT_EQ(manager.calls, c.expected);
    }
}

// A screen query table over a list of displays.
struct FakeScreens
{
    std::vector<QvDisplay> displays;
    int primary = 0;
    int32_t cursorX = 0;
    int32_t cursorY = 0;
    QvScreenQuery table = {};

    static FakeScreens &of(void *c) { return *static_cast<FakeScreens *>(c); }
    FakeScreens()
    {
        table.context = this;
        table.display_count = [](void *c) { return int(of(c).displays.size()); };
        table.display_at = [](void *c, int i, QvDisplay *out) {
            if (i < 0 || i >= int(of(c).displays.size()))
                return 0;
            *out = of(c).displays[i];
            return 1;
        };
        table.primary_display = [](void *c, QvDisplay *out) {
            if (of(c).displays.empty())
                return 0;
            *out = of(c).displays[of(c).primary];
            return 1;
        };
        table.cursor_position = [](void *c, int32_t *x, int32_t *y) {
            *x = of(c).cursorX;
            *y = of(c).cursorY;
            return 1;
        };
    }
};

TEST(RunnerScreenQuery, DisplaysAndCursorComeInLogicalPixels)
{
    FakeScreens screens;
    // A 150 % display on the left and a 100 % one on its right.
    screens.displays = {{{0, 0, 2880, 1620}, {0, 0, 2880, 1560}, 1.5},
        {{2880, 0, 1920, 1080}, {2880, 0, 1920, 1040}, 0.0}};
    screens.primary = 1;
    RunnerScreenQuery query(screens.table);

    const std::vector<Display> all = query.displays();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].frame, QRect(0, 0, 1920, 1080));
    EXPECT_EQ(all[0].visible, QRect(0, 0, 1920, 1040));
    EXPECT_EQ(all[1].frame, QRect(2880, 0, 1920, 1080)) << "a scale of 0 counts as 1";
    EXPECT_EQ(query.primaryDisplay().frame, QRect(2880, 0, 1920, 1080));

    screens.cursorX = 1500;
    screens.cursorY = 300;
    EXPECT_EQ(query.cursorPosition(), QPoint(1000, 200));
    screens.cursorX = 3000;
    EXPECT_EQ(query.cursorPosition(), QPoint(3000, 300));

    screens.displays.clear();
    EXPECT_EQ(query.primaryDisplay().frame, QRect(0, 0, 1280, 720)) << "unknown primary display";
    EXPECT_FALSE(query.primaryDisplay().visible);
}

TEST(RunnerUrlOpener, AddressesGoOutEncodedAsUtf8)
{
    struct Opener
    {
        QStringList seen;
        QvUrlOpener table = {};
    } opener;
    opener.table.context = &opener;
    opener.table.can_launch = [](void *c, const char *url) {
        static_cast<Opener *>(c)->seen << QString::fromUtf8(url);
        return 1;
    };
    opener.table.launch = [](void *c, const char *url) {
        static_cast<Opener *>(c)->seen << QString::fromUtf8(url);
        return 0;
    };
    RunnerUrlOpener urls(opener.table);
    const QUrl report(QStringLiteral("https://example.invalid/报告 1.html"));
    EXPECT_TRUE(urls.canLaunch(report));
    EXPECT_FALSE(urls.launch(report));
    EXPECT_EQ(opener.seen,
        QStringList(2, QStringLiteral("https://example.invalid/%E6%8A%A5%E5%91%8A%201.html")));
}

} // namespace
} // namespace app::testing
