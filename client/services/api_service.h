// The desktop client's one connection to the platform: the endpoint methods on top
// of the URL rules (api_url), the token gate (api_token_gate) and the HTTP
// transport with its request log (api_transport).
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "models/analysis_task.h"
#include "services/api_errors.h"
#include "services/api_request.h"
#include "services/api_token_gate.h"
#include "services/api_transport.h"
#include "services/api_url.h"
#include "services/async_result.h"
#include "services/clock.h"
#include "services/json_value.h"
#include "services/preferences.h"
#include "services/request_log.h"

namespace app {

// What createAnalysisTask sends, named field by field.
struct NewAnalysisTask
{
    QString name;
    QString clientRunId;
    QString reportPeriodType; // "annual" or "quarterly"
    qint64 year = 0;
    qint64 quarter = 0; // 0 for an annual task
    QString queryStartDate;
    QString queryEndDate;
    QString financialStandard;
};

// Every request runs the stages in order: the REQUEST log line, the token gate
// (override, stored token, single-flight refresh), the transport (RESPONSE or
// ERROR line), the 40000 logout. Each call that takes a context drops its callback
// once that object is destroyed, whatever stage the request is in; the request
// itself still runs to its end (a refresh it started still serves the others),
// unless the context is a RequestScope, whose end also aborts the transfer.
class ApiService : public QObject
{
    Q_OBJECT
public:
    using TokenRefreshed = ApiTokenGate::Refreshed;

    explicit ApiService(QObject *parent = nullptr);
    ~ApiService() override;

    // Where the stored login lives; without a store no request carries a token.
    void setPreferenceStore(PrefStore *store, const TokenProtector *protector);
    void setClock(const Clock *clock);

    QString baseUrl() const { return transport_.baseUrl(); }
    // The text unchanged: no trimming, no check.
    void setBaseUrl(const QString &url) { transport_.setBaseUrl(url); }
    QString rootBaseUrl() const { return api_url::root(baseUrl()); }
    QString buildFullUrl(const QString &url) const { return api_url::full(baseUrl(), url); }
    // baseUrl + path with doubled slashes and dot segments removed, then the query.
    QString composeUrl(const QString &path, const Json &query) const
    {
        return api_url::compose(baseUrl(), path, query);
    }

    TokenRefreshed onTokenRefreshed;
    std::function<void()> onUnauthorized;

    bool isRefreshing() const { return gate_.isRefreshing(); }

    // Runs one request through every stage. done always runs later on the event
    // loop, never before the call returns, and never once context is destroyed.
    // A multipart request whose file cannot be opened fails before anything is
    // logged or sent.
    void send(ApiRequest request, const QObject *context, Done<ApiReply> done);
    void send(ApiRequest request, Done<ApiReply> done)
    {
        send(std::move(request), nullptr, std::move(done));
    }

    static void _ensureSuccess(const Json &reply);
    static Json _unwrapData(const Json &reply);
    static bool _isWhitelisted(const QString &path) { return ApiTokenGate::isWhitelisted(path); }
    void _handleLogout();
    void _writeLog(const QString &line) const { transport_.writeLog(line); }
    static Json _redactLogData(const Json &data) { return request_log::redactLogData(data); }

    // Endpoints, each also with a context (see send). The four login calls hand
    // back the envelope unchecked.
    void getCaptcha(const QObject *context, Done<Json> done);
    void authenticate(const QString &account, const QString &password, const QString &captchaId,
        const QString &captchaValue, const QObject *context, Done<Json> done);
    void sendPhoneSms(const QString &phone, const QString &captchaId, const QString &captchaValue,
        const QObject *context, Done<Json> done);
    void loginByPhone(
        const QString &phone, const QString &code, const QObject *context, Done<Json> done);
    void getAnalysisTasks(
        qint64 page, qint64 per, const QObject *context, Done<AnalysisTaskPage> done);
    void createAnalysisTask(
        const NewAnalysisTask &task, const QObject *context, Done<AnalysisTask> done);
    void getAnalysisFiles(
        const QString &taskNo, const QObject *context, Done<std::vector<AnalysisTaskFile>> done);
    void uploadAnalysisFiles(const QStringList &files, const QString &taskNo,
        const QObject *context, Done<std::vector<AnalysisTaskFile>> done);
    void retryAnalysisResult(const QString &taskNo, const QObject *context, Done<Unit> done);
    void retryAnalysisSubBusiness(const QString &taskNo, const QObject *context, Done<Unit> done);
    void retryAnalysisOcr(const QString &taskNo, const QObject *context, Done<Unit> done);

    void getCaptcha(Done<Json> done) { getCaptcha(nullptr, std::move(done)); }
    void authenticate(const QString &account, const QString &password, const QString &captchaId,
        const QString &captchaValue, Done<Json> done)
    {
        authenticate(account, password, captchaId, captchaValue, nullptr, std::move(done));
    }
    void sendPhoneSms(const QString &phone, const QString &captchaId, const QString &captchaValue,
        Done<Json> done)
    {
        sendPhoneSms(phone, captchaId, captchaValue, nullptr, std::move(done));
    }
    void loginByPhone(const QString &phone, const QString &code, Done<Json> done)
    {
        loginByPhone(phone, code, nullptr, std::move(done));
    }
    void getAnalysisTasks(qint64 page, qint64 per, Done<AnalysisTaskPage> done)
    {
        getAnalysisTasks(page, per, nullptr, std::move(done));
    }
    void createAnalysisTask(const NewAnalysisTask &task, Done<AnalysisTask> done)
    {
        createAnalysisTask(task, nullptr, std::move(done));
    }
    void getAnalysisFiles(const QString &taskNo, Done<std::vector<AnalysisTaskFile>> done)
    {
        getAnalysisFiles(taskNo, nullptr, std::move(done));
    }
    void uploadAnalysisFiles(
        const QStringList &files, const QString &taskNo, Done<std::vector<AnalysisTaskFile>> done)
    {
        uploadAnalysisFiles(files, taskNo, nullptr, std::move(done));
    }
    void retryAnalysisResult(const QString &taskNo, Done<Unit> done)
    {
        retryAnalysisResult(taskNo, nullptr, std::move(done));
    }
    void retryAnalysisSubBusiness(const QString &taskNo, Done<Unit> done)
    {
        retryAnalysisSubBusiness(taskNo, nullptr, std::move(done));
    }
    void retryAnalysisOcr(const QString &taskNo, Done<Unit> done)
    {
        retryAnalysisOcr(taskNo, nullptr, std::move(done));
    }

private:
    const Clock *clock_ = &systemClock();
    // Declared before the transport, so that replies still in flight are gone
    // (with the transport's network manager) before the gate they would reach.
    ApiTokenGate gate_;
    ApiTransport transport_;
};

} // namespace app
