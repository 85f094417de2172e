// quillmere_view under wine: its text and theme helpers in process, its resources read
// from the built executable, and whole starts of it with the test engine in its data
// folder (one instance, hand-over to the first, scaling, first frame, close).
//   runner_wine_test units   in-process checks, no display needed
//   runner_wine_test starts  process checks, needs a display (Xvfb)
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "plugins/plugins.h"
#include "runner_text.h"
#include "single_instance.h"
#include "win32_window.h"
#include "window_geometry.h"

using namespace quillmere::runner;

namespace {

// Totals over the whole run. wmain prints them and derives the exit code from failed.
int passed = 0;
int failed = 0;
// Set by wmain before each scenario, so that a failure line tells which one it came from.
const char* scenario = "";

// A failed check is counted and the scenario goes on, so code that needs a handle or a value has
// to test it again itself. The flush gets the line out even if the run hangs or crashes later.
void check(bool ok, const char* what, const std::string& detail = {}) {
  if (ok) {
    ++passed;
    return;
  }
  ++failed;
  std::printf("FAILED [%s]: %s %s\n", scenario, what, detail.c_str());
  std::fflush(stdout);
}

#define CHECK(cond) check((cond), #cond)
// Both arguments are evaluated twice, once for the comparison and once for the detail text, which
// is built even when the check passes. They must therefore be repeatable. wait_exit is, as it
// leaves the handles open, but a wait that times out takes its time twice.
#define CHECK_EQ(a, b) check((a) == (b), #a " == " #b, "got " + to_text(a) + ", want " + to_text(b))

// The quotes make an empty text visible in a failure line.
std::string to_text(const std::string& s) { return "\"" + s + "\""; }
template <typename Number>
std::string to_text(Number v) {
  return std::to_string(v);
}

// The result has no trailing backslash, so callers add one before the file name.
std::wstring own_folder() {
  wchar_t path[MAX_PATH] = {};
  const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring folder(path, length);
  return folder.substr(0, folder.rfind(L'\\'));
}

// A file that cannot be opened reads as empty, so a caller polling the log simply finds no match
// yet. Sharing for writing lets the log be read while another process still has it open for
// writing.
std::string read_file(const std::wstring& path) {
  std::string out;
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return out;
  char buffer[4096];
  DWORD read = 0;
  while (ReadFile(file, buffer, sizeof(buffer), &read, nullptr) && read > 0)
    out.append(buffer, read);
  CloseHandle(file);
  return out;
}

std::string hex(const std::string& text) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  // The unsigned type matters: a negative char would give an index outside the digits. The byte
  // 0xE4 becomes "e4", so Chinese arguments can be matched in the log as plain ASCII.
  for (unsigned char c : text) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

bool contains(const std::string& haystack, const std::string& needle) {
  return haystack.find(needle) != std::string::npos;
}

// ---------------------------------------------------------------- in-process checks

void text_rules() {
  struct Case {
    std::vector<wchar_t> utf16;  // zero-terminated
    std::string utf8;
  };
  // One unpaired surrogate empties the whole text, not just its own place: 'a', 0xD800, 'b' gives
  // "" and not "ab". The valid pair 0xD83D, 0xDE00 stands for U+1F600, which takes four bytes in
  // UTF-8.
  const std::vector<Case> cases = {
      {{0}, ""},
      {{L'a', L'b', 0}, "ab"},
      {{0x4E2D, 0x6587, 0}, "\xE4\xB8\xAD\xE6\x96\x87"},
      {{0xD83D, 0xDE00, 0}, "\xF0\x9F\x98\x80"},  // a valid pair
      {{L'a', 0xD800, L'b', 0}, ""},              // unpaired high surrogate
      {{0xDC00, 0}, ""},                          // lone low surrogate
  };
  for (const Case& c : cases) CHECK_EQ(utf8_from_utf16(c.utf16.data()), c.utf8);
  // A null pointer counts as an empty text.
  CHECK_EQ(utf8_from_utf16(nullptr), std::string());

  CHECK(file_name_of(L"C:\\Program Files\\Quillmere\\quillmere_view.exe") == L"quillmere_view.exe");
  CHECK(file_name_of(L"quillmere_view.exe") == L"quillmere_view.exe");
  CHECK(same_file_name(L"QUILLMERE_VIEW.EXE", L"quillmere_view.exe"));
  // The whole name has to match: neither a longer name nor one that is a mere prefix is accepted.
  CHECK(!same_file_name(L"quillmere_view2.exe", L"quillmere_view.exe"));
  CHECK(!same_file_name(L"quillmere_view.ex", L"quillmere_view.exe"));
}

void url_rules() {
  struct Case {
    const char* url;
    bool web;
  };
  // The scheme is matched without regard to letter case, a host must follow it, and a space or
  // control character anywhere in the address refuses it.
  const std::vector<Case> cases = {
      {"https://platform.example.invalid/report/1", true},
      {"HTTP://platform.example.invalid/", true},
      {"file:///C:/Windows/notepad.exe", false},
      {"C:\\Windows\\notepad.exe", false},
      {"javascript:alert(1)", false},
      {"https://", false},
      {"https:///path", false},
      {"https://host/a b", false},
      {"https://host/\x01", false},
      {"ms-settings:display", false},
      {"", false},
  };
  for (const Case& c : cases) check(is_web_url(c.url) == c.web, "is_web_url", c.url);
}

const wchar_t kPersonalize[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";

// Works on the current user's real registry value. Deleting it first gives the case of no setting,
// and deleting it last keeps the test's own values from staying behind.
void theme_reading() {
  RegDeleteKeyValueW(HKEY_CURRENT_USER, kPersonalize, L"AppsUseLightTheme");
  CHECK(!apps_use_light_theme().has_value());
  for (DWORD value : {0ul, 1ul}) {
    RegSetKeyValueW(HKEY_CURRENT_USER, kPersonalize, L"AppsUseLightTheme", REG_DWORD, &value,
                    sizeof(value));
    const auto read = apps_use_light_theme();
    CHECK(read.has_value());
    // The check above does not stop the scenario, so the optional is tested again before it is
    // read.
    if (read) CHECK_EQ(*read, value);
  }
  // A value of the wrong type cannot be read as the theme.
  const wchar_t text[] = L"0";
  // The text with its terminating zero takes four bytes, as many as a DWORD, so the size alone
  // cannot give the mismatch away. The registry type has to be checked.
  RegSetKeyValueW(HKEY_CURRENT_USER, kPersonalize, L"AppsUseLightTheme", REG_SZ, text,
                  sizeof(text));
  CHECK(!apps_use_light_theme().has_value());
  RegDeleteKeyValueW(HKEY_CURRENT_USER, kPersonalize, L"AppsUseLightTheme");
}

void geometry_rules() {
  // Half the difference between screen and window: (1024 - 1280) / 2 = -128 and (768 - 720) / 2 =
  // 24. The origin may be negative; it is not moved back onto a small screen.
  CHECK_EQ(centred_origin(1024, 768).x, -128);
  CHECK_EQ(centred_origin(1024, 768).y, 24);
  CHECK_EQ(centred_origin(1920, 1080).x, 320);
  // Scaling multiplies by DPI / 96, so 144 means one and a half: 1280 becomes 1920 and -128
  // becomes -192. At 120 DPI, 1280 becomes 1600.
  CHECK_EQ(scaled(kWindowWidth, 144), 1920);
  CHECK_EQ(scaled(kWindowHeight, 144), 1080);
  CHECK_EQ(scaled(-128, 144), -192);
  CHECK_EQ(scaled(1280, 120), 1600);

  // Maximised: the proposal (window rectangle with its borders past the monitor) is
  // clamped to the monitor's work area.
  struct Case {
    const char* name;
    Rect proposed;
    Rect work_area;
    Rect want;
  };
  // The wanted result is the overlap of the proposal and the work area: on the 150 % monitor, 1909
  // to 4491 is cut to 1920 to 4480. A proposal inside the area stays as it is, and one that does
  // not touch it is replaced by the whole area.
  const std::vector<Case> cases = {
      {"taskbar at the bottom, 8 px borders",
       {-8, -8, 1928, 1088},
       {0, 0, 1920, 1040},
       {0, 0, 1920, 1040}},
      {"taskbar at the top", {-8, -8, 1928, 1088}, {0, 40, 1920, 1080}, {0, 40, 1920, 1080}},
      {"taskbar on the left", {-8, -8, 1928, 1088}, {62, 0, 1920, 1080}, {62, 0, 1920, 1080}},
      {"secondary monitor to the right, 150 %",
       {1909, -11, 4491, 1451},
       {1920, 0, 4480, 1392},
       {1920, 0, 4480, 1392}},
      {"secondary monitor above, negative origin",
       {-7, -1087, 1927, 7},
       {0, -1080, 1920, 0},
       {0, -1080, 1920, 0}},
      {"one pixel more at 125 %", {-9, -9, 1929, 1089}, {0, 0, 1920, 1040}, {0, 0, 1920, 1040}},
      {"already inside the work area",
       {100, 100, 900, 700},
       {0, 0, 1920, 1040},
       {100, 100, 900, 700}},
      {"off the work area entirely", {3000, 0, 3500, 500}, {0, 0, 1920, 1040}, {0, 0, 1920, 1040}},
  };
  for (const Case& c : cases) {
    const Rect got = maximised_client_rect(c.proposed, c.work_area);
    check(got == c.want, c.name,
          "got " + std::to_string(got.left) + "," + std::to_string(got.top) + "," +
              std::to_string(got.right) + "," + std::to_string(got.bottom));
  }
}

std::string version_string(const std::vector<char>& block, const wchar_t* name) {
  std::wstring key = std::wstring(L"\\StringFileInfo\\040904e4\\") + name;
  wchar_t* value = nullptr;
  UINT length = 0;
  // The value found points into block, which therefore has to outlive its use; the conversion
  // below makes a copy. Strings stored under another language and code page key are reported as
  // missing.
  if (!VerQueryValueW(block.data(), key.c_str(), reinterpret_cast<void**>(&value), &length)) {
    return "<missing>";
  }
  return utf8_from_utf16(value);
}

void executable_resources() {
  const std::wstring exe = own_folder() + L"\\quillmere_view.exe";
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(exe.c_str(), &ignored);
  CHECK(size > 0);
  std::vector<char> block(size);
  // An empty block is not queried. The size check above has already counted that failure.
  if (size > 0 && GetFileVersionInfoW(exe.c_str(), 0, size, block.data())) {
    CHECK_EQ(version_string(block, L"FileVersion"), std::string("1.0.11"));
    CHECK_EQ(version_string(block, L"ProductVersion"), std::string("1.0.11"));
    CHECK_EQ(version_string(block, L"ProductName"), std::string("quillmere_view"));
    CHECK_EQ(version_string(block, L"InternalName"), std::string("quillmere_view"));
    CHECK_EQ(version_string(block, L"FileDescription"), std::string("quillmere_view"));
    CHECK_EQ(version_string(block, L"OriginalFilename"), std::string("quillmere_view.exe"));
    CHECK(version_string(block, L"CompanyName") != "<missing>");
  }
  // Loaded as data, the image runs no code and needs none of its imports, but its resources can be
  // found.
  HMODULE image = LoadLibraryExW(exe.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  CHECK(image != nullptr);
  if (image == nullptr) return;
  // The icon group 101 lists seven images.
  HRSRC group = FindResourceW(image, MAKEINTRESOURCEW(101), RT_GROUP_ICON);
  CHECK(group != nullptr);
  if (group != nullptr) {
    const auto* dir = static_cast<const uint16_t*>(LockResource(LoadResource(image, group)));
    // The group starts with three 16-bit words: reserved, type and the number of images, so index
    // 2 is the count.
    CHECK(dir != nullptr && dir[2] == 7);
  }
  // Type 24 is RT_MANIFEST, and 1 is the resource id of an executable's own manifest.
  HRSRC manifest = FindResourceW(image, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
  CHECK(manifest != nullptr);
  if (manifest != nullptr) {
    const char* text = static_cast<const char*>(LockResource(LoadResource(image, manifest)));
    // The resource need not end in a zero, so the length comes from its size.
    const std::string xml(text, SizeofResource(image, manifest));
    CHECK(contains(xml, "asInvoker"));
    CHECK(contains(xml, "PerMonitorV2"));
    CHECK(contains(xml, "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"));
  }
  FreeLibrary(image);
}

// ---------------------------------------------------------------- whole starts

struct Layout {
  // The folder that holds all the other paths. Its name contains the process id, so two test runs
  // at the same time do not share files.
  std::wstring root;
  std::wstring first;    // quillmere_view.exe with the test engine
  std::wstring renamed;  // QUILLMERE_VIEW.EXE elsewhere, with the test engine
  std::wstring bare;     // quillmere_view.exe without an engine
  std::wstring log;
};

bool copy(const std::wstring& from, const std::wstring& to) {
  // FALSE allows an existing file to be overwritten.
  return CopyFileW(from.c_str(), to.c_str(), FALSE) != 0;
}

Layout make_layout() {
  Layout layout;
  wchar_t temp[MAX_PATH] = {};
  GetTempPathW(MAX_PATH, temp);
  layout.root = std::wstring(temp) + L"qv-runner-test-" + std::to_wstring(GetCurrentProcessId());
  const std::wstring bin = own_folder();
  // Parents come before their children because CreateDirectoryW makes only the last folder of a
  // path. The empty entry is the root itself.
  for (const wchar_t* folder : {L"", L"\\a", L"\\a\\data", L"\\b", L"\\b\\data", L"\\c"}) {
    CreateDirectoryW((layout.root + folder).c_str(), nullptr);
  }
  // The two spellings need folders of their own, since Windows file names that differ only in
  // letter case name the same file.
  layout.first = layout.root + L"\\a\\quillmere_view.exe";
  layout.renamed = layout.root + L"\\b\\QUILLMERE_VIEW.EXE";
  layout.bare = layout.root + L"\\c\\quillmere_view.exe";
  layout.log = layout.root + L"\\engine.log";
  const bool ok = copy(bin + L"\\quillmere_view.exe", layout.first) &&
                  copy(bin + L"\\quillmere_view.exe", layout.renamed) &&
                  copy(bin + L"\\quillmere_view.exe", layout.bare) &&
                  copy(bin + L"\\test_engine.dll", layout.root + L"\\a\\data\\app.dll") &&
                  copy(bin + L"\\test_engine.dll", layout.root + L"\\b\\data\\app.dll");
  CHECK(ok);
  // Set in this process, so that every program started later inherits it and the log path is the
  // one the scenarios read.
  SetEnvironmentVariableW(L"QV_TEST_ENGINE_LOG", layout.log.c_str());
  return layout;
}

struct Started {
  PROCESS_INFORMATION info = {};
  // True while the handles are open. stop clears it, which makes a second stop harmless and lets
  // wait_exit see that there is nothing to wait for.
  bool ok = false;
};

// The child gets a copy of this process's environment when it is created. Scenarios therefore set
// their engine variables before this call and may clear them afterwards without affecting the
// running child.
Started start(const std::wstring& exe, const std::wstring& arguments = {}) {
  Started started;
  // The path is quoted because it may contain spaces, while the arguments are appended as given.
  // The string is a local, writable one because CreateProcessW may change the command line it is
  // handed.
  std::wstring command = L"\"" + exe + L"\"" + (arguments.empty() ? L"" : L" " + arguments);
  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  started.ok = CreateProcessW(exe.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                              nullptr, &startup, &started.info) != 0;
  return started;
}

// The exit code, or STILL_ACTIVE when it did not end within the time.
DWORD wait_exit(Started& started, DWORD milliseconds) {
  // A program that never started gives a code that none of the scenarios expects, so their checks
  // fail.
  if (!started.ok) return 0xffffffff;
  if (WaitForSingleObject(started.info.hProcess, milliseconds) != WAIT_OBJECT_0)
    return STILL_ACTIVE;
  DWORD code = 0;
  GetExitCodeProcess(started.info.hProcess, &code);
  return code;
}

void stop(Started& started) {
  if (!started.ok) return;
  // A wait of zero only asks whether the process has ended. Termination is asynchronous, so the
  // second wait gives it up to five seconds to go before the next scenario starts.
  if (WaitForSingleObject(started.info.hProcess, 0) != WAIT_OBJECT_0) {
    TerminateProcess(started.info.hProcess, 99);  // our own child, by its handle
    WaitForSingleObject(started.info.hProcess, 5000);
  }
  CloseHandle(started.info.hThread);
  CloseHandle(started.info.hProcess);
  started.ok = false;
}

// EnumWindows also reports hidden windows, so the main window is found before its first frame. The
// result is null when the process has none yet.
HWND window_of(DWORD process_id) {
  struct Find {
    DWORD pid;
    HWND found;
  } find{process_id, nullptr};
  EnumWindows(
      [](HWND window, LPARAM data) -> BOOL {
        auto* f = reinterpret_cast<Find*>(data);
        DWORD pid = 0;
        GetWindowThreadProcessId(window, &pid);
        wchar_t name[64] = {};
        GetClassNameW(window, name, 64);
        // Both tests are needed: a process can own other top-level windows, and another program
        // can use the same class name.
        if (pid == f->pid && std::wstring_view(name) == kWindowClassName) {
          f->found = window;
          return FALSE;
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&find));
  return find.found;
}

bool wait_for(const std::function<bool()>& condition, DWORD milliseconds = 10000) {
  // Only the sleeps are counted, so a slow condition makes the wait longer. The default allows 200
  // tries, 50 ms apart. The last call after the loop catches a condition that came true during the
  // final sleep.
  for (DWORD waited = 0; waited < milliseconds; waited += 50) {
    if (condition()) return true;
    Sleep(50);
  }
  return condition();
}

// Scenarios that search the log begin with this, so that lines from an earlier start cannot
// satisfy their checks. A log that does not exist yet is no problem.
void reset_log(const Layout& layout) { DeleteFileW(layout.log.c_str()); }

void first_start_and_hand_over(const Layout& layout) {
  reset_log(layout);
  // Has to be set before the start. Without a held-back first frame, the polling below could find
  // the window already visible and the check for a hidden one would fail.
  SetEnvironmentVariableW(L"QV_TEST_ENGINE_FRAME_DELAY", L"700");
  // One plain argument, one Chinese, one holding an unpaired surrogate.
  std::wstring arguments = L"plain \x4E2D\x6587 x";
  arguments.back() = static_cast<wchar_t>(0xD800);
  Started first = start(layout.first, arguments);
  CHECK(first.ok);
  HWND window = nullptr;
  // The assignment inside the condition keeps the handle for the steps below; it stays null when
  // the time runs out.
  CHECK(wait_for([&] { return (window = window_of(first.info.dwProcessId)) != nullptr; }));
  // Hidden until the engine has drawn its first frame.
  CHECK(window != nullptr && !IsWindowVisible(window));
  CHECK(wait_for([&] { return window != nullptr && IsWindowVisible(window); }));
  SetEnvironmentVariableW(L"QV_TEST_ENGINE_FRAME_DELAY", nullptr);
  // Nothing below works without the window. The process is stopped first, as an instance left
  // running would be taken for the first one by the next scenario's start.
  if (window == nullptr) {
    stop(first);
    return;
  }
  wchar_t title[64] = {};
  GetWindowTextW(window, title, 64);
  CHECK(std::wstring_view(title) == L"Quillmere");

  RECT frame = {};
  GetWindowRect(window, &frame);
  CHECK_EQ(frame.right - frame.left, 1280);
  CHECK_EQ(frame.bottom - frame.top, 720);

  // The view fills the client area, also after a resize.
  RECT client = {};
  GetClientRect(window, &client);
  HWND view = GetWindow(window, GW_CHILD);
  CHECK(view != nullptr);
  auto view_fills_client = [&] {
    RECT c = {}, v = {};
    GetClientRect(window, &c);
    GetClientRect(view, &v);
    return v.right == c.right && v.bottom == c.bottom;
  };
  CHECK(view_fills_client());
  SetWindowPos(window, nullptr, 0, 0, 900, 600, SWP_NOZORDER | SWP_NOMOVE);
  CHECK(wait_for(view_fills_client));

  const std::string log = read_file(layout.log);
  // The client size was measured before the resize above, so it is still the size the view was
  // created with.
  CHECK(contains(log,
                 "create " + std::to_string(client.right) + "x" + std::to_string(client.bottom)));
  CHECK(contains(log, "arg " + hex("plain") + "\n"));
  CHECK(contains(log, "arg " + hex("\xE4\xB8\xAD\xE6\x96\x87") + "\n"));
  CHECK(contains(log, "arg \n"));  // the unpaired surrogate reaches the engine as ""
  const size_t screens = log.find("registrar screen_query");
  const size_t urls = log.find("registrar url_opener");
  const size_t manager = log.find("registrar window_manager");
  // npos is the largest size_t, so when the order holds and the last position was found, the two
  // before it were found as well.
  CHECK(screens != std::string::npos && screens < urls && urls < manager &&
        manager != std::string::npos);
  CHECK(contains(log, "published window_manager"));
  // The number after the scheme is the answer: https is accepted and file refused.
  CHECK(contains(log, "can_launch https 1"));
  CHECK(contains(log, "can_launch file 0"));

  // A second start from another folder, its file name in other letter case, hands over
  // to the minimised first window and exits 0.
  ShowWindow(window, SW_MINIMIZE);
  CHECK(wait_for([&] { return IsIconic(window) != 0; }));
  Started second = start(layout.renamed);
  CHECK_EQ(wait_exit(second, 60000), 0ul);
  stop(second);
  CHECK(wait_for([&] { return !IsIconic(window); }));
  // IsIconic is also false for a window that no longer exists, so this confirms that the first
  // window itself was restored.
  CHECK(window_of(first.info.dwProcessId) == window);

  // A font change reaches the engine.
  SendMessageW(window, WM_FONTCHANGE, 0, 0);
  // SendMessageW returns after the window procedure has dealt with the message, so the log is read
  // at once, without polling.
  CHECK(contains(read_file(layout.log), "fonts reloaded"));

  // Closing the window ends the process with 0 after releasing the view.
  PostMessageW(window, WM_CLOSE, 0, 0);
  CHECK_EQ(wait_exit(first, 60000), 0ul);
  stop(first);
  // Read after the process has ended, when the log is complete.
  CHECK(contains(read_file(layout.log), "released"));
}

void scaled_creation(const Layout& layout) {
  reset_log(layout);
  // 144 DPI is one and a half times 96, so the 1280x720 window is expected at 1920x1080.
  SetEnvironmentVariableW(L"QV_TEST_ENGINE_DPI", L"144");
  Started first = start(layout.first);
  HWND window = nullptr;
  CHECK(wait_for([&] { return (window = window_of(first.info.dwProcessId)) != nullptr; }));
  SetEnvironmentVariableW(L"QV_TEST_ENGINE_DPI", nullptr);
  if (window != nullptr) {
    RECT frame = {};
    GetWindowRect(window, &frame);
    CHECK_EQ(frame.right - frame.left, 1920);
    CHECK_EQ(frame.bottom - frame.top, 1080);
    // Computed from the actual screen, whose size depends on the display the test runs on. A
    // 1024x768 screen gives -128,24, which scales to -192,36.
    const Origin origin =
        centred_origin(GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN));
    CHECK_EQ(frame.left, scaled(origin.x, 144));
    CHECK_EQ(frame.top, scaled(origin.y, 144));
    PostMessageW(window, WM_CLOSE, 0, 0);
  }
  // Also reached when no window was found. The wait then runs out, the check fails and stop ends
  // the process.
  CHECK_EQ(wait_exit(first, 60000), 0ul);
  stop(first);
}

void prevented_close(const Layout& layout) {
  reset_log(layout);
  SetEnvironmentVariableW(L"QV_TEST_ENGINE_PREVENT_CLOSE", L"1");
  Started first = start(layout.first);
  HWND window = nullptr;
  CHECK(wait_for([&] { return (window = window_of(first.info.dwProcessId)) != nullptr; }));
  // The close request must not be sent earlier: until the client has switched prevention on, it
  // could close the window right away.
  CHECK(wait_for([&] { return contains(read_file(layout.log), "prevent close 1"); }));
  SetEnvironmentVariableW(L"QV_TEST_ENGINE_PREVENT_CLOSE", nullptr);
  if (window != nullptr) {
    // The first close request goes to the client, which keeps the window.
    PostMessageW(window, WM_CLOSE, 0, 0);
    CHECK(wait_for([&] { return contains(read_file(layout.log), "close requested 1"); }));
    // That nothing happens can only be shown by waiting, so this spends the full half second each
    // time the macro evaluates it.
    CHECK_EQ(wait_exit(first, 500), static_cast<unsigned long>(STILL_ACTIVE));
    // The second: the client destroys the window through the window manager.
    PostMessageW(window, WM_CLOSE, 0, 0);
  }
  CHECK_EQ(wait_exit(first, 60000), 0ul);
  stop(first);
}

// Close prevention off (as while the update installer runs): the client still hears
// of the request, and the window closes by itself.
void unprevented_close(const Layout& layout) {
  reset_log(layout);
  SetEnvironmentVariableW(L"QV_TEST_ENGINE_PREVENT_CLOSE", L"0");
  Started first = start(layout.first);
  HWND window = nullptr;
  CHECK(wait_for([&] { return (window = window_of(first.info.dwProcessId)) != nullptr; }));
  // Waits until the client has made its choice, so that the request below meets that setting and
  // not the start-up state.
  CHECK(wait_for([&] { return contains(read_file(layout.log), "prevent close 0"); }));
  SetEnvironmentVariableW(L"QV_TEST_ENGINE_PREVENT_CLOSE", nullptr);
  if (window != nullptr) PostMessageW(window, WM_CLOSE, 0, 0);
  CHECK_EQ(wait_exit(first, 60000), 0ul);
  stop(first);
  CHECK(contains(read_file(layout.log), "close requested 1"));
  CHECK(contains(read_file(layout.log), "released"));
}

void engine_missing_or_empty(const Layout& layout) {
  // This copy has no data folder beside it, so there is no engine to load and the program has to
  // end with 1.
  Started bare = start(layout.bare);
  CHECK_EQ(wait_exit(bare, 60000), 1ul);
  stop(bare);

  // Here the engine loads but is told to supply no view. The exit code is the same as for a
  // missing engine.
  SetEnvironmentVariableW(L"QV_TEST_ENGINE_NO_VIEW", L"1");
  Started empty = start(layout.first);
  CHECK_EQ(wait_exit(empty, 60000), 1ul);
  stop(empty);
  SetEnvironmentVariableW(L"QV_TEST_ENGINE_NO_VIEW", nullptr);
}

// Adds no behaviour of its own, so whatever happens to these windows comes from the plug-in or the
// other process under test.
LRESULT CALLBACK plain_procedure(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  return DefWindowProcW(w, m, wp, lp);
}

// The window-management plug-in over a registrar of our own, on a plain window.
struct PluginHost {
  QvRegistrar registrar = {};
  HWND window = nullptr;
  QvWindowProcDelegate delegate = nullptr;
  void* delegate_context = nullptr;
  const QvWindowManager* service = nullptr;

  explicit PluginHost(HWND top_level) : window(top_level) {
    // The callbacks are plain C function pointers and cannot capture anything, so they find this
    // object through engine. A copy of the object would still point to the first one.
    registrar.engine = this;
    registrar.plugin_name = QV_PLUGIN_WINDOW_MANAGER;
    registrar.top_level_window = [](QvRegistrar* r) -> void* {
      return static_cast<PluginHost*>(r->engine)->window;
    };
    registrar.publish = [](QvRegistrar* r, const void* table) {
      static_cast<PluginHost*>(r->engine)->service = static_cast<const QvWindowManager*>(table);
    };
    registrar.add_window_proc_delegate = [](QvRegistrar* r, QvWindowProcDelegate fn, void* c) {
      static_cast<PluginHost*>(r->engine)->delegate = fn;
      static_cast<PluginHost*>(r->engine)->delegate_context = c;
    };
    // Comes last, as the plug-in may call any of the callbacks during registration. Once it
    // returns, service and delegate are set if the plug-in supplied them, and the caller checks
    // both before it uses offer.
    register_window_manager_plugin(&registrar);
  }
  // Offers the message to the plug-in: whether it handled it, and its result.
  std::pair<bool, intptr_t> offer(UINT message, WPARAM wparam, LPARAM lparam = 0) const {
    // Starts at zero, so a message the plug-in leaves alone gives false and 0.
    intptr_t result = 0;
    const bool handled = delegate(delegate_context, window, message, wparam, lparam, &result) != 0;
    return {handled, result};
  }
};

// What erasing the background leaves on the window: a transparent background is not
// painted over (the view alone draws), an opaque one is filled with its colour.
void background_erase() {
  WNDCLASSW window_class = {};
  window_class.lpfnWndProc = plain_procedure;
  window_class.hInstance = GetModuleHandleW(nullptr);
  window_class.lpszClassName = L"QV_BACKGROUND_TEST";
  RegisterClassW(&window_class);
  HWND window =
      CreateWindowExW(0, window_class.lpszClassName, L"background", WS_OVERLAPPEDWINDOW, 0, 0, 300,
                      200, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
  CHECK(window != nullptr);
  if (window == nullptr) return;
  PluginHost host(window);
  CHECK(host.service != nullptr && host.delegate != nullptr);
  if (host.service == nullptr || host.delegate == nullptr) return;

  HDC screen = GetDC(nullptr);
  HDC canvas = CreateCompatibleDC(screen);
  // Made from the screen and not from canvas: a new memory DC holds a monochrome bitmap, and one
  // compatible with it could not keep the colours.
  HBITMAP bitmap = CreateCompatibleBitmap(screen, 300, 200);
  HGDIOBJ previous = SelectObject(canvas, bitmap);
  // Different from the colours set in the cases, so finding it afterwards proves that nothing was
  // painted over it.
  const COLORREF marker = RGB(0x12, 0x34, 0x56);
  // Marks the whole canvas again before every erase, so a fill left by the previous case cannot
  // pass for the result of this one.
  const auto erase_after_marking = [&] {
    HBRUSH brush = CreateSolidBrush(marker);
    const RECT all{0, 0, 300, 200};
    FillRect(canvas, &all, brush);
    DeleteObject(brush);
    return host.offer(WM_ERASEBKGND, reinterpret_cast<WPARAM>(canvas));
  };
  struct Case {
    const char* name;
    uint32_t argb;
    COLORREF left;
  };
  // The order counts, since the third case needs the opaque colour set by the second. 0xFF204060
  // holds alpha, red, green and blue from the top byte down, while a COLORREF keeps red in the
  // lowest byte, so the wanted pixel is 0x604020.
  const std::vector<Case> cases = {
      {"transparent, as the client asks at start", 0x00000000u, marker},
      {"opaque", 0xFF204060u, RGB(0x20, 0x40, 0x60)},
      {"transparent again: the earlier colour is gone", 0x00000000u, marker},
      {"transparent with a colour is still transparent", 0x00FFFFFFu, marker},
  };
  for (const Case& c : cases) {
    host.service->set_background_colour(host.service->context, c.argb);
    const auto [handled, result] = erase_after_marking();
    // Answered as erased either way, so that nothing else paints a background.
    check(handled && result != 0, c.name, "WM_ERASEBKGND left to the default procedure");
    const COLORREF pixel = GetPixel(canvas, 150, 100);
    check(pixel == c.left, c.name,
          "pixel " + std::to_string(pixel) + ", want " + std::to_string(c.left));
  }
  // A bitmap cannot be deleted while it is selected into a DC, so the earlier one is put back
  // first.
  SelectObject(canvas, previous);
  DeleteObject(bitmap);
  DeleteDC(canvas);
  ReleaseDC(nullptr, screen);
  DestroyWindow(window);
  UnregisterClassW(window_class.lpszClassName, GetModuleHandleW(nullptr));
}

// A window of the same class in a program of another name is not the running instance:
// the second start gives up after its attempts, exits 0 and leaves that window alone.
void same_class_elsewhere(const Layout& layout) {
  // Holding the mutex here makes the program started below take itself for a second instance.
  HANDLE mutex = CreateMutexW(nullptr, TRUE, kSingleInstanceMutex);
  WNDCLASSW window_class = {};
  window_class.lpfnWndProc = plain_procedure;
  window_class.hInstance = GetModuleHandleW(nullptr);
  // The class belongs to this test program, whose file name differs from the one the second start
  // looks for.
  window_class.lpszClassName = kWindowClassName;
  RegisterClassW(&window_class);
  HWND impostor = CreateWindowExW(0, kWindowClassName, L"other", WS_OVERLAPPEDWINDOW, 0, 0, 300,
                                  200, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
  ShowWindow(impostor, SW_MINIMIZE);
  const DWORD before = GetTickCount();
  Started second = start(layout.first);
  // Our own window needs its messages pumped while the other process enumerates.
  DWORD code = STILL_ACTIVE;
  // One long wait would block this thread and leave messages to its window unanswered, so the wait
  // is cut into 50 ms slices with pumping in between. The unsigned tick difference stays right
  // when the counter wraps.
  while (code == STILL_ACTIVE && GetTickCount() - before < 60000) {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
    code = wait_exit(second, 50);
  }
  CHECK_EQ(code, 0ul);
  // Twenty attempts take about two seconds; the lower limit leaves room for timer differences.
  CHECK(GetTickCount() - before >= 1500);  // twenty attempts, 100 ms apart
  // Still minimised, so the other process did not restore it.
  CHECK(IsIconic(impostor));
  CHECK(window_of(second.info.dwProcessId) == nullptr);
  stop(second);
  // The window goes first because a class cannot be unregistered while a window of it exists.
  DestroyWindow(impostor);
  UnregisterClassW(kWindowClassName, GetModuleHandleW(nullptr));
  CloseHandle(mutex);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  // Without an argument the in-process checks run, which need no display.
  const std::wstring mode = argc > 1 ? argv[1] : L"units";
  if (mode == L"units") {
    scenario = "text_rules";
    text_rules();
    scenario = "url_rules";
    url_rules();
    scenario = "theme_reading";
    theme_reading();
    scenario = "geometry_rules";
    geometry_rules();
    scenario = "executable_resources";
    executable_resources();
  } else if (mode == L"starts") {
    // Built once and shared by the starts. They run one after another, and each ends its process
    // before the next begins, because a surviving instance would receive the hand-over.
    const Layout layout = make_layout();
    scenario = "first_start_and_hand_over";
    first_start_and_hand_over(layout);
    scenario = "scaled_creation";
    scaled_creation(layout);
    scenario = "prevented_close";
    prevented_close(layout);
    scenario = "unprevented_close";
    unprevented_close(layout);
    scenario = "engine_missing_or_empty";
    engine_missing_or_empty(layout);
    scenario = "same_class_elsewhere";
    same_class_elsewhere(layout);
    scenario = "background_erase";
    background_erase();
  } else {
    std::printf("usage: runner_wine_test units|starts\n");
    return 2;
  }
  std::printf("%d passed, %d failed\n", passed, failed);
  // The exit code is 0 when every check passed, 1 when one failed, and 2 above for an unknown
  // mode.
  return failed == 0 ? 0 : 1;
}
