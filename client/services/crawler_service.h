// The worker control: runs the capture worker as a child process, one run at a
// time, after making sure the capture browser answers, and turns its output
// into log texts and events.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QProcess>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "services/capture_browser.h"
#include "services/crawler_command_line.h"
#include "services/crawler_event.h"
#include "services/preferences.h"

namespace app {

// One capture run as the capture tab asks for it. Callbacks may be empty; they
// run on the event loop, the exit callback exactly once per accepted run.
struct CrawlerRunRequest
{
    QString taskType; // "all" or one worker group
    QString queryStart; // yyyy-MM-dd
    QString queryEnd;
    std::optional<QString> taxPeriodStart; // none or empty: not passed
    std::optional<QString> taxPeriodEnd;
    std::optional<QString> financialStandard;
    std::optional<QString> vatFormType;
    QString outputDir; // the capture folder
    bool quarterly = false;
    bool financialLatestMonth = false;
    EventCallback onEvent;
    std::function<void(int exitCode)> onExit;
    LogCallback onLog;
};

// The request's part of the worker's command line input: group, dates, periods,
// options and folder. Retry settings, DevTools address and parent id are the
// caller's to add.
CrawlerCommandInput commandInputOf(const CrawlerRunRequest &request);

class CrawlerService : public QObject
{
    Q_OBJECT
public:
    // Exit codes the client makes itself; the worker's own are 0 and positive.
    static constexpr int kWorkerMissing = -1;
    static constexpr int kStartFailed = -2; // also: stopped before the worker started
    static constexpr int kBrowserUnavailable = -3;
    static constexpr int kWorkerCrashed = -9; // killed or crashed: never 0

    // The one service of the client.
    static CrawlerService &instance();
    explicit CrawlerService(QObject *parent = nullptr);
    ~CrawlerService() override;

    // Where the retry settings are read at every run; none: the defaults.
    void setPreferenceStore(const PrefStore *store) { store_ = store; }
    // The folder of the client executable (default: the application's folder).
    void setClientDirectory(const QString &dir);
    // Code page tried for output that is not UTF-8 off Windows (e.g. "GBK").
    void setLegacyCodec(const QByteArray &codec) { legacyCodec_ = codec; }
    CaptureBrowser &browser() { return browser_; }

    bool isRunning() const { return isRunning_; }
    QProcess *process() const { return process_; }

    // Returns at once; the rest reaches the request's callbacks. A second run
    // while one is under way only logs a warning.
    void runCrawler(CrawlerRunRequest request);
    // Kills the running worker; while the run is still preparing (browser
    // readiness), cancels it so that no worker is started afterwards.
    void stopCrawler();

    CrawlerRuntime resolveRuntime() const;
    // QUILLMERE_CDP_URL, else http://127.0.0.1:9333.
    static QString cdpEndpointUrl();
    static QString captureDirectory(const QString &stamp) { return captureDirectoryFor(stamp); }

private:
    struct Run;
    void prepare(
        const std::shared_ptr<Run> &run, const CrawlerRuntime &runtime, const QString &cdpUrl);
    void startWorker(const std::shared_ptr<Run> &run, const CrawlerRuntime &runtime,
        const QStringList &arguments);
    // Ends a run that never got a worker: flags cleared (if still current), exit code.
    void endBeforeStart(const std::shared_ptr<Run> &run, int exitCode);
    void onOutput(const std::shared_ptr<Run> &run, QProcess::ProcessChannel channel, bool flush);
    void handleStdoutLine(const std::shared_ptr<Run> &run, const QString &line);
    void handleStderrLine(const std::shared_ptr<Run> &run, const QString &line);
    void onFinished(const std::shared_ptr<Run> &run, int exitCode, QProcess::ExitStatus status);

    const PrefStore *store_ = nullptr;
    QString clientDir_;
    QByteArray legacyCodec_;
    CaptureBrowser browser_;
    bool isRunning_ = false;
    QPointer<QProcess> process_;
    std::shared_ptr<Run> current_;
};

} // namespace app
