#pragma once
// A DevTools proxy in front of the Linux headless Chromium that handles download
// folders the way a Windows browser would, for the Windows program under wine.
//
//   quillmere::testing::DevToolsProxy proxy(shared_browser().port());
//   // give proxy.cdp_url() to gleanhand.exe
//
// HTTP requests (/json/version, /json/list, /json/new, ...) are forwarded to the
// browser and their answers' "127.0.0.1:<browser port>" become the proxy's own
// address, so WebSocket URLs lead back through the proxy. WebSocket frames pass
// unchanged both ways, except that a client's message naming a download folder on
// wine's drive Z: gets the Unix path (see unix_download_path).
#include <memory>
#include <string>

namespace quillmere::testing {

// The client message `message` (DevTools JSON) with params.downloadPath "Z:\a\b"
// replaced by "/a/b" (every "\" a "/"), and "C:\a\b" by "<c_drive>/a/b" when
// `c_drive` (the wine prefix's drive_c folder) is given; any other message,
// malformed JSON among them, is returned unchanged.
std::string unix_download_path(const std::string& message, const std::string& c_drive = {});

class DevToolsProxy {
 public:
  // Listens on 127.0.0.1 (a free port) for the browser at 127.0.0.1:`browser_port`;
  // download folders on drive C: lead to `c_drive` when it is given.
  // Throws std::system_error when it cannot listen.
  explicit DevToolsProxy(int browser_port, std::string c_drive = {});
  // As above, with the browser's address in HTTP answers becoming
  // "127.0.0.1:<advertised_port>": for a relay on that port in front of the proxy
  // (the capture browser's stand-in of the client's wine test).
  DevToolsProxy(int browser_port, std::string c_drive, int advertised_port);
  // Ends every forwarded connection and waits for its threads.
  ~DevToolsProxy();
  DevToolsProxy(const DevToolsProxy&) = delete;
  DevToolsProxy& operator=(const DevToolsProxy&) = delete;

  // "http://127.0.0.1:<port>": the proxy's DevTools HTTP endpoint.
  std::string cdp_url() const;
  int port() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace quillmere::testing
