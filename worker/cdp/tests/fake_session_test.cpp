// The scripted fake session behaves like the real one where tests rely on it.
#include <gtest/gtest.h>

#include "cdp/testing/fake_page_session.h"

namespace crawler_cdp::cdp::testing {
namespace {

// Drives a scripted page session, and a pool of such sessions, through calls, event waits and
// opens, and checks the replies, the records and the simulated time. In the first test the order
// matters: one-time replies run out, waits take events from one shared buffer, and the later
// checks count what the earlier calls left behind.
TEST(FakePageSession, RepliesEventsAndRecords) {
  auto fake = std::make_shared<FakePageSession>();
  FakeClock clock;
  fake->attach_clock(&clock);
  fake->reply("DOM.getDocument", Json{{"root", {{"nodeId", 1}}}})
      .reply_once("DOM.describeNode", Json{{"n", 1}})
      .fail("DOM.getBoxModel", "Could not compute box model.")
      .reply("Echo", [](const Json& p) { return p; })
      .push_event("A", Json{{"n", 1}})
      .event_after("Page.reload", "Page.loadEventFired", Json::object());

  EXPECT_THROW(fake->call("Runtime.enable"), LightCdpError);
  // The refused call leaves no record, so the later check of calls()[0] sees DOM.getDocument, with
  // id 1.
  EXPECT_TRUE(fake->calls().empty());
  EXPECT_EQ(fake->call("DOM.getDocument"), (Json{{"root", {{"nodeId", 1}}}}));
  EXPECT_EQ(fake->buffered_event_count(), 1u);  // "A" arrived before the reply
  EXPECT_EQ(fake->call("DOM.describeNode"), (Json{{"n", 1}}));
  EXPECT_EQ(fake->call("DOM.describeNode"), Json::object());  // the once-reply is used up
  try {
    fake->call("DOM.getBoxModel", Json{{"nodeId", 3}});
    FAIL();
  } catch (const LightCdpError& e) {
    EXPECT_STREQ(e.what(),
                 "CDP command DOM.getBoxModel failed: {\"code\":-32000,\"message\":\"Could not "
                 "compute box model.\"}");
  }
  EXPECT_EQ(fake->call("Echo", Json{{"x", 2}}), (Json{{"x", 2}}));
  // The load event is tied to Page.reload, which has not been called yet, so this wait runs out.
  EXPECT_THROW(fake->wait_for_event("Page.loadEventFired", {}, 5), LightCdpTimeout);
  EXPECT_DOUBLE_EQ(clock.monotonic(), 1005.0);
  fake->call("Page.reload");
  EXPECT_EQ(fake->wait_for_event("Page.loadEventFired", {}, 5), Json::object());
  // This event has been in the buffer since the first call. Waits for another method left it
  // there, so a time-out of 0 is enough.
  EXPECT_EQ(fake->wait_for_event("A", {}, 0), (Json{{"n", 1}}));
  EXPECT_EQ(fake->calls()[0].id, 1);
  EXPECT_EQ(fake->calls_of("DOM.getBoxModel")[0].params, (Json{{"nodeId", 3}}));
  EXPECT_EQ(fake->count("DOM.describeNode"), 2u);
  EXPECT_EQ(fake->waits().size(), 3u);

  auto opener = fake->factory();
  EXPECT_THROW(opener("ws://10.0.0.1:9/x", 5), LightCdpError);
  auto s = opener("ws://127.0.0.1:9/x", 5);
  s->close();
  EXPECT_EQ(fake->close_count(), 1);
  // Until now a method with no reply left, such as DOM.describeNode above, gave an empty object;
  // strict mode makes that an error.
  fake->strict();
  EXPECT_THROW(fake->call("Unscripted.method"), LightCdpError);
}

TEST(FakePageSession, WaitsTakePushedEventsOneAtATime) {
  FakePageSession fake;
  fake.push_event("Net", Json{{"n", 1}})
      .push_event("Other", Json{})
      .push_event("Net", Json{{"n", 2}});
  // The predicate passes over the first Net event without dropping it. That one and Other stay,
  // hence the count of 2.
  EXPECT_EQ(fake.wait_for_event("Net", [](const Json& p) { return p["n"] == 2; }),
            (Json{{"n", 2}}));
  EXPECT_EQ(fake.buffered_event_count(), 2u);
  EXPECT_EQ(fake.discard_pending_events("Net"), 1u);
  EXPECT_EQ(fake.discard_pending_events("Other"), 1u);
}

TEST(FakeSessionPool, FreshSessionPerOpen) {
  FakeSessionPool pool;
  auto open = pool.factory();
  open("ws://127.0.0.1:1/a", 5)->call("X");
  open("ws://localhost:1/b", 10)->call("Y");
  ASSERT_EQ(pool.sessions().size(), 2u);
  EXPECT_EQ(pool.sessions()[0]->methods(), std::vector<std::string>{"X"});
  EXPECT_EQ(pool.sessions()[1]->methods(), std::vector<std::string>{"Y"});
  EXPECT_EQ(pool.opened()[1], (std::pair<std::string, double>{"ws://localhost:1/b", 10}));
  // The opener obtained earlier fails too, so the setting also reaches factories already handed
  // out.
  pool.fail_opens(std::make_exception_ptr(WebSocketError("refused")));
  EXPECT_THROW(open("ws://127.0.0.1:1/c", 5), WebSocketError);
}

}  // namespace
}  // namespace crawler_cdp::cdp::testing
