// Tax-notice texts: pager totals, table rows, attachment names and the wait for a
// download to settle in the browser's download folder.
#include <algorithm>
#include <climits>
#include <cstdio>
#include <map>
#include <system_error>

#include "base/paths.h"
#include "base/text.h"
#include "cdp/errors.h"
#include "portal/constants.h"
#include "portal/notices.h"
#include "portal/pattern.h"

namespace crawler_cdp::client {
namespace fs = std::filesystem;

// Turns pager and row text into a count and a record, builds attachment file names, and watches a
// folder until a new file stops changing size. The text helpers answer unusable input with 0,
// nullopt or an empty string, while the download wait throws when its time runs out. For a
// download, regular_file_names has to run before the click, because the wait ignores the names it
// returned. The settled file's first bytes then give the extension that notice_attachment_name
// joins to the number, time and title.
int parse_notice_total_count(std::string_view text) {
  // ASCII digits only: a total is what the pager prints, never another script's.
  static const Pattern by_item("共\\s*([0-9,]+)\\s*项");
  static const Pattern by_row("共\\s*([0-9,]+)\\s*条");
  // The 项 form is tried over the whole text before the 条 form: "共 3 条 共 5 项" gives 5.
  for (const Pattern* pattern : {&by_item, &by_row}) {
    for (std::size_t from = 0; from <= text.size();) {
      const auto match = pattern->search(text, from);
      if (!match) break;
      long long total = 0;
      bool digits = false;
      for (char c : match->groups[0].value_or("")) {
        if (c == ',') continue;
        digits = true;
        // Sticks at LLONG_MAX before the multiplication could overflow; the return below then cuts
        // it to INT_MAX. Commas are skipped, so "1,234" gives 1234.
        total = total > (LLONG_MAX - 9) / 10 ? LLONG_MAX : total * 10 + (c - '0');
      }
      if (digits) return total > INT_MAX ? INT_MAX : static_cast<int>(total);
      from = match->end;  // "共 , 项" shows no number; look further on
    }
  }
  return 0;
}

// Reads the columns as title, status and received time. A missing later cell becomes an empty
// string; a title without the keyword gives no record.
std::optional<NoticeRecord> notice_from_row(const std::vector<std::string>& row) {
  std::vector<std::string> cells;
  bool any = false;
  for (const std::string& cell : row) {
    cells.push_back(text::strip(cell));
    any = any || !cells.back().empty();
  }
  // any is false for a row without cells, so cells[0] is read only when it exists.
  if (!any || !text::contains(cells[0], TAX_NOTICE_TITLE_KEYWORD)) return std::nullopt;
  NoticeRecord notice;
  notice.title = cells[0];
  notice.status = cells.size() > 1 ? cells[1] : std::string();
  notice.received_time = cells.size() > 2 ? cells[2] : std::string();
  return notice;
}

// "2024-03-05 14:07:09" gives "20240305_140709". With 8 to 13 digits, as when the seconds are
// missing, only the date part is kept; the digits are not checked to form a real date.
std::string notice_file_time_segment(std::string_view received_time) {
  std::u32string digits;
  for (char32_t c : text::decode(received_time))
    if (text::is_decimal_digit(c)) digits.push_back(c);
  if (digits.size() < 8) return {};
  std::string segment = text::encode(std::u32string_view(digits).substr(0, 8));
  if (digits.size() >= 14) segment += "_" + text::encode(std::u32string_view(digits).substr(8, 6));
  return segment;
}

// max_length counts code points, not bytes. Whitespace goes everywhere, but 《 and 》 only at the
// two ends, so the result may be empty.
std::string _safe_notice_filename(std::string_view title, std::size_t max_length) {
  std::u32string kept;
  for (char32_t c : text::decode(title)) {
    // Control characters of C0 and C1 besides the listed ones: a Windows rename
    // refuses them.
    const bool control = c < 0x20 || (c >= 0x7F && c <= 0x9F);
    if (control || text::is_space(c) ||
        std::u32string_view(U"\\/:*?\"<>|").find(c) != std::u32string_view::npos)
      continue;
    kept.push_back(c);
  }
  std::size_t begin = 0, end = kept.size();
  while (begin < end && (kept[begin] == U'《' || kept[begin] == U'》')) ++begin;
  while (end > begin && (kept[end - 1] == U'《' || kept[end - 1] == U'》')) --end;
  std::u32string_view cleaned = std::u32string_view(kept).substr(begin, end - begin);
  return text::encode(cleaned.substr(0, std::min(max_length, cleaned.size())));
}

// PDF and ZIP marks must stand at the very first byte; only the HTML test skips leading whitespace
// and ignores case. Other ZIP-based formats also come out as ".zip".
std::string notice_attachment_extension(std::string_view head) {
  if (head.starts_with("%PDF")) return ".pdf";
  if (head.starts_with(std::string_view("PK\x03\x04", 4))) return ".zip";
  std::size_t i = 0;
  while (i < head.size() && (head[i] == ' ' || (head[i] >= '\t' && head[i] <= '\r'))) ++i;
  const std::string lowered = text::lower_ascii(head.substr(i));
  if (lowered.starts_with("<!doctype") || lowered.starts_with("<html")) return ".html";
  return {};
}

namespace {

std::size_t utf8_bytes(char32_t c) { return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4; }
std::size_t utf16_units(char32_t c) { return c < 0x10000 ? 1 : 2; }

// Counts a code point above U+FFFF as two, for its surrogate pair.
std::size_t utf16_length(std::string_view utf8) {
  std::size_t units = 0;
  for (char32_t c : text::decode(utf8)) units += utf16_units(c);
  return units;
}

}  // namespace

// With room to spare, number 3, the time above and the title "《税务事项通知书》" give
// "税务通知书_03_20240305_140709_税务事项通知书.pdf".
std::string notice_attachment_name(int seq, std::string_view title, std::string_view received_time,
                                   std::string_view extension, std::string_view folder) {
  char number[16];
  std::snprintf(number, sizeof number, "%02d", seq);
  std::string head = "税务通知书_" + std::string(number) + "_";
  const std::string segment = notice_file_time_segment(received_time);
  if (!segment.empty()) head += segment + "_";

  std::size_t bytes = head.size() + extension.size();
  std::size_t units = utf16_length(head) + utf16_length(extension);
  std::size_t unit_budget = NOTICE_NAME_LIMIT;
  if (!folder.empty()) {
    const bool separated = folder.back() == '/' || folder.back() == '\\';
    const std::size_t folder_units = utf16_length(folder) + (separated ? 0 : 1);
    // Both sizes are unsigned: without this test a folder longer than the limit would wrap around
    // to a huge room.
    const std::size_t room =
        NOTICE_PATH_LIMIT > folder_units ? NOTICE_PATH_LIMIT - folder_units : 0;
    unit_budget = std::min(unit_budget, room);
  }
  // The title is the only part that may give way; the rest names the notice.
  std::string kept;
  // Adds whole code points until the byte or the unit budget is used up, so no character is split.
  // Without room the title is left out altogether.
  for (char32_t c : text::decode(_safe_notice_filename(title))) {
    if (bytes + utf8_bytes(c) > NOTICE_NAME_LIMIT || units + utf16_units(c) > unit_budget) break;
    bytes += utf8_bytes(c);
    units += utf16_units(c);
    text::append_utf8(kept, c);
  }
  return head + kept + std::string(extension);
}

// A folder that cannot be opened gives an empty set, not an exception.
std::set<std::string> regular_file_names(const fs::path& folder) {
  std::set<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code type_ec;
    if (it->is_regular_file(type_ec)) names.insert(paths::to_utf8(it->path().filename()));
  }
  return names;
}

// Returns the first new file whose size has stayed the same for at least one second across polls.
// A file seen at 0 s that grows at 0.5 s is thus returned at 1.5 s at the earliest.
fs::path wait_for_settled_download(Clock& clock, const fs::path& folder,
                                   const std::set<std::string>& known_names, double timeout) {
  struct Seen {
    std::uintmax_t size;
    double since;
  };
  std::map<std::string, Seen> seen;
  const double deadline = clock.wall() + timeout;
  while (clock.wall() < deadline) {
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
      std::error_code entry_ec;
      if (!it->is_regular_file(entry_ec)) continue;
      const std::string name = paths::to_utf8(it->path().filename());
      if (known_names.count(name) || text::ends_with(name, ".crdownload")) continue;
      const std::uintmax_t size = fs::file_size(it->path(), entry_ec);
      // An empty file is not recorded, so its second starts only once it has content.
      if (entry_ec || size == 0) continue;
      const double now = clock.wall();
      auto [at, inserted] = seen.try_emplace(name, Seen{size, now});
      if (inserted) continue;
      if (at->second.size != size) {
        at->second = Seen{size, now};
      } else if (now - at->second.since >= 1.0) {
        return it->path();
      }
    }
    clock.sleep(0.25);
  }
  throw cdp::LightCdpTimeout("Timed out waiting for the notice attachment download.");
}

}  // namespace crawler_cdp::client
