// The client entry's own rules: where the request log goes.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "services/request_log_folder.h"
#include "support/gui_fixture.h"

namespace app::testing {
namespace {

TEST(RequestLogFolder, WorkingFolderFirstThenTheDataFolder)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString preferred = dir.filePath(QStringLiteral("work/log"));
    const QString fallback = dir.filePath(QStringLiteral("data/Quillmere/log"));
    const QString blocked = dir.filePath(QStringLiteral("blocker/log")); // below a file
    {
        QFile blocker(dir.filePath(QStringLiteral("blocker")));
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    }
    struct Case
    {
        const char *name;
        QString preferred;
        QString fallback;
        QString want;
    };
    const std::vector<Case> cases = {
        {"the working folder's takes files", preferred, fallback, preferred},
        {"the working folder's cannot be made", blocked, fallback, fallback},
        {"neither can be made", blocked, blocked + QStringLiteral("/more"), QString()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(request_log::writableLogFolder(c.preferred, c.fallback), c.want);
        if (!c.want.isEmpty()) {
            EXPECT_TRUE(QFileInfo(c.want).isDir());
            // The probe leaves nothing behind.
            EXPECT_TRUE(QDir(c.want)
                            .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden)
                            .isEmpty());
        }
    }
}

} // namespace
} // namespace app::testing
