// URL splitting, percent-encoding and the navigator's page recognisers.
#include <gtest/gtest.h>

#include "cdp/constants.h"
#include "cdp/url.h"

namespace crawler_cdp::cdp {
namespace {

// The first six fields are the raw pieces of the URL, with netloc keeping user information,
// capitals and port. The two optionals are the values derived from netloc, where nullopt means
// absent. Rows are filled by position.
struct SplitCase {
  std::string url, scheme, netloc, path, query, fragment;
  std::optional<std::string> host;
  std::optional<int> port;
};

TEST(SplitUrl, MatchesAStandardUrlParser) {
  // From "user:pw@LOCALHOST:9222" the host comes out as "localhost" and the port as 9222, and
  // "[::1]" loses its brackets. A port that is too large (99999) or not a number ("abc") gives
  // nullopt without spoiling the host. "about:blank" has no "//", so "blank" is its path and there
  // is no host. The ";jsessionid=1" is cut from the path.
  const std::vector<SplitCase> cases = {
      {"https://Etax.Example.CN:8443/szzh/zhcx/sbxx?x=1#top", "https", "Etax.Example.CN:8443",
       "/szzh/zhcx/sbxx", "x=1", "top", "etax.example.cn", 8443},
      {"about:blank", "about", "", "blank", "", "", std::nullopt, std::nullopt},
      {"chrome://newtab/", "chrome", "newtab", "/", "", "", "newtab", std::nullopt},
      {"ws://user:pw@LOCALHOST:9222/devtools/page/A", "ws", "user:pw@LOCALHOST:9222",
       "/devtools/page/A", "", "", "localhost", 9222},
      {"ws://[::1]:9222/x", "ws", "[::1]:9222", "/x", "", "", "::1", 9222},
      {"http://host:99999/p", "http", "host:99999", "/p", "", "", "host", std::nullopt},
      {"http://host:abc/p", "http", "host:abc", "/p", "", "", "host", std::nullopt},
      {"/a/b;jsessionid=1?q", "", "", "/a/b", "q", "", std::nullopt, std::nullopt},
      {"", "", "", "", "", "", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    const UrlParts p = split_url(c.url);
    EXPECT_EQ(p.scheme, c.scheme);
    EXPECT_EQ(p.netloc, c.netloc);
    EXPECT_EQ(p.path, c.path);
    EXPECT_EQ(p.query, c.query);
    EXPECT_EQ(p.fragment, c.fragment);
    EXPECT_EQ(p.hostname(), c.host);
    EXPECT_EQ(p.port(), c.port);
  }
  EXPECT_EQ(split_url("/a;x/b;y=1").path, "/a;x/b");  // only the last segment's params go
}

TEST(LocalHosts, OnlyLocalhostAndLoopbackV4) {
  // The host must equal one of two names after lowering its case; scheme, port and user
  // information do not make an address local. "127.0.0.1.evil.example" fails because the whole
  // host is compared, the IPv6 loopback fails because it is neither name, and "evil.example@:9333"
  // fails because nothing stands between "@" and the port.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"ws://127.0.0.1:9333/devtools/page/A", true},
      {"ws://LOCALHOST:1/x", true},
      {"ws://localhost/x", true},
      {"ws://user@127.0.0.1:9/x", true},
      {"http://127.0.0.1:9333", true},
      {"ws://127.0.0.1.evil.example:9333/x", false},
      {"ws://[::1]:9333/x", false},
      {"ws://evil.example@:9333/x", false},
      {"ws://10.0.0.5:9333/x", false},
      {"ws:///devtools", false},
      {"", false},
  };
  for (const auto& [url, local] : cases) EXPECT_EQ(is_local_url(url), local) << url;
}

// Forms where URL parsers part ways on the host: each must be decided as the strict
// split reads it, and refused when the split is ambiguous.
TEST(LocalHosts, TrickyAuthorities) {
  struct Case {
    const char* url;
    bool local;
  };
  // Ports are judged by value and not by length: "0009333" has seven digits but means 9333 and
  // passes, while 65536 is one past the limit. A colon with nothing after it is refused, although
  // leaving the port out altogether is accepted. Names are not resolved or decoded, so "127.1" and
  // "%6cocalhost" stay foreign.
  const std::vector<Case> cases = {
      // User information: only what follows the last "@" is the host.
      {"ws://evil.example@127.0.0.1:9/x", true},
      {"ws://a@b@localhost:9/x", true},
      {"ws://127.0.0.1@evil.example/x", false},
      {"ws://127.0.0.1:9222@evil.example/x", false},
      {"ws://user:p%40ss@127.0.0.1:9/x", true},
      {"ws://[::1]@127.0.0.1:9/x", true},  // brackets in the user information only
      // Brackets: an IPv6 literal is never local; a bracketed name or a stray
      // bracket is refused, not unwrapped.
      {"ws://[localhost]:9/x", false},
      {"ws://[127.0.0.1]:9/x", false},
      {"ws://[::ffff:127.0.0.1]:9/x", false},
      {"ws://localhost]:9/x", false},
      {"ws://[localhost:9/x", false},
      {"ws://localhost:9]/x", false},
      // Backslashes anywhere in the authority.
      {"ws://127.0.0.1\\@evil.example/x", false},
      {"ws://evil.example\\@127.0.0.1/x", false},
      {"ws://127.0.0.1\\evil.example/x", false},
      {"ws://localhost:9\\/x", false},
      // Ports: decimal 0..65535 only.
      {"ws://127.0.0.1:0/x", true},
      {"ws://127.0.0.1:65535/x", true},
      {"ws://127.0.0.1:0009333/x", true},
      {"ws://127.0.0.1:65536/x", false},
      {"ws://127.0.0.1:99999999999999999999/x", false},
      {"ws://127.0.0.1:/x", false},
      {"ws://127.0.0.1:+80/x", false},
      {"ws://127.0.0.1:-1/x", false},
      {"ws://127.0.0.1:0x50/x", false},
      {"ws://127.0.0.1: 80/x", false},
      {"ws://127.0.0.1:9222:80/x", false},
      {"ws://localhost:80abc", false},
      // Case and trailing dots: the name must be exactly one of the two.
      {"ws://LocalHost:9/x", true},
      {"WS://LOCALHOST:9/x", true},
      {"ws://localhost./x", false},
      {"ws://127.0.0.1./x", false},
      {"ws://127.0.0.01/x", false},
      {"ws://127.1/x", false},
      {"ws://%6cocalhost/x", false},
      // Query and fragment end the authority; what follows them is not the host.
      {"ws://127.0.0.1?@evil.example/x", true},
      {"ws://evil.example#@127.0.0.1/x", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(is_local_url(c.url), c.local);
  }
}

TEST(PercentEncode, KeepsOnlyUnreservedCharacters) {
  // Letters, digits and "-", "_", "." and "~" stay as they are. Even ":" and "/" are escaped, so
  // the result can sit inside another URL's query, and a space becomes %20 rather than "+".
  EXPECT_EQ(percent_encode("https://h:8443/loginb/?a=1&b=x y~_.-"),
            "https%3A%2F%2Fh%3A8443%2Floginb%2F%3Fa%3D1%26b%3Dx%20y~_.-");
  // Encoding works on UTF-8 bytes, so one character can yield several escapes, three here.
  EXPECT_EQ(percent_encode("税"), "%E7%A8%8E");
}

TEST(DisplayUrl, HostPortAndPath) {
  // Scheme, user information, query and fragment are left out, which keeps "user:pw" from being
  // shown. A missing path after a host appears as "/", and port 0 is dropped as if none were
  // given. Without a host only the path remains, and with neither a placeholder is shown.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"https://Etax.example.cn:8443/szzh/zhcx/sbxx?a=1#f", "etax.example.cn:8443/szzh/zhcx/sbxx"},
      {"https://user:pw@h.example/", "h.example/"},
      {"https://h.example", "h.example/"},
      {"https://h.example:0/p", "h.example/p"},
      {"about:blank", "blank"},
      {"", "<unknown>"},
  };
  for (const auto& [url, shown] : cases) EXPECT_EQ(_display_url(url), shown) << url;
  // Lowering applies to the entire URL, path and query included, so the result suits comparison
  // and may not name the same page on a server that heeds case.
  EXPECT_EQ(_normalized_url("HTTPS://A.B/Path?Q=X"), "https://a.b/path?q=x");
  EXPECT_EQ(_normalized_url(""), "");
}

TEST(UrlPredicates, Table) {
  // Built from the configured host, because the invoice check compares against it and a fixed name
  // would fail under other settings.
  const std::string inv = "https://" + INVOICE_HOST() + ":8443";
  struct Case {
    std::string url;
    bool declaration_query, financial, invoice, detail, reminder;
  };
  // The kinds are not exclusive: "/szc/szzh/sbss/view/cwbb" is both financial and detail. Matching
  // ignores case, as "/SZZH/zhcx/SBXX" shows. A path quoted in the query counts for nothing, but
  // one in the fragment can mark a detail page, as in "x#/szzh/zhcx/sbxx/detail". The invoice path
  // must start right after the host, so the "/third-menu" prefix rules it out, as does any other
  // host.
  const std::vector<Case> cases = {
      {"https://e.cn/SZZH/zhcx/SBXX", true, false, false, false, false},
      {"https://e.cn/szzh/zhcx/sbxx/sbxxcxxq/detail", false, false, false, true, false},
      {"https://e.cn/szzh/zhcx/sbxx/sphandler", false, false, false, false, false},
      {"https://e.cn/other?u=/szzh/zhcx/sbxx", false, false, false, false, false},
      {"https://e.cn/x#/szzh/zhcx/sbxx/detail", false, false, false, true, false},
      {"https://e.cn/szc/szzh/sbss/view/cwbb", false, true, false, true, false},
      {"https://e.cn/cwbb/query", false, true, false, false, false},
      {"https://e.cn/cwbb/cwbbxxcxxq", false, false, false, false, false},
      {"https://e.cn/cwbb/detail", false, false, false, false, false},
      {"https://e.cn/home?m=cwbb", false, false, false, false, false},
      {inv + "/invoice-query/invoice-query?x=1", false, false, true, false, false},
      {inv + "/third-menu/invoice-query/invoice-query", false, false, false, false, false},
      {"https://other.cn/invoice-query/invoice-query", false, false, false, false, false},
      {"https://e.cn/XXZX/view/nsrxxzx/reminderCenter?a=1", false, false, false, false, true},
      {"https://e.cn/xxzx/view/nsrxxzx/reminderDetail", false, false, false, false, false},
      {"", false, false, false, false, false},
  };
  // All five predicates run on every row, so a pattern loosened for one kind shows up as a false
  // match on the rows of another.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(is_declaration_query_url(c.url), c.declaration_query);
    EXPECT_EQ(is_financial_query_url(c.url), c.financial);
    EXPECT_EQ(is_invoice_query_url(c.url), c.invoice);
    EXPECT_EQ(is_declaration_detail_url(c.url), c.detail);
    EXPECT_EQ(is_reminder_center_url(c.url), c.reminder);
  }
}

}  // namespace
}  // namespace crawler_cdp::cdp
