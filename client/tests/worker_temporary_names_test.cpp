// The worker's temporary names as the client tells them from captured files.
#include <gtest/gtest.h>

#include <vector>

#include "services/worker_temporary_names.h"

namespace app {
namespace {

TEST(WorkerTemporaryNames, OnlyTheWorkersOwnMaking)
{
    struct Case
    {
        const char *name;
        bool temporary;
    };
    const std::vector<Case> cases{
        {".~gh0123456789abcdef.xlsx", true}, // a workbook being saved
        {".~gh0123456789abcdef.json", true}, // the report or profile being written
        {".~gh0123456789abcdef", true},
        {".~gh0123456789abcdef.xlsx.lock", true}, // its lock file
        {".~gh0123456789abcdef.lock", true},
        // The extension: 1 to 16 ASCII letters or digits, either bound held.
        {".~gh0123456789abcdef.ABCdef0123456789", true},
        {".~gh0123456789abcdef.ABCdef0123456789.lock", true},
        {".~gh0123456789abcdef.x", true},
        {".~gh0123456789abcdef.7.lock", true},
        {".notice-download-0123456789abcdef", true}, // a download folder
        {".invoice-download-0123456789abcdef.lock", true}, // and its lock file
        {".invoice-paged-00000000000000aa.lock", true},
        {".invoice-parts-ffffffffffffffff", true},
        {"8c0f7a1e-2d3b.crdownload", true}, // an unfinished download
        {"增值税.xlsx.crdownload", true},
        // Captured files, also hidden ones, and names close to the worker's.
        {"eight_stage_cdp_report.json", false},
        {"taxpayer_info.json", false},
        {"增值税申报_2025-01-01_to_2025-12-31_20250314_093015.xlsx", false},
        {".hidden_notes.txt", false},
        {".~gh0123456789ABCDEF.xlsx", false},
        {".~gh0123456789abcde.xlsx", false},
        {".~gh0123456789abcdef.xlsx.bak", false},
        {".~gh0123456789abcdef.xlsx.lock.lock", false},
        {".~gh0123456789abcdef.", false},
        {".~gh0123456789abcdef..lock", false},
        {".~gh0123456789abcdef.ABCdef01234567890", false},
        {".~gh0123456789abcdef.ABCdef01234567890.lock", false},
        {".~gh0123456789abcdef.ABCdef0123456789abcdefghijklmnop", false},
        {".~gh0123456789abcdef.表格", false},
        {"x.~gh0123456789abcdef.xlsx", false},
        {".notice-download-0123456789abcdef.lock.txt", false},
        {".notice-download-0123456789abcde.lock", false},
        {".invoice-export-0123456789abcdef", false},
        {"crdownload.pdf", false},
        {".~gh0123456789abcdef.xlsx\n", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(isWorkerTemporaryName(QString::fromUtf8(c.name)), c.temporary);
    }
}

} // namespace
} // namespace app
