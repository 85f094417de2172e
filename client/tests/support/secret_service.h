// A private desktop secret service for tests: its own D-Bus session bus and a
// gnome-keyring daemon with a fresh, unlocked keyring in a temporary folder.
#pragma once

#include <QByteArray>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusError>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <QThread>
#include <csignal>
#include <stdexcept>
#include <sys/types.h>

namespace app::testing {

// Starts both daemons in the constructor and points this process at the bus
// (DBUS_SESSION_BUS_ADDRESS): construct it before anything uses D-Bus. Both
// are stopped by their process ids.
class PrivateSecretService
{
public:
    // The order of the steps matters: the bus must print its address before the keyring can be
    // told where to connect, and this process's environment must be set before the first
    // sessionBus() call, as Qt keeps that connection. A constructor that throws gets no destructor
    // call, which is why fail() stops the daemons itself.
    PrivateSecretService()
    {
        if (!dir_.isValid())
            throw std::runtime_error("no temporary folder");
        const QString runtime = dir_.filePath(QStringLiteral("run"));
        QDir().mkpath(runtime);
        // The XDG rules want a runtime folder that its owner alone can enter. It serves as
        // XDG_RUNTIME_DIR and holds the bus socket too.
        QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QDir().mkpath(dir_.filePath(QStringLiteral("data")));

        // No service directories: nothing is started on demand behind our back.
        const QString config = dir_.filePath(QStringLiteral("bus.conf"));
        QFile file(config);
        file.open(QIODevice::WriteOnly);
        file.write(QStringLiteral(
            "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
            " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
            "<busconfig><type>session</type><listen>unix:dir=%1</listen>\n"
            "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
            "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n")
                       .arg(runtime)
                       .toUtf8());
        // Closed before the daemon starts, so that the buffered text is on disk when dbus-daemon
        // reads it.
        file.close();

        bus_.setProgram(QStringLiteral("dbus-daemon"));
        // With --nofork the daemon stays our direct child, so processId() and state() speak of the
        // daemon itself. The address has to be printed because unix:dir leaves the socket's name
        // for the daemon to pick.
        bus_.setArguments({QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"),
            QStringLiteral("--print-address=1")});
        bus_.start();
        if (!bus_.waitForStarted(10000) || !waitForLine(bus_))
            fail("dbus-daemon did not start");
        address_ = QString::fromUtf8(bus_.readLine().trimmed());
        qputenv("DBUS_SESSION_BUS_ADDRESS", address_.toUtf8());

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), address_);
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
        // Data and home both lie in the temporary folder, so the keyring is new in each run and
        // the user's own stays untouched.
        env.insert(QStringLiteral("XDG_DATA_HOME"), dir_.filePath(QStringLiteral("data")));
        env.insert(QStringLiteral("HOME"), dir_.path());
        env.remove(QStringLiteral("DISPLAY"));
        keyring_.setProcessEnvironment(env);
        keyring_.setProgram(QStringLiteral("gnome-keyring-daemon"));
        keyring_.setArguments({QStringLiteral("--foreground"), QStringLiteral("--unlock"),
            QStringLiteral("--components=secrets")});
        // Error output joins the text that the failure message below takes with readAll().
        keyring_.setProcessChannelMode(QProcess::MergedChannels);
        keyring_.start();
        if (!keyring_.waitForStarted(10000))
            fail("gnome-keyring-daemon did not start");
        keyring_.write("test-password");
        keyring_.waitForBytesWritten(5000);
        // The daemon reads the password up to the end of its input; with the channel left open it
        // would go on waiting.
        keyring_.closeWriteChannel();
        if (!waitForName(QStringLiteral("org.freedesktop.secrets")))
            fail("gnome-keyring-daemon did not come up: " + keyring_.readAll().toStdString()
                + (keyring_.state() == QProcess::NotRunning ? " (ended)" : " (running)")
                + " bus connected: " + (QDBusConnection::sessionBus().isConnected() ? "yes" : "no ")
                + QDBusConnection::sessionBus().lastError().message().toStdString());
    }

    ~PrivateSecretService()
    {
        // The keyring goes first, while the bus it is connected to still runs.
        stop(keyring_);
        stop(bus_);
    }

    QString address() const { return address_; }

private:
    // Wakes at least every 100 ms to look at the deadline and the process, so a daemon that dies
    // early does not cost the full 15 s. The buffer is looked at first: a line printed just before
    // the end still counts.
    static bool waitForLine(QProcess &p)
    {
        QDeadlineTimer deadline(15000);
        while (!p.canReadLine()) {
            if (deadline.hasExpired() || p.state() == QProcess::NotRunning)
                return false;
            p.waitForReadyRead(100);
        }
        return true;
    }
    [[noreturn]] void fail(const std::string &what)
    {
        stop(keyring_);
        stop(bus_);
        throw std::runtime_error(what);
    }
    // Asks the bus rather than the daemon: the name has an owner only once the service can be
    // called. An invalid reply counts as not yet.
    bool waitForName(const QString &name)
    {
        QDeadlineTimer deadline(15000);
        while (!deadline.hasExpired() && keyring_.state() != QProcess::NotRunning) {
            const auto reply = QDBusConnection::sessionBus().interface()->isServiceRegistered(name);
            if (reply.isValid() && reply.value())
                return true;
            QThread::msleep(100);
        }
        return false;
    }
    static void stop(QProcess &p)
    {
        // For a process that is not running processId() is 0, and kill(0, ...) would signal our
        // whole process group.
        if (p.state() == QProcess::NotRunning)
            return;
        ::kill(static_cast<pid_t>(p.processId()), SIGTERM);
        // Five seconds to end after SIGTERM, then SIGKILL; the second wait collects the killed
        // process.
        if (!p.waitForFinished(5000)) {
            ::kill(static_cast<pid_t>(p.processId()), SIGKILL);
            p.waitForFinished(5000);
        }
    }

    // Declared first and so destroyed last, after the process objects whose files it holds.
    QTemporaryDir dir_;
    QProcess bus_;
    QProcess keyring_;
    QString address_;
};

} // namespace app::testing
