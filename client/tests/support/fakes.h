#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QThread>
#include <QTimer>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <variant>

#include "services/preferences.h"

namespace app::testing {

// Preference store in memory, typed like the real one: a wrong type reads as absent.
class MemoryPrefStore : public PrefStore
{
public:
    using Value = std::variant<QString, bool, qint64, QStringList>;

    std::optional<QString> getString(const QString &key) const override
    {
        return get<QString>(key);
    }
    std::optional<bool> getBool(const QString &key) const override { return get<bool>(key); }
    std::optional<qint64> getInt(const QString &key) const override { return get<qint64>(key); }
    std::optional<QStringList> getStringList(const QString &key) const override
    {
        return get<QStringList>(key);
    }
    void setString(const QString &key, const QString &value) override { values[key] = value; }
    void setBool(const QString &key, bool value) override { values[key] = value; }
    void setInt(const QString &key, qint64 value) override { values[key] = value; }
    void setStringList(const QString &key, const QStringList &value) override
    {
        values[key] = value;
    }
    void remove(const QString &key) override { values.erase(key); }

    std::map<QString, Value> values;

private:
    template<class T> std::optional<T> get(const QString &key) const
    {
        const auto it = values.find(key);
        if (it == values.end() || !std::holds_alternative<T>(it->second))
            return std::nullopt;
        return std::get<T>(it->second);
    }
};

// Reversible stand-in for the operating system's data protection.
class FakeTokenProtector : public TokenProtector
{
public:
    QString protect(const QString &clear) const override
    {
        if (failProtect)
            throw std::runtime_error("protection unavailable");
        return QStringLiteral("sealed:") + QString::fromLatin1(clear.toUtf8().toBase64());
    }
    std::optional<QString> unprotect(const QString &stored) const override
    {
        if (!stored.startsWith(QLatin1String("sealed:")))
            return std::nullopt;
        return QString::fromUtf8(QByteArray::fromBase64(stored.mid(7).toLatin1()));
    }
    bool failProtect = false;
};

// One QCoreApplication for the whole test program.
inline QCoreApplication &qtApp()
{
    static int argc = 1;
    static char name[] = "client_tests";
    static char *argv[] = {name, nullptr};
    static QCoreApplication *app = QCoreApplication::instance() ? QCoreApplication::instance()
                                                                : new QCoreApplication(argc, argv);
    return *app;
}

// Runs the event loop until done() holds or the time runs out.
inline bool waitUntil(const std::function<bool()> &done, int timeoutMs = 10000)
{
    qtApp();
    QDeadlineTimer deadline(timeoutMs);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        // A short nap between rounds, so that a waiting test leaves the processor
        // to the tests beside it.
        if (!done())
            QThread::msleep(1);
    }
    return true;
}

// Runs the event loop until a timer of ms, started now, has fired: every timer and
// reply due before it has had its turn first, however busy the machine is, so the
// window of a check that something does not happen is never cut short. As
// QTest::qWait does, it also deletes what was given to deleteLater meanwhile.
inline void runPast(int ms)
{
    QObject context;
    bool fired = false;
    QTimer::singleShot(ms, Qt::PreciseTimer, &context, [&fired] { fired = true; });
    waitUntil(
        [&] {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return fired;
        },
        ms + 600000);
}

// Runs the event loop until what is queued now (layouts, polish, zero-time timers)
// and what that queues in turn has been handled: widgets read or grabbed after it
// show their settled state.
inline void settle()
{
    for (int round = 0; round < 3; ++round)
        runPast(0);
}

} // namespace app::testing
