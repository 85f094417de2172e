/*
 * Checks the text that json_file renders and the files it writes. The render tests compare the
 * returned string directly: layout, line ends and the merging of names. The write test goes
 * through the disk, reading bytes back with slurp and counting folder entries to find leftovers.
 */
#include "base/json_file.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "base/paths.h"

using crawler_cdp::Json;
namespace jf = crawler_cdp::json_file;
namespace fs = std::filesystem;

namespace {
// Binary mode keeps "\r\n" as it lies on disk; a text-mode read on Windows would turn it into
// "\n".
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}
}  // namespace

TEST(JsonFile, RendersTwoSpaceCrLfWithoutFinalLineEnd) {
  Json v = Json::object();
  v["name"] = "税务通知书";
  v["list"] = Json::array();
  v["nested"] = Json{{"a", nullptr}};
  EXPECT_EQ(jf::render(v),
            "{\r\n  \"name\": \"税务通知书\",\r\n  \"list\": [],\r\n  \"nested\": {\r\n    \"a\": "
            "null\r\n  }\r\n}");
  EXPECT_EQ(jf::render(Json::object(), "\n"), "{}");
}

TEST(JsonFile, NamesThatCleanToOneNameAreWrittenOnce) {
  Json v = Json::object();
  v["company_name\xff"] = "old";
  v["tax_no"] = "9133";
  // The bytes 0xff and 0xfe both become U+FFFD, so this name meets the first one: the member keeps
  // its place before "tax_no" but takes the later value.
  v["company_name\xfe"] = "new\xff";
  EXPECT_EQ(jf::render(v, "\n"),
            "{\n  \"company_name\xef\xbf\xbd\": \"new\xef\xbf\xbd\",\n  \"tax_no\": \"9133\"\n}");
}

TEST(JsonFile, WritesIntoNewFoldersAndReplacesWithoutLeftovers) {
  const fs::path dir = fs::temp_directory_path() / ("json_file_test_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  const fs::path file = dir / crawler_cdp::paths::from_utf8("采集/报告.json");
  jf::write(file, Json{{"a", 1}});
  jf::write(file, Json{{"b", 2}});
  EXPECT_EQ(slurp(file), "{\r\n  \"b\": 2\r\n}");
  EXPECT_EQ(std::distance(fs::directory_iterator(file.parent_path()), fs::directory_iterator()), 1);
  // A destination that is a folder cannot be replaced: the error surfaces and no
  // temporary file is left behind.
  const fs::path blocked = dir / "blocked";
  fs::create_directories(blocked / "inner");
  EXPECT_ANY_THROW(jf::write(blocked, Json::object()));
  // The two entries are the folder made by the first writes and "blocked" itself; a leftover
  // beside the destination would be a third.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 2);
  fs::remove_all(dir);
}
