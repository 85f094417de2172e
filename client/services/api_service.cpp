// The platform client's request pipeline and its endpoint methods.
#include "services/api_service.h"

namespace app {

namespace {

// The member key of an object; null when absent or not an object.
const Json *member(const Json &object, const char *key)
{
    if (!object.is_object())
        return nullptr;
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// Wraps a typed callback as a raw reply callback: a failed reply passes its error on unread, and a
// successful one goes through read, whose exceptions become a failed result instead of escaping
// into the event loop.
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
        // Called outside the try block, so that an exception thrown by done itself is not taken
        // for a reading error and done is not called a second time.
        done(error ? Result<T>::fail(error) : Result<T>::ok(std::move(*value)));
    };
}

// Checks only the shape. The envelope's code is left for the login screens to judge, so a refusal
// arrives here as a success with its code inside.
Json envelopeObject(const Json &data)
{
    if (!data.is_object())
        throw ApiTypeError(u8(kFormatNotObject));
    return data;
}

// Entries that are not objects are skipped, and a list that is not an array gives no files instead
// of an error. The fallback goes to fromJson with each entry; getAnalysisFiles uses it to pass the
// group's key.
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

ApiRequest jsonPost(const char *path, Json body)
{
    ApiRequest r;
    r.method = QStringLiteral("POST");
    r.path = QString::fromLatin1(path);
    r.body = ApiRequest::Body::Json;
    r.json = std::move(body);
    return r;
}

// The task number travels in the query and the body stays None; retryAnalysisOcr adds a body
// afterwards.
ApiRequest taskNoPost(const char *path, const QString &taskNo)
{
    ApiRequest r;
    r.method = QStringLiteral("POST");
    r.path = QString::fromLatin1(path);
    r.query = Json{{"task_no", u8(taskNo)}};
    return r;
}

// Gives adapt a reader for calls whose reply carries nothing of use: _ensureSuccess throws on a
// refusal, and otherwise an empty Unit reports success.
Unit checked(const Json &reply)
{
    ApiService::_ensureSuccess(reply);
    return {};
}

} // namespace

RequestScope::~RequestScope() = default;

// The gate sends its refresh through this object's own send, with no context, so the refresh is
// logged and transmitted like any other request. The callbacks are looked up when they are needed,
// which lets onTokenRefreshed and onUnauthorized be set after construction.
ApiService::ApiService(QObject *parent)
    : QObject(parent),
      gate_([this](ApiRequest request,
                Done<ApiReply> done) { send(std::move(request), std::move(done)); },
          [this](const QString &token, const QString &refreshToken, const QDateTime &expires) {
              if (onTokenRefreshed)
                  onTokenRefreshed(token, refreshToken, expires);
          },
          [this] { _handleLogout(); })
{ }

ApiService::~ApiService() = default;

void ApiService::setPreferenceStore(PrefStore *store, const TokenProtector *protector)
{
    gate_.setPreferenceStore(store, protector);
}

void ApiService::setClock(const Clock *clock)
{
    // Null goes back to the system clock. The gate and the transport get the same pointer, so
    // expiry checks and task parsing agree on the time.
    clock_ = clock != nullptr ? clock : &systemClock();
    gate_.setClock(clock_);
    transport_.setClock(clock_);
}

void ApiService::_ensureSuccess(const Json &reply)
{
    // A reply without a code is not a refusal. Callers that need an object must check the shape
    // themselves, as _unwrapData does.
    if (!reply.is_object() || !reply.contains("code"))
        return;
    const Json &code = reply["code"];
    if (jsonIsNumber(code, 20000) || jsonIsNumber(code, 200))
        return;
    const Json *errMsg = member(reply, "err_msg");
    QString message
        = errMsg != nullptr && !errMsg->is_null() ? qstr(jsonTextForm(*errMsg)) : QString();
    // An err_msg that is absent, null or empty would leave the screen blank, so the code is shown
    // instead.
    if (message.isEmpty())
        message
            = QStringLiteral("平台请求失败（") + qstr(jsonTextForm(code)) + QStringLiteral("）");
    throw ApiException(message);
}

Json ApiService::_unwrapData(const Json &reply)
{
    // The code is checked before the shape: a refusal usually has no data, and the user should see
    // the platform's message, not a format error.
    _ensureSuccess(reply);
    if (!reply.is_object())
        throw ApiFormatError(u8(kFormatNotObject));
    const Json *data = member(reply, "data");
    if (data == nullptr || !data->is_object())
        throw ApiFormatError(u8(kFormatNoData));
    return *data;
}

// Reached from the gate, after a 40000 reply or a failed refresh. It only tells the owner; the
// stored login is not cleared here.
void ApiService::_handleLogout()
{
    if (onUnauthorized)
        onUnauthorized();
}

void ApiService::send(ApiRequest request, const QObject *context, Done<ApiReply> done)
{
    // Bound first, so that every later path, the unreadable file included, goes through the
    // callback that falls silent with its context.
    done = boundTo(context, std::move(done));
    // Every file must open before anything is logged or sent.
    if (const auto unreadable = ApiTransport::unreadableFile(request))
        return transport_.later([done, message = *unreadable] {
            done(Result<ApiReply>::fail(std::runtime_error(u8(message))));
        });
    // The URL is fixed here: a later base URL change does not move a request that
    // waits for a refresh.
    const QString url = transport_.urlOf(request);
    transport_.logRequest(request, url);
    // Shared because the request must outlive this call: it may wait for a refresh and is needed
    // again when the reply is admitted. The move comes after urlOf and logRequest, which still
    // read the original.
    auto shared = std::make_shared<const ApiRequest>(std::move(request));
    // A scope that ends while the request waits for a refresh sends nothing.
    const QPointer<const QObject> scope = dynamic_cast<const RequestScope *>(context);
    // A null QPointer can mean that there was no scope or that it has since been destroyed; this
    // flag, taken now, tells the two apart later.
    const bool scoped = !scope.isNull();
    // The callback may run at once, when no refresh is needed, or much later, when the request has
    // to wait for a new token. If authorisation fails, nothing is transmitted.
    gate_.authorize(*shared, url, baseUrl(),
        [this, shared, url, scope, scoped, done = std::move(done)](
            Result<std::optional<QString>> auth) {
            if (!auth.isOk())
                return done(Result<ApiReply>::fail(auth.error()));
            if (scoped && !scope)
                return;
            // The reply passes admitReply before done, so a 40000 reply logs the user out even
            // when a plain context is already gone. The last argument is null for a plain context,
            // which leaves the transfer running when that context ends.
            transport_.transmit(
                *shared, url, auth.value(),
                [this, shared, done](
                    auto reply) { done(gate_.admitReply(*shared, std::move(reply))); },
                scope.data());
        });
}

void ApiService::getCaptcha(const QObject *context, Done<Json> done)
{
    ApiRequest r;
    r.path = QStringLiteral("/captchas");
    send(std::move(r), context, adapt<Json>(std::move(done), envelopeObject));
}

void ApiService::authenticate(const QString &account, const QString &password,
    const QString &captchaId, const QString &captchaValue, const QObject *context, Done<Json> done)
{
    // The paths of the four login calls are on the gate's whitelist, so they go out without the
    // stored token and cannot set off a refresh.
    send(jsonPost("/authenticate",
             Json{{"account", u8(account)}, {"password", u8(password)},
                 {"captcha_id", u8(captchaId)}, {"captcha_value", u8(captchaValue)}}),
        context, adapt<Json>(std::move(done), envelopeObject));
}

void ApiService::sendPhoneSms(const QString &phone, const QString &captchaId,
    const QString &captchaValue, const QObject *context, Done<Json> done)
{
    send(jsonPost("/phone_send_sms",
             Json{{"phone", u8(phone)}, {"captcha_id", u8(captchaId)},
                 {"captcha_value", u8(captchaValue)}}),
        context, adapt<Json>(std::move(done), envelopeObject));
}

void ApiService::loginByPhone(
    const QString &phone, const QString &code, const QObject *context, Done<Json> done)
{
    send(jsonPost("/phone_login", Json{{"phone", u8(phone)}, {"code", u8(code)}}), context,
        adapt<Json>(std::move(done), envelopeObject));
}

void ApiService::getAnalysisTasks(
    qint64 page, qint64 per, const QObject *context, Done<AnalysisTaskPage> done)
{
    ApiRequest r;
    r.path = QStringLiteral("/analysis_tasks");
    r.query = Json{{"page", page}, {"per", per}};
    // The pointer is taken when the call is made, so a later setClock does not affect this reply;
    // the clock must stay alive until the reply is read.
    const Clock *clock = clock_;
    send(
        std::move(r), context, adapt<AnalysisTaskPage>(std::move(done), [clock](const Json &reply) {
            return AnalysisTaskPage::fromJson(_unwrapData(reply), *clock);
        }));
}

void ApiService::createAnalysisTask(
    const NewAnalysisTask &task, const QObject *context, Done<AnalysisTask> done)
{
    const Clock *clock = clock_;
    send(jsonPost("/analysis_tasks",
             Json{{"name", u8(task.name)}, {"client_run_id", u8(task.clientRunId)},
                 {"report_period_type", u8(task.reportPeriodType)}, {"year", task.year},
                 {"quarter", task.quarter}, {"query_start_date", u8(task.queryStartDate)},
                 {"query_end_date", u8(task.queryEndDate)},
                 {"financial_standard", u8(task.financialStandard)}}),
        context, adapt<AnalysisTask>(std::move(done), [clock](const Json &reply) {
            return AnalysisTask::fromJson(_unwrapData(reply), *clock);
        }));
}

void ApiService::getAnalysisFiles(
    const QString &taskNo, const QObject *context, Done<std::vector<AnalysisTaskFile>> done)
{
    ApiRequest r;
    r.path = QStringLiteral("/analysis_files");
    r.query = Json{{"task_no", u8(taskNo)}};
    send(std::move(r), context,
        adapt<std::vector<AnalysisTaskFile>>(std::move(done), [](const Json &reply) {
            // _unwrapData does not fit here, because it refuses data that is an array, and this
            // endpoint may answer with one. Missing data means no files, not an error.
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
                    // With data {"a":[f1,f2],"b":[f3]} the result is one flat list of three files,
                    // where f1 and f2 are read with the fallback "a" and f3 with "b".
                    auto group = filesOf(list, qstr(type));
                    files.insert(files.end(), group.begin(), group.end());
                }
            return files;
        }));
}

void ApiService::uploadAnalysisFiles(const QStringList &files, const QString &taskNo,
    const QObject *context, Done<std::vector<AnalysisTaskFile>> done)
{
    ApiRequest r;
    r.method = QStringLiteral("POST");
    r.path = QStringLiteral("/analysis_files");
    r.body = ApiRequest::Body::Multipart;
    r.multipart.fields = {
        {QStringLiteral("task_no"), taskNo}, {QStringLiteral("completed"), QStringLiteral("true")}};
    r.multipart.files = files;
    send(std::move(r), context,
        adapt<std::vector<AnalysisTaskFile>>(std::move(done), [](const Json &reply) {
            const Json data = _unwrapData(reply);
            // Unlike getAnalysisFiles, the list sits under "files" inside a data object that must
            // be there; only the list itself may be missing.
            const Json *list = member(data, "files");
            return list != nullptr ? filesOf(*list) : std::vector<AnalysisTaskFile>{};
        }));
}

void ApiService::retryAnalysisResult(const QString &taskNo, const QObject *context, Done<Unit> done)
{
    send(taskNoPost("/analysis_tasks/retry_result", taskNo), context,
        adapt<Unit>(std::move(done), checked));
}

void ApiService::retryAnalysisSubBusiness(
    const QString &taskNo, const QObject *context, Done<Unit> done)
{
    send(taskNoPost("/analysis_tasks/retry_sub_business", taskNo), context,
        adapt<Unit>(std::move(done), checked));
}

void ApiService::retryAnalysisOcr(const QString &taskNo, const QObject *context, Done<Unit> done)
{
    ApiRequest r = taskNoPost("/analysis_files/retry_ocr", taskNo);
    // This endpoint gets an empty JSON object as its body, besides the task number in the query;
    // the other two retries send no body.
    r.body = ApiRequest::Body::Json;
    r.json = Json::object();
    send(std::move(r), context, adapt<Unit>(std::move(done), checked));
}

} // namespace app
