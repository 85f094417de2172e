// gleanhand: the capture worker's program entry.
#include <csignal>
#include <exception>
#include <iostream>
#include <memory>

#include "base/paths.h"
#include "entry/main_flow.h"
#include "entry/pure_cdp_portal.h"

int main(int argc, char** argv) {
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
    services.make_client = [](const std::string& cdp_url) {
      return std::make_shared<crawler_cdp::pipeline::PureCdpPortal>(cdp_url);
    };
    return crawler_cdp::cli::main(args, services);
  } catch (const std::exception& e) {
    std::cerr << "gleanhand: unhandled error: " << e.what() << std::endl;
    return 1;
  }
}
