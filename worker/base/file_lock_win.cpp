// Windows form of the file locks: LockFileEx on one byte far past the end of the
// file, so the lock never stands in the way of the writes that fill the file (a
// workbook's writer opens it again by name). Handles share reading, writing and
// deletion, so the file can be written, renamed into place and removed while it
// is held; a handle of another writer that does not share deletion keeps a sweep
// from removing the file.
#include <windows.h>

#include "base/file_lock.h"

namespace crawler_cdp::file_lock::detail {
namespace fs = std::filesystem;
namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// The locked byte: 0x7FFFFFFF00000000, beyond any file the worker writes.
constexpr DWORD kLockOffsetHigh = 0x7FFFFFFF;

std::intptr_t opened(HANDLE h, std::error_code& ec) {
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    // A taken name is told apart portably: the caller tries another.
    ec = error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS
             ? std::make_error_code(std::errc::file_exists)
             : std::error_code(static_cast<int>(error), std::system_category());
    return kNone;
  }
  ec.clear();
  return reinterpret_cast<std::intptr_t>(h);
}

HANDLE as_handle(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

bool same_file(HANDLE a, HANDLE b) {
  BY_HANDLE_FILE_INFORMATION ia{}, ib{};
  if (!GetFileInformationByHandle(a, &ia) || !GetFileInformationByHandle(b, &ib)) return false;
  return ia.dwVolumeSerialNumber == ib.dwVolumeSerialNumber &&
         ia.nFileIndexHigh == ib.nFileIndexHigh && ia.nFileIndexLow == ib.nFileIndexLow;
}

}  // namespace

std::intptr_t open_new(const fs::path& path, std::error_code& ec) {
  return opened(CreateFileW(path.c_str(), GENERIC_READ, kShareAll, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL, nullptr),
                ec);
}

std::intptr_t open_existing(const fs::path& path, std::error_code& ec) {
  // A reparse point in the folder is not ours to follow.
  return opened(CreateFileW(path.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr),
                ec);
}

bool lock(std::intptr_t handle, bool wait) {
  OVERLAPPED where{};
  where.Offset = 0;
  where.OffsetHigh = kLockOffsetHigh;
  const DWORD flags = LOCKFILE_EXCLUSIVE_LOCK | (wait ? 0 : LOCKFILE_FAIL_IMMEDIATELY);
  return LockFileEx(as_handle(handle), flags, 0, 1, 0, &where) != 0;
}

bool still_named(std::intptr_t handle, const fs::path& path) {
  FILE_STANDARD_INFO standard{};
  if (GetFileInformationByHandleEx(as_handle(handle), FileStandardInfo, &standard,
                                   sizeof standard) &&
      standard.DeletePending)
    return false;
  const HANDLE named = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                                   OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (named == INVALID_HANDLE_VALUE) return false;
  const bool same = same_file(as_handle(handle), named);
  CloseHandle(named);
  return same;
}

bool remove_locked(std::intptr_t, const fs::path& path) { return DeleteFileW(path.c_str()) != 0; }

void close(std::intptr_t handle) { CloseHandle(as_handle(handle)); }

}  // namespace crawler_cdp::file_lock::detail
