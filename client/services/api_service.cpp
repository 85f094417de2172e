#include "services/api_service.h"

#include <QFile>
#include <QFileInfo>
#include <QHttpMultiPart>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QUrl>

#include "services/iso_date_time.h"

namespace app {

struct ApiService::RefreshCompleter
{
    bool completed = false;
    std::optional<QString> token;
    std::vector<std::function<void(const std::optional<QString> &)>> waiters;
};

namespace {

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

void setHeader(HeaderList &headers, const QString &name, const QString &value)
{
    for (auto &[n, v] : headers)
        if (n.compare(name, Qt::CaseInsensitive) == 0) {
            v = value;
            return;
        }
    headers.emplace_back(name, value);
}

bool hasHttpScheme(const QString &text)
{
    return text.startsWith(QLatin1String("http://"), Qt::CaseInsensitive)
        || text.startsWith(QLatin1String("https://"), Qt::CaseInsensitive);
}

// RFC 3986 dot-segment removal over an absolute path.
QString removeDotSegments(const QString &path)
{
    const QStringList segments = path.split(u'/');
    QStringList out{QString()};
    for (qsizetype i = 1; i < segments.size(); ++i) {
        const QString &s = segments[i];
        const bool last = i == segments.size() - 1;
        if (s == QLatin1String(".") || s == QLatin1String("..")) {
            if (s == QLatin1String("..") && out.size() > 1)
                out.removeLast();
            if (last)
                out.push_back(QString());
        } else {
            out.push_back(s);
        }
    }
    return out.size() == 1 ? QStringLiteral("/") : out.join(u'/');
}

bool sameOrigin(const QString &url, const QString &baseUrl)
{
    const QUrl a(url.trimmed());
    const QUrl b(baseUrl.trimmed());
    return a.scheme().compare(b.scheme(), Qt::CaseInsensitive) == 0
        && a.host().compare(b.host(), Qt::CaseInsensitive) == 0
        && a.port(a.scheme() == QLatin1String("https") ? 443 : 80)
        == b.port(b.scheme() == QLatin1String("https") ? 443 : 80);
}

QString normalizeUrl(const QString &url)
{
    const qsizetype schemeEnd = url.indexOf(QLatin1String("://"));
    const qsizetype start = schemeEnd >= 0 ? schemeEnd + 3 : 0;
    qsizetype tailAt = url.size();
    for (const QChar c : {QChar(u'?'), QChar(u'#')}) {
        const qsizetype at = url.indexOf(c, start);
        if (at >= 0 && at < tailAt)
            tailAt = at;
    }
    static const QRegularExpression slashes(QStringLiteral("/{2,}"));
    QString middle = url.mid(start, tailAt - start).replace(slashes, QStringLiteral("/"));
    if (const qsizetype pathAt = middle.indexOf(u'/'); pathAt >= 0)
        middle = middle.left(pathAt) + removeDotSegments(middle.mid(pathAt));
    return url.left(start) + middle + url.mid(tailAt);
}

Json decodeBody(const QByteArray &body, const QString &contentType)
{
    const QString mime = contentType.section(u';', 0, 0).trimmed().toLower();
    if (mime == QLatin1String("application/json") || mime.endsWith(QLatin1String("+json"))) {
        if (body.trimmed().isEmpty())
            return nullptr;
        Json parsed = Json::parse(body.constData(), body.constData() + body.size(), nullptr, false);
        if (!parsed.is_discarded())
            return parsed;
    }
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
    for (const auto &file : form.files)
        files.push_back(u8(QFileInfo(file).fileName()));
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

const Json *member(const Json &object, const char *key)
{
    if (!object.is_object())
        return nullptr;
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

QString requiredText(const Json &object, const char *key)
{
    const Json *value = member(object, key);
    if (value == nullptr || !value->is_string())
        throw std::runtime_error(std::string(key) + " is not a text");
    return qstr(value->get<std::string>());
}

template<class T> Done<ApiReply> adapt(Done<T> done, std::function<T(const Json &)> read)
{
    return [done = std::move(done), read = std::move(read)](Result<ApiReply> reply) {
        if (!reply.isOk())
            return done(Result<T>::fail(reply.error()));
        std::optional<T> value;
        std::exception_ptr error;
        try {
            value.emplace(read(reply.value().data));
        } catch (...) {
            error = std::current_exception();
        }
        done(error ? Result<T>::fail(error) : Result<T>::ok(std::move(*value)));
    };
}

Json envelopeObject(const Json &data)
{
    if (!data.is_object())
        throw ApiTypeError(u8(kFormatNotObject));
    return data;
}

std::vector<AnalysisTaskFile> filesOf(
    const Json &list, const std::optional<QString> &fallback = std::nullopt)
{
    std::vector<AnalysisTaskFile> files;
    if (!list.is_array())
        return files;
    for (const auto &item : list)
        if (item.is_object())
            files.push_back(AnalysisTaskFile::fromJson(item, fallback));
    return files;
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
    const qsizetype dot = fileName.lastIndexOf(u'.');
    const QString ext = dot < 0 ? QString() : fileName.mid(dot + 1).toLower();
    for (const auto &[e, type] : table)
        if (ext == QLatin1String(e))
            return QString::fromLatin1(type);
    return QStringLiteral("application/octet-stream");
}

QByteArray fileDispositionHeader(const QString &fieldName, const QString &fileName)
{
    const auto escape = [](const QString &text) {
        QByteArray bytes = text.toUtf8();
        bytes.replace('"', "%22").replace('\r', "%0D").replace('\n', "%0A");
        return bytes;
    };
    return "form-data; name=\"" + escape(fieldName) + "\"; filename=\"" + escape(fileName) + "\"";
}

ApiService::ApiService(QObject *parent) : QObject(parent), network_(new QNetworkAccessManager(this))
{
    network_->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    network_->setTransferTimeout(kTimeoutMs);
}

ApiService::~ApiService() = default;

void ApiService::setPreferenceStore(PrefStore *store, const TokenProtector *protector)
{
    store_ = store;
    protector_ = protector;
}

void ApiService::setClock(const Clock *clock)
{
    clock_ = clock != nullptr ? clock : &systemClock();
}

QString ApiService::rootBaseUrl() const
{
    QString root = baseUrl_.trimmed();
    if (root.endsWith(u'/'))
        root.chop(1);
    if (root.endsWith(QLatin1String("/api"), Qt::CaseInsensitive))
        root.chop(4);
    return root;
}

QString ApiService::buildFullUrl(const QString &url) const
{
    const QString link = url.trimmed();
    if (link.isEmpty())
        return {};
    // Absolute means a scheme and an authority: "mailto:x" is not.
    static const QRegularExpression absolute(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]*://"));
    if (absolute.match(link).hasMatch())
        return link;
    return rootBaseUrl() + (link.startsWith(u'/') ? link : QLatin1Char('/') + link);
}

QString ApiService::composeUrl(const QString &path, const Json &query) const
{
    QString url = hasHttpScheme(path) ? path : normalizeUrl(baseUrl_ + path);
    if (query.is_object() && !query.empty()) {
        QStringList pairs;
        for (const auto &[key, value] : query.items())
            pairs << QString::fromLatin1(QUrl::toPercentEncoding(qstr(key))) + QLatin1Char('=')
                    + QString::fromLatin1(QUrl::toPercentEncoding(qstr(jsonTextForm(value))));
        url += (url.contains(u'?') ? QLatin1Char('&') : QLatin1Char('?')) + pairs.join(u'&');
    }
    return url;
}

bool ApiService::_isWhitelisted(const QString &path)
{
    static const char *const suffixes[] = {
        "/refresh-token",
        "/login",
        "/captchas",
        "/authenticate",
        "/update_token",
        "/userself_sendsms",
        "/userself_resetpwd",
        "/authenticate/sendsms",
        "/authenticate/phone",
        "/phone_send_sms",
        "/phone_login",
    };
    for (const char *suffix : suffixes)
        if (path.endsWith(QLatin1String(suffix)))
            return true;
    return false;
}

void ApiService::_ensureSuccess(const Json &reply)
{
    if (!reply.is_object() || !reply.contains("code"))
        return;
    const Json &code = reply["code"];
    if (jsonIsNumber(code, 20000) || jsonIsNumber(code, 200))
        return;
    const Json *errMsg = member(reply, "err_msg");
    QString message
        = errMsg != nullptr && !errMsg->is_null() ? qstr(jsonTextForm(*errMsg)) : QString();
    if (message.isEmpty())
        message
            = QStringLiteral("平台请求失败（") + qstr(jsonTextForm(code)) + QStringLiteral("）");
    throw ApiException(message);
}

Json ApiService::_unwrapData(const Json &reply)
{
    _ensureSuccess(reply);
    if (!reply.is_object())
        throw ApiFormatError(u8(kFormatNotObject));
    const Json *data = member(reply, "data");
    if (data == nullptr || !data->is_object())
        throw ApiFormatError(u8(kFormatNoData));
    return *data;
}

void ApiService::later(std::function<void()> step)
{
    QMetaObject::invokeMethod(this, std::move(step), Qt::QueuedConnection);
}

void ApiService::_handleLogout()
{
    if (onUnauthorized)
        onUnauthorized();
}

void ApiService::_writeLog(const QString &line) const
{
    request_log::writeLog(line, clock_->now());
}

HeaderList ApiService::effectiveHeaders(const ApiRequest &request) const
{
    HeaderList headers = defaultHeaders();
    for (const auto &[name, value] : request.headers)
        setHeader(headers, name, value);
    if (request.body == ApiRequest::Body::Multipart)
        setHeader(headers, QStringLiteral("Content-Type"), QStringLiteral("multipart/form-data"));
    return headers;
}

void ApiService::send(ApiRequest request, Done<ApiReply> done)
{
    _writeLog(request_log::requestLine(request.method, request.path, baseUrl_,
        composeUrl(request.path, request.query), effectiveHeaders(request), request.query,
        logData(request)));
    auto shared = std::make_shared<ApiRequest>(std::move(request));
    authorize(*shared, [this, shared, done = std::move(done)](Result<std::optional<QString>> auth) {
        if (!auth.isOk())
            return done(Result<ApiReply>::fail(auth.error()));
        transmit(*shared, auth.value(), done);
    });
}

void ApiService::authorize(const ApiRequest &request, TokenDone done)
{
    using TokenResult = Result<std::optional<QString>>;
    if (request.authorizationOverride && !request.authorizationOverride->isEmpty())
        return done(TokenResult::ok(request.authorizationOverride));
    // The stored token is the platform's: never hand it to another host that an
    // absolute link (a download address from a reply, say) points at.
    if (_isWhitelisted(request.path) || store_ == nullptr || protector_ == nullptr
        || !sameOrigin(composeUrl(request.path, Json::object()), baseUrl_))
        return done(TokenResult::ok(std::nullopt));
    const auto access = readProtected(*store_, *protector_, prefkeys::accessToken);
    const auto refresh = readProtected(*store_, *protector_, prefkeys::refreshToken);
    const auto expires = store_->getString(prefkeys::expires);
    if (!access || !refresh || !expires)
        return done(TokenResult::ok(std::nullopt));

    // An expiry that does not parse counts as due: a refresh settles it either way.
    if (const auto at = parseIsoDateTime(QString(*expires).replace(u'/', u'-'))) {
        const qint64 seconds = clock_->now().msecsTo(*at) / 1000; // truncates toward zero
        if (seconds > 3600)
            return done(TokenResult::ok(access));
    }
    if (isRefreshing_ && refreshCompleter_ && !refreshCompleter_->completed) {
        refreshCompleter_->waiters.push_back([done](const std::optional<QString> &token) {
            if (!token)
                return done(TokenResult::fail(ApiRequestError(kRefreshFailedForWaiters)));
            done(TokenResult::ok(token));
        });
        return;
    }
    refreshToken(*refresh, std::move(done));
}

void ApiService::finishRefresh(
    const std::shared_ptr<RefreshCompleter> &completer, const std::optional<QString> &token)
{
    completer->completed = true;
    completer->token = token;
    isRefreshing_ = false;
    const auto waiters = std::move(completer->waiters);
    completer->waiters.clear();
    for (const auto &waiter : waiters)
        waiter(token);
}

void ApiService::refreshToken(const QString &storedRefreshToken, TokenDone done)
{
    using TokenResult = Result<std::optional<QString>>;
    // Set before the first asynchronous hop so that concurrent requests wait.
    isRefreshing_ = true;
    auto completer = std::make_shared<RefreshCompleter>();
    refreshCompleter_ = completer;

    ApiRequest request;
    request.method = QStringLiteral("POST");
    request.path = QStringLiteral("/update_token");
    request.body = ApiRequest::Body::Json;
    request.json = Json{{"refresh_token", u8(storedRefreshToken)}};
    request.headers = {{QStringLiteral("Authorization"), QString()}};
    send(std::move(request), [this, completer, done = std::move(done)](Result<ApiReply> res) {
        std::optional<QString> token;
        QString failure;
        try {
            const ApiReply &reply = res.value();
            const Json &body = reply.data;
            const bool success = reply.status == 200 && body.is_object() && body.contains("code")
                && jsonIsNumber(body["code"], 20000);
            if (!success) {
                failure = kRefreshInvalidCode;
            } else {
                const Json data = body.contains("data") ? body["data"] : Json();
                const QString newToken = requiredText(data, "token");
                const QString newRefresh = requiredText(data, "refresh_token");
                const Json *expiresValue = member(data, "expires");
                QString expiresText;
                if (expiresValue != nullptr && !expiresValue->is_null()) {
                    if (!expiresValue->is_string())
                        throw std::runtime_error("expires is not a text");
                    expiresText = qstr(expiresValue->get<std::string>());
                }
                expiresText.replace(u'/', u'-');
                const auto expires = parseIsoDateTime(expiresText);
                if (!expires)
                    throw std::runtime_error("Invalid date format: " + u8(expiresText));
                writeProtected(*store_, *protector_, prefkeys::accessToken, newToken);
                writeProtected(*store_, *protector_, prefkeys::refreshToken, newRefresh);
                store_->setString(prefkeys::expires, toIsoText(*expires));
                if (onTokenRefreshed)
                    onTokenRefreshed(newToken, newRefresh, *expires);
                token = newToken;
            }
        } catch (const std::exception &e) {
            failure = QStringLiteral("Failed to refresh token: ") + QString::fromUtf8(e.what());
        }
        finishRefresh(completer, token);
        if (token)
            return done(TokenResult::ok(token));
        _handleLogout();
        done(TokenResult::fail(ApiRequestError(failure)));
    });
}

void ApiService::transmit(
    const ApiRequest &request, const std::optional<QString> &authorization, Done<ApiReply> done)
{
    const bool multipart = request.body == ApiRequest::Body::Multipart;
    QNetworkRequest qrequest(QUrl(composeUrl(request.path, request.query)));
    qrequest.setAttribute(
        QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    qrequest.setTransferTimeout(kTimeoutMs);
    HeaderList headers = effectiveHeaders(request);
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
            auto *file = new QFile(path, form);
            if (!file->open(QIODevice::ReadOnly)) {
                const QString message
                    = QStringLiteral("Cannot open %1: %2").arg(path, file->errorString());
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
        form->setParent(reply);
    } else if (request.body == ApiRequest::Body::Json) {
        reply = network_->sendCustomRequest(
            qrequest, verb, QByteArray::fromStdString(request.json.dump()));
    } else if (verb == "POST") {
        reply = network_->post(qrequest, QByteArray());
    } else {
        reply = network_->sendCustomRequest(qrequest, verb);
    }

    const QString path = request.path;
    const bool checkLogout = !request.authorizationOverride.has_value();
    connect(reply, &QNetworkReply::finished, this, [this, reply, path, checkLogout, done]() {
        reply->deleteLater();
        const QVariant statusValue = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        const std::optional<int> status
            = statusValue.isValid() ? std::optional<int>(statusValue.toInt()) : std::nullopt;
        const bool success = status && *status >= 200 && *status <= 299;
        // No status at all, or a success status whose body broke off (closed,
        // timed out): a transport failure, never a reply with part of the bytes.
        if (!status || (success && reply->error() != QNetworkReply::NoError)) {
            const QString kind = transportKind(reply->error());
            const QString text = reply->errorString();
            _writeLog(request_log::errorLine(kind, path, status, text, text));
            return done(Result<ApiReply>::fail(ApiHttpError(kind, status, text, text)));
        }
        const Json data = decodeBody(
            reply->readAll(), reply->header(QNetworkRequest::ContentTypeHeader).toString());
        if (!success) {
            const QString message = QStringLiteral("HTTP status %1").arg(*status);
            const QString kind = QStringLiteral("badResponse");
            _writeLog(request_log::errorLine(kind, path, status, std::nullopt, message));
            return done(
                Result<ApiReply>::fail(ApiHttpError(kind, status, std::nullopt, message, data)));
        }
        _writeLog(request_log::responseLine(*status, path));
        if (checkLogout && data.is_object() && data.contains("code")
            && jsonIsNumber(data["code"], 40000)) {
            _handleLogout();
            return done(Result<ApiReply>::fail(ApiRequestError(kUnauthenticated, data)));
        }
        done(Result<ApiReply>::ok(ApiReply{*status, data}));
    });
}

// ---- endpoints ----

namespace {
ApiRequest jsonPost(const char *path, Json body)
{
    ApiRequest r;
    r.method = QStringLiteral("POST");
    r.path = QString::fromLatin1(path);
    r.body = ApiRequest::Body::Json;
    r.json = std::move(body);
    return r;
}

ApiRequest taskNoPost(const char *path, const QString &taskNo)
{
    ApiRequest r;
    r.method = QStringLiteral("POST");
    r.path = QString::fromLatin1(path);
    r.query = Json{{"task_no", u8(taskNo)}};
    return r;
}

Unit checked(const Json &reply)
{
    ApiService::_ensureSuccess(reply);
    return {};
}
} // namespace

void ApiService::getCaptcha(Done<Json> done)
{
    ApiRequest r;
    r.path = QStringLiteral("/captchas");
    send(std::move(r), adapt<Json>(std::move(done), envelopeObject));
}

void ApiService::authenticate(const QString &account, const QString &password,
    const QString &captchaId, const QString &captchaValue, Done<Json> done)
{
    send(jsonPost("/authenticate",
             Json{{"account", u8(account)}, {"password", u8(password)},
                 {"captcha_id", u8(captchaId)}, {"captcha_value", u8(captchaValue)}}),
        adapt<Json>(std::move(done), envelopeObject));
}

void ApiService::sendPhoneSms(
    const QString &phone, const QString &captchaId, const QString &captchaValue, Done<Json> done)
{
    send(jsonPost("/phone_send_sms",
             Json{{"phone", u8(phone)}, {"captcha_id", u8(captchaId)},
                 {"captcha_value", u8(captchaValue)}}),
        adapt<Json>(std::move(done), envelopeObject));
}

void ApiService::loginByPhone(const QString &phone, const QString &code, Done<Json> done)
{
    send(jsonPost("/phone_login", Json{{"phone", u8(phone)}, {"code", u8(code)}}),
        adapt<Json>(std::move(done), envelopeObject));
}

void ApiService::getAnalysisTasks(qint64 page, qint64 per, Done<AnalysisTaskPage> done)
{
    ApiRequest r;
    r.path = QStringLiteral("/analysis_tasks");
    r.query = Json{{"page", page}, {"per", per}};
    const Clock *clock = clock_;
    send(std::move(r), adapt<AnalysisTaskPage>(std::move(done), [clock](const Json &reply) {
        return AnalysisTaskPage::fromJson(_unwrapData(reply), *clock);
    }));
}

void ApiService::createAnalysisTask(const NewAnalysisTask &task, Done<AnalysisTask> done)
{
    const Clock *clock = clock_;
    send(jsonPost("/analysis_tasks",
             Json{{"name", u8(task.name)}, {"client_run_id", u8(task.clientRunId)},
                 {"report_period_type", u8(task.reportPeriodType)}, {"year", task.year},
                 {"quarter", task.quarter}, {"query_start_date", u8(task.queryStartDate)},
                 {"query_end_date", u8(task.queryEndDate)},
                 {"financial_standard", u8(task.financialStandard)}}),
        adapt<AnalysisTask>(std::move(done), [clock](const Json &reply) {
            return AnalysisTask::fromJson(_unwrapData(reply), *clock);
        }));
}

void ApiService::getAnalysisFiles(const QString &taskNo, Done<std::vector<AnalysisTaskFile>> done)
{
    ApiRequest r;
    r.path = QStringLiteral("/analysis_files");
    r.query = Json{{"task_no", u8(taskNo)}};
    send(std::move(r), adapt<std::vector<AnalysisTaskFile>>(std::move(done), [](const Json &reply) {
        _ensureSuccess(reply);
        if (!reply.is_object())
            throw ApiFormatError(u8(kFormatNotObject));
        const Json *data = member(reply, "data");
        if (data == nullptr)
            return std::vector<AnalysisTaskFile>{};
        if (data->is_array())
            return filesOf(*data);
        std::vector<AnalysisTaskFile> files;
        if (data->is_object())
            for (const auto &[type, list] : data->items()) {
                auto group = filesOf(list, qstr(type));
                files.insert(files.end(), group.begin(), group.end());
            }
        return files;
    }));
}

void ApiService::uploadAnalysisFiles(
    const QStringList &files, const QString &taskNo, Done<std::vector<AnalysisTaskFile>> done)
{
    // Every file must open before anything is sent.
    for (const auto &path : files) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            const QString message
                = QStringLiteral("Cannot open %1: %2").arg(path, file.errorString());
            return later([done, message] {
                done(Result<std::vector<AnalysisTaskFile>>::fail(std::runtime_error(u8(message))));
            });
        }
    }
    ApiRequest r;
    r.method = QStringLiteral("POST");
    r.path = QStringLiteral("/analysis_files");
    r.body = ApiRequest::Body::Multipart;
    r.multipart.fields = {
        {QStringLiteral("task_no"), taskNo}, {QStringLiteral("completed"), QStringLiteral("true")}};
    r.multipart.files = files;
    send(std::move(r), adapt<std::vector<AnalysisTaskFile>>(std::move(done), [](const Json &reply) {
        const Json data = _unwrapData(reply);
        const Json *list = member(data, "files");
        return list != nullptr ? filesOf(*list) : std::vector<AnalysisTaskFile>{};
    }));
}

void ApiService::retryAnalysisResult(const QString &taskNo, Done<Unit> done)
{
    send(taskNoPost("/analysis_tasks/retry_result", taskNo), adapt<Unit>(std::move(done), checked));
}

void ApiService::retryAnalysisSubBusiness(const QString &taskNo, Done<Unit> done)
{
    send(taskNoPost("/analysis_tasks/retry_sub_business", taskNo),
        adapt<Unit>(std::move(done), checked));
}

void ApiService::retryAnalysisOcr(const QString &taskNo, Done<Unit> done)
{
    ApiRequest r = taskNoPost("/analysis_files/retry_ocr", taskNo);
    r.body = ApiRequest::Body::Json;
    r.json = Json::object();
    send(std::move(r), adapt<Unit>(std::move(done), checked));
}

} // namespace app
