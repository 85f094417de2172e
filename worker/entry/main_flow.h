#pragma once
// The worker's main flow: command line to run configuration, the parent watchdog,
// the portal login wait, the pipeline run, the report file, the final events and
// the exit code.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/clock.h"
#include "entry/events.h"
#include "entry/options.h"
#include "entry/pipeline_config.h"
#include "entry/portal_client.h"

namespace crawler_cdp::cli {

// Exit codes besides 0, 1 and the watchdog's 3.
inline constexpr int EXIT_USAGE_OR_LOGIN = 2;
inline constexpr int EXIT_HTTP_REJECTED = 40;

inline constexpr std::string_view REPORT_FILE_NAME = "eight_stage_cdp_report.json";

// Builds the portal client for a DevTools endpoint URL; contacts nothing.
using ClientFactory =
    std::function<std::shared_ptr<pipeline::IPortalClient>(const std::string& cdp_url)>;

// What main works with. Empty members take the real ones: the system clock, the
// event printer on standard output, std::cout / std::cerr and the parent watchdog.
// make_client has no default.
struct EntryServices {
  ClientFactory make_client;
  Clock* clock = nullptr;
  EventPrinter* printer = nullptr;
  std::ostream* out = nullptr;
  std::ostream* err = nullptr;
  std::function<bool(std::int64_t parent_pid)> start_watchdog;
};

// Runs one capture for the arguments (without the program name) and returns the
// exit code: 0 success, 1 a stage failed or the pipeline raised, 2 usage error or
// no login, 40 stopped on an HTTP rejection. An output folder or report folder that
// cannot be written ends the run right after run_started, before the login wait,
// with run_failed naming the folder and the system's reason, run_completed and 1; a
// report that cannot be written at the end does the same. run_failed's `report`
// names the report file only when it was written (null otherwise). Errors outside
// those rules (building the client, printing run_started, an unreachable browser
// during the login wait) pass to the caller. Before run_started, the temporary
// items that no live run owns are swept from the output folder, and a stop
// (interrupts::arm) removes the run's own.
int main(const std::vector<std::string>& args, const EntryServices& services);

// Waits for the logged-in portal home, at most min(timeout, 1200) s (0 for a
// negative value) on the clock's monotonic time. True at once when the login is
// already there (no events); else prints waiting_user, then login_ready (true) or
// the LOGIN_TIMEOUT events (false). Errors other than LoginRequired pass.
bool wait_for_initial_login(pipeline::IPortalClient& client, std::int64_t timeout_seconds,
                            Clock& clock, EventPrinter& printer);

// Minimises the capture browser; every error is ignored.
void minimize_capture_browser(pipeline::IPortalClient& client);

// ---- Pieces of main, exposed for tests ----------------------------------------

// The run configuration of the options (max_retries clamped to 0..5).
pipeline::PipelineConfig build_config(const Options& options);
// "all" gives every group in order, any other value itself.
std::vector<std::string> capture_groups(std::string_view type);
// --report-path, else output_dir / eight_stage_cdp_report.json.
std::filesystem::path report_path_of(const Options& options);
// The last component of the folder text, "/" and "\" both separating, trailing
// separators ignored.
std::string run_identifier(std::string_view output_dir);
// The system's reason why the run cannot create entries in `folder` (made first,
// with its parents, when missing); empty when it can.
std::error_code folder_write_error(const std::filesystem::path& folder);
// A message naming the first date option that goes into file names and is not a
// calendar date written YYYY-MM-DD (optional ones may be empty); none when all are.
std::optional<std::string> file_name_date_problem(const Options& options);

}  // namespace crawler_cdp::cli
