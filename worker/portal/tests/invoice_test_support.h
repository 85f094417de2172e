#pragma once
// Checks shared by the invoice export tests.
#include <spdlog/sinks/ostream_sink.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>

#include "base/log.h"

namespace crawler_cdp::client::testing {

// Whether `dir` still holds one of the export's temporary folders (".invoice-*").
inline bool temporary_folder_left(const std::filesystem::path& dir) {
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    if (entry.path().filename().string().rfind(".invoice-", 0) == 0) return true;
  return false;
}

// What the client logger writes (warnings and up) while this lives.
class ClientLogCapture {
 public:
  ClientLogCapture() : sink_(std::make_shared<spdlog::sinks::ostream_sink_mt>(text_)) {
    log::client().sinks().push_back(sink_);
  }
  ~ClientLogCapture() {
    auto& sinks = log::client().sinks();
    sinks.erase(std::remove(sinks.begin(), sinks.end(), sink_), sinks.end());
  }
  ClientLogCapture(const ClientLogCapture&) = delete;
  ClientLogCapture& operator=(const ClientLogCapture&) = delete;
  std::string text() const { return text_.str(); }

 private:
  std::ostringstream text_;
  std::shared_ptr<spdlog::sinks::ostream_sink_mt> sink_;
};

}  // namespace crawler_cdp::client::testing
