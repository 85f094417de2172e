// The client entry's own rules offscreen: where the request log and the
// preferences go, and close requests of the window as Qt's host delivers them.
#include <QCloseEvent>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <unistd.h>

#include "app/preference_folder.h"
#include "build_paths.h"
#include "services/request_log.h"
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

// The request log written by a user without write rights to the working folder
// (an install folder under Program Files): the probe program runs as nobody when
// the tests run as root, whom no folder's rights stop, and as the user itself
// otherwise.
TEST(RequestLogFolder, AUserWithoutWriteRightsLogsToTheDataFolder)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QStringList runAs;
    if (::geteuid() == 0) {
        const QString setpriv = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
        ASSERT_FALSE(setpriv.isEmpty()) << "setpriv runs the probe as another user";
        runAs = {setpriv, QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
            QStringLiteral("--clear-groups"), QStringLiteral("--")};
    }
    const auto setMode = [](const QString &path, QFile::Permissions permissions) {
        return QFile::setPermissions(path, permissions);
    };
    const QFile::Permissions readOnly = QFile::ReadOwner | QFile::ExeOwner | QFile::ReadGroup
        | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther;
    const QFile::Permissions open
        = readOnly | QFile::WriteOwner | QFile::WriteGroup | QFile::WriteOther;
    ASSERT_TRUE(setMode(dir.path(), readOnly | QFile::WriteOwner)); // others may pass
    // Writable again at the end, however the test ends, so that any user can remove it.
    struct Reopen
    {
        QString root;
        QFile::Permissions open;
        ~Reopen()
        {
            QDirIterator it(root, QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden,
                QDirIterator::Subdirectories);
            while (it.hasNext())
                QFile::setPermissions(it.next(), open);
        }
    } reopen{dir.path(), open};
    struct Case
    {
        const char *name;
        bool logFolderThere; // the install folder has a "log" folder already
        bool dataWritable;
        bool logged;
    };
    const std::vector<Case> cases = {
        {"a log folder that takes no files", true, true, true},
        {"a working folder that takes no log folder", false, true, true},
        {"neither folder takes files", false, false, false},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString install = dir.filePath(QStringLiteral("%1/install").arg(++n));
        const QString data = dir.filePath(QStringLiteral("%1/data").arg(n));
        ASSERT_TRUE(QDir().mkpath(install));
        ASSERT_TRUE(QDir().mkpath(data));
        ASSERT_TRUE(setMode(QFileInfo(install).absolutePath(), readOnly | QFile::WriteOwner));
        if (c.logFolderThere) {
            ASSERT_TRUE(QDir().mkpath(install + QStringLiteral("/log")));
            ASSERT_TRUE(setMode(install + QStringLiteral("/log"), readOnly));
        }
        ASSERT_TRUE(setMode(install, readOnly));
        ASSERT_TRUE(setMode(data, c.dataWritable ? open : readOnly));

        QProcess probe;
        probe.setWorkingDirectory(install);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QString::fromLatin1(request_log::kTestModeVariable));
        env.insert(QStringLiteral("LOCALAPPDATA"), data);
        probe.setProcessEnvironment(env);
        const QStringList command = runAs
            + QStringList{QString::fromUtf8(build_paths::request_log_probe()),
                QStringLiteral("REQUEST[GET] => Path: /probe")};
        probe.start(command.first(), command.mid(1));
        ASSERT_TRUE(probe.waitForFinished(60000));
        const QString out = QString::fromUtf8(probe.readAllStandardOutput()).trimmed();
        const QString err = QString::fromUtf8(probe.readAllStandardError());
        ASSERT_EQ(probe.exitCode(), 0) << err.toStdString();

        const QString fallback = data + QStringLiteral("/Quillmere/log");
        EXPECT_EQ(out, c.logged ? fallback : QString()) << err.toStdString();
        // Nothing is left in the install folder, not even the probe's file.
        const auto entries = [](const QString &folder) {
            return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
        };
        EXPECT_EQ(entries(install),
            c.logFolderThere ? QStringList{QStringLiteral("log")} : QStringList());
        EXPECT_EQ(entries(install + QStringLiteral("/log")), QStringList());
        const QFileInfoList logs
            = QDir(fallback).entryInfoList({QStringLiteral("*.log")}, QDir::Files);
        if (c.logged) {
            ASSERT_EQ(logs.size(), 1);
            QFile file(logs.first().absoluteFilePath());
            ASSERT_TRUE(file.open(QIODevice::ReadOnly));
            EXPECT_TRUE(file.readAll().endsWith("] REQUEST[GET] => Path: /probe\n"));
            // Said once, on standard error.
            EXPECT_EQ(err.count(QStringLiteral("cannot be written; logging to")), 1)
                << err.toStdString();
        } else {
            EXPECT_TRUE(logs.isEmpty());
            EXPECT_TRUE(err.contains(QStringLiteral("requests are not logged")))
                << err.toStdString();
            EXPECT_TRUE(err.contains(QStringLiteral("Failed to write log: "))) << err.toStdString();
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
