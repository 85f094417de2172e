// Notice texts and attachment names, and the wait for a download to settle in a
// real folder whose files change at scripted moments of a fake clock.
#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/paths.h"
#include "base/text.h"
#include "cdp/errors.h"
#include "portal/notices.h"
#include "portal/tests/notices_test_support.h"

namespace crawler_cdp::client {
namespace {
namespace fs = std::filesystem;

TEST(ParseNoticeTotalCount, PatternsAndEdges) {
  // Commas inside a number are dropped, so "1,024" gives 1024. A match without digits is passed
  // over and the search goes on. A number too large for int stops at INT_MAX instead of
  // overflowing, and 0 is the answer when no total is found.
  const std::vector<std::pair<std::string, int>> cases = {
      {"共 26 项数据", 26},
      {"共4项数据", 4},
      {"共 1,024 条", 1024},
      {"共 3 条，共 7 项", 7},  // 项 wins wherever it stands
      {"共\u3000 12\t项", 12},
      {"", 0},
      {"没有数据", 0},
      {"共 , 项", 0},          // commas alone are no number
      {"共 , 项 共 5 项", 5},  // ... so a later total still counts
      {"共 , 项 共 9 条", 9},
      {"共 ４ 项", 0},  // full-width digits are not the pager's
      {"共 99999999999999999999 项", INT_MAX},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(parse_notice_total_count(text), expected);
  }
}

// The cells are read by position as title, status and time. Missing cells become empty text and
// cells after the third are ignored. In the third case the keyword stands outside the title, so
// the row is no notice.
TEST(NoticeFromRow, KeywordInTheTrimmedTitleOnly) {
  struct Case {
    std::vector<std::string> row;
    std::optional<NoticeRecord> expected;
  };
  const auto record = [](std::string t, std::string s, std::string r) {
    NoticeRecord n;
    n.title = t;
    n.status = s;
    n.received_time = r;
    return n;
  };
  const std::vector<Case> cases = {
      {{" 《责令限期改正通知书》 ", "未读 ", "2026-04-21 09:57:49", "更多", "x"},
       record("《责令限期改正通知书》", "未读", "2026-04-21 09:57:49")},
      {{"税务事项通知书"}, record("税务事项通知书", "", "")},
      {{"纳税缴费信用失分预警", "通知书", "通知书"}, std::nullopt},
      {{}, std::nullopt},
      {{"", " ", "\u3000"}, std::nullopt},
  };
  for (const auto& c : cases) {
    // An empty row has no element 0, so the trace text must not index it.
    SCOPED_TRACE(c.row.empty() ? "<empty>" : c.row[0]);
    const auto notice = notice_from_row(c.row);
    EXPECT_EQ(notice, c.expected);
    // A table row says nothing about an attachment, so the file name is still unset at this point.
    if (notice) EXPECT_FALSE(notice->file_name);
  }
}

TEST(NoticeFileTimeSegment, DigitCounts) {
  // The digits are gathered first and then counted: 14 give date and time, 8 to 13 give the date
  // alone and fewer give nothing. "2026-04-21 09:5" has 11 digits and keeps 8. Full-width digits
  // are counted as characters, although each takes three bytes.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"2026-04-21 09:58:41", "20260421_095841"},
      {"2026-04-21", "20260421"},
      {"2026-04-21 09:5", "20260421"},  // 13 digits
      {"", ""},
      {"时间未知", ""},
      {"2026-04-2", ""},
      {"２０２６０４２１", "２０２６０４２１"},  // full-width digits count as digits
  };
  for (const auto& [time, expected] : cases) {
    SCOPED_TRACE(time);
    EXPECT_EQ(notice_file_time_segment(time), expected);
  }
}

TEST(SafeNoticeFilename, CleansEverythingAFileNameCannotHold) {
  // Separators go but dots stay, so "..\..\x/../y" becomes "....x..y", which cannot climb out of a
  // folder. Some literals are split because a hex escape takes all hex digits after it: "\x01b"
  // would be one escape. The text with a NUL needs its length given, or it would end at that byte.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"《社会保险费限期缴纳通知书》", "社会保险费限期缴纳通知书"},
      {"税务 处罚\n通知书/试:题", "税务处罚通知书试题"},
      {"《《通知书》》", "通知书"},
      {"a\\b*c?d\"e<f>g|h\ri\tj", "abcdefghij"},
      {"通知\u3000书\u00a0", "通知书"},
      {std::string("..\\..\\x") + "/../y", "....x..y"},
      {std::string("a\x01") + "b\x1b" + "c\x7f" + "d\u0085e\u009f", "abcde"},
      {std::string("a\0b", 3), "ab"},
      {"", ""},
  };
  for (const auto& [title, expected] : cases) {
    SCOPED_TRACE(title);
    EXPECT_EQ(_safe_notice_filename(title), expected);
  }
  // The limit counts characters, not bytes. "通" takes 3 bytes, so the default of 60 characters
  // keeps 180 bytes of the 210 here.
  std::string long_title;
  for (int i = 0; i < 70; ++i) long_title += "通";
  EXPECT_EQ(_safe_notice_filename(long_title), long_title.substr(0, 60 * 3));
  EXPECT_EQ(_safe_notice_filename(long_title, 5), long_title.substr(0, 5 * 3));
}

TEST(NoticeAttachmentName, SequenceTimeAndTitle) {
  // The sequence is padded to two digits and grows past 99. A time without enough digits drops out
  // together with its underscore, while a title that cleans to nothing leaves the underscore
  // before the extension.
  const std::vector<std::tuple<int, std::string, std::string, std::string, std::string>> cases = {
      {1, "《责令限期改正通知书》", "2024-05-21 10:00:00", ".pdf",
       "税务通知书_01_20240521_100000_责令限期改正通知书.pdf"},
      {7, "通知书", "2026-04-21", ".zip", "税务通知书_07_20260421_通知书.zip"},
      {12, "通知书", "未知", ".pdf", "税务通知书_12_通知书.pdf"},
      {100, "《》", "", ".pdf", "税务通知书_100_.pdf"},
  };
  for (const auto& [seq, title, time, ext, expected] : cases) {
    SCOPED_TRACE(expected);
    EXPECT_EQ(notice_attachment_name(seq, title, time, ext), expected);
  }
}

std::string repeated(const std::string& piece, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += piece;
  return out;
}

// Windows measures paths in UTF-16 units, where a code point from 0x10000 up takes a surrogate
// pair. Neither bytes nor characters give that length.
std::size_t utf16_units(const std::string& utf8) {
  std::size_t units = 0;
  for (char32_t c : text::decode(utf8)) units += c < 0x10000 ? 1 : 2;
  return units;
}

TEST(NoticeAttachmentName, LongTitlesGiveWayToTheNameAndPathLimits) {
  const std::string cjk = "通";             // 3 bytes, 1 UTF-16 unit
  const std::string astral = "\U00020000";  // 4 bytes, 2 UTF-16 units
  const std::string time = "2024-05-21 10:00:00";
  const std::string head = "税务通知书_01_20240521_100000_";  // 35 bytes, 25 units
  // A Windows capture folder of `units` UTF-16 units (ASCII), no final separator.
  const auto folder = [](std::size_t units) { return "C:\\" + std::string(units - 3, 'q'); };
  struct Case {
    std::string name;
    int seq;
    std::string title;
    std::string folder;
    std::string expected;
  };
  // The title gets what the folder, separator, head and extension leave of 259 units. A 199-unit
  // folder that ends in a separator leaves 259 - 200 - 25 - 4 = 30 characters. A 226-unit folder
  // leaves 3 units, which hold one pair and waste one. A 250-unit folder already needs 280 without
  // a title, so the title goes and the limit is exceeded. Sequence 100 adds a unit to the head and
  // takes one from the title. "张" takes 3 bytes but one unit, so 197 of them plus the drive make
  // 200.
  const std::vector<Case> cases = {
      {"60 CJK characters fit", 1, repeated(cjk, 70), "", head + repeated(cjk, 60) + ".pdf"},
      {"four-byte characters are cut at 255 bytes", 1, repeated(astral, 60), "",
       head + repeated(astral, 54) + ".pdf"},  // 35 + 216 + 4 = 255 bytes
      {"a short Windows folder keeps the whole title", 1, repeated(cjk, 60), folder(40),
       head + repeated(cjk, 60) + ".pdf"},
      {"a deep Windows folder keeps the path at 259 units", 1, repeated(cjk, 60), folder(200),
       head + repeated(cjk, 29) + ".pdf"},  // 200 + 1 + 25 + 29 + 4 = 259
      {"a final separator is not counted twice", 1, repeated(cjk, 60), folder(199) + "\\",
       head + repeated(cjk, 30) + ".pdf"},
      {"POSIX separators count like Windows ones", 1, repeated(cjk, 60), "/" + repeated("d", 199),
       head + repeated(cjk, 29) + ".pdf"},
      {"a surrogate pair is never split", 1, repeated(astral, 60), folder(226),
       head + astral + ".pdf"},  // room for 3 units of title: one pair
      {"a folder too deep for any title keeps prefix, time and extension", 1, repeated(cjk, 60),
       folder(250), head + ".zip"},
      {"a three-digit sequence takes its room from the title", 100, repeated(cjk, 60), folder(200),
       "税务通知书_100_20240521_100000_" + repeated(cjk, 28) + ".pdf"},
      {"non-ASCII folder names count in UTF-16 units", 1, repeated(cjk, 60),
       "C:\\" + repeated("张", 197), head + repeated(cjk, 29) + ".pdf"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The extension is an input of the call, taken from the expected name to spare the table
    // another column.
    const std::string ext = text::ends_with(c.expected, ".zip") ? ".zip" : ".pdf";
    const std::string name = notice_attachment_name(c.seq, c.title, time, ext, c.folder);
    EXPECT_EQ(name, c.expected);
    // The name limit is checked in bytes and in UTF-16 units, since file systems differ in which
    // of them they count.
    EXPECT_LE(name.size(), NOTICE_NAME_LIMIT);
    EXPECT_LE(utf16_units(name), NOTICE_NAME_LIMIT);
    // One unit is added for the separator unless the folder already ends in one.
    const std::size_t folder_units =
        utf16_units(c.folder) + (c.folder.ends_with('\\') || c.folder.ends_with('/') ? 0 : 1);
    // The path limit can be demanded just where the fixed parts fit, with 4 for the extension. An
    // empty folder sets no path limit.
    if (!c.folder.empty() && folder_units + utf16_units(head) + 4 <= NOTICE_PATH_LIMIT)
      EXPECT_LE(folder_units + utf16_units(name), NOTICE_PATH_LIMIT);
  }

  // Titles that agree in everything that survives the cut still give distinct names.
  const std::string a =
      notice_attachment_name(1, repeated(cjk, 60) + "甲", time, ".pdf", folder(220));
  const std::string b =
      notice_attachment_name(2, repeated(cjk, 60) + "乙", time, ".pdf", folder(220));
  EXPECT_NE(a, b);
  EXPECT_TRUE(a.starts_with("税务通知书_01_"));
  EXPECT_TRUE(b.starts_with("税务通知书_02_"));
}

TEST(NoticeAttachmentExtension, LeadingBytes) {
  // HTML is recognised after leading white space and in either case. "PK" alone is not enough for
  // a zip: the next two bytes must be 3 and 4. The zip head is joined from two strings because
  // "\x04a" would be read as a single escape.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"%PDF-1.5\n%", ".pdf"},
      {std::string("PK\x03\x04", 4) + "archive", ".zip"},
      {"<!DOCTYPE html><html>", ".html"},
      {" \r\n\t<HTML><body>", ".html"},
      {std::string("\0\1\2", 3), ""},
      {"PK\x05\x06", ""},
      {"", ""},
  };
  for (const auto& [head, expected] : cases) {
    SCOPED_TRACE(expected);
    EXPECT_EQ(notice_attachment_extension(head), expected);
  }
}

// A fake clock that changes a real folder when its time passes scripted moments.
class FolderClock : public FakeClock {
 public:
  explicit FolderClock(fs::path folder) : folder_(std::move(folder)) { start_ = wall(); }
  // At `seconds` after the start, run `change` on the folder.
  void at(double seconds, std::function<void(const fs::path&)> change) {
    // Changes set for the same moment are kept side by side and run in the order they were added.
    changes_.emplace(seconds, std::move(change));
  }
  // Time moves first and then the changes now due are run, so the folder changes during sleeps
  // alone and a poll sees a steady state. The 1e-9 absorbs rounding in summed sleeps. Each change
  // is removed once run, and one long sleep may run several.
  void sleep(double seconds) override {
    FakeClock::sleep(seconds);
    while (!changes_.empty() && changes_.begin()->first <= wall() - start_ + 1e-9) {
      changes_.begin()->second(folder_);
      changes_.erase(changes_.begin());
    }
  }
  double elapsed() { return wall() - start_; }

 private:
  fs::path folder_;
  double start_;
  std::multimap<double, std::function<void(const fs::path&)>> changes_;
};

// The stream is closed on return, so the bytes are in the file before the next poll reads its
// size. Appending to a missing file creates it.
void write(const fs::path& path, const std::string& bytes, bool append = false) {
  std::ofstream out(path, std::ios::binary | (append ? std::ios::app : std::ios::trunc));
  out << bytes;
}

class WaitForDownload : public ::testing::Test {
 protected:
  // Declared before dir_, which refers to the path this object holds. Members are initialised in
  // declaration order, so swapping them would read an unmade object.
  testing::ScratchFolder scratch_{"notice-wait", /*create=*/true};
  const fs::path& dir_ = scratch_.path();
};

TEST_F(WaitForDownload, SettledFilesAreTakenPartialAndEmptyOnesNever) {
  struct Case {
    std::string name;
    std::function<void(FolderClock&)> script;
    // Compared as a prefix, so "guid-6" accepts either of the two files that settle together.
    std::optional<std::string> expected;  // none: the wait times out
    double earliest = 0;                  // least elapsed time at return
  };
  // A file has to keep its size for one second. One written at 0.5 s is taken from 1.5 s on, the
  // one that last grows at 2 s from 3 s on, and the one renamed at 5 s from 6 s on. The known file
  // grows from 3 to 4 bytes and is still passed over, because it is excluded by name.
  const std::vector<Case> cases = {
      {"a file that holds its size",
       [](FolderClock& c) { c.at(0.5, [](const fs::path& d) { write(d / "guid-1", "%PDF"); }); },
       "guid-1", 1.5},
      {"a growing file is taken once it stops growing",
       [](FolderClock& c) {
         for (int i = 1; i <= 4; ++i)
           c.at(0.5 * i, [](const fs::path& d) { write(d / "guid-2", "0123", true); });
       },
       "guid-2", 3.0},
      {"a partial download is never taken",
       [](FolderClock& c) {
         c.at(0.25, [](const fs::path& d) { write(d / "guid-3.crdownload", "%PDF"); });
       },
       std::nullopt},
      {"a partial download renamed when done is taken",
       [](FolderClock& c) {
         c.at(0.25, [](const fs::path& d) { write(d / "guid-4.crdownload", "%PDF"); });
         c.at(5, [](const fs::path& d) { fs::rename(d / "guid-4.crdownload", d / "guid-4"); });
       },
       "guid-4", 6.0},
      {"an empty file is never taken",
       [](FolderClock& c) { c.at(0.25, [](const fs::path& d) { write(d / "guid-5", ""); }); },
       std::nullopt},
      {"a file known before the click is never taken",
       [](FolderClock& c) { c.at(0.25, [](const fs::path& d) { write(d / "known", "x", true); }); },
       std::nullopt},
      {"two files at once: each is followed on its own",
       [](FolderClock& c) {
         c.at(0.25, [](const fs::path& d) {
           write(d / "guid-6a", "%PDF");
           write(d / "guid-6b", "<html>");
         });
       },
       "guid-6", 1.25},
      {"a file that arrives late",
       [](FolderClock& c) {
         c.at(100, [](const fs::path& d) { write(d / "guid-7", "PK\x03\x04"); });
       },
       "guid-7", 101},
      {"a folder holding a sub-folder only",
       [](FolderClock& c) {
         c.at(0.25, [](const fs::path& d) { fs::create_directory(d / "sub"); });
       },
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The folder is emptied before each case, or a settled file of an earlier case would be taken
    // at once.
    scratch_.reset(/*create=*/true);
    write(dir_ / "known", "old");
    // Made after the folder is ready, as the scripted moments count from its construction.
    FolderClock clock(dir_);
    c.script(clock);
    if (c.expected) {
      const fs::path got = wait_for_settled_download(clock, dir_, {"known"}, 120);
      EXPECT_TRUE(paths::to_utf8(got.filename()).starts_with(*c.expected));
      // The lower bound catches a return before the size has held long enough. The upper bound
      // below shows that the wait did not run to its time-out.
      EXPECT_GE(clock.elapsed(), c.earliest);
      EXPECT_LT(clock.elapsed(), 120);
    } else {
      try {
        wait_for_settled_download(clock, dir_, {"known"}, 120);
        ADD_FAILURE() << "no time-out";
      } catch (const cdp::LightCdpTimeout& e) {
        EXPECT_STREQ(e.what(), "Timed out waiting for the notice attachment download.");
      }
      EXPECT_GE(clock.elapsed(), 120);
      // The wait may pass its limit by less than two polls of 0.25 s.
      EXPECT_LT(clock.elapsed(), 120.5);
    }
    for (double s : clock.sleeps()) EXPECT_DOUBLE_EQ(s, 0.25);
  }
}

TEST_F(WaitForDownload, RegularFileNamesSkipsFolders) {
  write(dir_ / "a", "1");
  write(dir_ / "税务", "1");
  fs::create_directory(dir_ / "sub");
  // Names come back as UTF-8 text, so a Chinese file name compares equal to the literal.
  EXPECT_EQ(regular_file_names(dir_), (std::set<std::string>{"a", "税务"}));
  // A folder that does not exist gives an empty set instead of an exception.
  EXPECT_TRUE(regular_file_names(dir_ / "missing").empty());
}

}  // namespace
}  // namespace crawler_cdp::client
