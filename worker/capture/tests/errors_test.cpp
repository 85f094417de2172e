/*
 * Checks which handlers catch which failures, and that the message text arrives whole. Each throw
 * is wrapped in a function, so the same failure can be raised again under several handler types.
 * The message tests compare what() with the exact text expected.
 */
#include "capture/errors.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "cdp/errors.h"

namespace crawler_cdp::errors {
namespace {

using cdp::LightCdpError;
using cdp::LightCdpTimeout;

// The handler is a template parameter because a catch clause needs its type at compile time. False
// means that something else was thrown or nothing at all; in the matrix the runtime_error check
// tells these apart.
template <class Handler>
bool caught_by(const std::function<void()>& raise) {
  try {
    raise();
  } catch (const Handler&) {
    return true;
  } catch (...) {
  }
  return false;
}

struct Case {
  const char* name;
  std::function<void()> raise;
  bool capture;  // caught by CrawlerCdpError
  bool cdp;      // caught by LightCdpError
};

TEST(ErrorsTest, CatchMatrixOfTheTwoFamilies) {
  // The socket and HTTP request errors have false in both columns: they belong to neither family,
  // so code that handles only the two bases lets them through.
  const Case cases[] = {
      {"LoginRequired", [] { throw LoginRequired("login"); }, true, false},
      {"FormReadbackError", [] { throw FormReadbackError("readback"); }, true, false},
      {"BusinessSessionExpired", [] { throw BusinessSessionExpired("session"); }, true, false},
      {"NoRecord", [] { throw NoRecord("none"); }, true, false},
      {"HttpRejected", [] { throw HttpRejected("declaration query", 412); }, true, false},
      {"ControlNotClickable", [] { throw ControlNotClickable("发票业务"); }, true, false},
      {"LightCdpError", [] { throw LightCdpError("cdp"); }, false, true},
      {"LightCdpTimeout", [] { throw LightCdpTimeout("timeout"); }, false, true},
      {"WebSocketError", [] { throw cdp::WebSocketError("socket"); }, false, false},
      {"HttpRequestError", [] { throw cdp::HttpRequestError("http"); }, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(caught_by<CrawlerCdpError>(c.raise), c.capture);
    EXPECT_EQ(caught_by<LightCdpError>(c.raise), c.cdp);
    // Every one of them is an ordinary runtime error ("any error").
    EXPECT_TRUE(caught_by<std::runtime_error>(c.raise));
    EXPECT_TRUE(caught_by<std::exception>(c.raise));
  }
  // Handlers work upwards only: a sibling type is not caught, and a LightCdpTimeout handler misses
  // the plain LightCdpError, although the matrix shows the reverse catch working.
  EXPECT_TRUE(caught_by<HttpRejected>([] { throw HttpRejected("x", 500); }));
  EXPECT_FALSE(caught_by<HttpRejected>([] { throw FormReadbackError("x"); }));
  EXPECT_FALSE(caught_by<LightCdpTimeout>([] { throw LightCdpError("x"); }));
}

TEST(ErrorsTest, HttpRejectedBuildsItsMessageAndKeepsItsFields) {
  const HttpRejected e("detail page", 400);
  EXPECT_STREQ(e.what(), "detail page was rejected with HTTP 400.");
  EXPECT_EQ(e.operation, "detail page");
  EXPECT_EQ(e.status, 400);
  // A negative status is formatted like any other number; the constructor checks no range.
  EXPECT_STREQ(HttpRejected("财务查询", -1).what(), "财务查询 was rejected with HTTP -1.");
  // Messages of the others are the raiser's text.
  EXPECT_STREQ(
      FormReadbackError("Form readback mismatch; query was not sent. Fields: 申报日期起").what(),
      "Form readback mismatch; query was not sent. Fields: 申报日期起");
}

TEST(ErrorsTest, ANulInPageTextNeverCutsTheMessage) {
  // what() is read as a C string everywhere (stage reasons, event lines, logs): a NUL
  // that page text brought in reads as U+FFFD, and what follows it stays.
  const std::string nul(1, '\0');
  // The NUL comes from the count constructor, since a string made from the literal "\0" would be
  // empty. One sits between the characters and one at the end, so a trailing NUL is covered too.
  const std::string page = "主" + nul + "表" + nul;
  const std::string seen = "主\uFFFD表\uFFFD";
  struct Case {
    const char* name;
    std::function<void()> raise;
    std::string message;
  };
  const std::vector<Case> cases{
      {"FormReadbackError", [&] { throw FormReadbackError("实际：" + page + "。"); },
       "实际：" + seen + "。"},
      {"LoginRequired", [&] { throw LoginRequired(page); }, seen},
      {"ControlNotClickable", [&] { throw ControlNotClickable(page, "div#a" + nul + "b"); },
       "The portal control could not be clicked: " + seen + " (covered by div#a\uFFFDb)"},
      {"LightCdpError", [&] { throw LightCdpError("The sheet is not available: " + page); },
       "The sheet is not available: " + seen},
      {"LightCdpTimeout", [&] { throw LightCdpTimeout(page + " timed out."); },
       seen + " timed out."},
      {"a message without a NUL", [&] { throw LightCdpError("as it is"); }, "as it is"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      c.raise();
      // Without this a case that threw nothing would pass unnoticed.
      ADD_FAILURE() << "nothing thrown";
    } catch (const std::exception& e) {
      // The string is built from the C string and so ends at the first NUL: a message that still
      // held one would come out short and fail here.
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
}

}  // namespace
}  // namespace crawler_cdp::errors
