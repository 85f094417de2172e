// Yearly filing-date windows over std::chrono calendar dates.
#include "portal/filing_windows.h"

#include <cstdio>
#include <ctime>
#include <stdexcept>

namespace crawler_cdp::client {

using std::chrono::day;
using std::chrono::month;
using std::chrono::year;
using std::chrono::year_month_day;
using std::chrono::years;

namespace {

// Reads 1..max_digits ASCII digits at pos; false when there are none.
bool read_number(const std::string& s, std::size_t& pos, std::size_t min_digits,
                 std::size_t max_digits, int& out) {
  // Stops after max_digits and leaves further digits unread: "20245-01-01" yields 2024, and the
  // caller then finds '5' where it needs '-'. The cap of four digits also keeps value far from
  // overflow.
  std::size_t digits = 0;
  int value = 0;
  while (pos < s.size() && digits < max_digits && s[pos] >= '0' && s[pos] <= '9') {
    value = value * 10 + (s[pos] - '0');
    ++pos;
    ++digits;
  }
  out = value;
  // On false, pos and out have already changed, so the caller must give up on the text.
  return digits >= min_digits;
}

// One calendar year on. A 29 February that the next year lacks becomes the 28th.
year_month_day next_year(year_month_day d) {
  // Adding years keeps month and day, so 2024-02-29 becomes the invalid 2025-02-29 and then
  // 2025-02-28. Later steps start from that result and stay on the 28th, even in 2028.
  year_month_day moved = d + years{1};
  if (!moved.ok()) moved = year_month_day{moved.year(), moved.month(), day{28}};
  return moved;
}

}  // namespace

// Takes a four-digit year and one or two digits for month and day: "2024-2-9" is accepted, while
// "2024-02-30" and text with anything after the day give nullopt.
std::optional<year_month_day> parse_iso_date(const std::string& text) {
  std::size_t pos = 0;
  int y = 0, m = 0, d = 0;
  // The bounds test must come before text[pos++], which also steps over the dash.
  if (!read_number(text, pos, 4, 4, y) || pos >= text.size() || text[pos++] != '-') return {};
  if (!read_number(text, pos, 1, 2, m) || pos >= text.size() || text[pos++] != '-') return {};
  if (!read_number(text, pos, 1, 2, d) || pos != text.size()) return {};
  const year_month_day date{year{y}, month{static_cast<unsigned>(m)},
                            day{static_cast<unsigned>(d)}};
  if (!date.ok()) return {};
  return date;
}

std::string format_iso_date(year_month_day date) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02u", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
  return buffer;
}

year_month_day local_today() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
#ifdef _WIN32
  // The two platform functions take their arguments in opposite order.
  localtime_s(&local, &now);
#else
  localtime_r(&now, &local);
#endif
  // tm_year counts from 1900 and tm_mon from 0, so 124 and 1 mean February 2024.
  return year_month_day{year{local.tm_year + 1900}, month{static_cast<unsigned>(local.tm_mon + 1)},
                        day{static_cast<unsigned>(local.tm_mday)}};
}

// Only stores its arguments; a malformed date throws from begin(), not here.
ShiftedWindows::ShiftedWindows(std::string start, std::string end,
                               std::optional<year_month_day> today)
    : start_text_(std::move(start)), end_text_(std::move(end)), today_(today) {}

// Parsing and the first window happen once; a later call continues at the current cursor instead
// of restarting. Iterators point into this object, so it must outlive them.
ShiftedWindows::iterator ShiftedWindows::begin() {
  if (!started_) {
    started_ = true;
    const auto start = parse_iso_date(start_text_);
    const auto end = parse_iso_date(end_text_);
    if (!start) throw std::invalid_argument("Not a date of the form YYYY-MM-DD: " + start_text_);
    if (!end) throw std::invalid_argument("Not a date of the form YYYY-MM-DD: " + end_text_);
    // Fixed once, so a loop that runs past midnight keeps the same limit.
    if (!today_) today_ = local_today();
    cursor_start_ = *start;
    cursor_end_ = *end;
    done_ = !produce();
  }
  return iterator(done_ ? nullptr : this);
}

// With today 2025-03-10, the window 2024-06-01 to 2025-05-31 ends at 2025-03-10; the next would
// start on 2025-06-01 and ends the sequence. A window starting today still counts.
bool ShiftedWindows::produce() {
  if (cursor_start_ > *today_) return false;
  const year_month_day clipped = cursor_end_ < *today_ ? cursor_end_ : *today_;
  current_ = {format_iso_date(cursor_start_), format_iso_date(clipped)};
  return true;
}

// Moves the unclipped dates, so a clipped end does not shorten later windows. The cursor belongs
// to the range, so copies of an iterator advance together; a finished iterator holds null and must
// not be incremented.
ShiftedWindows::iterator& ShiftedWindows::iterator::operator++() {
  range_->cursor_start_ = next_year(range_->cursor_start_);
  range_->cursor_end_ = next_year(range_->cursor_end_);
  if (!range_->produce()) {
    range_->done_ = true;
    range_ = nullptr;
  }
  return *this;
}

}  // namespace crawler_cdp::client
