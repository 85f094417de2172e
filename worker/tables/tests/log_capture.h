/*
 * Hooks an in-memory ring sink into the shared logger on construction and takes it out on
 * destruction, so that tests can search the formatted lines in between; the sink list and level
 * change without a lock, so no other thread should be logging at those two moments.
 */
#pragma once
// Records what the "crawler_cdp.cdp" logger writes, informational lines included,
// while it lives.
#include <spdlog/sinks/ringbuffer_sink.h>

#include <algorithm>
#include <cstddef>
#include <memory>
#include <string>

#include "base/log.h"

namespace crawler_cdp::cdp::tables_testing {

class LogCapture {
 public:
  LogCapture() : sink_(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(500)) {
    auto& logger = log::cdp();
    level_ = logger.level();
    logger.sinks().push_back(sink_);
    logger.set_level(spdlog::level::info);
  }
  ~LogCapture() {
    auto& logger = log::cdp();
    logger.set_level(level_);
    auto& sinks = logger.sinks();
    sinks.erase(std::remove(sinks.begin(), sinks.end(), sink_), sinks.end());
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // The lines that hold the text.
  std::size_t count(const std::string& text) const {
    std::size_t n = 0;
    // A line counts once however often it holds the text, and only the latest 500 lines are kept.
    for (const auto& line : sink_->last_formatted()) n += line.find(text) != std::string::npos;
    return n;
  }
  bool contains(const std::string& text) const { return count(text) > 0; }

 private:
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
  spdlog::level::level_enum level_;
};

}  // namespace crawler_cdp::cdp::tables_testing
