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
#include "services/async_result.h"
#include "services/clock.h"
#include "services/json_value.h"
#include "services/preferences.h"
#include "services/request_log.h"

class QNetworkAccessManager;

namespace app {

// The platform's built-in API address (https, path /api), set by the build.
QString builtInBaseUrl();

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
};

// A reply with a status in 200..299; data is decoded JSON for a JSON content
// type, else the body text as a JSON string.
struct ApiReply
{
    int status = 0;
    Json data;
};

// Media type of an upload part from the file name's extension.
QString mediaTypeForFileName(const QString &fileName);

// The Content-Disposition value of a file part, with quote, CR and LF escaped.
QByteArray fileDispositionHeader(const QString &fieldName, const QString &fileName);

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

// The client's one connection to the platform: URL rules, default headers, the
// request log, the stored token with single-flight refresh and the 40000 logout.
class ApiService : public QObject
{
    Q_OBJECT
public:
    using TokenRefreshed = std::function<void(
        const QString &token, const QString &refreshToken, const QDateTime &expires)>;

    explicit ApiService(QObject *parent = nullptr);
    ~ApiService() override;

    // Where the stored login lives; without a store no request carries a token.
    void setPreferenceStore(PrefStore *store, const TokenProtector *protector);
    void setClock(const Clock *clock);

    QString baseUrl() const { return baseUrl_; }
    void setBaseUrl(const QString &url) { baseUrl_ = url; }
    QString rootBaseUrl() const;
    QString buildFullUrl(const QString &url) const;
    // baseUrl + path with doubled slashes and dot segments removed, then the query.
    QString composeUrl(const QString &path, const Json &query) const;

    TokenRefreshed onTokenRefreshed;
    std::function<void()> onUnauthorized;

    bool isRefreshing() const { return isRefreshing_; }

    // Runs one request through every stage. done always runs later on the event
    // loop, never before the call returns.
    void send(ApiRequest request, Done<ApiReply> done);

    static void _ensureSuccess(const Json &reply);
    static Json _unwrapData(const Json &reply);
    static bool _isWhitelisted(const QString &path);
    void _handleLogout();
    void _writeLog(const QString &line) const;
    static Json _redactLogData(const Json &data) { return request_log::redactLogData(data); }

    // Endpoints. The four login calls hand back the envelope unchecked.
    void getCaptcha(Done<Json> done);
    void authenticate(const QString &account, const QString &password, const QString &captchaId,
        const QString &captchaValue, Done<Json> done);
    void sendPhoneSms(const QString &phone, const QString &captchaId, const QString &captchaValue,
        Done<Json> done);
    void loginByPhone(const QString &phone, const QString &code, Done<Json> done);
    void getAnalysisTasks(qint64 page, qint64 per, Done<AnalysisTaskPage> done);
    void createAnalysisTask(const NewAnalysisTask &task, Done<AnalysisTask> done);
    void getAnalysisFiles(const QString &taskNo, Done<std::vector<AnalysisTaskFile>> done);
    void uploadAnalysisFiles(
        const QStringList &files, const QString &taskNo, Done<std::vector<AnalysisTaskFile>> done);
    void retryAnalysisResult(const QString &taskNo, Done<Unit> done);
    void retryAnalysisSubBusiness(const QString &taskNo, Done<Unit> done);
    void retryAnalysisOcr(const QString &taskNo, Done<Unit> done);

private:
    struct RefreshCompleter;
    using TokenDone = std::function<void(Result<std::optional<QString>>)>;

    void later(std::function<void()> step);
    HeaderList effectiveHeaders(const ApiRequest &request) const;
    void authorize(const ApiRequest &request, TokenDone done);
    void refreshToken(const QString &storedRefreshToken, TokenDone done);
    void finishRefresh(
        const std::shared_ptr<RefreshCompleter> &completer, const std::optional<QString> &token);
    void transmit(const ApiRequest &request, const std::optional<QString> &authorization,
        Done<ApiReply> done);

    QString baseUrl_ = builtInBaseUrl();
    QNetworkAccessManager *network_;
    PrefStore *store_ = nullptr;
    const TokenProtector *protector_ = nullptr;
    const Clock *clock_ = &systemClock();
    bool isRefreshing_ = false;
    std::shared_ptr<RefreshCompleter> refreshCompleter_;
};

} // namespace app
