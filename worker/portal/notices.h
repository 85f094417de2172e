#pragma once
// Tax notices of the reminder centre: the texts read from its table and pager, and
// the names under which their attachments are filed. Pure functions; the browser
// side is in PureCdpClient (portal/client.h).
#include <cstddef>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "cdp/ax_nodes.h"
#include "capture/models.h"
#include "excel/notice_record.h"

namespace crawler_cdp::client {

// A rendered input of the reminder search form, found by its placeholder.
struct ReminderSearchInput {
  double top = 0;   // least y of the border quad
  double left = 0;  // least x
  long long node_id = 0;
  cdp::BorderQuad border;
};

// One data row of the reminder table: its cell texts and, when title links were
// asked for, the border and node of the first rendered title link inside that row
// (empty when the row has none).
struct NoticeRow {
  std::vector<std::string> cells;
  cdp::BorderQuad title_link;
  long long title_link_node = 0;  // backend node id of that link; 0 when unknown
};

// What one harvest found: the notices in page and row order, the saved
// attachments in the same order, and the query's evidence.
struct NoticeHarvest {
  std::vector<NoticeRecord> notices;
  std::vector<std::filesystem::path> artifacts;
  models::QueryAttempt attempt;
};

// The pager's total: the number of "共 N 项", else of "共 N 条" (digits and commas,
// blanks allowed around it); 0 when neither shows a number. A run of commas alone
// is no number. Totals beyond the int range count as INT_MAX.
int parse_notice_total_count(std::string_view text);

// A notice from one table row: title, status and received time are the first three
// cells, trimmed (missing cells give ""). None for an empty or blank row or a title
// without "通知书".
std::optional<NoticeRecord> notice_from_row(const std::vector<std::string>& row);

// Digits of the received time (any Unicode decimal digit): "" for fewer than 8, the
// first 8 for 8 to 13, else the first 8, "_" and the next 6.
std::string notice_file_time_segment(std::string_view received_time);

// A notice title made fit for a file name: no \ / : * ? " < > |, no control
// character, no white space, no 《 》 at either end, at most max_length code points.
std::string _safe_notice_filename(std::string_view title, std::size_t max_length = 60);

// ".pdf", ".zip" or ".html" from a file's first bytes; "" for anything else.
std::string notice_attachment_extension(std::string_view head);

// Longest file name: 255 bytes of UTF-8 (a POSIX component) and 255 UTF-16 units (a
// Windows component).
inline constexpr std::size_t NOTICE_NAME_LIMIT = 255;
// Longest whole path the names aim at, in UTF-16 units: Windows' classic MAX_PATH of
// 260 with its terminating NUL.
inline constexpr std::size_t NOTICE_PATH_LIMIT = 259;

// "税务通知书_" + seq (two digits at least) + "_" + [time segment + "_"] + cleaned
// title + extension. The title is cut (whole code points from its end) so that the
// name keeps to NOTICE_NAME_LIMIT and, in `folder` (the absolute folder as UTF-8;
// empty: no folder budget), the whole path to NOTICE_PATH_LIMIT; a folder too deep
// for any title leaves the title out. The prefix with the sequence number, which
// makes names unique within a harvest, the time segment and the extension stay.
std::string notice_attachment_name(int seq, std::string_view title, std::string_view received_time,
                                   std::string_view extension, std::string_view folder = {});

// Waits until one new regular file of `folder` (not in known_names, not a
// ".crdownload", not empty, size readable) has kept its size for 1.0 s, scanning
// every 0.25 s on the clock's wall time, and returns its path. Each new file is
// followed on its own, so a second or late file does not restart the wait of the
// first. Throws cdp::LightCdpTimeout "Timed out waiting for the notice attachment
// download." once `timeout` seconds have passed.
std::filesystem::path wait_for_settled_download(Clock& clock, const std::filesystem::path& folder,
                                                const std::set<std::string>& known_names,
                                                double timeout);

// Names (UTF-8) of the regular files in folder; an unreadable folder gives none.
std::set<std::string> regular_file_names(const std::filesystem::path& folder);

}  // namespace crawler_cdp::client
