// The proxy's rewrite of download folders from wine's drives Z: and C: to Unix paths.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "devtools_proxy.h"

namespace quillmere::testing {
namespace {

using nlohmann::ordered_json;

// Calls unix_download_path directly, with no socket or browser involved. One test runs a table of
// paths through complete DevTools messages and compares the parsed results; the other feeds it
// texts that hold no path to rewrite and expects the same bytes back.
TEST(DevToolsProxyRewrite, DownloadPathsOnDriveZBecomeUnixPaths) {
  struct Case {
    std::string name;
    std::string path;
    std::string expected;  // the path the browser gets
    std::string c_drive;   // the prefix's drive_c folder, when the proxy knows it
  };
  // Rows without a fourth value leave `c_drive` empty, so C: counts there as just another drive.
  const std::vector<Case> cases{
      {"folders on drive Z:", R"(Z:\tmp\a\b)", "/tmp/a/b"},
      {"Chinese names", "Z:\\tmp\\采集凭证\\华东分公司_20260624",
       "/tmp/采集凭证/华东分公司_20260624"},
      {"the root of Z:", R"(Z:\)", "/"},
      {"a Unix path", "/tmp/a/b", "/tmp/a/b"},
      {"no drive", R"(tmp\a)", R"(tmp\a)"},
      {"another drive", R"(C:\users\a)", R"(C:\users\a)"},
      {"drive letter in lower case", R"(z:\tmp)", R"(z:\tmp)"},
      {"Z: without a separator", "Z:tmp", "Z:tmp"},
      {"drive C: in a known prefix", R"(C:\users\a\AppData)", "/p/drive_c/users/a/AppData",
       "/p/drive_c"},
      {"drive Z: beside a known prefix", R"(Z:\tmp\a)", "/tmp/a", "/p/drive_c"},
      {"another drive beside a known prefix", R"(D:\a)", R"(D:\a)", "/p/drive_c"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Two methods, one result: the rewrite goes by params.downloadPath and not by the method name.
    for (const char* method : {"Browser.setDownloadBehavior", "Page.setDownloadBehavior"}) {
      const ordered_json message{
          {"id", 7},
          {"method", method},
          {"params", {{"behavior", "allow"}, {"downloadPath", c.path}, {"eventsEnabled", true}}},
          {"sessionId", "S1"}};
      const std::string sent = message.dump();
      const std::string out = unix_download_path(sent, c.c_drive);
      ordered_json expected = message;
      expected["params"]["downloadPath"] = c.expected;
      // Compares whole messages, so the id, the session and the other params must survive the
      // rewrite too.
      EXPECT_EQ(ordered_json::parse(out), expected);
      // A message left alone keeps its exact bytes.
      if (c.expected == c.path) EXPECT_EQ(out, sent);
    }
  }
}

TEST(DevToolsProxyRewrite, OtherMessagesPassUnchanged) {
  // In turn: a path inside a script, a number as path, the key outside params, params that is a
  // string, JSON cut short, empty text, and an array.
  const std::vector<std::string> messages{
      R"({"id":1,"method":"Runtime.evaluate","params":{"expression":"'Z:\\\\a'"}})",
      R"({"id":2,"method":"Page.navigate","params":{"url":"http://x/","downloadPath":7}})",
      R"({"id":3,"method":"Target.getTargets","downloadPath":"Z:\\a"})",
      R"({"id":4,"method":"X","params":"downloadPath Z:\\a"})",
      R"({"id":5,"method":"Browser.setDownloadBehavior","params":{"downloadPath":"Z:\\a")",
      "",
      "[1,2]",
  };
  for (const auto& m : messages) EXPECT_EQ(unix_download_path(m), m);
}

}  // namespace
}  // namespace quillmere::testing
