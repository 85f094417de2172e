// The login screen: account with password and captcha, or phone with captcha and
// SMS code; a platform request for phone verification moves the user to the
// second. A title-bar button sets the platform's API address.
#pragma once

#include "screens/server_address_dialog.h"
#include <QObject>
#include <QPixmap>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <map>
#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;
class QStackedLayout;

namespace app {

class AuthProvider;
class RequestScope;
class Spinner;
class WindowGuard;
class WindowHost;

enum class LoginMode { Password, Phone };
enum class LoginField { Account, Password, Captcha, Phone, SmsCode };

// The field checks, run on submit only; none when the text passes.
std::optional<QString> checkLoginField(LoginField field, const QString &text);

// The screen's state and rules, without widgets.
class LoginController : public QObject
{
    Q_OBJECT
public:
    explicit LoginController(AuthProvider &auth, QObject *parent = nullptr);

    LoginMode mode() const { return mode_; }
    QString text(LoginField field) const;
    void setText(LoginField field, const QString &text);
    // A field whose message no longer applies loses it as the text changes;
    // nothing new is checked while typing.
    // The message under field from the last check, if it failed.
    std::optional<QString> fieldError(LoginField field) const;
    int smsCountdown() const { return smsCountdown_; }
    bool isSendingSms() const { return isSendingSms_; }
    AuthProvider &auth() const { return auth_; }

    void switchMode(LoginMode mode, std::function<void()> done = {});
    void submit();
    void sendSms();
    // Ends the login or SMS request under way (the way out when the platform
    // does not answer): no toast, the inputs, captcha and message as before it.
    void cancel();
    bool isLoggingIn() const { return !loginRequest_.isNull(); }

    static constexpr int kTickMs = 1000;
    void setTickIntervalMs(int ms) { tickMs_ = ms; }

signals:
    void changed();
    void busy(bool on); // the "正在登录..." mask
    void toast(int kind, const QString &text); // a ToastKind
    void loggedIn();
    // The field that should have the keyboard now (a LoginField): the first that
    // failed its check, or the cleared captcha after a failed request.
    void focusRequested(int field);

private:
    bool check(std::initializer_list<LoginField> fields);
    void passwordLogin();
    void phoneLogin();
    void startCountdown();

    AuthProvider &auth_;
    LoginMode mode_ = LoginMode::Password;
    std::map<LoginField, QString> texts_;
    std::map<LoginField, QString> errors_;
    int smsCountdown_ = 0;
    bool isSendingSms_ = false;
    QPointer<QTimer> countdown_;
    int tickMs_ = kTickMs;
    // The scopes of the requests under way; their end aborts them.
    QPointer<RequestScope> loginRequest_;
    QPointer<RequestScope> smsRequest_;
};

class LoginScreen : public QWidget
{
    Q_OBJECT
public:
    LoginScreen(
        AuthProvider &auth, WindowHost *window, WindowGuard *guard, QWidget *parent = nullptr);
    LoginController *controller() const { return controller_; }
    // Opens the server address dialog (the title-bar button).
    ServerAddressDialog *showServerSettingsDialog();

signals:
    // After "登录成功": the root puts the dashboard in place.
    void loggedIn();

private:
    QWidget *buildCard();
    QLineEdit *field(LoginField f, const QString &label, int icon, bool hidden = false);
    void refresh();
    void refreshCaptcha();

    AuthProvider &auth_;
    QPointer<WindowGuard> guard_;
    LoginController *controller_;
    std::map<LoginField, QLineEdit *> inputs_;
    std::map<LoginField, QLabel *> errors_;
    std::map<LoginField, QWidget *> rows_;
    QPushButton *passwordTab_ = nullptr;
    QPushButton *phoneTab_ = nullptr;
    QWidget *captchaBox_ = nullptr;
    QLabel *captchaPicture_ = nullptr;
    Spinner *captchaSpinner_ = nullptr;
    QWidget *smsRow_ = nullptr;
    QPushButton *smsButton_ = nullptr;
    Spinner *smsSpinner_ = nullptr;
    QPushButton *submit_ = nullptr;
    Spinner *submitSpinner_ = nullptr;
    QWidget *card_ = nullptr;
    QLabel *captchaFailure_ = nullptr;
    std::optional<QString> decodedCaptcha_;
    QPixmap captchaPixmap_;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
};

} // namespace app
