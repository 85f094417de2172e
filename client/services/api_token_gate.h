// The platform API client's authorisation: which token a request carries, the one
// refresh that every request finding the token due shares, and the 40000 logout.
#pragma once

#include <QDateTime>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "services/api_request.h"
#include "services/async_result.h"
#include "services/clock.h"
#include "services/preferences.h"

namespace app {

class ApiTokenGate
{
public:
    // The Authorization value a request goes out with; none sends no header.
    using TokenDone = std::function<void(Result<std::optional<QString>>)>;
    // Sends a request through every stage of the client (the refresh goes that way).
    using Send = std::function<void(ApiRequest, Done<ApiReply>)>;
    using Refreshed = std::function<void(
        const QString &token, const QString &refreshToken, const QDateTime &expires)>;

    // onRefreshed runs after a refreshed login is stored; onLogout when the
    // platform ends the login (a failed refresh or a 40000 reply).
    ApiTokenGate(Send send, Refreshed onRefreshed, std::function<void()> onLogout);
    ~ApiTokenGate();
    ApiTokenGate(const ApiTokenGate &) = delete;
    ApiTokenGate &operator=(const ApiTokenGate &) = delete;

    // Where the stored login lives; without a store no request carries a token.
    void setPreferenceStore(PrefStore *store, const TokenProtector *protector);
    // The clock of the expiry test; null means the system clock.
    void setClock(const Clock *clock);

    bool isRefreshing() const { return isRefreshing_; }

    // True for the login and refresh paths, which never carry the stored token.
    static bool isWhitelisted(const QString &path);

    // Decides the Authorization of a request going to url: its override, else the
    // stored token of a platform request (url on baseUrl's origin), refreshed
    // first when an hour or less is left. done fails only with a refresh error;
    // it may run before the call returns.
    void authorize(
        const ApiRequest &request, const QString &url, const QString &baseUrl, TokenDone done);

    // The reply stage: a 2xx reply whose code is 40000 logs out and fails with
    // "Unauthenticated (code 40000)", unless the request brings its own
    // authorization. Anything else passes unchanged.
    Result<ApiReply> admitReply(const ApiRequest &request, Result<ApiReply> reply);

private:
    struct RefreshCompleter;

    void refresh(const QString &storedRefreshToken, TokenDone done);
    // Stores a successful refresh reply and tells onRefreshed; the new token.
    // Throws std::exception for a reply it cannot use.
    QString storeRefreshed(const ApiReply &reply);
    void finishRefresh(
        const std::shared_ptr<RefreshCompleter> &completer, const std::optional<QString> &token);

    Send send_;
    Refreshed onRefreshed_;
    std::function<void()> onLogout_;
    PrefStore *store_ = nullptr;
    const TokenProtector *protector_ = nullptr;
    const Clock *clock_;
    bool isRefreshing_ = false;
    std::shared_ptr<RefreshCompleter> refreshCompleter_;
};

} // namespace app
