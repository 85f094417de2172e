// The platform API client's HTTP transport: default headers, the request log, one
// network manager, and the sorting of what comes back into replies and failures.
#pragma once

#include <QByteArray>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "services/api_request.h"
#include "services/async_result.h"
#include "services/clock.h"

class QNetworkAccessManager;

namespace app {

// The platform's built-in API address (https, path /api), set by the build.
QString builtInBaseUrl();

// Media type of an upload part from the file name's extension.
QString mediaTypeForFileName(const QString &fileName);

// The Content-Disposition value of a file part, with quote, CR and LF escaped.
QByteArray fileDispositionHeader(const QString &fieldName, const QString &fileName);

// Sends requests with a connect and receive time-out of 300 s, no redirects
// followed, and writes the REQUEST, RESPONSE and ERROR lines of the request log.
// Must live on the thread of the event loop that runs its replies.
class ApiTransport
{
public:
    ApiTransport();
    ~ApiTransport();
    ApiTransport(const ApiTransport &) = delete;
    ApiTransport &operator=(const ApiTransport &) = delete;

    QString baseUrl() const { return baseUrl_; }
    void setBaseUrl(const QString &url) { baseUrl_ = url; }
    // The clock of the log's time stamps; null means the system clock.
    void setClock(const Clock *clock);

    // The request's URL against the current base URL (see api_url::compose).
    QString urlOf(const ApiRequest &request) const;
    // The default headers in their fixed order, overridden by the request's own.
    HeaderList headersOf(const ApiRequest &request) const;

    // The REQUEST line of a request about to go to url, secrets masked.
    void logRequest(const ApiRequest &request, const QString &url) const;
    // Appends one line to the request log; never throws.
    void writeLog(const QString &line) const;

    // "Cannot open <path>: <reason>" for the first file of a multipart request
    // that cannot be opened for reading; none when every file opens.
    static std::optional<QString> unreadableFile(const ApiRequest &request);

    // Sends the request to url with authorization (when given) as its
    // Authorization header. done gets the reply of a 2xx status, or fails with
    // ApiHttpError (transport failure, time-out, other status) after an ERROR
    // line. done always runs later on the event loop, never before the call returns.
    // When abortWith is destroyed first, the transfer is aborted and logged as a
    // "cancel" ERROR line.
    void transmit(const ApiRequest &request, const QString &url,
        const std::optional<QString> &authorization, Done<ApiReply> done,
        const QObject *abortWith = nullptr);

    // Runs step on the event loop after the current call returns.
    void later(std::function<void()> step) const;

private:
    QString baseUrl_;
    const Clock *clock_;
    std::unique_ptr<QNetworkAccessManager> network_;
};

} // namespace app
