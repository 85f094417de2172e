// Starting outside programs (the capture browser, its launcher script, its
// shortcut), behind a seam so that tests need no Windows program.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

namespace app {

class ProcessRunner
{
public:
    struct Outcome
    {
        bool started = false;
        QString error; // the system's message when not started
        int exitCode = 0;
        QByteArray standardOutput;
        QByteArray standardError;
    };

    virtual ~ProcessRunner() = default;
    // Starts program on its own; the system's message when it cannot be created.
    virtual std::optional<QString> startDetached(
        const QString &program, const QStringList &arguments, const QString &workingDirectory)
        = 0;
    // Runs program attached, reading both outputs, and calls done (later, on the
    // event loop) when it ended or could not start.
    virtual void run(const QString &program, const QStringList &arguments,
        const QString &workingDirectory, std::function<void(Outcome)> done)
        = 0;
};

// The real one, over QProcess.
std::unique_ptr<ProcessRunner> makeSystemProcessRunner();

} // namespace app
