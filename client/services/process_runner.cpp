// ProcessRunner over QProcess.
#include "services/process_runner.h"

#include <QProcess>

namespace app {

namespace {
class SystemProcessRunner final : public ProcessRunner
{
public:
    std::optional<QString> startDetached(const QString &program, const QStringList &arguments,
        const QString &workingDirectory) override
    {
        // A local object is enough: the detached program runs on after it is destroyed.
        QProcess process;
        process.setProgram(program);
        process.setArguments(arguments);
        process.setWorkingDirectory(workingDirectory);
        if (process.startDetached())
            return std::nullopt;
        return process.errorString();
    }

    void run(const QString &program, const QStringList &arguments, const QString &workingDirectory,
        std::function<void(Outcome)> done) override
    {
        // On the heap because run() returns while the program still works; whichever handler
        // reports the outcome also disposes of the object.
        auto *process = new QProcess;
        process->setProgram(program);
        process->setArguments(arguments);
        process->setWorkingDirectory(workingDirectory);
        QObject::connect(process, &QProcess::errorOccurred, process,
            [process, done](QProcess::ProcessError error) {
                // Only a failed start is reported here, as finished() does not follow it. After a
                // crash finished() does follow, and reporting both would call done twice.
                if (error != QProcess::FailedToStart)
                    return;
                Outcome outcome;
                outcome.error = process->errorString();
                // Deleted later, not at once, because this handler is running inside a signal of
                // the same object.
                process->deleteLater();
                done(outcome);
            });
        QObject::connect(process, &QProcess::finished, process,
            [process, done](int exitCode, QProcess::ExitStatus status) {
                Outcome outcome;
                outcome.started = true;
                // After a crash the exit code means nothing, so -1 stands for it.
                outcome.exitCode = status == QProcess::NormalExit ? exitCode : -1;
                outcome.standardOutput = process->readAllStandardOutput();
                outcome.standardError = process->readAllStandardError();
                process->deleteLater();
                done(outcome);
            });
        // Started last, with both handlers in place, so that no outcome is missed.
        process->start();
    }
};
} // namespace

std::unique_ptr<ProcessRunner> makeSystemProcessRunner()
{
    return std::make_unique<SystemProcessRunner>();
}

} // namespace app
