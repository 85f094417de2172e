#pragma once
// The yearly filing-date windows in which a query is repeated: the requested span,
// then the same span in each later year, none ending after today.
#include <chrono>
#include <optional>
#include <string>
#include <utility>

namespace crawler_cdp::client {

// A calendar date read from "YYYY-M-D" (four-digit year, one- or two-digit month and
// day); none for any other text or a day the calendar does not have.
std::optional<std::chrono::year_month_day> parse_iso_date(const std::string& text);
// "YYYY-MM-DD", zero-padded.
std::string format_iso_date(std::chrono::year_month_day date);
// Today's date in local time.
std::chrono::year_month_day local_today();

// The windows as a lazy, single-pass range of (start, end) texts. Nothing is read
// until the first window is asked for (begin()): then both dates are parsed (a bad
// one throws std::invalid_argument) and today is fixed, from `today` or the local
// calendar. Each window's end is clipped to today; every step moves start and end
// one calendar year on, 29 February becoming 28 February for good. An end before
// the start is passed on as it is. A start after today gives no window.
class ShiftedWindows {
 public:
  using Window = std::pair<std::string, std::string>;

  ShiftedWindows(std::string start, std::string end,
                 std::optional<std::chrono::year_month_day> today = std::nullopt);

  class iterator {
   public:
    using value_type = Window;
    using difference_type = std::ptrdiff_t;
    iterator() = default;
    const Window& operator*() const { return range_->current_; }
    const Window* operator->() const { return &range_->current_; }
    iterator& operator++();
    void operator++(int) { ++*this; }
    bool operator==(std::default_sentinel_t) const { return range_ == nullptr; }

   private:
    friend class ShiftedWindows;
    explicit iterator(ShiftedWindows* range) : range_(range) {}
    ShiftedWindows* range_ = nullptr;
  };

  // Starts the range (once; a second call goes on where the first left off).
  iterator begin();
  std::default_sentinel_t end() const { return {}; }

 private:
  bool produce();  // fills current_ from the cursor, false past today

  std::string start_text_;
  std::string end_text_;
  std::optional<std::chrono::year_month_day> today_;
  bool started_ = false;
  std::chrono::year_month_day cursor_start_{};
  std::chrono::year_month_day cursor_end_{};
  Window current_;
  bool done_ = false;
};

// shifted_windows(start, end[, today]): see ShiftedWindows.
inline ShiftedWindows shifted_windows(
    std::string start, std::string end,
    std::optional<std::chrono::year_month_day> today = std::nullopt) {
  return ShiftedWindows(std::move(start), std::move(end), today);
}

}  // namespace crawler_cdp::client
