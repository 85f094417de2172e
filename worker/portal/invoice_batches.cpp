// Collecting the workbooks of one export click from the download folder.
#include <algorithm>
#include <map>

#include "base/paths.h"
#include "base/text.h"
#include "cdp/errors.h"
#include "portal/client.h"

namespace crawler_cdp::client {

namespace {

namespace fs = std::filesystem;

constexpr double kBatchPollInterval = 0.25;

bool is_partial(const std::string& name) { return text::ends_with(name, ".crdownload"); }

struct Entry {
  fs::path path;
  std::string name;
};

// The folder's entries in listing order; a folder that cannot be listed shows none.
std::vector<Entry> list_entries(const fs::path& folder) {
  std::vector<Entry> out;
  std::error_code ec;
  fs::directory_iterator it(folder, ec), end;
  for (; !ec && it != end; it.increment(ec))
    out.push_back({it->path(), paths::to_utf8(it->path().filename())});
  return out;
}

std::uintmax_t size_or_zero(const fs::path& path) {
  std::error_code ec;
  auto size = fs::file_size(path, ec);
  return ec ? 0 : size;
}

}  // namespace

std::vector<fs::path> PureCdpClient::_wait_invoice_export_batch(const fs::path& temporary,
                                                                double timeout,
                                                                std::set<std::string>& seen) {
  std::vector<fs::path> batch;
  if (timeout <= 0) return batch;
  const double deadline = clock().wall() + timeout;
  double last_progress = clock().wall();
  // Sizes of the partials the previous poll saw: a recorded (older) partial holds
  // the batch only while it keeps growing.
  std::map<std::string, std::uintmax_t> partial_sizes;
  while (clock().wall() < deadline) {
    const std::vector<Entry> entries = list_entries(temporary);
    bool pending = false;
    std::map<std::string, std::uintmax_t> sizes;
    std::vector<Entry> fresh;
    for (const Entry& entry : entries) {
      if (is_partial(entry.name)) {
        const auto size = size_or_zero(entry.path);
        sizes[entry.name] = size;
        auto before = partial_sizes.find(entry.name);
        // An older partial that still grows is download progress.
        if (before != partial_sizes.end() && before->second != size) last_progress = clock().wall();
        if (!seen.count(entry.name)) pending = true;
        continue;
      }
      std::error_code ec;
      if (!fs::is_regular_file(entry.path, ec) || seen.count(entry.name)) continue;
      try {
        _validate_invoice_export(entry.path);
      } catch (const cdp::LightCdpError&) {
        continue;
      } catch (const fs::filesystem_error&) {
        continue;
      } catch (const InvoiceExportBadZip&) {
        continue;
      }
      fresh.push_back(entry);
    }
    partial_sizes = std::move(sizes);
    if (!fresh.empty()) {
      std::vector<std::pair<fs::file_time_type, Entry>> timed;
      for (Entry& entry : fresh) timed.emplace_back(fs::last_write_time(entry.path), entry);
      std::stable_sort(timed.begin(), timed.end(),
                       [](const auto& a, const auto& b) { return a.first < b.first; });
      for (auto& [time, entry] : timed) {
        batch.push_back(entry.path);
        seen.insert(entry.name);
      }
      last_progress = clock().wall();
    }
    if (!batch.empty() && !pending &&
        clock().wall() - last_progress >= invoice_limits.quiet_seconds)
      break;
    clock().sleep(kBatchPollInterval);
  }
  // Partials still there belong to this click or an earlier one; a later batch
  // must not wait for them unless they grow.
  for (const Entry& entry : list_entries(temporary))
    if (is_partial(entry.name)) seen.insert(entry.name);
  return batch;
}

}  // namespace crawler_cdp::client
