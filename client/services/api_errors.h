#pragma once

#include <QString>
#include <optional>
#include <stdexcept>
#include <string>

#include "services/json_value.h"

namespace app {

// A platform refusal: the envelope's code was not a success. Screens show message.
class ApiException : public std::exception
{
public:
    explicit ApiException(QString message) : message(std::move(message)), text_(u8(this->message))
    { }
    const char *what() const noexcept override { return text_.c_str(); }
    QString message;

private:
    std::string text_;
};

// A reply of the wrong shape: "平台接口返回格式不正确" or "平台接口缺少 data 字段".
class ApiFormatError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

inline const QString kFormatNotObject = QStringLiteral("平台接口返回格式不正确");
inline const QString kFormatNoData = QStringLiteral("平台接口缺少 data 字段");

// A login endpoint answered with something that is not a JSON object.
class ApiTypeError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// The HTTP client's own failure: transport, time-out, or a status outside 200..299.
class ApiHttpError : public std::runtime_error
{
public:
    ApiHttpError(QString kind, std::optional<int> status, std::optional<QString> underlying,
        const QString &message, Json reply = nullptr)
        : std::runtime_error(u8(message)),
          kind(std::move(kind)),
          status(status),
          underlying(std::move(underlying)),
          reply(std::move(reply))
    { }
    QString kind; // badResponse, connectionTimeout, connectionError, ...
    std::optional<int> status; // none when there was no reply
    int networkError = 0; // the transport's QNetworkReply::NetworkError, 0 for none
    std::optional<QString> underlying; // the transport's error text
    Json reply; // the decoded reply body of a bad status
};

// A request failed by the client's own stages: the 40000 logout or the token refresh.
class ApiRequestError : public std::runtime_error
{
public:
    explicit ApiRequestError(const QString &message, Json reply = nullptr)
        : std::runtime_error(u8(message)), reply(std::move(reply))
    { }
    Json reply;
};

// What a failed platform request means for the user, in Chinese: what happened
// and what to do (check the address, try again later). An HTTP error is told by
// its status or transport failure; any other error gives its own text.
QString describeRequestFailure(const std::exception &error);

inline const QString kUnauthenticated = QStringLiteral("Unauthenticated (code 40000)");
inline const QString kRefreshFailedForWaiters = QStringLiteral("Auth token refresh failed");
inline const QString kRefreshInvalidCode
    = QStringLiteral("Failed to refresh token: Invalid response code");

} // namespace app
