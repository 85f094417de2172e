// Stands in for the capture browser's chrome.exe in the Windows client's wine test
// (never part of the install folder a user gets). It notes how it was started and
// serves the DevTools endpoint on the port its --remote-debugging-port argument
// names, by passing every connection on to the Linux DevTools proxy in front of
// headless Chromium.
//
// Beside the program:
//   devtools_forward.txt  read: the proxy's port on 127.0.0.1 (decimal)
//   started.txt           written once started (temporary name, then renamed): its
//                         working folder on the first line, then each argument on a
//                         line of its own, UTF-8, LF line ends
// Exit codes: 2 no forward port, 3 the endpoint port cannot be served, 4 the record
// cannot be written. Otherwise it runs until it is ended.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace {

std::string utf8(const std::wstring& text) {
  if (text.empty()) return {};
  const int n =
      WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(size_t(n > 0 ? n : 0), '\0');
  if (n > 0)
    WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), out.data(), n, nullptr, nullptr);
  return out;
}

std::wstring ownFolder() {
  std::wstring path(32768, L'\0');
  const DWORD n = GetModuleFileNameW(nullptr, path.data(), DWORD(path.size()));
  path.resize(n);
  return path.substr(0, path.rfind(L'\\'));
}

bool writeWhole(const std::wstring& path, const std::string& text) {
  const std::wstring partial = path + L".partial";
  HANDLE file = CreateFileW(partial.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  const bool ok = WriteFile(file, text.data(), DWORD(text.size()), &written, nullptr) &&
                  written == text.size() && FlushFileBuffers(file);
  CloseHandle(file);
  return ok && MoveFileExW(partial.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING);
}

int readPort(const std::wstring& path) {
  FILE* file = _wfopen(path.c_str(), L"rb");
  if (!file) return 0;
  int port = 0;
  if (std::fscanf(file, "%d", &port) != 1) port = 0;
  std::fclose(file);
  return port > 0 && port < 65536 ? port : 0;
}

// Bytes from one socket to the other until either side ends; then both ends go.
void pump(SOCKET from, SOCKET to) {
  char buffer[64 * 1024];
  for (;;) {
    const int got = recv(from, buffer, sizeof buffer, 0);
    if (got <= 0) break;
    int sent = 0;
    while (sent < got) {
      const int n = send(to, buffer + sent, got - sent, 0);
      if (n <= 0) {
        sent = -1;
        break;
      }
      sent += n;
    }
    if (sent < 0) break;
  }
  shutdown(from, SD_BOTH);
  shutdown(to, SD_BOTH);
}

sockaddr_in loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(u_short(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

void serve(SOCKET client, int forwardPort) {
  SOCKET proxy = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  const sockaddr_in target = loopback(forwardPort);
  if (proxy != INVALID_SOCKET &&
      connect(proxy, reinterpret_cast<const sockaddr*>(&target), sizeof target) == 0) {
    const BOOL on = TRUE;
    setsockopt(client, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
    setsockopt(proxy, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
    std::thread down(pump, proxy, client);
    pump(client, proxy);
    down.join();
  }
  if (proxy != INVALID_SOCKET) closesocket(proxy);
  closesocket(client);
}

}  // namespace

int wmain() {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  std::vector<std::wstring> args;
  for (int i = 1; argv && i < argc; ++i) args.emplace_back(argv[i]);
  if (argv) LocalFree(argv);

  const std::wstring folder = ownFolder();
  const int forwardPort = readPort(folder + L"\\devtools_forward.txt");
  if (forwardPort == 0) {
    std::fprintf(stderr, "velarium stand-in: no port in devtools_forward.txt\n");
    return 2;
  }
  int port = 0;
  const std::wstring portOption = L"--remote-debugging-port=";
  for (const std::wstring& arg : args)
    if (arg.rfind(portOption, 0) == 0) port = _wtoi(arg.c_str() + portOption.size());
  if (port <= 0 || port >= 65536) {
    std::fprintf(stderr, "velarium stand-in: no --remote-debugging-port\n");
    return 3;
  }

  WSADATA wsa;
  if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0) return 3;
  SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  const sockaddr_in endpoint = loopback(port);
  if (listener == INVALID_SOCKET ||
      bind(listener, reinterpret_cast<const sockaddr*>(&endpoint), sizeof endpoint) != 0 ||
      listen(listener, SOMAXCONN) != 0) {
    std::fprintf(stderr, "velarium stand-in: cannot serve 127.0.0.1:%d\n", port);
    return 3;
  }

  std::wstring cwd(32768, L'\0');
  cwd.resize(GetCurrentDirectoryW(DWORD(cwd.size()), cwd.data()));
  std::string record = utf8(cwd) + "\n";
  for (const std::wstring& arg : args) record += utf8(arg) + "\n";
  if (!writeWhole(folder + L"\\started.txt", record)) return 4;

  for (;;) {
    SOCKET client = accept(listener, nullptr, nullptr);
    if (client == INVALID_SOCKET) continue;
    std::thread(serve, client, forwardPort).detach();
  }
}
