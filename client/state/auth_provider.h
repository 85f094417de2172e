// The client's account state: who is logged in, the login in progress, the
// captcha, the last error, and the stored login that survives a restart.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "services/api_service.h"
#include "services/clock.h"
#include "services/preferences.h"
#include "state/auth_info.h"
#include "state/stored_keys.h"

namespace app {

// Owns the one ApiService. Every state change ends with changed(). The stored
// login is read in the constructor, so the state is final before the first frame.
// Asynchronous calls finish on the event loop; their callbacks may be empty.
class AuthProvider : public QObject
{
    Q_OBJECT
public:
    // store and protector (and clock) must outlive the provider.
    AuthProvider(std::unique_ptr<ApiService> api, PrefStore &store, const TokenProtector &protector,
        const Clock &clock = systemClock(), QObject *parent = nullptr);
    ~AuthProvider() override;

    ApiService &apiService() const { return *api_; }
    const std::optional<AuthInfo> &authInfo() const { return authInfo_; }
    bool isAuthenticated() const { return authInfo_.has_value(); }
    bool isLoading() const { return isLoading_; }
    const std::optional<QString> &errorMessage() const { return errorMessage_; }
    // Base64 without any data-URL prefix.
    const std::optional<QString> &captchaImage() const { return captchaImage_; }
    const std::optional<QString> &captchaId() const { return captchaId_; }
    bool phoneVerificationRequired() const { return phoneVerificationRequired_; }

    // Each request below may be given a scope: when the scope ends before the
    // request does, its transfer is aborted, done never runs, and the state is as
    // it was before the call (captcha, message, loading flags).
    void loadCaptcha(std::function<void()> done = {}, const RequestScope *scope = nullptr);
    // done(true) once logged in; false with errorMessage set otherwise.
    void login(const QString &account, const QString &password, const QString &captchaValue,
        std::function<void(bool)> done = {}, const RequestScope *scope = nullptr);
    // done(true) when the platform accepted the SMS request.
    void sendPhoneSms(const QString &phone, const QString &captchaValue,
        std::function<void(bool)> done = {}, const RequestScope *scope = nullptr);
    void loginByPhone(const QString &phone, const QString &code,
        std::function<void(bool)> done = {}, const RequestScope *scope = nullptr);
    // Forgets the user and the stored login; captcha, error and base URL stay.
    // byPlatform: the platform ended the login (40000 or a failed token refresh),
    // not the user; screens then say why the login screen is back.
    void logout(bool byPlatform = false);
    // Whether the last logout was the platform's; cleared by the next login.
    bool loggedOutByPlatform() const { return loggedOutByPlatform_; }
    // True while a captcha request is out.
    bool isLoadingCaptcha() const { return captchaRequests_ > 0; }
    // Takes effect at once and is stored exactly as given; the caller validates it.
    void updateBaseUrl(const QString &url);

signals:
    void changed();

private:
    struct LoginKind;
    void init();
    void onTokenRefreshed(const QString &token, const QString &refresh, const QDateTime &expires);
    // What a scope's early end puts back.
    using Undo = std::function<void()>;
    Undo restoringMessage(bool endsLoading);
    void finishLogin(const LoginKind &kind, const Result<Json> &reply,
        std::function<void(bool)> done, const RequestScope *scope, const Undo &undo);
    void failWith(const QString &message, std::function<void(bool)> done,
        const RequestScope *scope = nullptr, const Undo &undo = {});
    void persistAuthInfo();
    void removeStoredLogin();

    std::unique_ptr<ApiService> api_;
    PrefStore &store_;
    const TokenProtector &protector_;
    const Clock &clock_;
    std::optional<AuthInfo> authInfo_;
    bool isLoading_ = false;
    std::optional<QString> errorMessage_;
    std::optional<QString> captchaImage_;
    std::optional<QString> captchaId_;
    bool phoneVerificationRequired_ = false;
    bool loggedOutByPlatform_ = false;
    int captchaRequests_ = 0;
};

} // namespace app
