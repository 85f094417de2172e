// The outcome of an asynchronous call, the callback that receives it, and the
// binding of a callback to the object (a screen, say) that is waiting for it.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <exception>
#include <functional>
#include <optional>
#include <stdexcept>
#include <variant>

namespace app {

// The outcome of an asynchronous call: a value or the error it failed with.
template<class T> class Result
{
public:
    static Result ok(T value) { return Result(std::move(value)); }
    static Result fail(std::exception_ptr error) { return Result(std::move(error)); }
    template<class E> static Result fail(E error)
    {
        return Result(std::make_exception_ptr(std::move(error)));
    }

    bool isOk() const { return std::holds_alternative<T>(state_); }
    // The value; rethrows the error of a failed call.
    const T &value() const
    {
        if (!isOk())
            std::rethrow_exception(std::get<std::exception_ptr>(state_));
        return std::get<T>(state_);
    }
    std::exception_ptr error() const
    {
        return isOk() ? nullptr : std::get<std::exception_ptr>(state_);
    }
    // The error's text, empty for a success.
    QString errorText() const
    {
        if (isOk())
            return {};
        try {
            std::rethrow_exception(error());
        } catch (const std::exception &e) {
            return QString::fromUtf8(e.what());
        } catch (...) {
            return QStringLiteral("unknown error");
        }
    }

private:
    explicit Result(T value) : state_(std::move(value)) { }
    explicit Result(std::exception_ptr error) : state_(std::move(error)) { }
    std::variant<T, std::exception_ptr> state_;
};

using Unit = std::monostate;

template<class T> using Done = std::function<void(Result<T>)>;

// done, dropped without running once context has been destroyed; a null context
// binds nothing. Callers pass the object whose state the callback touches, so that
// "is it still there" is asked here and nowhere else.
template<class T> Done<T> boundTo(const QObject *context, Done<T> done)
{
    if (context == nullptr)
        return done;
    return [guard = QPointer<const QObject>(context), done = std::move(done)](Result<T> result) {
        if (guard)
            done(std::move(result));
    };
}

} // namespace app
