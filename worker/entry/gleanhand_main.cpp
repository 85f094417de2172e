// gleanhand: the capture worker's program entry.
#include <csignal>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <memory>

#include "base/paths.h"
#include "entry/interrupts.h"
#include "entry/main_flow.h"
#include "entry/pure_cdp_portal.h"

int main(int argc, char** argv) {
  // Before any thread starts: a stop then removes the run's temporary folders first.
  crawler_cdp::interrupts::arm();
  crawler_cdp::paths::prepare_standard_streams();
#ifndef _WIN32
  // A client that closed our standard output must not kill us with a signal: the
  // failed write is an error the event printer reports.
  std::signal(SIGPIPE, SIG_IGN);
#endif
  try {
    std::vector<std::string> args = crawler_cdp::paths::utf8_arguments(argc, argv);
    if (!args.empty()) args.erase(args.begin());
    crawler_cdp::cli::EntryServices services;
    std::shared_ptr<crawler_cdp::pipeline::PureCdpPortal> portal;
    services.make_client = [&portal](const std::string& cdp_url) {
      portal = std::make_shared<crawler_cdp::pipeline::PureCdpPortal>(cdp_url);
      return portal;
    };
    const int code = crawler_cdp::cli::main(args, services);
    // For the demo: how much of the run was the client's pauses and poll intervals.
    if (portal && std::getenv("GLEANHAND_PAUSE_SUMMARY"))
      std::cerr << "gleanhand: the portal client slept " << portal->slept_seconds() << " s"
                << std::endl;
    return code;
  } catch (const std::exception& e) {
    std::cerr << "gleanhand: unhandled error: " << e.what() << std::endl;
    return 1;
  }
}
