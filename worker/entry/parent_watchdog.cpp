#include "entry/parent_watchdog.h"

#include <limits>
#include <optional>

namespace crawler_cdp::parent_watchdog {
namespace {

// Process ids travel as 32-bit unsigned values (DWORD, pid_t's positive range).
constexpr std::int64_t kMaxPid = std::numeric_limits<std::uint32_t>::max();

std::optional<std::int64_t> decimal(std::string_view s) {
  std::size_t i = 0;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  if (i == s.size()) return std::nullopt;
  std::int64_t value = 0;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return std::nullopt;
    // Anything past the pid range is unusable anyway; stop growing there.
    if (value <= kMaxPid) value = value * 10 + (s[i] - '0');
  }
  return negative ? -value : value;
}

}  // namespace

bool start_parent_watchdog(std::int64_t parent_pid) {
  if (parent_pid <= 0 || parent_pid > kMaxPid) return false;
  return detail::arm(static_cast<std::uint32_t>(parent_pid));
}

bool start_parent_watchdog(std::string_view parent_pid) {
  const auto value = decimal(parent_pid);
  return value ? start_parent_watchdog(*value) : false;
}

}  // namespace crawler_cdp::parent_watchdog
