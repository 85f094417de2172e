// Account state: stored login at start, captcha, password and phone login, logout.
#include "state/auth_provider.h"

#include <QDebug>

#include "services/iso_date_time.h"

namespace app {

namespace {

const QString kCaptchaMissing = QStringLiteral("验证码未加载，请重试");
const QString kNetworkError = QStringLiteral("网络连接出错: ");

// The keys that make up one stored login, which removeStoredLogin() deletes together. A key added
// to persistAuthInfo() must be added here too, or it would survive a logout.
const QStringList &storedLoginKeys()
{
    static const QStringList keys{prefkeys::accessToken, prefkeys::refreshToken, prefkeys::expires,
        prefkeys::username, prefkeys::nickname, prefkeys::roles};
    return keys;
}

// The reply's "err_msg" as text, or fallback when it has none.
QString errMsgOr(const Json &reply, const QString &fallback)
{
    const auto it = reply.find("err_msg");
    if (it == reply.end() || it->is_null())
        return fallback;
    return qstr(jsonTextForm(*it));
}

// A failed request in words: an HTTP failure says what happened and what to do
// (never blaming the network for a server fault); anything else keeps the prefix
// with the error's text.
QString failureText(const QString &prefix, const std::exception &e)
{
    if (dynamic_cast<const ApiHttpError *>(&e))
        return describeRequestFailure(e);
    return prefix + QString::fromUtf8(e.what());
}

// Runs undo when scope ends before the returned call marks the request settled;
// without a scope there is nothing to undo.
std::function<void()> untilSettled(
    const RequestScope *scope, QObject *receiver, std::function<void()> undo)
{
    // Callers may use the returned function without a test: with no scope it does nothing.
    if (scope == nullptr || !undo)
        return [] {};
    // The handle is shared because the returned function can be copied, and each copy has to end
    // the same connection. With receiver as the context object, Qt drops the connection when the
    // provider is destroyed first, so undo cannot run on a dead provider.
    auto connection = std::make_shared<QMetaObject::Connection>(
        QObject::connect(scope, &QObject::destroyed, receiver, std::move(undo)));
    return [connection] { QObject::disconnect(*connection); };
}

} // namespace

// What tells a password login from a phone login in the shared reply handling.
struct AuthProvider::LoginKind
{
    // Shown when the platform refuses the login without an "err_msg".
    QString fallbackMessage;
    bool isPasswordLogin;
};

// The stored login is read before the constructor returns, so a caller should look at the state
// right away: the changed() sent by init() comes before anyone outside can connect to it.
AuthProvider::AuthProvider(std::unique_ptr<ApiService> api, PrefStore &store,
    const TokenProtector &protector, const Clock &clock, QObject *parent)
    : QObject(parent), api_(std::move(api)), store_(store), protector_(protector), clock_(clock)
{
    init();
}

AuthProvider::~AuthProvider()
{
    // The service outlives no callback into this object.
    api_->onTokenRefreshed = nullptr;
    api_->onUnauthorized = nullptr;
}

void AuthProvider::init()
{
    api_->setPreferenceStore(&store_, &protector_);
    api_->setClock(&clock_);
    api_->onTokenRefreshed
        = [this](const QString &token, const QString &refresh, const QDateTime &expires) {
              onTokenRefreshed(token, refresh, expires);
          };
    // An unauthorized report from the service ends the login here as well, marked as the
    // platform's doing.
    api_->onUnauthorized = [this] { logout(true); };

    // Without a stored address, or with an empty one, the service keeps the address it already
    // has.
    if (const auto url = store_.getString(prefkeys::platformBaseUrl); url && !url->isEmpty())
        api_->setBaseUrl(*url);

    const auto access = readProtected(store_, protector_, prefkeys::accessToken);
    const auto refresh = readProtected(store_, protector_, prefkeys::refreshToken);
    const auto expiresText = store_.getString(prefkeys::expires);
    const auto username = store_.getString(prefkeys::username);
    // Both tokens, the expiry and the username are required. With one of them missing nobody is
    // logged in, and the stored values stay as they are.
    if (access && refresh && expiresText && username) {
        const auto expires = parseIsoDateTime(QString(*expiresText).replace(u'/', u'-'));
        // An expiry equal to the present moment already counts as over. An unreadable one is
        // treated the same way, and the stored login is removed.
        if (expires && *expires > clock_.now()) {
            AuthInfo info;
            info.accessToken = *access;
            info.refreshToken = *refresh;
            info.expires = *expires;
            info.username = *username;
            // The nickname and the roles are optional: the username stands in for the first, an
            // empty list for the second.
            info.nickname = store_.getString(prefkeys::nickname).value_or(*username);
            info.roles = store_.getStringList(prefkeys::roles).value_or(QStringList());
            authInfo_ = std::move(info);
        } else {
            removeStoredLogin();
        }
    }

    // Removed at every start, whether or not a login was restored, so an old saved password does
    // not stay in the store.
    for (const QString &key : {prefkeys::legacyIsRemembered, prefkeys::legacySavedUsername,
             prefkeys::legacySavedPassword})
        store_.remove(key);
    emit changed();
}

void AuthProvider::onTokenRefreshed(
    const QString &token, const QString &refresh, const QDateTime &expires)
{
    if (!authInfo_)
        return; // the service has stored the new values already
    authInfo_->accessToken = token;
    authInfo_->refreshToken = refresh;
    authInfo_->expires = expires;
    emit changed();
}

// Takes its copy of the message and the phone flag when it is called, so callers must call it
// before they clear them. endsLoading is true for the two logins, which set isLoading_, and false
// for the SMS request, which does not.
AuthProvider::Undo AuthProvider::restoringMessage(bool endsLoading)
{
    return [this, before = errorMessage_, pvr = phoneVerificationRequired_, endsLoading] {
        errorMessage_ = before;
        phoneVerificationRequired_ = pvr;
        if (endsLoading)
            isLoading_ = false;
        emit changed();
    };
}

void AuthProvider::loadCaptcha(std::function<void()> done, const RequestScope *scope)
{
    QPointer<AuthProvider> self(this);
    // A count and not a flag, because requests can overlap: with two running, the first reply
    // brings it from 2 to 1 and loading is still visible.
    ++captchaRequests_;
    emit changed();
    // The former captcha and message were never touched: only the count goes back.
    const auto settle = untilSettled(scope, this, [this] {
        --captchaRequests_;
        emit changed();
    });
    api_->getCaptcha(scope, [self, done = std::move(done), settle](Result<Json> result) {
        if (!self)
            return;
        // Settled before the count goes down; otherwise a scope destroyed later would lower it a
        // second time for the same request.
        settle();
        --self->captchaRequests_;
        try {
            const Json &reply = result.value();
            // A refusal changes only the message, and the former captcha id and image stay.
            if (!jsonIsNumber(reply.value("code", Json()), 20000)) {
                self->errorMessage_ = errMsgOr(reply, QStringLiteral("获取验证码失败"));
            } else {
                const Json data = reply.value("data", Json());
                if (!data.is_object())
                    throw std::runtime_error("captcha reply has no data object");
                // Both values are read into locals first. If the image turns out not to be a text,
                // the throw leaves the former id and image together, not a new id beside an old
                // picture.
                std::optional<QString> id;
                if (const auto it = data.find("captcha_id"); it != data.end() && !it->is_null()) {
                    if (!it->is_string())
                        throw std::runtime_error("captcha_id is not a text");
                    id = qstr(it->get<std::string>());
                }
                QString image;
                if (const auto it = data.find("image"); it != data.end() && !it->is_null()) {
                    if (!it->is_string())
                        throw std::runtime_error("image is not a text");
                    image = qstr(it->get<std::string>());
                }
                // Drops the data URL's head, so "data:image/png;base64,AAAA" becomes "AAAA".
                if (image.startsWith(QLatin1String("data:image")) && image.contains(u','))
                    image = image.mid(image.indexOf(u',') + 1);
                // May be empty even after a success code; login() and sendPhoneSms() then report
                // the captcha as missing.
                self->captchaId_ = id;
                self->captchaImage_ = image;
                self->errorMessage_.reset();
            }
        } catch (const std::exception &e) {
            self->errorMessage_ = failureText(QStringLiteral("连接服务器失败: "), e);
        }
        emit self->changed();
        // Runs after the message has been set or cleared, which lets failWith() put its own
        // message on top.
        if (done)
            done();
    });
}

void AuthProvider::login(const QString &account, const QString &password,
    const QString &captchaValue, std::function<void(bool)> done, const RequestScope *scope)
{
    const Undo undo = restoringMessage(true);
    isLoading_ = true;
    errorMessage_.reset();
    phoneVerificationRequired_ = false;
    emit changed();
    // Without a captcha id no request is sent, and done(false) runs before login() returns.
    if (!captchaId_) {
        errorMessage_ = kCaptchaMissing;
        isLoading_ = false;
        emit changed();
        if (done)
            done(false);
        return;
    }
    QPointer<AuthProvider> self(this);
    const auto settle = untilSettled(scope, this, undo);
    api_->authenticate(account, password, *captchaId_, captchaValue, scope,
        [self, done = std::move(done), scope, undo, settle](Result<Json> result) mutable {
            if (!self)
                return;
            settle();
            self->finishLogin(
                LoginKind{QStringLiteral("登录失败"), true}, result, std::move(done), scope, undo);
        });
}

// Needs no captcha, so there is no test for one; a failure still fetches a new captcha through
// finishLogin() and failWith().
void AuthProvider::loginByPhone(const QString &phone, const QString &code,
    std::function<void(bool)> done, const RequestScope *scope)
{
    const Undo undo = restoringMessage(true);
    isLoading_ = true;
    errorMessage_.reset();
    phoneVerificationRequired_ = false;
    emit changed();
    QPointer<AuthProvider> self(this);
    const auto settle = untilSettled(scope, this, undo);
    api_->loginByPhone(phone, code, scope,
        [self, done = std::move(done), scope, undo, settle](Result<Json> result) mutable {
            if (!self)
                return;
            settle();
            self->finishLogin(LoginKind{QStringLiteral("手机号登录失败"), false}, result,
                std::move(done), scope, undo);
        });
}

void AuthProvider::finishLogin(const LoginKind &kind, const Result<Json> &result,
    std::function<void(bool)> done, const RequestScope *scope, const Undo &undo)
{
    QString message;
    try {
        const Json &reply = result.value();
        const Json code = reply.value("code", Json());
        if (jsonIsNumber(code, 20000)) {
            // A reply of the wrong shape throws before the assignment, so the former authInfo_ is
            // kept and the attempt ends as a failure below.
            authInfo_ = AuthInfo::fromJson(reply.value("data", Json()), clock_);
            loggedOutByPlatform_ = false;
            // Stored before changed() and done(true), so listeners find the login already written,
            // unless protecting the tokens failed.
            persistAuthInfo();
            isLoading_ = false;
            emit changed();
            if (done)
                done(true);
            return;
        }
        message = errMsgOr(reply, kind.fallbackMessage);
        // Code 41000 asks for phone verification only after a password login; from a phone login
        // it is an ordinary failure.
        phoneVerificationRequired_ = kind.isPasswordLogin && jsonIsNumber(code, 41000);
    } catch (const std::exception &e) {
        message = failureText(kNetworkError, e);
    }
    failWith(message, std::move(done), scope, undo);
}

// A captcha is good for one request: fetch a new one, then show the request's message.
void AuthProvider::failWith(const QString &message, std::function<void(bool)> done,
    const RequestScope *scope, const Undo &undo)
{
    QPointer<AuthProvider> self(this);
    // The caller has already settled its own request, so the undo is attached again for the time
    // of the captcha fetch. A scope that ends during the fetch still gets the former message back.
    const auto settle = untilSettled(scope, this, undo);
    loadCaptcha(
        [self, message, done = std::move(done), settle] {
            if (!self)
                return;
            settle();
            // Set last on purpose: loadCaptcha() has just cleared the message or replaced it with
            // its own, and the user should see why the first request failed.
            self->errorMessage_ = message;
            // Loading lasts through the captcha fetch, so a failed login ends only when a new
            // captcha has arrived or its fetch has failed.
            self->isLoading_ = false;
            emit self->changed();
            if (done)
                done(false);
        },
        scope);
}

void AuthProvider::sendPhoneSms(const QString &phone, const QString &captchaValue,
    std::function<void(bool)> done, const RequestScope *scope)
{
    const Undo undo = restoringMessage(false);
    errorMessage_.reset();
    emit changed();
    if (!captchaId_) {
        errorMessage_ = kCaptchaMissing;
        emit changed();
        if (done)
            done(false);
        return;
    }
    QPointer<AuthProvider> self(this);
    const auto settle = untilSettled(scope, this, undo);
    api_->sendPhoneSms(phone, *captchaId_, captchaValue, scope,
        [self, done = std::move(done), scope, undo, settle](Result<Json> result) mutable {
            if (!self)
                return;
            settle();
            QString message;
            try {
                const Json &reply = result.value();
                // After a sent SMS the captcha is not renewed; only the failure path below fetches
                // another.
                if (jsonIsNumber(reply.value("code", Json()), 20000)) {
                    self->errorMessage_.reset();
                    emit self->changed();
                    if (done)
                        done(true);
                    return;
                }
                message = errMsgOr(reply, QStringLiteral("验证码发送失败"));
            } catch (const std::exception &e) {
                message = failureText(kNetworkError, e);
            }
            self->failWith(message, std::move(done), scope, undo);
        });
}

void AuthProvider::persistAuthInfo()
{
    // Needs authInfo_ to be set; finishLogin() fills it just before the call.
    const AuthInfo &info = *authInfo_;
    try {
        // The tokens go first because protecting them is the step expected to fail. If the second
        // write throws, the first token is already stored, and removeStoredLogin() takes it out
        // along with whatever an earlier login left. authInfo_ is untouched, so the user stays
        // logged in.
        writeProtected(store_, protector_, prefkeys::accessToken, info.accessToken);
        writeProtected(store_, protector_, prefkeys::refreshToken, info.refreshToken);
    } catch (const std::exception &e) {
        // Never a token in the clear: this login lasts only as long as the process.
        qWarning("The login is not remembered: %s", e.what());
        removeStoredLogin();
        return;
    }
    store_.setString(prefkeys::expires, toIsoText(info.expires));
    store_.setString(prefkeys::username, info.username);
    store_.setString(prefkeys::nickname, info.nickname);
    store_.setStringList(prefkeys::roles, info.roles);
}

void AuthProvider::removeStoredLogin()
{
    for (const QString &key : storedLoginKeys())
        store_.remove(key);
}

// Works on local state only and sends no request. The platform address stays stored, as it is not
// among the login keys.
void AuthProvider::logout(bool byPlatform)
{
    loggedOutByPlatform_ = byPlatform;
    authInfo_.reset();
    removeStoredLogin();
    emit changed();
}

// The stored address is read again by init() at the next start. The current login is left in
// place.
void AuthProvider::updateBaseUrl(const QString &url)
{
    api_->setBaseUrl(url);
    store_.setString(prefkeys::platformBaseUrl, url);
    emit changed();
}

} // namespace app
