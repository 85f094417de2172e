// A page session for real-Chromium tests of result-table reads that straddles the
// moment a page's rows come: it holds the reply to the first read of cell markup
// until the rows have come.
#pragma once

#include <algorithm>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "cdp/page_session.h"
#include "cdp/tests/forwarding_session.h"
#include "waiting.h"

namespace crawler_cdp::testing_support {

// A page session that, once the cells of the result table have been read (the first
// batch of at least `cells` DOM.getOuterHTML commands and nothing else), holds its
// reply until `landed` says the page's rows have come in their place: the read then
// looks for a loading indicator only after the one drawn while the cells were read
// has gone, as a read does that straddles the moment the rows come. (`landed` looks
// on a session of its own: a DOM.getDocument here would make every node id of the
// read stale, and the read would start again.)
class RowsLandAfterCellsRead : public ForwardingSession {
 public:
  RowsLandAfterCellsRead(cdp::PageSessionPtr inner, std::function<bool()> landed,
                         std::size_t cells = 1)
      : ForwardingSession(std::move(inner)), landed_(std::move(landed)), cells_(cells) {}
  std::vector<Outcome> call_batch(
      const std::vector<std::pair<std::string, Json>>& commands) override {
    std::vector<Outcome> replies = inner_->call_batch(commands);
    const bool cells = commands.size() >= cells_ && !commands.empty() &&
                       std::all_of(commands.begin(), commands.end(),
                                   [](const auto& c) { return c.first == "DOM.getOuterHTML"; });
    if (cells && !held) {
      held = true;
      quillmere::testing::eventually(landed_, 10);
    }
    return replies;
  }
  bool held = false;

 private:
  std::function<bool()> landed_;
  std::size_t cells_;
};

}  // namespace crawler_cdp::testing_support
