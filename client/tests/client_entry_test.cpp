// The client entry's own rules offscreen: where the request log and the
// preferences go, and close requests of the window as Qt's host delivers them.
#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

#include "app/preference_folder.h"
#include "services/request_log_folder.h"
#include "services/settings_store.h"
#include "support/gui_fixture.h"
#include "window/qt_window_services.h"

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

TEST(PreferenceFolder, NamedFromTheVersionBlockWhenItHasBoth)
{
    struct Case
    {
        const char *name;
        std::optional<PreferenceNames> block;
        PreferenceNames want;
    };
    const PreferenceNames legacy{QStringLiteral("Quillmere"), QStringLiteral("Quillmere")};
    const std::vector<Case> cases = {
        {"company and product", PreferenceNames{"Quillmere", "quillmere_view"},
            {"Quillmere", "quillmere_view"}},
        {"trimmed", PreferenceNames{" Acme Ltd ", "viewer "}, {"Acme Ltd", "viewer"}},
        {"no version block", std::nullopt, legacy},
        {"no company", PreferenceNames{"", "quillmere_view"}, legacy},
        {"blank product", PreferenceNames{"Quillmere", "  "}, legacy},
    };
    EXPECT_EQ(legacyPreferenceNames(), legacy);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(preferenceNames(c.block), c.want);
    }
}

TEST(PreferenceFolder, SettingsOfTheFormerNamesAreMovedOnceAndNeverOverwrite)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString legacy = dir.filePath(QStringLiteral("Quillmere/Quillmere.ini"));
    const QString target = dir.filePath(QStringLiteral("Acme/quillmere_view.ini"));
    ASSERT_TRUE(QDir().mkpath(QFileInfo(legacy).absolutePath()));
    SettingsPrefStore(legacy).setString(
        QStringLiteral("platform_base_url"), QStringLiteral("http://a/"));

    ASSERT_TRUE(adoptLegacyPreferences(legacy, target));
    EXPECT_FALSE(QFileInfo::exists(legacy));
    EXPECT_EQ(SettingsPrefStore(target).getString(QStringLiteral("platform_base_url")),
        std::optional(QStringLiteral("http://a/")));

    // Once moved, a file of the former names (an older client run since) is left
    // alone and what the new file holds stays.
    SettingsPrefStore(legacy).setString(
        QStringLiteral("platform_base_url"), QStringLiteral("http://b/"));
    ASSERT_TRUE(adoptLegacyPreferences(legacy, target));
    EXPECT_TRUE(QFileInfo::exists(legacy));
    EXPECT_EQ(SettingsPrefStore(target).getString(QStringLiteral("platform_base_url")),
        std::optional(QStringLiteral("http://a/")));

    // Nothing to move is no failure.
    EXPECT_TRUE(adoptLegacyPreferences(
        dir.filePath(QStringLiteral("none.ini")), dir.filePath(QStringLiteral("other/none.ini"))));

    // A target folder that cannot be made keeps the old file where it is.
    QFile blocker(dir.filePath(QStringLiteral("blocker")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    QFile::remove(target);
    EXPECT_FALSE(adoptLegacyPreferences(legacy, dir.filePath(QStringLiteral("blocker/x.ini"))));
    EXPECT_EQ(SettingsPrefStore(legacy).getString(QStringLiteral("platform_base_url")),
        std::optional(QStringLiteral("http://b/")));
}

// The per-user settings folder of QSettings pointed at a folder of the test, and
// the application's names, both put back afterwards.
class UserSettingsFolder
{
public:
    explicit UserSettingsFolder(const QString &folder)
        : organisation_(QCoreApplication::organizationName()),
          application_(QCoreApplication::applicationName())
    {
        // <user folder>/<organisation>/<application>.ini
        const QString probe = QSettings(
            QSettings::IniFormat, QSettings::UserScope, QStringLiteral("o"), QStringLiteral("a"))
                                  .fileName();
        previous_ = QFileInfo(QFileInfo(probe).absolutePath()).absolutePath();
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, folder);
    }
    ~UserSettingsFolder()
    {
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, previous_);
        QCoreApplication::setOrganizationName(organisation_);
        QCoreApplication::setApplicationName(application_);
    }

private:
    QString previous_, organisation_, application_;
};

TEST(PreferenceFolder, AMoveThatFailsKeepsTheFormerNamesAndTheirSettings)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    UserSettingsFolder folder(dir.path());
    const QString legacy = dir.filePath(QStringLiteral("Quillmere/Quillmere.ini"));
    ASSERT_TRUE(QDir().mkpath(QFileInfo(legacy).absolutePath()));
    SettingsPrefStore(legacy).setString(
        QStringLiteral("platform_base_url"), QStringLiteral("http://saved/"));
    const PreferenceNames block{QStringLiteral("Acme"), QStringLiteral("viewer")};

    // The new names' folder cannot be made: its name is taken by a file (this
    // holds for root too).
    {
        QFile blocker(dir.filePath(QStringLiteral("Acme")));
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    }
    choosePreferenceFolder(block);
    EXPECT_EQ(QCoreApplication::organizationName(), QStringLiteral("Quillmere"));
    EXPECT_EQ(QCoreApplication::applicationName(), QStringLiteral("Quillmere"));
    EXPECT_TRUE(QFileInfo::exists(legacy));
    {
        SettingsPrefStore store;
        EXPECT_EQ(
            QFileInfo(store.fileName()).absoluteFilePath(), QFileInfo(legacy).absoluteFilePath());
        EXPECT_EQ(store.getString(QStringLiteral("platform_base_url")),
            std::optional(QStringLiteral("http://saved/")));
        // What this run saves stays with the settings it found.
        store.setString(QStringLiteral("theme_mode"), QStringLiteral("dark"));
        EXPECT_TRUE(store.writeError().isEmpty());
    }

    // Once the folder can be made, the next start moves everything over.
    ASSERT_TRUE(QFile::remove(dir.filePath(QStringLiteral("Acme"))));
    choosePreferenceFolder(block);
    EXPECT_EQ(QCoreApplication::organizationName(), QStringLiteral("Acme"));
    EXPECT_EQ(QCoreApplication::applicationName(), QStringLiteral("viewer"));
    EXPECT_FALSE(QFileInfo::exists(legacy));
    SettingsPrefStore moved;
    EXPECT_EQ(QFileInfo(moved.fileName()).absoluteFilePath(),
        QFileInfo(dir.filePath(QStringLiteral("Acme/viewer.ini"))).absoluteFilePath());
    EXPECT_EQ(moved.getString(QStringLiteral("platform_base_url")),
        std::optional(QStringLiteral("http://saved/")));
    EXPECT_EQ(moved.getString(QStringLiteral("theme_mode")), std::optional(QStringLiteral("dark")));
}

TEST(QtWindowHostClose, EveryCloseRequestReachesTheListenerAndOnlyPreventionKeepsTheWindow)
{
    QWidget window;
    QtWindowHost host(&window);
    int requests = 0;
    host.onCloseRequested = [&] { ++requests; };
    window.show();

    host.setPreventClose(true);
    EXPECT_FALSE(window.close());
    EXPECT_EQ(requests, 1);
    EXPECT_TRUE(window.isVisible());

    // Prevention off (the installer runs): the listener hears of it, the window closes.
    host.setPreventClose(false);
    EXPECT_TRUE(window.close());
    EXPECT_EQ(requests, 2);
    EXPECT_FALSE(window.isVisible());

    // The client's own destroy is no request.
    window.show();
    host.setPreventClose(true);
    host.destroy();
    EXPECT_EQ(requests, 2);
    EXPECT_FALSE(window.isVisible());
}

} // namespace
} // namespace app::testing
