#pragma once
// The worker's two named loggers. Nothing is configured beyond the defaults the
// client relies on: standard error, the bare message, warnings and errors only
// (informational records are dropped). Standard output carries event lines only.
#include <spdlog/spdlog.h>

namespace crawler_cdp::log {

spdlog::logger& cdp();     // "crawler_cdp.cdp"
spdlog::logger& client();  // "crawler_cdp.client"

}  // namespace crawler_cdp::log
