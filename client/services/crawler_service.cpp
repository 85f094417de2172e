// Worker control: one run at a time, worker lookup, browser readiness, start,
// output handling, exit and stop.
#include "services/crawler_service.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include "services/capture_options_settings.h"
#include "services/crawler_command_line.h"

namespace app {

CrawlerCommandInput commandInputOf(const CrawlerRunRequest &request)
{
    CrawlerCommandInput input;
    input.type = request.taskType;
    input.queryStart = request.queryStart;
    input.queryEnd = request.queryEnd;
    input.taxPeriodStart = request.taxPeriodStart;
    input.taxPeriodEnd = request.taxPeriodEnd;
    input.quarterly = request.quarterly;
    input.financialLatestMonth = request.financialLatestMonth;
    input.financialStandard = request.financialStandard;
    input.vatFormType = request.vatFormType;
    input.outputDir = request.outputDir;
    return input;
}

namespace {
#ifdef Q_OS_WIN
const QString kWorkerName = QStringLiteral("gleanhand.exe");
#else
const QString kWorkerName = QStringLiteral("gleanhand");
#endif
} // namespace

// One accepted run: its request, its worker and its output buffers. The exit
// handler works on the run it belongs to, so a late exit of an old worker
// never touches a newer run.
struct CrawlerService::Run
{
    CrawlerRunRequest request;
    // Set by stopCrawler while the browser is being prepared, and read by the callbacks in
    // prepare.
    bool cancelled = false;
    // Null until startWorker and again after the exit or a failed start. The object is a child of
    // the service; the run only points to it.
    QProcess *process = nullptr;
    // Each channel has its own splitter, so half a line of one is never joined to bytes of the
    // other.
    ProcessLineSplitter out;
    ProcessLineSplitter err;

    void log(const QString &text) const
    {
        if (request.onLog)
            request.onLog(text);
    }
    void event(const CrawlerEvent &e) const
    {
        if (request.onEvent)
            request.onEvent(e);
    }
    void exit(int code) const
    {
        if (request.onExit)
            request.onExit(code);
    }
};

// The service is a child of the application object and is deleted with it. The first call must
// therefore come after the application object exists, and the reference must not be used once that
// is gone.
CrawlerService &CrawlerService::instance()
{
    static CrawlerService *service = new CrawlerService(QCoreApplication::instance());
    return *service;
}

CrawlerService::CrawlerService(QObject *parent)
    : QObject(parent), clientDir_(QCoreApplication::applicationDirPath())
{ }

CrawlerService::~CrawlerService()
{
    if (process_)
        process_->kill();
}

void CrawlerService::setClientDirectory(const QString &dir)
{
    clientDir_ = dir;
    browser_.setClientDirectory(dir);
}

// The environment variable counts only when it names an existing file; otherwise the client's own
// folder is used. A client in /opt/client gives /opt/client/crawler as working directory and the
// worker inside it. That second path is returned unchecked; runCrawler tests it.
CrawlerRuntime CrawlerService::resolveRuntime() const
{
    const QString chosen = qEnvironmentVariable("QUILLMERE_GLEANHAND");
    if (!chosen.isEmpty() && QFileInfo(chosen).isFile()) {
        return {QDir::toNativeSeparators(chosen),
            QDir::toNativeSeparators(QFileInfo(chosen).absolutePath())};
    }
    const QString folder = clientDir_ + QStringLiteral("/crawler");
    return {
        QDir::toNativeSeparators(folder + u'/' + kWorkerName), QDir::toNativeSeparators(folder)};
}

QString CrawlerService::cdpEndpointUrl()
{
    return qEnvironmentVariableIsSet("QUILLMERE_CDP_URL")
        ? qEnvironmentVariable("QUILLMERE_CDP_URL")
        : QStringLiteral("http://127.0.0.1:9333");
}

// An accepted run passes through prepare to startWorker, and an early end goes through
// endBeforeStart. A refused request hears of it through its own onLog only; its onExit is not
// called.
void CrawlerService::runCrawler(CrawlerRunRequest request)
{
    if (isRunning_) {
        if (request.onLog)
            request.onLog(QStringLiteral("【警告】爬虫程序已在运行中。\n"));
        return;
    }
    isRunning_ = true; // before anything waits: one run at a time
    auto run = std::make_shared<Run>();
    run->request = std::move(request);
    // Lets stopCrawler reach the run while there is no process yet.
    current_ = run;

    const CrawlerRuntime runtime = resolveRuntime();
    // On this path onExit is called before runCrawler returns.
    if (!QFileInfo(runtime.executable).isFile()) {
        run->log(QStringLiteral("【错误】未找到爬虫 worker: ") + runtime.executable
            + QStringLiteral("\n请检查安装包或开发环境是否完整。\n"));
        return endBeforeStart(run, kWorkerMissing);
    }
    prepare(run, runtime, cdpEndpointUrl());
}

void CrawlerService::prepare(
    const std::shared_ptr<Run> &run, const CrawlerRuntime &runtime, const QString &cdpUrl)
{
    // The readiness callback may come after the service is gone, so it holds a guarded pointer,
    // while the shared run keeps the request's callbacks alive.
    QPointer<CrawlerService> self(this);
    const auto keepWaiting = [self, run] { return self && self->isRunning_ && !run->cancelled; };
    browser_.ensureCdpReady(
        runtime, cdpUrl, [run](const QString &text) { run->log(text); },
        [run](const CrawlerEvent &e) { run->event(e); }, keepWaiting,
        [self, run, runtime, cdpUrl](bool ready) {
            if (!self)
                return;
            // Tested before ready, so a stop during the wait is reported as kStartFailed even when
            // the browser did not answer. isRunning_ has stayed true until here, so no newer run
            // can have begun meanwhile.
            if (run->cancelled) {
                run->log(QStringLiteral("【运行异常】无法启动爬虫程序: 采集已停止\n"));
                return self->endBeforeStart(run, kStartFailed);
            }
            if (!ready) {
                // The client makes this event itself, in the form of a worker line with "event"
                // inside the data, so the receiver handles both alike. It goes to onEvent only and
                // adds no log text.
                run->event(CrawlerEvent{QStringLiteral("run_failed"),
                    Json{{"event", "run_failed"}, {"code", "CHROME_UNAVAILABLE"},
                        {"message",
                            "无法自动打开或连接Quillmere-"
                            "Velarium，请检查客户端文件是否完整后重试。"},
                        {"retryable", true}}});
                return self->endBeforeStart(run, kBrowserUnavailable);
            }
            // Read after the wait, so a change made while the browser was starting still counts
            // for this run.
            const CaptureRetrySettings retry
                = self->store_ ? CaptureRetrySettings::load(*self->store_) : CaptureRetrySettings{};
            CrawlerCommandInput input = commandInputOf(run->request);
            input.autoRetry = retry.autoRetryEnabled;
            input.maxRetries = retry.maxRetries;
            input.cdpUrl = cdpUrl;
            input.parentPid = QCoreApplication::applicationPid();
            QStringList arguments;
            try {
                arguments = buildArguments(input);
            } catch (const std::exception &e) {
                // The run is over; a later capture must not be refused as running.
                run->log(QStringLiteral("【运行异常】无法启动爬虫程序: ")
                    + QString::fromUtf8(e.what()) + u'\n');
                return self->endBeforeStart(run, kStartFailed);
            }
            self->startWorker(run, runtime, arguments);
        });
}

void CrawlerService::startWorker(
    const std::shared_ptr<Run> &run, const CrawlerRuntime &runtime, const QStringList &arguments)
{
    run->log(QStringLiteral("【提示】启动程序: ") + runtime.executable + u'\n');
    run->log(QStringLiteral("【提示】工作目录: ") + runtime.workingDirectory + u'\n');
    run->log(QStringLiteral("【提示】正在连接本机 Velarium，请保持浏览器窗口和登录状态开启。\n\n"));

    // The handlers are connected before start, because a failed start may be signalled from within
    // that call. Each one holds the shared run, so a run that stopCrawler has already let go still
    // gets its last output and its exit.
    auto *process = new QProcess(this);
    process->setProgram(runtime.executable);
    process->setArguments(arguments);
    process->setWorkingDirectory(runtime.workingDirectory);
    // The worker writes UTF-8 by itself: the client's environment as it is.
    process->setProcessEnvironment(QProcessEnvironment::systemEnvironment());
    run->process = process;
    process_ = process;

    connect(process, &QProcess::readyReadStandardOutput, this,
        [this, run] { onOutput(run, QProcess::StandardOutput, false); });
    connect(process, &QProcess::readyReadStandardError, this,
        [this, run] { onOutput(run, QProcess::StandardError, false); });
    connect(process, &QProcess::finished, this,
        [this, run](int code, QProcess::ExitStatus status) { onFinished(run, code, status); });
    // A failed start brings no finished signal, so the run must be ended here. A crash does bring
    // one and is left to onFinished, or onExit would be called twice. A read error is only logged,
    // as the worker may still be running.
    connect(process, &QProcess::errorOccurred, this, [this, run](QProcess::ProcessError error) {
        if (error == QProcess::ReadError) {
            run->log(QStringLiteral("【输出读取错误】: ") + run->process->errorString() + u'\n');
        } else if (error == QProcess::FailedToStart) {
            run->log(QStringLiteral("【运行异常】无法启动爬虫程序: ") + run->process->errorString()
                + u'\n');
            // The process is still emitting this signal, so it must not be deleted directly.
            run->process->deleteLater();
            run->process = nullptr;
            endBeforeStart(run, kStartFailed);
        }
    });
    process->start(QIODevice::ReadOnly);
}

// The state is cleared before onExit is called, so that callback may start the next run at once.
// If the run is no longer the current one, the flags are not its own and stay as they are.
void CrawlerService::endBeforeStart(const std::shared_ptr<Run> &run, int exitCode)
{
    if (current_ == run) {
        isRunning_ = false;
        process_ = nullptr;
        current_.reset();
    }
    run->exit(exitCode);
}

void CrawlerService::onOutput(
    const std::shared_ptr<Run> &run, QProcess::ProcessChannel channel, bool flush)
{
    // The pointer is cleared once the run has ended; a signal after that has nothing to read.
    if (!run->process)
        return;
    const bool isOut = channel == QProcess::StandardOutput;
    ProcessLineSplitter &splitter = isOut ? run->out : run->err;
    const QByteArray chunk
        = isOut ? run->process->readAllStandardOutput() : run->process->readAllStandardError();
    QList<QByteArray> lines = splitter.push(chunk);
    // Only at the exit is an unfinished line final. Before that it stays in the splitter, since
    // the next chunk may complete it.
    if (flush) {
        if (auto rest = splitter.finish())
            lines << *rest;
    }
    for (const QByteArray &bytes : lines) {
        const QString line = decodeProcessLine(bytes, legacyCodec_);
        if (isOut)
            handleStdoutLine(run, line);
        else
            handleStderrLine(run, line);
    }
}

// The log text goes out before the event, so the log already shows the line when onEvent reacts to
// it. A line that is no event is logged unchanged, even an empty one.
void CrawlerService::handleStdoutLine(const std::shared_ptr<Run> &run, const QString &line)
{
    if (const auto event = parseEventLine(line)) {
        if (const auto text = formatEventLog(*event))
            run->log(*text);
        run->event(*event);
        return;
    }
    run->log(line + u'\n');
}

// The bracketed tags must match in case, the words need not: "ValueError: x" counts as an error
// through "error:". Errors are tested first, so "[WARNING] Exception in tab" is logged as 【错误】,
// not as 【警告】.
void CrawlerService::handleStderrLine(const std::shared_ptr<Run> &run, const QString &line)
{
    if (line.trimmed().isEmpty())
        return;
    const QString lower = line.toLower();
    if (line.contains(QLatin1String("[ERROR]")) || line.contains(QLatin1String("[CRITICAL]"))
        || lower.contains(QLatin1String("exception")) || lower.contains(QLatin1String("error:")))
        run->log(QStringLiteral("【错误】") + line + u'\n');
    else if (line.contains(QLatin1String("[WARNING]")))
        run->log(QStringLiteral("【警告】") + line + u'\n');
    else
        run->log(line + u'\n');
}

void CrawlerService::onFinished(
    const std::shared_ptr<Run> &run, int exitCode, QProcess::ExitStatus status)
{
    // Every line the worker wrote is handled before its exit is reported.
    onOutput(run, QProcess::StandardOutput, true);
    onOutput(run, QProcess::StandardError, true);
    // Qt's exit code means nothing after a crash, so a fixed code replaces it.
    const int code = status == QProcess::CrashExit ? kWorkerCrashed : exitCode;
    // After a stop the current run may be a newer one. If A is stopped and B started before A's
    // exit arrives, current_ is B, and its flags and process must stay.
    if (current_ == run) {
        isRunning_ = false;
        process_ = nullptr;
        current_.reset();
    }
    run->process->deleteLater();
    run->process = nullptr;
    run->log(
        QStringLiteral("\n【提示】爬虫程序执行完毕，退出码: ") + QString::number(code) + u'\n');
    // Called last, when the state is cleared and the closing log line is written, so onExit may
    // start another run.
    run->exit(code);
}

// With a worker running, the service is free at once: a new run may start before the killed
// process has reported its exit. During preparation isRunning_ stays true instead, and the run
// ends when the readiness callback sees the mark.
void CrawlerService::stopCrawler()
{
    if (process_) {
        // Kept in a local because process_ is cleared before the kill.
        QProcess *process = process_;
        isRunning_ = false;
        process_ = nullptr;
        current_.reset();
        process->kill(); // its exit still reaches its own run's handler
        return;
    }
    if (current_)
        current_->cancelled = true; // still preparing: no worker starts afterwards
}

} // namespace app
