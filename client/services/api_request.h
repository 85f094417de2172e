// One request of the platform API client and its successful reply, as every stage
// of the client (URL rules, token gate, transport) sees them.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "services/json_value.h"
#include "services/request_log.h"

namespace app {

// One request of the HTTP client.
struct ApiRequest
{
    enum class Body { None, Json, Multipart };
    struct Multipart
    {
        std::vector<std::pair<QString, QString>> fields; // text fields, in order
        QStringList files; // one "files" part each, in order
    };

    QString method = QStringLiteral("GET");
    QString path;
    Json query = Json::object(); // ordered query parameters
    HeaderList headers; // the request's own headers, over the defaults
    Body body = Body::None;
    Json json;
    Multipart multipart;
    // Sent as Authorization instead of the stored token when non-empty; present,
    // it also turns off the 40000 logout of the reply.
    std::optional<QString> authorizationOverride;
    // Set: a success body goes into this file as it arrives, through a temporary
    // sibling that replaces the file only once the body is whole, and the reply's
    // data is the file's path. progress gets (bytes received, total bytes), the
    // total 0 or less when the size is unknown.
    std::optional<QString> downloadTo;
    std::function<void(qint64, qint64)> progress;
};

// A reply with a status in 200..299; data is decoded JSON for a JSON content
// type, else the body text as a JSON string.
struct ApiReply
{
    int status = 0;
    Json data;
};

// A request context (see ApiService::send) whose destruction also aborts the
// transfer of every request bound to it, so that leaving a wait on a silent
// server frees the connection at once instead of after the time-out.
class RequestScope : public QObject
{
public:
    using QObject::QObject;
    ~RequestScope() override; // out of line: one type identity for every user
};

} // namespace app
