// File locks and temporary files between two real processes: a lock holds while
// its process lives, also against this process's own second try, and goes with
// the process when it is killed.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <vector>

#include "base/file_lock.h"
#include "base/paths.h"
#include "base/temporary_files.h"
#include "base/tests/lock_holder.h"

namespace crawler_cdp {
namespace {

namespace fs = std::filesystem;
using file_lock::FileLock;
using testing_support::LockHolder;

class FileLockTest : public ::testing::Test {
 protected:
  FileLockTest() {
    dir_ = fs::temp_directory_path() / ("file_lock_test_" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  ~FileLockTest() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(FileLockTest, AnotherProcessHoldsTheLockUntilItIsKilled) {
  const fs::path path = dir_ / "held.lock";
  LockHolder holder([&] { new FileLock(FileLock::create(path)); });
  ASSERT_TRUE(holder.ready());
  EXPECT_TRUE(fs::is_regular_file(path));
  EXPECT_FALSE(FileLock::try_take(path).has_value());
  EXPECT_FALSE(file_lock::held_here(path));
  EXPECT_THROW(FileLock::create(path), fs::filesystem_error);

  holder.kill();
  std::optional<FileLock> taken = FileLock::try_take(path);
  ASSERT_TRUE(taken.has_value());
  EXPECT_TRUE(file_lock::held_here(path));
  EXPECT_TRUE(taken->remove_file());
  EXPECT_FALSE(fs::exists(path));
  EXPECT_FALSE(file_lock::held_here(path));
}

TEST_F(FileLockTest, ALockOfThisProcessKeepsItsOwnSecondTryOut) {
  const fs::path path = dir_ / "own.lock";
  {
    FileLock lock = FileLock::create(path);
    EXPECT_TRUE(file_lock::held_here(path));
    EXPECT_TRUE(file_lock::held_here(dir_ / "." / "own.lock"));
    EXPECT_FALSE(FileLock::try_take(path).has_value());
    try {
      FileLock::create(path);
      ADD_FAILURE() << "created over a held lock";
    } catch (const fs::filesystem_error& e) {
      EXPECT_EQ(e.code(), std::errc::file_exists);
    }
    FileLock moved = std::move(lock);
    EXPECT_TRUE(file_lock::held_here(path));
  }
  // Released, the file stays for whoever takes it next.
  EXPECT_FALSE(file_lock::held_here(path));
  EXPECT_TRUE(fs::is_regular_file(path));
  EXPECT_TRUE(FileLock::try_take(path).has_value());
  // Nothing to take: a missing file, or a link (not followed).
  EXPECT_FALSE(FileLock::try_take(dir_ / "missing").has_value());
  fs::create_symlink(path, dir_ / "file-link");
  EXPECT_FALSE(FileLock::try_take(dir_ / "file-link").has_value());
}

// Another run's sweep may remove a new lock file before it is locked (it looks like a
// stale one then), and a third run may make the name again: the lock would hold a
// file nobody can find, so the name counts as taken.
TEST_F(FileLockTest, ALockFileRemovedBeforeItIsLockedCountsAsTaken) {
  struct Case {
    const char* name;
    bool made_again;
  };
  for (const Case& c : std::vector<Case>{{"removed", false}, {"removed and made again", true}}) {
    SCOPED_TRACE(c.name);
    const fs::path path = dir_ / "new.lock";
    file_lock::detail::between_create_and_lock = [&](const fs::path& made) {
      fs::remove(made);
      if (c.made_again) std::ofstream(made) << "another run's";
    };
    try {
      FileLock::create(path);
      ADD_FAILURE() << "locked a file that is gone";
    } catch (const fs::filesystem_error& e) {
      EXPECT_EQ(e.code(), std::errc::file_exists);
    }
    file_lock::detail::between_create_and_lock = nullptr;
    EXPECT_FALSE(file_lock::held_here(path));
    EXPECT_EQ(fs::exists(path), c.made_again);
    // The file made again is free, for its maker to lock.
    if (c.made_again) EXPECT_TRUE(FileLock::try_take(path).has_value());
    fs::remove(path);
  }

  // A temporary file made meanwhile goes on under another name, and leaves nothing
  // of the lost one behind.
  int meddled = 0;
  file_lock::detail::between_create_and_lock = [&](const fs::path& made) {
    if (meddled++ == 0) fs::remove(made);
  };
  {
    const temporary_files::TemporaryFile file(dir_, "增值税.xlsx");
    file_lock::detail::between_create_and_lock = nullptr;
    EXPECT_EQ(meddled, 2);
    std::vector<fs::path> entries;
    for (const auto& e : fs::directory_iterator(dir_)) entries.push_back(e.path());
    std::sort(entries.begin(), entries.end());
    EXPECT_EQ(entries,
              (std::vector<fs::path>{file.path(), temporary_files::lock_path_of(file.path())}));
    EXPECT_FALSE(FileLock::try_take(temporary_files::lock_path_of(file.path())).has_value());
  }
  EXPECT_TRUE(fs::is_empty(dir_));
}

TEST_F(FileLockTest, TemporaryFileNamesOfOurOwnMakingOnly) {
  struct Case {
    std::string name;
    bool ours;
  };
  const std::vector<Case> cases{
      {".~gh0123456789abcdef.xlsx", true},
      {".~gh0123456789abcdef.json", true},
      {".~gh0123456789abcdef", true},
      {".~ghffffffffffffffff.ABCdef0123456789", true},  // 16 characters of extension
      {".~gh0123456789ABCDEF.xlsx", false},             // upper-case digits: not ours
      {".~gh0123456789abcde.xlsx", false},              // 15 digits
      {".~gh0123456789abcdefa.xlsx", false},            // 17 digits
      {".~gh0123456789abcdef.", false},
      {".~gh0123456789abcdef.xlsx.bak", false},
      {".~gh0123456789abcdef.abcdefghijklmnopq", false},  // 17 characters
      {".~gh0123456789abcdef.表格", false},
      {".~gh0123456789abcdef.lock", false},  // the lock of ".~gh0123456789abcdef"
      {".~gh0123456789abcdef.xlsx.lock", false},
      {"~gh0123456789abcdef.xlsx", false},
      {"增值税.~gh0123456789abcdef.xlsx", false},
      {".~lock.增值税.xlsx#", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(temporary_files::is_temporary_file_name(c.name), c.ours);
  }
}

TEST_F(FileLockTest, TemporaryFilesAreMadeWithTheirLockAndTheFinalExtension) {
  struct Case {
    std::string final_name;
    std::string extension;
  };
  for (const Case& c : std::vector<Case>{{"增值税申报.xlsx", ".xlsx"},
                                         {"taxpayer_info.json", ".json"},
                                         {"报告.备份", ""},
                                         {"state.lock", ""},
                                         {"noextension", ""}}) {
    SCOPED_TRACE(c.final_name);
    fs::path path;
    {
      const temporary_files::TemporaryFile file(dir_, paths::from_utf8(c.final_name));
      path = file.path();
      const std::string name = paths::to_utf8(path.filename());
      EXPECT_TRUE(temporary_files::is_temporary_file_name(name)) << name;
      EXPECT_EQ(path.parent_path(), fs::absolute(dir_).lexically_normal());
      EXPECT_EQ(paths::to_utf8(path.extension()), c.extension);
      EXPECT_EQ(fs::file_size(path), 0u);
      // Its lock lies beside it, held; the file itself stays free for its writer.
      const fs::path lock = temporary_files::lock_path_of(path);
      EXPECT_EQ(temporary_files::item_of_lock_name(paths::to_utf8(lock.filename())), name);
      EXPECT_FALSE(FileLock::try_take(lock).has_value());
      EXPECT_TRUE(FileLock::try_take(path).has_value());
    }
    EXPECT_FALSE(fs::exists(path));
    EXPECT_TRUE(fs::is_empty(dir_));
  }
  try {
    const temporary_files::TemporaryFile file(dir_ / "missing", "a.xlsx");
    ADD_FAILURE() << "made a file in a missing folder";
  } catch (const fs::filesystem_error& e) {
    EXPECT_EQ(e.code(), std::errc::no_such_file_or_directory);
  }
  EXPECT_TRUE(fs::is_empty(dir_));
}

}  // namespace
}  // namespace crawler_cdp
