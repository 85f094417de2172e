// Test program for the Windows file locks, started under wine by file_lock_wine_test:
//   hold <folder> <ready>  makes a temporary file with its lock in <folder>, writes
//                          the lock file's path into the file <ready>, and sleeps
//                          (killed by the test, as a run killed without warning);
//   take <lock>            ends with 0 when it takes the lock and removes the file,
//                          1 when another process holds it.
// Running out its sleep ends "hold" with 4.
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "base/file_lock.h"
#include "base/paths.h"
#include "base/temporary_files.h"

int wmain(int argc, wchar_t** argv) {
  using namespace crawler_cdp;
  const std::wstring mode = argc > 1 ? argv[1] : L"";
  try {
    if (mode == L"hold" && argc == 4) {
      auto* file = new temporary_files::TemporaryFile(argv[2], L"增值税.xlsx");
      // The file stays free for its writer while its lock is held.
      std::ofstream(file->path(), std::ios::binary) << "PK partial";
      std::ofstream(std::filesystem::path(argv[3]), std::ios::binary)
          << paths::to_utf8(temporary_files::lock_path_of(file->path()));
      Sleep(120000);
      return 4;
    }
    if (mode == L"take" && argc == 3) {
      auto lock = file_lock::FileLock::try_take(argv[2]);
      if (!lock) return 1;
      return lock->remove_file() ? 0 : 5;
    }
  } catch (const std::exception&) {
    return 3;
  }
  return 2;
}
