// Capture browser readiness: endpoint rules, probe, and the three ways to start it.
#include "services/capture_browser.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QPointer>
#include <QTimer>
#include <QUrl>
#include <stdexcept>

namespace app {

namespace {

#ifdef Q_OS_WIN
const QString kExeSuffix = QStringLiteral(".exe");
#else
const QString kExeSuffix;
#endif
constexpr int kProbeTimeoutMs = 2000;
constexpr qint64 kStartWaitSeconds = 45;

QString env(const char *name)
{
    return qEnvironmentVariable(name);
}

QString joined(const QString &base, const QStringList &parts)
{
    QString path = base;
    for (const QString &part : parts)
        path += u'/' + part;
    return QDir::toNativeSeparators(path);
}

QString windowsFolder()
{
    return qEnvironmentVariableIsSet("WINDIR") ? env("WINDIR") : QStringLiteral("C:\\Windows");
}

QString powerShellPath()
{
    return joined(windowsFolder(),
        {QStringLiteral("System32"), QStringLiteral("WindowsPowerShell"), QStringLiteral("v1.0"),
            QStringLiteral("powershell.exe")});
}

QString explorerPath()
{
    return joined(windowsFolder(), {QStringLiteral("explorer.exe")});
}

bool isFile(const QString &path)
{
    return !path.isEmpty() && QFileInfo(path).isFile();
}

} // namespace

QString defaultDataDirectory()
{
    const QString local = env("LOCALAPPDATA");
    return joined(local.isEmpty() ? QDir::tempPath() : local, {QStringLiteral("Quillmere")});
}

QString captureDirectoryFor(const QString &stamp)
{
    QStringList parts{QStringLiteral("captures")};
    if (!stamp.isEmpty())
        parts << stamp;
    return joined(defaultDataDirectory(), parts);
}

QString browserProfileDirectory()
{
    return joined(defaultDataDirectory(), {QStringLiteral("browser-profile")});
}

QString installedBrowserPath(const QString &clientDir)
{
    return joined(clientDir,
        {QStringLiteral("browser"), QStringLiteral("velarium-146.0.7680.177.5"),
            QStringLiteral("chrome") + kExeSuffix});
}

QString cdpVersionEndpoint(const QString &endpointUrl)
{
    const QUrl url(endpointUrl);
    if (!url.isValid() || url.scheme().isEmpty() || url.host().isEmpty())
        throw std::invalid_argument("Invalid CDP URL: " + endpointUrl.toStdString());
    QUrl version;
    version.setScheme(url.scheme());
    version.setHost(url.host());
    version.setPort(url.port());
    version.setPath(QStringLiteral("/json/version"));
    return version.toString();
}

bool canAutoLaunchVelarium(const QString &endpointUrl)
{
    const QUrl url(endpointUrl);
    if (!url.isValid() || url.scheme() != QLatin1String("http"))
        return false;
    const QString host = url.host().toLower();
    return host == QLatin1String("127.0.0.1") || host == QLatin1String("localhost")
        || host == QLatin1String("::1");
}

QStringList velariumShortcutCandidates()
{
    QStringList out;
    const auto add = [&out](const QString &candidate) {
        const QString path = candidate.trimmed();
        if (!path.isEmpty() && !out.contains(path, Qt::CaseInsensitive))
            out << path;
    };
    add(env("QUILLMERE_VELARIUM_SHORTCUT"));
    for (const char *name : {"USERPROFILE", "OneDrive", "OneDriveCommercial", "PUBLIC"}) {
        const QString base = env(name);
        if (!base.isEmpty())
            add(base + QStringLiteral("\\Desktop\\Quillmere-Velarium.lnk"));
    }
    return out;
}

QStringList browserLauncherCandidates(const CrawlerRuntime &runtime, const QString &clientDir)
{
    QStringList out;
    const QString fromEnv = env("QUILLMERE_VELARIUM_LAUNCHER");
    if (!fromEnv.isEmpty())
        out << fromEnv;
    // Only install folders: a script planted in the current folder would run
    // with the execution policy bypassed.
    QStringList bases;
    for (const QString &base : {runtime.workingDirectory, clientDir}) {
        if (!base.isEmpty() && !bases.contains(base))
            bases << base;
    }
    const QString kit = QStringLiteral("windows-shortcut-kit");
    const QString script = QStringLiteral("start_velarium_browser.ps1");
    for (const QString &base : bases) {
        for (const QString &path :
            {joined(base, {kit, script}), joined(base, {QStringLiteral("crawler"), kit, script})}) {
            if (!out.contains(path))
                out << path;
        }
    }
    return out;
}

QStringList installedBrowserArguments()
{
    // No --no-sandbox: the browser visits outside sites.
    return {QStringLiteral("--user-data-dir=") + browserProfileDirectory(),
        QStringLiteral("--remote-debugging-port=9333"),
        QStringLiteral("--fingerprint=") + QStringLiteral(QUILLMERE_BROWSER_FINGERPRINT_SEED),
        QStringLiteral("--fingerprint-platform=windows"),
        QStringLiteral("--fingerprint-timezone=Asia/Shanghai"),
        QStringLiteral("--fingerprint-locale=zh-CN"), QStringLiteral("--lang=zh-CN"),
        QStringLiteral("--ignore-gpu-blocklist"), QStringLiteral("--no-first-run"),
        QStringLiteral("--restore-last-session"), QStringLiteral(QUILLMERE_PORTAL_BASE_URL)};
}

struct CaptureBrowser::Launch
{
    CrawlerRuntime runtime;
    LogCallback log;
    std::function<void(bool)> done;
    QStringList scripts;
};

CaptureBrowser::CaptureBrowser(QObject *parent)
    : QObject(parent),
      ownRunner_(makeSystemProcessRunner()),
      runner_(ownRunner_.get()),
      clientDir_(QCoreApplication::applicationDirPath())
{ }

void CaptureBrowser::isCdpReady(const QString &endpointUrl, std::function<void(bool)> done)
{
    QString versionUrl;
    try {
        versionUrl = cdpVersionEndpoint(endpointUrl);
    } catch (const std::invalid_argument &) {
        QTimer::singleShot(0, this, [done] { done(false); });
        return;
    }
    // A client of its own per probe: direct, and closed at once in every case.
    auto *network = new QNetworkAccessManager(this);
    network->setProxy(QNetworkProxy::NoProxy);
    QNetworkRequest request{QUrl(versionUrl)};
    request.setTransferTimeout(kProbeTimeoutMs);
    request.setAttribute(
        QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    QNetworkReply *reply = network->get(request);
    auto *guard = new QTimer(reply);
    guard->setSingleShot(true);
    connect(guard, &QTimer::timeout, reply, &QNetworkReply::abort);
    guard->start(3 * kProbeTimeoutMs);
    connect(reply, &QNetworkReply::finished, this, [reply, network, done] {
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const bool ok = reply->error() == QNetworkReply::NoError && status >= 200 && status < 300;
        reply->deleteLater();
        network->deleteLater();
        done(ok);
    });
}

void CaptureBrowser::ensureCdpReady(const CrawlerRuntime &runtime, const QString &endpointUrl,
    LogCallback log, EventCallback onEvent, std::function<bool()> keepWaiting,
    std::function<void(bool)> done)
{
    QPointer<CaptureBrowser> self(this);
    isCdpReady(endpointUrl, [=](bool ready) {
        if (!self)
            return;
        if (ready)
            return done(true);
        if (!canAutoLaunchVelarium(endpointUrl)) {
            log(QStringLiteral("【错误】CDP 地址不可用，且非本机地址，未自动启动 Velarium: ")
                + endpointUrl + u'\n');
            return done(false);
        }
        log(QStringLiteral("【提示】未检测到本机 Velarium，正在自动打开。\n"));
        onEvent(CrawlerEvent{QStringLiteral("browser_starting"),
            Json{{"event", "browser_starting"},
                {"message", "正在自动打开Quillmere-Velarium，请稍候。"}}});
        self->launchVelarium(runtime, log, [=](bool started) {
            if (!self)
                return;
            if (!started)
                return done(false);
            self->pollUntilReady(endpointUrl, self->clock_->now().addSecs(kStartWaitSeconds), log,
                keepWaiting, done);
        });
    });
}

void CaptureBrowser::pollUntilReady(const QString &endpointUrl, QDateTime deadline, LogCallback log,
    std::function<bool()> keepWaiting, std::function<void(bool)> done)
{
    if (!keepWaiting())
        return done(false); // the run was stopped; it says so itself
    if (clock_->now() >= deadline) {
        log(QStringLiteral("【错误】Velarium 启动后 45 秒内未开放 CDP 地址: ") + endpointUrl
            + u'\n');
        return done(false);
    }
    QPointer<CaptureBrowser> self(this);
    QTimer::singleShot(pollIntervalMs_, this, [=] {
        self->isCdpReady(endpointUrl, [=](bool ready) {
            if (!self)
                return;
            if (ready && keepWaiting()) {
                log(QStringLiteral(
                    "【提示】Velarium 已启动；如尚未登录，请在浏览器窗口中完成登录。\n"));
                return done(true);
            }
            self->pollUntilReady(endpointUrl, deadline, log, keepWaiting, done);
        });
    });
}

void CaptureBrowser::launchVelarium(
    const CrawlerRuntime &runtime, LogCallback log, std::function<void(bool)> done)
{
    const QString browser = installedBrowserPath(clientDir_);
    if (isFile(browser)) {
        QDir().mkpath(browserProfileDirectory());
        const auto error = runner_->startDetached(
            browser, installedBrowserArguments(), QFileInfo(browser).absolutePath());
        if (!error) {
            QTimer::singleShot(0, this, [done] { done(true); });
            return;
        }
        log(QStringLiteral("【警告】包内 Velarium 无法执行: ") + *error + u'\n');
    }
    auto launch = std::make_shared<Launch>();
    launch->runtime = runtime;
    launch->log = std::move(log);
    launch->done = std::move(done);
    launch->scripts = browserLauncherCandidates(runtime, clientDir_);
    tryScripts(launch, 0);
}

void CaptureBrowser::tryScripts(std::shared_ptr<Launch> launch, int index)
{
    while (index < launch->scripts.size() && !isFile(launch->scripts[index]))
        ++index;
    if (index >= launch->scripts.size())
        return tryShortcuts(launch);
    const QString script = launch->scripts[index];
    const QString workingDir = QFileInfo(QFileInfo(script).absolutePath()).absolutePath();
    QPointer<CaptureBrowser> self(this);
    runner_->run(powerShellPath(),
        {QStringLiteral("-NoProfile"), QStringLiteral("-WindowStyle"), QStringLiteral("Hidden"),
            QStringLiteral("-ExecutionPolicy"), QStringLiteral("Bypass"), QStringLiteral("-File"),
            script},
        workingDir, [self, launch, index](const ProcessRunner::Outcome &outcome) {
            if (!self)
                return;
            if (!outcome.started) {
                launch->log(QStringLiteral("【警告】启动脚本无法执行: ") + outcome.error + u'\n');
            } else if (outcome.exitCode == 0) {
                return launch->done(true);
            } else {
                QString detail = QString::fromUtf8(outcome.standardError).trimmed();
                if (detail.isEmpty())
                    detail = QString::fromUtf8(outcome.standardOutput).trimmed();
                launch->log(QStringLiteral("【警告】Velarium 启动脚本执行失败（退出码 ")
                    + QString::number(outcome.exitCode) + QStringLiteral("）")
                    + (detail.isEmpty() ? QString() : QStringLiteral(": ") + detail) + u'\n');
            }
            self->tryScripts(launch, index + 1);
        });
}

void CaptureBrowser::tryShortcuts(std::shared_ptr<Launch> launch)
{
    for (const QString &shortcut : velariumShortcutCandidates()) {
        if (!isFile(shortcut))
            continue;
        const auto error = runner_->startDetached(explorerPath(), {shortcut}, QString());
        if (!error) {
            QTimer::singleShot(0, this, [launch] { launch->done(true); });
            return;
        }
        launch->log(QStringLiteral("【警告】桌面快捷方式无法执行: ") + *error + u'\n');
    }
    launch->log(QStringLiteral(
        "【错误】未找到可用的包内 Velarium、启动脚本或“Quillmere-Velarium”快捷方式。\n"));
    QTimer::singleShot(0, this, [launch] { launch->done(false); });
}

} // namespace app
