/*
 * Creates each named logger on first use and hands out references to it.
 */
#include "base/log.h"

#include <spdlog/sinks/stdout_sinks.h>

namespace crawler_cdp::log {
namespace {

spdlog::logger& named(const std::string& name) {
  auto existing = spdlog::get(name);
  if (!existing) {
    existing = spdlog::stderr_logger_mt(name);
    existing->set_pattern("%v");
    existing->set_level(spdlog::level::warn);
  }
  // The reference outlives the local pointer because spdlog's registry holds its own. Dropping the
  // logger there would leave the references cached below dangling.
  return *existing;
}

}  // namespace

spdlog::logger& cdp() {
  static spdlog::logger& logger = named("crawler_cdp.cdp");
  return logger;
}

spdlog::logger& client() {
  static spdlog::logger& logger = named("crawler_cdp.client");
  return logger;
}

}  // namespace crawler_cdp::log
