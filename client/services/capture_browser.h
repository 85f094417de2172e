// The capture browser: the client's data folders, the DevTools endpoint probe,
// and starting the browser when a local endpoint does not answer.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>

#include "services/clock.h"
#include "services/crawler_event.h"
#include "services/process_runner.h"

namespace app {

// Where the worker lives for one run.
struct CrawlerRuntime
{
    QString executable; // full path
    QString workingDirectory;
};

using LogCallback = std::function<void(const QString &)>;
using EventCallback = std::function<void(const CrawlerEvent &)>;

// LOCALAPPDATA (the temporary folder when unset or empty) + "Quillmere".
QString defaultDataDirectory();
// data folder/captures[/stamp]; an empty stamp gives the bare captures folder.
QString captureDirectoryFor(const QString &stamp);
QString browserProfileDirectory();
// clientDir/browser/velarium-146.0.7680.177.5/chrome(.exe).
QString installedBrowserPath(const QString &clientDir);

// scheme://host[:port]/json/version; throws std::invalid_argument
// "Invalid CDP URL: <url>" when the URL has no scheme or an empty host.
QString cdpVersionEndpoint(const QString &endpointUrl);
// http on 127.0.0.1, localhost or ::1 only.
bool canAutoLaunchVelarium(const QString &endpointUrl);
// QUILLMERE_VELARIUM_SHORTCUT, then the Desktop shortcut of USERPROFILE,
// OneDrive, OneDriveCommercial and PUBLIC; trimmed, empty ones dropped, each
// path once ignoring letter case.
QStringList velariumShortcutCandidates();
// QUILLMERE_VELARIUM_LAUNCHER, then the launcher script below the worker's
// folder and the client folder (never the current folder), each path once.
QStringList browserLauncherCandidates(const CrawlerRuntime &runtime, const QString &clientDir);
// The fixed start arguments of the installed browser.
QStringList installedBrowserArguments();

// Probes and starts the capture browser for the worker control.
class CaptureBrowser : public QObject
{
    Q_OBJECT
public:
    explicit CaptureBrowser(QObject *parent = nullptr);

    // runner and clock must outlive this; the defaults are the system's.
    void setProcessRunner(ProcessRunner *runner) { runner_ = runner; }
    void setClock(const Clock *clock) { clock_ = clock; }
    void setClientDirectory(const QString &dir) { clientDir_ = dir; }
    // Pause between probes while a started browser comes up (500 ms).
    void setPollIntervalMs(int ms) { pollIntervalMs_ = ms; }

    // done(true) when the version endpoint answers 2xx within the time-outs
    // (2 s each, no proxy); false for any failure or an invalid URL.
    void isCdpReady(const QString &endpointUrl, std::function<void(bool)> done);
    // Probes; when a local endpoint is silent, starts the browser and probes
    // every poll interval for 45 s (wall clock) while keepWaiting() holds.
    // done(false) when it does not answer; the reasons are logged.
    void ensureCdpReady(const CrawlerRuntime &runtime, const QString &endpointUrl, LogCallback log,
        EventCallback onEvent, std::function<bool()> keepWaiting, std::function<void(bool)> done);
    // Tries the installed browser, the launcher scripts, then the shortcuts.
    void launchVelarium(
        const CrawlerRuntime &runtime, LogCallback log, std::function<void(bool)> done);

private:
    struct Launch;
    void pollUntilReady(const QString &endpointUrl, QDateTime deadline, LogCallback log,
        std::function<bool()> keepWaiting, std::function<void(bool)> done);
    void tryScripts(std::shared_ptr<Launch> launch, int index);
    void tryShortcuts(std::shared_ptr<Launch> launch);

    std::unique_ptr<ProcessRunner> ownRunner_;
    ProcessRunner *runner_;
    const Clock *clock_ = &systemClock();
    QString clientDir_;
    int pollIntervalMs_ = 500;
};

} // namespace app
