// The client's self-update: the latest release from the platform, its installer
// downloaded into a fresh temporary folder and checked against the published
// SHA-256 digest, then started detached with the silent-install switches.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <array>
#include <functional>
#include <optional>

#include "services/api_service.h"
#include "services/async_result.h"
#include "services/json_value.h"

namespace app {

// The version this client reports and compares releases against.
inline const QString kClientVersion = QStringLiteral("1.0.11");

// One release as the update endpoint describes it; texts trimmed, "" when absent.
struct ClientUpdate
{
    QString version;
    QString downloadUrl;
    QString sha256;
    QString releaseNotes;

    bool isUsable() const { return !version.isEmpty() && !downloadUrl.isEmpty(); }
    // Throws std::invalid_argument when one of the four texts, or published_at, is
    // present with another kind of value.
    static ClientUpdate fromJson(const Json &record);
};

class UpdateService
{
public:
    // Starts program detached with arguments; false with *error set when it cannot.
    using DetachedStarter
        = std::function<bool(const QString &program, const QStringList &arguments, QString *error)>;
    // The window's close prevention, switched off for the installer to close us.
    using PreventClose = std::function<void(bool prevent)>;

    explicit UpdateService(ApiService &apiService);

    // Seams for tests and for the window host; the defaults start a real process,
    // change nothing about closing, and use the system's temporary folder.
    void setDetachedStarter(DetachedStarter starter) { starter_ = std::move(starter); }
    void setPreventClose(PreventClose preventClose) { preventClose_ = std::move(preventClose); }
    void setTemporaryRoot(const QString &folder) { temporaryRoot_ = folder; }

    // The latest usable release, or none (never an error). Over a platform address
    // that is not https there is none: downloaded code is only taken over https.
    void checkLatest(const QObject *context, Done<std::optional<ClientUpdate>> done);

    // Whether updates may come from a platform at this address: https with a host.
    static bool isSecureAddress(const QString &url);

    // Whether version is a three-part version above kClientVersion.
    static bool isNewerAvailable(const QString &version);
    // Three groups of ASCII digits joined by "." (surrounding blanks allowed), as
    // digit texts without leading zeros; none otherwise.
    static std::optional<std::array<QString, 3>> _parseVersion(const QString &text);

    // Downloads the installer to <fresh temporary folder>/QuillmereSetup-<version>.exe
    // and gives its path. Fails when the address is not https, the version is not a
    // version, or the download fails (no file is then left under that name).
    void downloadInstaller(const ClientUpdate &update,
        std::function<void(qint64 received, qint64 total)> progress, const QObject *context,
        Done<QString> done);

    // Whether the file's SHA-256 digest is expected (case ignored); false for an
    // empty expected digest or an unreadable file. Reads the file as a stream.
    static bool verifySha256(const QString &file, const QString &expected);

    // Switches close prevention off and starts the installer with /SILENT
    // /CLOSEAPPLICATIONS /FORCECLOSEAPPLICATIONS /RESTARTAPPLICATIONS. Throws
    // std::runtime_error, with close prevention back on, when it cannot start.
    void installAndRestart(const QString &file);

    static QString installerFileName(const QString &version);

private:
    ApiService &apiService_;
    DetachedStarter starter_;
    PreventClose preventClose_;
    QString temporaryRoot_;
};

} // namespace app
