#pragma once
// One tax notice from the reminder centre; every key may be absent.
#include <optional>
#include <string>

namespace crawler_cdp::client {

struct NoticeRecord {
  std::optional<std::string> title;
  std::optional<std::string> status;
  std::optional<std::string> received_time;
  std::optional<std::string> file_name;  // set once the attachment is stored
  bool operator==(const NoticeRecord&) const = default;
};

}  // namespace crawler_cdp::client
