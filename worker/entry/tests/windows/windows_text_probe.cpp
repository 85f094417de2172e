// Test program for the worker's Windows text handling, run under wine:
//   args     the arguments arrive as UTF-8, Chinese text and blanks intact
//   streams  standard output is binary: a line ends in LF only
// Helper mode "emit" writes the line that "streams" reads back through a pipe.
// Exit code 0 means the case passed.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "base/paths.h"

namespace {

using crawler_cdp::paths::prepare_standard_streams;
using crawler_cdp::paths::utf8_arguments;

// UTF-8 bytes of the expected texts, independent of the source file's encoding.
const std::string kFolder = "\xE9\x87\x87\xE9\x9B\x86\xE5\x87\xAD\xE8\xAF\x81";  // 采集凭证
const std::string kLine = "{\"message\": \"\xE5\xB7\xB2\xE5\xB0\xB1\xE7\xBB\xAA\"}\n";  // 已就绪

int fail(const std::string& what) {
  std::printf("FAIL: %s\n", what.c_str());
  return 1;
}

int case_args(int argc, char** argv) {
  const std::vector<std::string> args = utf8_arguments(argc, argv);
  const std::vector<std::string> expected{"args", kFolder, "C:\\captures\\" + kFolder + "\\a b"};
  if (args.size() != expected.size() + 1)
    return fail("argument count " + std::to_string(args.size()));
  for (std::size_t i = 0; i < expected.size(); ++i) {
    if (args[i + 1] != expected[i])
      return fail("argument " + std::to_string(i + 1) + " is " + args[i + 1]);
  }
  // A path built from UTF-8 names the same file as the wide text.
  const auto p = crawler_cdp::paths::from_utf8(args[2]);
  if (p.wstring() != L"\u91c7\u96c6\u51ed\u8bc1") return fail("path from UTF-8");
  if (crawler_cdp::paths::to_utf8(p) != kFolder) return fail("path back to UTF-8");
  std::printf("PASS: UTF-8 arguments\n");
  return 0;
}

int case_emit() {
  prepare_standard_streams();
  std::fwrite(kLine.data(), 1, kLine.size(), stdout);
  std::fflush(stdout);
  return 0;
}

int case_streams() {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE read_end = nullptr, write_end = nullptr;
  if (!CreatePipe(&read_end, &write_end, &sa, 0)) return fail("CreatePipe");
  SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
  wchar_t exe[MAX_PATH * 2];
  GetModuleFileNameW(nullptr, exe, MAX_PATH * 2);
  std::wstring cmdline = L"\"" + std::wstring(exe) + L"\" emit";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdOutput = write_end;
  si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(exe, cmdline.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) {
    return fail("CreateProcess");
  }
  CloseHandle(write_end);
  std::string got;
  char buf[256];
  DWORD n = 0;
  while (ReadFile(read_end, buf, sizeof buf, &n, nullptr) && n > 0) got.append(buf, n);
  WaitForSingleObject(pi.hProcess, INFINITE);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  CloseHandle(read_end);
  if (got != kLine) return fail("the line came out as " + std::to_string(got.size()) + " bytes");
  std::printf("PASS: binary standard output\n");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "args") return case_args(argc, argv);
  if (mode == "emit") return case_emit();
  if (mode == "streams") return case_streams();
  std::printf("usage: windows_text_probe args|streams\n");
  return 2;
}
