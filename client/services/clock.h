#pragma once

#include <QDate>
#include <QDateTime>

namespace app {

// Local wall clock, injectable so that expiry checks and date rules are testable.
class Clock
{
public:
    virtual ~Clock() = default;
    virtual QDateTime now() const = 0;
    QDate today() const { return now().date(); }
};

// The process's real local clock.
const Clock &systemClock();

// A clock that stays where a test puts it.
class FixedClock : public Clock
{
public:
    explicit FixedClock(QDateTime at) : at_(std::move(at)) { }
    QDateTime now() const override { return at_; }
    void set(QDateTime at) { at_ = std::move(at); }
    void advanceSeconds(qint64 s) { at_ = at_.addSecs(s); }

private:
    QDateTime at_;
};

} // namespace app
