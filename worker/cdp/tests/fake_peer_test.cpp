// The WebSocket page session against a scripted peer, for what Chromium cannot be
// made to do: error replies, stray and late messages, closing mid-wait, bad frames.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "cdp/cdp_page_session.h"
#include "fake_cdp_peer.h"

namespace crawler_cdp::cdp {
namespace {

using testing::FakeCdpPeer;
using testing::PeerLink;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

void sleep_s(double s) { std::this_thread::sleep_for(std::chrono::duration<double>(s)); }

// Waits up to 30 s for the peer to raise flag; true once it has.
bool raised(const std::atomic<bool>& flag) {
  // The limit turns a peer that never raises the flag into a failed test, not a hanging one.
  const auto until = Clock::now() + std::chrono::seconds(30);
  while (!flag && Clock::now() < until) sleep_s(0.01);
  return flag;
}

// Answers every command with {"echo": method}.
void echo(PeerLink& link, const Json& c) {
  FakeCdpPeer::answer(link, c, Json{{"echo", c["method"]}});
}

TEST(CdpSession, NonLocalUrlsAreRefusedBeforeConnecting) {
  // The first host only begins with the loopback address, so a prefix check would let it through.
  // The IPv6 loopback is refused too, and so are an empty host and text that is no URL.
  for (const std::string url : {"ws://127.0.0.1.evil.example:9/x", "ws://[::1]:9/x", "ws:///x",
                                "ws://10.0.0.1:9/x", "not a url"}) {
    try {
      CdpPageSession s(url, 0.5);
      // Reached only if the constructor accepted the URL. The fixed message expected below tells a
      // refusal from a connection that was tried and failed.
      FAIL() << url;
    } catch (const LightCdpError& e) {
      EXPECT_STREQ(e.what(), "Refusing to connect to a non-local CDP websocket.") << url;
    }
  }
}

TEST(CdpSession, ConnectionFailureIsATransportError) {
  int port;
  {
    // The peer lives only long enough to have a port assigned. Once it is destroyed nothing
    // listens there, so the connection attempt should fail.
    FakeCdpPeer peer(echo);
    port = peer.port();
  }
  EXPECT_THROW(CdpPageSession("ws://127.0.0.1:" + std::to_string(port) + "/x", 2), WebSocketError);
}

TEST(CdpSession, HandshakeSendsNoOriginAndCommandsCountFromOne) {
  FakeCdpPeer peer(echo);
  {
    CdpPageSession s(peer.url(), 5);
    EXPECT_EQ(s.call("DOM.enable"), (Json{{"echo", "DOM.enable"}}));
    // Runtime methods are refused before they are sent and use up no number: the sequence stays at
    // 1 after both, and the next command goes out with id 2.
    EXPECT_THROW(s.call("Runtime.enable"), LightCdpError);
    EXPECT_THROW(s.call("Runtime.evaluate", Json{{"expression", "1"}}), LightCdpError);
    EXPECT_EQ(s.sequence(), 1);
    s.call("runtime.enable");  // only the exact prefix is refused
    s.call("DOM.getDocument", Json{{"depth", 1}});
    // Null parameters are sent as an empty object, as cmds[3] shows below.
    s.call("Page.enable", Json());
  }
  const auto cmds = peer.commands();
  ASSERT_EQ(cmds.size(), 4u);
  // The whole text is compared here, to show that params is present even when the caller gave
  // none.
  EXPECT_EQ(cmds[0].dump(), R"({"id":1,"method":"DOM.enable","params":{}})");
  EXPECT_EQ(cmds[1]["id"], 2);
  EXPECT_EQ(cmds[1]["method"], "runtime.enable");
  EXPECT_EQ(cmds[2]["params"], (Json{{"depth", 1}}));
  EXPECT_EQ(cmds[3]["params"], Json::object());
  const auto handshakes = peer.handshakes();
  ASSERT_EQ(handshakes.size(), 1u);
  bool host_ok = false;
  for (const auto& f : handshakes[0]) {
    // rfind with position 0 returns 0 only if the line starts with the prefix, so this fails for a
    // header whose name is Origin.
    EXPECT_NE(f.rfind("Origin:", 0), 0u) << f;
    if (f == "Host: 127.0.0.1:" + std::to_string(peer.port())) host_ok = true;
  }
  EXPECT_TRUE(host_ok);
}

TEST(CdpSession, EventsBeforeTheReplyAreBufferedAndStrayMessagesDropped) {
  // Six frames answer one command. Two events named A and one named B should stay in the buffer,
  // the unknown id and the empty method should vanish, and the last frame ends the call with an
  // empty object.
  FakeCdpPeer peer([](PeerLink& link, const Json& c) {
    if (c["method"] == "Page.reload") {
      link.send(Json{{"method", "A"}, {"params", {{"n", 1}}}});
      link.send(Json{{"id", 999}, {"result", {}}});  // a late reply to something else
      link.send(Json{{"method", "B"}, {"params", {{"n", 1}}}});
      link.send(Json{{"method", ""}, {"params", {}}});  // no method: dropped
      link.send(Json{{"method", "A"}, {"params", {{"n", 2}}}});
      link.send(Json{{"id", c["id"]}});  // neither result nor error
    } else {
      echo(link, c);
    }
  });
  CdpPageSession s(peer.url(), 5);
  EXPECT_EQ(s.call("Page.reload"), Json::object());
  EXPECT_EQ(s.pending_event_count(), 3u);
  // Found in the buffer without receiving: the older of two matching events.
  EXPECT_EQ(s.wait_for_event("A", {}, 0), (Json{{"n", 1}}));
  // The predicate is given the event's params. The first A has already been taken, so only the one
  // with n equal to 2 is left to match.
  EXPECT_EQ(s.wait_for_event(
                "A", [](const Json& p) { return p["n"] == 2; }, 0),
            (Json{{"n", 2}}));
  // Both A events are used up, and a wait of 0 reports a time-out without waiting for more.
  EXPECT_THROW(s.wait_for_event("A", {}, 0), LightCdpTimeout);
  EXPECT_EQ(s.discard_pending_events("A"), 0u);
  EXPECT_EQ(s.discard_pending_events("B"), 1u);
  EXPECT_EQ(s.pending_event_count(), 0u);
}

TEST(CdpSession, DiscardKeepsOtherEventsInOrder) {
  FakeCdpPeer peer([](PeerLink& link, const Json& c) {
    link.send(Json{{"method", "A"}, {"params", {{"n", 1}}}});
    link.send(Json{{"method", "B"}, {"params", {{"n", 1}}}});
    // An event without params must reach a predicate as an empty object; the second half of the
    // test relies on that.
    link.send(Json{{"method", "A"}});
    echo(link, c);
  });
  CdpPageSession s(peer.url(), 5);
  s.call("X");
  // The buffer holds A, B, A at this point. Both A events go and B has to survive.
  EXPECT_EQ(s.discard_pending_events("A"), 2u);
  EXPECT_EQ(s.wait_for_event("B", {}, 0), (Json{{"n", 1}}));
  s.call("X");
  // After the second command the buffer again holds A, B, A, and only the A without params
  // matches. The one with n equal to 1 must still be there to be awaited.
  EXPECT_EQ(s.discard_pending_events("A", [](const Json& p) { return p.empty(); }), 1u);
  EXPECT_EQ(s.wait_for_event("A", {}, 0), (Json{{"n", 1}}));
}

TEST(CdpSession, ErrorRepliesKeepTheBrowserMessage) {
  FakeCdpPeer peer([](PeerLink& link, const Json& c) {
    if (c["method"] == "DOM.getOuterHTML") {
      link.send(
          Json{{"id", c["id"]},
               {"error", {{"code", -32000}, {"message", "Could not find node with given id"}}}});
    } else {
      echo(link, c);
    }
  });
  CdpPageSession s(peer.url(), 5);
  try {
    s.call("DOM.getOuterHTML", Json{{"nodeId", 3}});
    FAIL();
  } catch (const LightCdpError& e) {
    const std::string text = e.what();
    // The text starts with the failed command and then carries the browser's own message and code.
    // The stale-node check looks for its markers in this text, so the message must not be
    // replaced.
    EXPECT_EQ(text.rfind("CDP command DOM.getOuterHTML failed: ", 0), 0u) << text;
    EXPECT_NE(text.find("Could not find node with given id"), std::string::npos) << text;
    EXPECT_NE(text.find("-32000"), std::string::npos) << text;
  }
  EXPECT_EQ(s.call("DOM.enable"), (Json{{"echo", "DOM.enable"}}));  // still usable
}

TEST(CdpSession, NonJsonFrameFailsWithTheParserError) {
  FakeCdpPeer peer([](PeerLink& link, const Json& c) {
    // The first command gets a bad frame and then its proper reply. The bad frame fails the call
    // with the parser's own exception, and the reply is still unread when the next call starts.
    if (c["id"] == 1) link.send_text("this is not json");
    echo(link, c);
  });
  CdpPageSession s(peer.url(), 5);
  EXPECT_THROW(s.call("A"), nlohmann::json::parse_error);
  EXPECT_EQ(s.call("B"), (Json{{"echo", "B"}}));  // the reply to A was dropped as stray
}

TEST(CdpSession, ReceiveTimeOutInCallKeepsTheSessionUsable) {
  // Set on the peer's thread and read on the test's, hence atomic. It is declared before the peer,
  // so it outlives that thread.
  std::atomic<bool> late_sent{false};
  FakeCdpPeer peer([&](PeerLink& link, const Json& c) {
    if (c["method"] == "Slow") sleep_s(0.6);
    echo(link, c);
    if (c["method"] == "Slow") late_sent = true;
  });
  CdpPageSession s(peer.url(), 0.3);
  const auto t = Clock::now();
  EXPECT_THROW(s.call("Slow"), WebSocketTimeout);
  // The peer answers after 0.6 s, so ending below 0.55 s shows that the 0.3 s time-out ended the
  // call and not the late reply.
  EXPECT_LT(seconds_since(t), 0.55);
  ASSERT_TRUE(raised(late_sent));  // the late reply is on its way, to be dropped
  // The late reply carries id 1 while this command has id 2, which is how the session can tell
  // them apart.
  EXPECT_EQ(s.call("Fast"), (Json{{"echo", "Fast"}}));
  // The command that timed out keeps its number. Using it again would let the late reply pass for
  // the answer to the next command.
  EXPECT_EQ(s.sequence(), 2);
}

TEST(CdpSession, EventsDoNotExtendTheReplyDeadline) {
  // The page keeps sending events while the reply never comes: the call and the
  // batch each end at their one deadline, not a fresh time-out per event.
  std::atomic<bool> chatter_over{false};
  FakeCdpPeer peer([&](PeerLink& link, const Json& c) {
    if (c["method"] == "Answered") return echo(link, c);
    chatter_over = false;
    // Thirty events 0.05 s apart last at least 1.5 s, and each gap is well below the 0.3 s
    // time-out. A deadline renewed by each event would therefore run past the 1.2 s allowed below.
    for (int i = 0; i < 30; ++i) {
      link.send(Json{{"method", "Network.dataReceived"}, {"params", {{"n", i}}}});
      sleep_s(0.05);
    }
    chatter_over = true;
  });
  CdpPageSession s(peer.url(), 0.3);
  auto t = Clock::now();
  EXPECT_THROW(s.call("Chatty"), WebSocketTimeout);
  EXPECT_LT(seconds_since(t), 1.2);

  // The peer handles one command at a time, so starting earlier would leave the first command of
  // the batch waiting behind the old chatter.
  ASSERT_TRUE(raised(chatter_over));  // the first chatter has ended
  t = Clock::now();
  // The first reply comes at once and the second never does. One answered command must not keep
  // the rest of the batch waiting beyond the common deadline.
  EXPECT_THROW(s.call_batch({{"Answered", Json::object()}, {"Chatty", Json::object()}}),
               WebSocketTimeout);
  EXPECT_LT(seconds_since(t), 1.2);
}

TEST(CdpSession, CrashedOrDetachedTabFailsLaterCommandsAtOnce) {
  struct Case {
    Json event;
    // Each fragment has to appear in the error text, so for a detached tab the reason sent by the
    // browser must be passed on too.
    std::vector<std::string> fragments;
  };
  const std::vector<Case> cases = {
      {Json{{"method", "Inspector.targetCrashed"}, {"params", Json::object()}}, {"crashed"}},
      {Json{{"method", "Inspector.detached"}, {"params", {{"reason", "target_closed"}}}},
       {"detached", "target_closed"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.event.dump());
    const Json event = c.event;
    FakeCdpPeer peer([event](PeerLink& link, const Json& command) {
      if (command["method"] == "Go") {
        echo(link, command);
        // The reply goes out first and the event a little later, so that the client has finished
        // its call and is waiting for an event when the tab goes.
        sleep_s(0.1);
        link.send(event);  // while the client waits for an event
      } else if (command["method"] == "Dies") {
        link.send(event);  // instead of the reply
      } else {
        echo(link, command);
      }
    });
    // Runs one action and demands a WebSocketError, soon and with the expected text. A
    // LightCdpError or no error at all counts as a failure, since callers must be able to tell a
    // lost tab from a refused command.
    const auto expect_gone = [&](auto&& action) {
      const auto t = Clock::now();
      try {
        action();
        ADD_FAILURE() << "no error";
      } catch (const LightCdpError& e) {
        ADD_FAILURE() << "a gone tab is a transport error, not " << e.what();
      } catch (const WebSocketError& e) {
        for (const auto& fragment : c.fragments)
          EXPECT_NE(std::string(e.what()).find(fragment), std::string::npos) << e.what();
      }
      EXPECT_LT(seconds_since(t), 2.0);  // the session time-out is 5 s
    };
    {
      // The command under way fails as the event arrives; later ones are not sent.
      CdpPageSession s(peer.url(), 5);
      // Here the tab goes while a call awaits its reply. The session has to remember it, because
      // the next three actions get no new event and must still fail at once.
      expect_gone([&] { s.call("Dies"); });
      expect_gone([&] { s.call("Later"); });
      expect_gone([&] { s.call_batch({{"Later", Json::object()}}); });
      expect_gone([&] { s.wait_for_event("Page.loadEventFired", {}, 5); });
    }
    {
      // A new session on the same peer: the loss of the tab belongs to the old session only. This
      // time it is found during an event wait, and the later call must fail as well.
      CdpPageSession s(peer.url(), 5);
      s.call("Go");
      expect_gone([&] { s.wait_for_event("Page.loadEventFired", {}, 5); });
      expect_gone([&] { s.call("Later"); });
    }
    // The check is made at the peer: a command that was sent and then failed would satisfy the
    // client's side but show up here.
    for (const Json& command : peer.commands()) EXPECT_NE(command["method"], "Later");
  }
}

TEST(CdpSession, WaitDoesNotShortenLaterReceives) {
  // The wait ends with only a short time left; the next command still gets the
  // session's own time-out for its reply.
  FakeCdpPeer peer([](PeerLink& link, const Json& c) {
    // The reply takes 0.5 s, longer than the 0.2 s wait but well within the session's 3 s. If the
    // wait left its short limit on the connection, this command would time out.
    if (c["method"] == "Slowish") sleep_s(0.5);
    echo(link, c);
  });
  CdpPageSession s(peer.url(), 3);
  const auto t = Clock::now();
  EXPECT_THROW(s.wait_for_event("Never.fired", {}, 0.2), LightCdpTimeout);
  // The lower bound shows that the wait really lasted; the small slack below 0.2 s allows for
  // clock granularity.
  EXPECT_GE(seconds_since(t), 0.19);
  EXPECT_LT(seconds_since(t), 1.0);
  EXPECT_EQ(s.call("Slowish"), (Json{{"echo", "Slowish"}}));
}

TEST(CdpSession, WaitTimeoutNestsTheReceiveTimeout) {
  FakeCdpPeer peer(echo);
  CdpPageSession s(peer.url(), 3);
  try {
    s.wait_for_event("Page.loadEventFired", {}, 0.1);
    FAIL();
  } catch (const LightCdpTimeout& e) {
    EXPECT_STREQ(e.what(), "Timed out waiting for CDP event: Page.loadEventFired");
    // The outer error names the awaited event and the nested one keeps the cause. If nothing were
    // nested, rethrow_if_nested would return quietly and the check would fail.
    EXPECT_THROW(std::rethrow_if_nested(e), WebSocketTimeout);
  }
}

TEST(CdpSession, EventsArrivingDuringAWaitAreAwaitedInOrder) {
  FakeCdpPeer peer([](PeerLink& link, const Json& c) {
    echo(link, c);
    if (c["method"] == "Go") {
      for (int i = 1; i <= 3; ++i) {
        sleep_s(0.05);
        // The events arrive as Net 1, Other 2, Net 3.
        link.send(Json{{"method", i == 2 ? "Other" : "Net"}, {"params", {{"n", i}}}});
      }
    }
  });
  CdpPageSession s(peer.url(), 3);
  s.call("Go");
  // Only Net 3 satisfies the predicate, so Net 1 and Other 2 are received and passed over. They
  // must be kept for later, as the waits of 0 below can find them only in the buffer.
  EXPECT_EQ(s.wait_for_event(
                "Net", [](const Json& p) { return p["n"] == 3; }, 2),
            (Json{{"n", 3}}));
  EXPECT_EQ(s.wait_for_event("Net", {}, 0), (Json{{"n", 1}}));
  EXPECT_EQ(s.wait_for_event("Other", {}, 0), (Json{{"n", 2}}));
}

TEST(CdpSession, PeerClosingMidWaitIsATransportError) {
  FakeCdpPeer peer([](PeerLink& link, const Json& c) {
    echo(link, c);
    if (c["method"] == "Bye") {
      sleep_s(0.1);
      // The reply has already been sent, so the call succeeds and the close arrives during the
      // event wait, well before its 2 s are over.
      link.close();
    }
  });
  CdpPageSession s(peer.url(), 3);
  s.call("Bye");
  try {
    s.wait_for_event("Page.loadEventFired", {}, 2);
    FAIL();
  } catch (const LightCdpTimeout&) {
    FAIL() << "a closed connection is not a time-out";
  } catch (const WebSocketError& e) {
    SUCCEED() << e.what();
  }
  // The connection stays unusable, and a later call reports that as a transport error too.
  EXPECT_THROW(s.call("After"), WebSocketError);
  s.close();  // nothing raised on a connection the peer already closed
  s.close();
}

TEST(CdpSession, BatchIsPipelinedAndKeepsErrorsPerCommand) {
  // The peer holds every reply until the whole batch has arrived, and answers in
  // reverse order: only a pipelining client can finish this.
  std::vector<Json> held;
  FakeCdpPeer peer([&held](PeerLink& link, const Json& c) {
    held.push_back(c);
    // Three and not four, because Runtime.evaluate is refused on the client's side and never
    // reaches the peer.
    if (held.size() < 3) return;
    // An event that arrives amid a batch must be buffered like any other; the pending count of 1
    // below accounts for it.
    link.send(Json{{"method", "Ev"}, {"params", Json::object()}});
    for (auto it = held.rbegin(); it != held.rend(); ++it) {
      if ((*it)["method"] == "Bad") {
        link.send(Json{{"id", (*it)["id"]}, {"error", {{"code", -1}, {"message", "nope"}}}});
      } else {
        FakeCdpPeer::answer(link, *it, Json{{"id_was", (*it)["id"]}});
      }
    }
    held.clear();
  });
  CdpPageSession s(peer.url(), 3);
  const auto out = s.call_batch({{"A", Json::object()},
                                 {"Runtime.evaluate", Json::object()},
                                 {"Bad", Json::object()},
                                 {"C", Json{{"x", 1}}}});
  ASSERT_EQ(out.size(), 4u);
  // Outcomes stand in the order of the commands, although the replies came as C, Bad, A.
  EXPECT_EQ(out[0].get(), (Json{{"id_was", 1}}));
  EXPECT_FALSE(out[1].ok());
  EXPECT_THROW(out[1].get(), LightCdpError);
  EXPECT_FALSE(out[2].ok());
  EXPECT_THROW(out[2].get(), LightCdpError);
  // The refused command takes a place in the result but no number, so the fourth command was sent
  // with id 3.
  EXPECT_EQ(out[3].get(), (Json{{"id_was", 3}}));
  EXPECT_EQ(s.pending_event_count(), 1u);
  EXPECT_EQ(s.sequence(), 3);
}

TEST(CdpSession, StreamedBatchHandsEachOutcomeOverAsItsReplyArrives) {
  // Replies in reverse order, an error reply among them, and a refused Runtime
  // method: each command's outcome reaches the handler once, filtered like a batch's.
  std::vector<Json> held;
  FakeCdpPeer peer([&held](PeerLink& link, const Json& c) {
    held.push_back(c);
    // Four commands are given but one is refused before sending, so the third to arrive completes
    // the batch.
    if (held.size() < 3) return;
    for (auto it = held.rbegin(); it != held.rend(); ++it) {
      if ((*it)["method"] == "Bad") {
        link.send(Json{{"id", (*it)["id"]}, {"error", {{"code", -1}, {"message", "nope"}}}});
      } else {
        FakeCdpPeer::answer(
            link, *it,
            Json{{"list", {{{"name", "keep"}, {"value", "1"}}, {{"name", "drop"}, {"value", "2"}}}},
                 {"id_was", (*it)["id"]}});
      }
    }
    held.clear();
  });
  // The filter names a method, a list member of its result and the names to keep. Style and Other
  // get equal lists, and only the one for Style may be shortened.
  const PageSession::ListFilter filter{"Style", "list",
                                       [](std::string_view name) { return name == "keep"; }};
  const std::vector<std::pair<std::string, Json>> commands = {{"Style", Json::object()},
                                                              {"Runtime.evaluate", Json::object()},
                                                              {"Bad", Json::object()},
                                                              {"Other", Json::object()}};
  CdpPageSession s(peer.url(), 3);
  std::vector<std::size_t> order;
  std::vector<PageSession::Outcome> got(commands.size());
  s.call_batch_streamed(commands, filter, [&](std::size_t i, PageSession::Outcome& o) {
    order.push_back(i);
    // The handler may move the outcome out, which the test does in order to look at it after the
    // batch.
    got[i] = std::move(o);
  });
  // The refusal for index 1 needs no reply and comes first. The peer then answers in reverse,
  // Other, Bad, Style, which gives 3, 2, 0.
  EXPECT_EQ(order, (std::vector<std::size_t>{1, 3, 2, 0}));  // refused first, then as answered
  EXPECT_EQ(got[0].get()["list"], Json::array({{{"name", "keep"}, {"value", "1"}}}));
  EXPECT_EQ(got[0].get()["id_was"], 1);
  EXPECT_THROW(got[1].get(), LightCdpError);
  EXPECT_THROW(got[2].get(), LightCdpError);
  EXPECT_EQ(got[3].get()["list"].size(), 2u);  // another method's list stays whole
  // The default (a scripted or sequential session) hands the same outcomes over in order.
  order.clear();
  // The qualified name calls the base version and not the override. The peer still holds its
  // replies until three commands have arrived, so this version must also send them together.
  s.PageSession::call_batch_streamed(commands, filter, [&](std::size_t i, PageSession::Outcome& o) {
    order.push_back(i);
    // An error is handed over as an outcome and does not end the batch, so the handler still runs
    // for every index.
    EXPECT_EQ(o.ok(), i == 0 || i == 3);
  });
  EXPECT_EQ(order, (std::vector<std::size_t>{0, 1, 2, 3}));
}

TEST(CdpSession, FilteredListsKeepOnlyTheReadEntriesInOrder) {
  const Json list = Json::array({
      {{"name", "color"}, {"value", "red"}},
      {{"name", "skip-me"}, {"value", "x"}},
      {{"name", "width"}, {"value", 3}, {"extra", {{"nested", {1, 2}}}}},
      {{"value", "no name"}},
      {{"name", "color"}, {"value", "blue"}},  // a later entry of a name stays too
      {{"name", "skip-me"}, {"value", {{"a", {{"b", 1}}}}}},
      "color",  // entries that are no objects are no entries
      Json::array({"color", "red"}),
      7,
      {{"name", "width"}, {"value", "4px"}},
  });
  // Entries of kept names are cut down to name and value: "extra" goes, and the numeric value 3
  // goes as well, leaving an entry with only a name. Duplicates and order stay as they were.
  const Json kept = Json::array({
      {{"name", "color"}, {"value", "red"}},
      {{"name", "width"}},  // a value that is no string is left out
      {{"name", "color"}, {"value", "blue"}},
      {{"name", "width"}, {"value", "4px"}},
  });
  FakeCdpPeer peer([&list](PeerLink& link, const Json& c) {
    // The same list also stands deeper, under "after". It must come through whole, which a filter
    // going by the member name alone would get wrong.
    const Json result{{"computedStyle", list}, {"after", {{"computedStyle", list}}}};
    // With result ahead of id, a reader meets the list before it can know which command is being
    // answered.
    if (c["method"] == "ResultFirst") {
      // Members in the other order: the list is filtered after parsing instead.
      link.send_text("{\"result\":" + result.dump() + ",\"id\":" + c["id"].dump() + "}");
      return;
    }
    if (c["method"] == "Repeated") {
      // A repeated member counts as its last occurrence, as a parsed object reads it.
      link.send_text("{\"id\":" + c["id"].dump() +
                     ",\"result\":{\"computedStyle\":[{\"name\":\"color\",\"value\":\"red\","
                     "\"name\":5},{\"name\":\"width\",\"value\":\"1px\",\"value\":2}]}}");
      return;
    }
    FakeCdpPeer::answer(link, c, result);
  });
  CdpPageSession s(peer.url(), 5);
  const PageSession::ListFilter filter{"Style", "computedStyle",
                                       [](std::string_view name) { return name != "skip-me"; }};
  const PageSession::ListFilter late_filter{"ResultFirst", "computedStyle", filter.keep};
  const std::vector<std::pair<std::string, Json>> commands = {
      {"Style", Json::object()}, {"Other", Json::object()}, {"Style", Json::object()}};
  // The override and the base version have to give the same result for the same commands, so every
  // expectation runs through both.
  for (const bool parsed_filter : {true, false}) {
    SCOPED_TRACE(parsed_filter ? "while parsing" : "after the batch");
    const auto out = parsed_filter ? s.call_batch_filtered(commands, filter)
                                   : s.PageSession::call_batch_filtered(commands, filter);
    ASSERT_EQ(out.size(), 3u);
    // Both positions hold the same method, so the filter must apply to each reply of that method
    // and not just to the first.
    for (std::size_t i : {0u, 2u}) {
      EXPECT_EQ(out[i].get()["computedStyle"], kept);
      EXPECT_EQ(out[i].get()["after"]["computedStyle"], list);  // only result's own list
    }
    EXPECT_EQ(out[1].get()["computedStyle"], list);  // another method is left whole
  }
  const auto late = s.call_batch_filtered({{"ResultFirst", Json::object()}}, late_filter);
  EXPECT_EQ(late.front().get()["computedStyle"], kept);
  const PageSession::ListFilter repeated_filter{"Repeated", "computedStyle", filter.keep};
  for (const bool parsed_filter : {true, false}) {
    SCOPED_TRACE(parsed_filter ? "repeated, while parsing" : "repeated, after the batch");
    const auto out =
        parsed_filter
            ? s.call_batch_filtered({{"Repeated", Json::object()}}, repeated_filter)
            : s.PageSession::call_batch_filtered({{"Repeated", Json::object()}}, repeated_filter);
    // In the first entry the last "name" is 5, no string, so the entry is dropped. In the second
    // the last "value" is 2, so only the name "width" stays. A reader that kept the first
    // occurrence would return both entries whole.
    EXPECT_EQ(out.front().get()["computedStyle"], Json::array({{{"name", "width"}}}));
  }
  EXPECT_EQ(s.call("Style")["computedStyle"], list);  // unfiltered calls see everything
}

TEST(CdpSession, FilteredRepliesInChromiumsOwnFormReadLikeParsedOnes) {
  // Chromium's computed-style reply form, which is read without the full parser as
  // long as every string is plain; anything else goes through the parser.
  const std::vector<std::pair<std::string, std::string>> entries = {
      {"font-family", "\"宋体\", SimSun"},
      {"skip-me", "ü€😀"},
      {"color", "rgb(0, 0, 0)"},
      {"skip-me", ""},
      {"width", ""},
  };
  // Built as text so that the member order is fixed by hand. dump() quotes and escapes each
  // string, so the quotation marks in the font-family value arrive as escapes, while characters
  // beyond ASCII stay as UTF-8.
  std::string list;
  for (const auto& [name, value] : entries)
    list += std::string(list.empty() ? "" : ",") + "{\"name\":" + Json(name).dump() +
            ",\"value\":" + Json(value).dump() + "}";
  struct Case {
    const char* method;
    std::string body;  // the text after {"id":N,
    // False where the reply is cut short or not valid JSON text; such a case has to throw and must
    // not yield a partial list.
    bool parses;
  };
  // Each case departs from the plain form in one way. "Escaped" spells color with an escape,
  // "Extra" hides a closing brace in a string, and "ListAgain" repeats the member, so its empty
  // last list counts. Among the refused ones, "Control" has a raw tab in a string, "Overlong" and
  // "Surrogate" are invalid UTF-8, and "Truncated" lacks the closing brackets.
  const std::vector<Case> cases = {
      {"Plain", "\"result\":{\"computedStyle\":[" + list + "]}}", true},
      {"Empty", "\"result\":{\"computedStyle\":[]}}", true},
      {"Escaped",
       "\"result\":{\"computedStyle\":[" + list +
           ",{\"name\":\"col\\u006fr\",\"value\":\"a\\\"b\\n\"}]}}",
       true},
      {"Extra",
       "\"result\":{\"computedStyle\":[" + list +
           "],\"extraFields\":{\"isAppearanceBase\":false},\"more\":[1,{\"a\":\"}\"}]}}",
       true},
      {"ListAgain", "\"result\":{\"computedStyle\":[" + list + "],\"computedStyle\":[]}}", true},
      {"AfterResult", "\"result\":{\"computedStyle\":[" + list + "],\"x\":1},\"sessionId\":\"s\"}",
       true},
      {"Reordered", "\"result\":{\"computedStyle\":[{\"value\":\"red\",\"name\":\"color\"}]}}",
       true},
      {"Control", "\"result\":{\"computedStyle\":[{\"name\":\"color\",\"value\":\"a\tb\"}]}}",
       false},
      {"Overlong", "\"result\":{\"computedStyle\":[{\"name\":\"color\",\"value\":\"\xc0\xaf\"}]}}",
       false},
      {"Surrogate", "\"result\":{\"computedStyle\":[{\"name\":\"x\",\"value\":\"\xed\xa0\x80\"}]}}",
       false},
      {"Truncated", "\"result\":{\"computedStyle\":[{\"name\":\"color\",\"value\":\"red\"}", false},
  };
  FakeCdpPeer peer([&cases](PeerLink& link, const Json& c) {
    for (const Case& k : cases)
      if (c["method"] == k.method) link.send_text("{\"id\":" + c["id"].dump() + "," + k.body);
  });
  const auto keep = [](std::string_view name) { return name != "skip-me"; };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.method);
    // The filter takes the case's own method name, so the reply under test is the one being
    // filtered.
    const PageSession::ListFilter filter{k.method, "computedStyle", keep};
    const std::vector<std::pair<std::string, Json>> commands = {{k.method, Json::object()}};
    // Each case gets its own session, because a refused frame may end the connection. It closes at
    // the end of the loop body, which frees the peer, who serves one client at a time, for the
    // next.
    CdpPageSession s(peer.url(), 5);
    if (!k.parses) {  // refused by the parser or already by the WebSocket layer
      EXPECT_ANY_THROW(s.call_batch_filtered(commands, filter));
      continue;
    }
    const Json read = s.call_batch_filtered(commands, filter).front().get();
    // The base version filters the fully parsed reply and so serves as the reference for the
    // quicker reading above.
    const Json parsed = s.PageSession::call_batch_filtered(commands, filter).front().get();
    EXPECT_EQ(read, parsed);
    EXPECT_EQ(read.dump(), parsed.dump());  // member order too
  }
}

TEST(CdpSession, LargeMessagesAboveBeastsDefaultLimit) {
  // 20 MiB is above the 16 MiB that Beast accepts for an incoming message by default, so the
  // session must have raised its limit for this to arrive.
  const std::string big(20u * 1024u * 1024u, 'x');
  FakeCdpPeer peer([&big](PeerLink& link, const Json& c) {
    FakeCdpPeer::answer(link, c, Json{{"data", big}});
  });
  CdpPageSession s(peer.url(), 60);  // generous: a loaded machine is slow at 20 MiB
  // get_ref reads the string in place, without another copy of the 20 MiB.
  EXPECT_EQ(s.call("Page.captureScreenshot")["data"].get_ref<const std::string&>().size(),
            big.size());
}

}  // namespace
}  // namespace crawler_cdp::cdp
