// The platform API client's authorisation stage, single-flight token refresh and
// 40000 logout.
#include "services/api_token_gate.h"

#include "services/api_errors.h"
#include "services/api_url.h"
#include "services/iso_date_time.h"

namespace app {

// A one-shot shared result: the refreshed token, or none when the refresh failed.
struct ApiTokenGate::RefreshCompleter
{
    // Set before the waiters run, so that a request arriving from one of them does not join a list
    // that has already been served.
    bool completed = false;
    std::optional<QString> token;
    // Requests that came during the refresh, served in the order they arrived.
    std::vector<std::function<void(const std::optional<QString> &)>> waiters;
};

namespace {

using TokenResult = Result<std::optional<QString>>;

// The member key of an object; null when absent or not an object.
const Json *member(const Json &object, const char *key)
{
    if (!object.is_object())
        return nullptr;
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// Missing, null and non-text values all throw, with the key in the message; refresh turns that
// into its failure text.
QString requiredText(const Json &object, const char *key)
{
    const Json *value = member(object, key);
    if (value == nullptr || !value->is_string())
        throw std::runtime_error(std::string(key) + " is not a text");
    return qstr(value->get<std::string>());
}

bool hasCode(const Json &data, long long code)
{
    const Json *value = member(data, "code");
    return value != nullptr && jsonIsNumber(*value, code);
}

} // namespace

ApiTokenGate::ApiTokenGate(Send send, Refreshed onRefreshed, std::function<void()> onLogout)
    : send_(std::move(send)),
      onRefreshed_(std::move(onRefreshed)),
      onLogout_(std::move(onLogout)),
      clock_(&systemClock())
{ }

ApiTokenGate::~ApiTokenGate() = default;

// Either pointer being null makes authorize send requests without a stored token.
void ApiTokenGate::setPreferenceStore(PrefStore *store, const TokenProtector *protector)
{
    store_ = store;
    protector_ = protector;
}

void ApiTokenGate::setClock(const Clock *clock)
{
    clock_ = clock != nullptr ? clock : &systemClock();
}

// Compares the end of the path only, so a prefix does not matter: "/v1/login" matches.
// "/phone_login" does not end in "/login", which is why it has its own entry. A path with a query
// appended would not match.
bool ApiTokenGate::isWhitelisted(const QString &path)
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

// Calls done exactly once: at once with an override, with no token or with a stored token that
// lasts long enough, and otherwise after a refresh. No token is a success, and the request then
// goes out without one.
void ApiTokenGate::authorize(
    const ApiRequest &request, const QString &url, const QString &baseUrl, TokenDone done)
{
    if (request.authorizationOverride && !request.authorizationOverride->isEmpty())
        return done(TokenResult::ok(request.authorizationOverride));
    // The stored token is the platform's: never hand it to another host that an
    // absolute link (a download address from a reply, say) points at.
    if (isWhitelisted(request.path) || store_ == nullptr || protector_ == nullptr
        || !api_url::sameOrigin(url, baseUrl))
        return done(TokenResult::ok(std::nullopt));
    const auto access = readProtected(*store_, *protector_, prefkeys::accessToken);
    const auto refreshToken = readProtected(*store_, *protector_, prefkeys::refreshToken);
    const auto expires = store_->getString(prefkeys::expires);
    // All three parts are needed; an incomplete login is treated like none and starts no refresh.
    if (!access || !refreshToken || !expires)
        return done(TokenResult::ok(std::nullopt));

    // An expiry that does not parse counts as due: a refresh settles it either way.
    if (const auto at = parseIsoDateTime(QString(*expires).replace(u'/', u'-'))) {
        // An hour or less left means a refresh. With 3600.9 seconds to go the division gives 3600,
        // which is not above the limit, while 3601 passes; an expiry in the past gives zero or
        // less and is refreshed too.
        const qint64 seconds = clock_->now().msecsTo(*at) / 1000; // truncates toward zero
        if (seconds > 3600)
            return done(TokenResult::ok(access));
    }
    // One refresh serves all requests that arrive meanwhile. A second one would send the same
    // refresh token again.
    if (isRefreshing_ && refreshCompleter_ && !refreshCompleter_->completed) {
        refreshCompleter_->waiters.push_back([done](const std::optional<QString> &token) {
            if (!token)
                return done(TokenResult::fail(ApiRequestError(kRefreshFailedForWaiters)));
            done(TokenResult::ok(token));
        });
        return;
    }
    refresh(*refreshToken, std::move(done));
}

// Turns a reply with code 40000 into a failure and reports the logout first. An override that is
// present, even an empty one, turns this off, whereas authorize ignores an empty override.
Result<ApiReply> ApiTokenGate::admitReply(const ApiRequest &request, Result<ApiReply> reply)
{
    if (!reply.isOk() || request.authorizationOverride.has_value()
        || !hasCode(reply.value().data, 40000))
        return reply;
    if (onLogout_)
        onLogout_();
    return Result<ApiReply>::fail(ApiRequestError(kUnauthenticated, reply.value().data));
}

void ApiTokenGate::refresh(const QString &storedRefreshToken, TokenDone done)
{
    // Set before the first asynchronous hop so that concurrent requests wait.
    isRefreshing_ = true;
    auto completer = std::make_shared<RefreshCompleter>();
    refreshCompleter_ = completer;

    ApiRequest request;
    request.method = QStringLiteral("POST");
    // This path must stay on the whitelist: otherwise authorize would put the refresh itself among
    // the waiters of the refresh, and neither would ever finish.
    request.path = QStringLiteral("/update_token");
    request.body = ApiRequest::Body::Json;
    request.json = Json{{"refresh_token", u8(storedRefreshToken)}};
    request.headers = {{QStringLiteral("Authorization"), QString()}};
    send_(std::move(request), [this, completer, done = std::move(done)](Result<ApiReply> res) {
        std::optional<QString> token;
        QString failure;
        // A std::exception from reading or storing the reply becomes the failure text, so the
        // refresh still reaches finishRefresh and the waiters get an answer.
        try {
            const ApiReply &reply = res.value();
            if (reply.status == 200 && hasCode(reply.data, 20000))
                token = storeRefreshed(reply);
            else
                failure = kRefreshInvalidCode;
        } catch (const std::exception &e) {
            failure = QStringLiteral("Failed to refresh token: ") + QString::fromUtf8(e.what());
        }
        // The waiters are served before the request that started the refresh, and on failure also
        // before the logout is reported.
        finishRefresh(completer, token);
        if (token)
            return done(TokenResult::ok(token));
        if (onLogout_)
            onLogout_();
        done(TokenResult::fail(ApiRequestError(failure)));
    });
}

// Reads and checks every value before the first write, so a reply that lacks one throws and leaves
// the stored login as it was.
QString ApiTokenGate::storeRefreshed(const ApiReply &reply)
{
    const Json *dataValue = member(reply.data, "data");
    const Json data = dataValue != nullptr ? *dataValue : Json();
    const QString token = requiredText(data, "token");
    const QString refreshToken = requiredText(data, "refresh_token");
    const Json *expiresValue = member(data, "expires");
    QString expiresText;
    if (expiresValue != nullptr && !expiresValue->is_null()) {
        if (!expiresValue->is_string())
            throw std::runtime_error("expires is not a text");
        expiresText = qstr(expiresValue->get<std::string>());
    }
    // Dates may come with slashes: "2030/01/02" becomes "2030-01-02" before parsing, as authorize
    // does with the stored text.
    expiresText.replace(u'/', u'-');
    const auto parsed = parseIsoDateTime(expiresText);
    if (!parsed)
        throw std::runtime_error("Invalid date format: " + u8(expiresText));
    // As stored, so that the user's record and a later start agree.
    const std::optional<QDateTime> expires = clampedToIsoYears(*parsed);
    writeProtected(*store_, *protector_, prefkeys::accessToken, token);
    writeProtected(*store_, *protector_, prefkeys::refreshToken, refreshToken);
    store_->setString(prefkeys::expires, toIsoText(*expires));
    // Told only after the store holds the new values, so a listener that reads the store sees the
    // new login.
    if (onRefreshed_)
        onRefreshed_(token, refreshToken, *expires);
    return token;
}

void ApiTokenGate::finishRefresh(
    const std::shared_ptr<RefreshCompleter> &completer, const std::optional<QString> &token)
{
    completer->completed = true;
    completer->token = token;
    // Cleared before any waiter runs, so that a request made from a waiter can start a refresh of
    // its own.
    isRefreshing_ = false;
    // Moved to a local list, so that nothing a waiter does can change the list while it is being
    // walked.
    const auto waiters = std::move(completer->waiters);
    completer->waiters.clear();
    for (const auto &waiter : waiters)
        waiter(token);
}

} // namespace app
