// The platform API client's HTTP transport over QNetworkAccessManager.
#include "services/api_transport.h"

#include <QFile>
#include <QSaveFile>
#include <QFileInfo>
#include <QHttpMultiPart>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

#include "services/api_errors.h"
#include "services/api_url.h"

namespace app {

namespace {

// The value is in milliseconds, as setTransferTimeout expects, and Qt counts it as time without
// any bytes moving. A large download that keeps receiving data may therefore run longer than these
// five minutes.
constexpr int kTimeoutMs = 300 * 1000;

const HeaderList &defaultHeaders()
{
    static const HeaderList headers = {
        {QStringLiteral("Accept"), QStringLiteral("application/json, text/plain, */*")},
        {QStringLiteral("Content-Type"), QStringLiteral("application/json")},
        {QStringLiteral("X-Requested-With"), QStringLiteral("XMLHttpRequest")},
    };
    return headers;
}

// Replaces the value in place, so an overridden header keeps its position and its first spelling,
// and no name occurs twice. Setting "content-type" over the defaults changes the value of
// "Content-Type" and adds no fourth entry.
void setHeader(HeaderList &headers, const QString &name, const QString &value)
{
    for (auto &[n, v] : headers)
        if (n.compare(name, Qt::CaseInsensitive) == 0) {
            v = value;
            return;
        }
    headers.emplace_back(name, value);
}

Json decodeBody(const QByteArray &body, const QString &contentType)
{
    // Parameters are cut off before the comparison: "Application/JSON; charset=utf-8" becomes
    // "application/json". The "+json" ending lets types such as "application/problem+json" through
    // as well.
    const QString mime = contentType.section(u';', 0, 0).trimmed().toLower();
    if (mime == QLatin1String("application/json") || mime.endsWith(QLatin1String("+json"))) {
        if (body.trimmed().isEmpty())
            return nullptr;
        // A body nested too deep reads as one that is no JSON: a reply of the wrong shape.
        Json parsed = parseJson(std::string_view(body.constData(), size_t(body.size())));
        if (!parsed.is_discarded())
            return parsed;
    }
    // Reached by other media types and by bodies that claim to be JSON but do not parse. The
    // caller gets the body as a JSON string, so a reply of an unexpected shape is still a reply
    // and not an exception here.
    return std::string(body.constData(), static_cast<size_t>(body.size()));
}

QString transportKind(QNetworkReply::NetworkError error)
{
    switch (error) {
    case QNetworkReply::TimeoutError:
        return QStringLiteral("connectionTimeout");
    case QNetworkReply::OperationCanceledError: // the transfer time-out aborts this way
        return QStringLiteral("receiveTimeout");
    default:
        return QStringLiteral("connectionError");
    }
}

QString multipartSummary(const ApiRequest::Multipart &form)
{
    Json fields = Json::object();
    for (const auto &[name, value] : form.fields)
        fields[u8(name)] = u8(value);
    Json files = Json::array();
    // Only the last part of the path goes into the log, not the folders of the user's machine.
    for (const auto &file : form.files)
        files.push_back(u8(QFileInfo(file).fileName()));
    // Passing both texts to one arg call fills the places in a single pass. With two chained
    // calls, a "%2" inside a field value would be taken for the second place.
    return QStringLiteral("FormData(fields: %1, files: %2)")
        .arg(qstr(toDisplayString(fields)), qstr(toDisplayString(files)));
}

QString logData(const ApiRequest &request)
{
    switch (request.body) {
    case ApiRequest::Body::Json:
        return qstr(toDisplayString(request_log::redactLogData(request.json)));
    case ApiRequest::Body::Multipart:
        return multipartSummary(request.multipart);
    case ApiRequest::Body::None:
        break;
    }
    return QStringLiteral("null");
}

QString cannotOpen(const QFileDevice &file)
{
    // The error text is read from the file object itself, so callers must build the message before
    // they destroy it.
    return QStringLiteral("Cannot open %1: %2").arg(file.fileName(), file.errorString());
}

} // namespace

QString builtInBaseUrl()
{
    return QStringLiteral(QUILLMERE_PLATFORM_BASE_URL);
}

QString mediaTypeForFileName(const QString &fileName)
{
    static const std::pair<const char *, const char *> table[] = {
        {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
        {"json", "application/json"},
        {"pdf", "application/pdf"},
        {"zip", "application/zip"},
        {"png", "image/png"},
        {"jpg", "image/jpeg"},
        {"jpeg", "image/jpeg"},
    };
    // Only the text after the last dot counts: "report.v2.XLSX" gives "xlsx". Without a dot, or
    // with one at the very end, the extension is empty, matches no row and falls through to the
    // general binary type.
    const qsizetype dot = fileName.lastIndexOf(u'.');
    const QString ext = dot < 0 ? QString() : fileName.mid(dot + 1).toLower();
    for (const auto &[e, type] : table)
        if (ext == QLatin1String(e))
            return QString::fromLatin1(type);
    return QStringLiteral("application/octet-stream");
}

QByteArray fileDispositionHeader(const QString &fieldName, const QString &fileName)
{
    // A quote would end the quoted value early, and a line break would start a new header line
    // within the part. The name a"b.pdf goes out as a%22b.pdf.
    const auto escape = [](const QString &text) {
        QByteArray bytes = text.toUtf8();
        bytes.replace('"', "%22").replace('\r', "%0D").replace('\n', "%0A");
        return bytes;
    };
    return "form-data; name=\"" + escape(fieldName) + "\"; filename=\"" + escape(fileName) + "\"";
}

ApiTransport::ApiTransport()
    : baseUrl_(builtInBaseUrl()),
      clock_(&systemClock()),
      network_(std::make_unique<QNetworkAccessManager>())
{
    // A 3xx answer comes back as it is, and transmit sorts it with the other non-2xx statuses as
    // "badResponse".
    network_->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    network_->setTransferTimeout(kTimeoutMs);
}

ApiTransport::~ApiTransport() = default;

void ApiTransport::setClock(const Clock *clock)
{
    // clock_ is never null, which writeLog relies on when it dereferences it. The pointer is not
    // owned, so a clock set here must stay alive while the transport can still write log lines.
    clock_ = clock != nullptr ? clock : &systemClock();
}

QString ApiTransport::urlOf(const ApiRequest &request) const
{
    return api_url::compose(baseUrl_, request.path, request.query);
}

HeaderList ApiTransport::headersOf(const ApiRequest &request) const
{
    HeaderList headers = defaultHeaders();
    for (const auto &[name, value] : request.headers)
        setHeader(headers, name, value);
    // Set after the request's own headers, so it wins over them. For multipart this value only
    // serves the log: transmit skips it, because the real one must name the boundary.
    if (request.body == ApiRequest::Body::Multipart)
        setHeader(headers, QStringLiteral("Content-Type"), QStringLiteral("multipart/form-data"));
    return headers;
}

void ApiTransport::logRequest(const ApiRequest &request, const QString &url) const
{
    // headersOf knows nothing of the authorization that is handed to transmit separately, so that
    // value is not among the headers passed here.
    writeLog(request_log::requestLine(request.method, request.path, baseUrl_, url,
        headersOf(request), request.query, logData(request)));
}

void ApiTransport::writeLog(const QString &line) const
{
    request_log::writeLog(line, clock_->now());
}

std::optional<QString> ApiTransport::unreadableFile(const ApiRequest &request)
{
    if (request.body != ApiRequest::Body::Multipart)
        return std::nullopt;
    for (const auto &path : request.multipart.files) {
        // Each file is closed again at the end of its round. The test holds only for this moment,
        // so transmit opens the files anew and has its own failure path.
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return cannotOpen(file);
    }
    return std::nullopt;
}

void ApiTransport::later(std::function<void()> step) const
{
    // The manager serves as the context object: the step runs on its thread, and is dropped if the
    // transport is destroyed before the event loop gets to it.
    QMetaObject::invokeMethod(network_.get(), std::move(step), Qt::QueuedConnection);
}

// Builds the headers, starts the transfer for the kind of body, then attaches the download file,
// the abort hook and the finished handler. Attaching them after the start works because the
// reply's signals arrive through the event loop. A failure before the handler is connected reports
// through later, so done keeps its promise of never running inside this call.
void ApiTransport::transmit(const ApiRequest &request, const QString &url,
    const std::optional<QString> &authorization, Done<ApiReply> done, const QObject *abortWith)
{
    const bool multipart = request.body == ApiRequest::Body::Multipart;
    QNetworkRequest qrequest{QUrl(url)};
    qrequest.setAttribute(
        QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    qrequest.setTransferTimeout(kTimeoutMs);
    HeaderList headers = headersOf(request);
    // Applied last, so it replaces an Authorization among the request's own headers. No value
    // leaves those alone, while an empty one is sent as an empty header.
    if (authorization)
        setHeader(headers, QStringLiteral("Authorization"), *authorization);
    for (const auto &[name, value] : headers) {
        // The multipart body brings its own content type with the boundary.
        if (multipart && name.compare(QLatin1String("Content-Type"), Qt::CaseInsensitive) == 0)
            continue;
        // A null value would drop the header; the refresh sends Authorization empty.
        qrequest.setRawHeader(name.toUtf8(), value.isEmpty() ? QByteArray("") : value.toUtf8());
    }

    QNetworkReply *reply = nullptr;
    const QByteArray verb = request.method.toUtf8();
    if (multipart) {
        auto *form = new QHttpMultiPart(QHttpMultiPart::FormDataType);
        for (const auto &[name, value] : request.multipart.fields) {
            QHttpPart part;
            part.setRawHeader("Content-Disposition", "form-data; name=\"" + name.toUtf8() + "\"");
            part.setBody(value.toUtf8());
            form->append(part);
        }
        for (const auto &path : request.multipart.files) {
            // The part only borrows the device, so the file must live as long as the transfer. As
            // a child of the form, it is freed with it.
            auto *file = new QFile(path, form);
            if (!file->open(QIODevice::ReadOnly)) {
                const QString message = cannotOpen(*file);
                // The form has no parent yet, so this path must free it, and with it the files
                // opened so far. The message is taken first because it reads from one of them.
                delete form;
                return later([done, message] {
                    done(Result<ApiReply>::fail(std::runtime_error(u8(message))));
                });
            }
            const QString name = QFileInfo(path).fileName();
            QHttpPart part;
            part.setRawHeader(
                "Content-Disposition", fileDispositionHeader(QStringLiteral("files"), name));
            part.setRawHeader("Content-Type", mediaTypeForFileName(name).toUtf8());
            part.setBodyDevice(file);
            form->append(part);
        }
        reply = network_->sendCustomRequest(qrequest, verb, form);
        // From here the reply owns the form and its files, and the reply's deleteLater releases
        // them all.
        form->setParent(reply);
    } else if (request.body == ApiRequest::Body::Json) {
        reply = network_->sendCustomRequest(
            qrequest, verb, QByteArray::fromStdString(request.json.dump()));
    } else if (verb == "POST") {
        // A POST without a body is given an explicitly empty one; other verbs go out with no body
        // at all.
        reply = network_->post(qrequest, QByteArray());
    } else {
        reply = network_->sendCustomRequest(qrequest, verb);
    }

    // A download streams its success body into the file instead of memory.
    std::shared_ptr<QSaveFile> download;
    if (request.downloadTo) {
        // QSaveFile writes to a temporary file and replaces the target only on commit. Every path
        // that drops it without a commit leaves an existing target as it was.
        download = std::make_shared<QSaveFile>(*request.downloadTo);
        if (!download->open(QIODevice::WriteOnly)) {
            const QString message = cannotOpen(*download);
            // The request is already under way, so it has to be stopped here. The finished handler
            // is not connected yet, so the abort cannot make done run a second time.
            reply->abort();
            reply->deleteLater();
            return later(
                [done, message] { done(Result<ApiReply>::fail(std::runtime_error(u8(message)))); });
        }
        const auto isSuccess = [reply] {
            const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            return status >= 200 && status <= 299;
        };
        QObject::connect(
            reply, &QIODevice::readyRead, network_.get(), [reply, download, isSuccess] {
                // The body of an error status is left in the reply, where the finished handler
                // decodes it for the failure. It must not end up in the download.
                if (isSuccess())
                    download->write(reply->readAll());
            });
        if (request.progress)
            QObject::connect(reply, &QNetworkReply::downloadProgress, network_.get(),
                [progress = request.progress](
                    qint64 received, qint64 total) { progress(received, total); });
    }

    // The reply is the receiver: once it is gone, a late end of the scope aborts nothing.
    auto cancelled = std::make_shared<bool>(false);
    // The flag is set before the abort because abort emits finished at once, and that handler
    // reads it. In the other order the cancellation would be logged as "receiveTimeout", the kind
    // transportKind gives an aborted transfer.
    if (abortWith)
        QObject::connect(abortWith, &QObject::destroyed, reply, [reply, cancelled] {
            *cancelled = true;
            reply->abort();
        });

    const QString path = request.path;
    QObject::connect(reply, &QNetworkReply::finished, network_.get(),
        [this, reply, path, done, download, cancelled]() {
            // Deferred, because the reply is still emitting this signal and is read further down.
            reply->deleteLater();
            const QVariant statusValue = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
            const std::optional<int> status
                = statusValue.isValid() ? std::optional<int>(statusValue.toInt()) : std::nullopt;
            // The status has to be looked at along with the error, since Qt reports an error for a
            // 404 too. That one must reach the "badResponse" branch with its body, while a 200
            // with an error is a broken transfer.
            const bool success = status && *status >= 200 && *status <= 299;
            // No status at all, or a success status whose body broke off (closed,
            // timed out): a transport failure, never a reply with part of the bytes.
            if (!status || (success && reply->error() != QNetworkReply::NoError)) {
                const QString kind
                    = *cancelled ? QStringLiteral("cancel") : transportKind(reply->error());
                const QString text = reply->errorString();
                writeLog(request_log::errorLine(kind, path, status, text, text));
                ApiHttpError failure(kind, status, text, text);
                failure.networkError = int(reply->error());
                return done(Result<ApiReply>::fail(std::move(failure)));
            }
            if (download && success) {
                // Picks up bytes that no readyRead has delivered.
                download->write(reply->readAll());
                // QSaveFile remembers a failed write and then refuses to commit, so a disk that
                // filled up while streaming is reported here.
                if (!download->commit()) {
                    const QString kind = QStringLiteral("unknown");
                    const QString text = QStringLiteral("Cannot write %1: %2")
                                             .arg(download->fileName(), download->errorString());
                    writeLog(request_log::errorLine(kind, path, status, text, text));
                    return done(Result<ApiReply>::fail(std::runtime_error(u8(text))));
                }
                writeLog(request_log::responseLine(*status, path));
                // The reply's data is the path of the written file as a JSON string, in place of a
                // body.
                return done(
                    Result<ApiReply>::ok(ApiReply{*status, Json(u8(download->fileName()))}));
            }
            const Json data = decodeBody(
                reply->readAll(), reply->header(QNetworkRequest::ContentTypeHeader).toString());
            if (!success) {
                const QString message = QStringLiteral("HTTP status %1").arg(*status);
                const QString kind = QStringLiteral("badResponse");
                writeLog(request_log::errorLine(kind, path, status, std::nullopt, message));
                // The decoded body travels with the error, so the caller can still read what the
                // server said about the refusal.
                return done(Result<ApiReply>::fail(
                    ApiHttpError(kind, status, std::nullopt, message, data)));
            }
            writeLog(request_log::responseLine(*status, path));
            done(Result<ApiReply>::ok(ApiReply{*status, data}));
        });
}

} // namespace app
