// The login screen.
#include "screens/login_screen.h"

#include <QApplication>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QRegularExpression>
#include <QStackedLayout>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/window_guard.h"
#include "services/api_service.h"
#include "state/auth_provider.h"
#include "widgets/app_bar.h"
#include "widgets/icons.h"
#include "widgets/spinner.h"
#include "widgets/theme.h"
#include "widgets/toasts.h"

namespace app {

namespace {

// Lets the user log in by account and password or by phone and SMS code, both with a captcha.
// LoginController holds the texts, field errors, mode and pending requests and speaks through
// signals; LoginScreen builds the widgets and redraws them in refresh from the controller and the
// AuthProvider. Typing goes from an input to setText, while texts changed by the controller come
// back through changed. A submission runs check, opens a RequestScope and ends in a callback that
// settles the scope before it reports. Cancelling deletes the scopes instead.
constexpr int kCardWidth = 440;
constexpr int kCardMargin = 36;
// The box is (440 - 72 - 16) * 2 / 5 = 140 pixels wide, rounded down from 140.8, which leaves 212
// for the input. A change to the card's width or margin carries over to it.
constexpr int kCaptchaSpacing = 16;
// The captcha row: three fifths input, two fifths picture box.
constexpr QSize kCaptchaBoxSize((kCardWidth - 2 * kCardMargin - kCaptchaSpacing) * 2 / 5, 52);

} // namespace

// Gives the message for a bad text and nullopt for a good one. Account, password and captcha are
// tested for emptiness as typed, so a lone space passes; phone and SMS code are trimmed first, and
// the logins trim them in the same way before sending.
std::optional<QString> checkLoginField(LoginField field, const QString &text)
{
    // Anchored patterns must match the whole text: eleven digits starting with 13 to 19 pass, a
    // twelfth digit fails. Being static, they are built once.
    static const QRegularExpression phone(
        QRegularExpression::anchoredPattern(QStringLiteral("1[3-9][0-9]{9}")));
    static const QRegularExpression sms(
        QRegularExpression::anchoredPattern(QStringLiteral("[0-9]{6}")));
    switch (field) {
    case LoginField::Account:
        if (text.isEmpty())
            return QStringLiteral("请输入账号");
        break;
    case LoginField::Password:
        if (text.isEmpty())
            return QStringLiteral("请输入密码");
        break;
    case LoginField::Captcha:
        if (text.isEmpty())
            return QStringLiteral("请输入验证码");
        break;
    case LoginField::Phone:
        if (text.trimmed().isEmpty())
            return QStringLiteral("请输入手机号");
        if (!phone.match(text.trimmed()).hasMatch())
            return QStringLiteral("请输入正确的手机号");
        break;
    case LoginField::SmsCode:
        if (text.trimmed().isEmpty())
            return QStringLiteral("请输入短信验证码");
        if (!sms.match(text.trimmed()).hasMatch())
            return QStringLiteral("短信验证码为 6 位数字");
        break;
    }
    return std::nullopt;
}

LoginController::LoginController(AuthProvider &auth, QObject *parent) : QObject(parent), auth_(auth)
{ }

// A field that was never typed in reads as empty; the lookup does not add an entry for it.
QString LoginController::text(LoginField field) const
{
    const auto it = texts_.find(field);
    return it == texts_.end() ? QString() : it->second;
}

// Typing can take an error away but never brings a new one: a half-typed phone number is not
// marked until check runs. A signal goes out just when an error disappears, so ordinary typing
// causes no redraw.
void LoginController::setText(LoginField field, const QString &text)
{
    texts_[field] = text;
    if (errors_.count(field) && !checkLoginField(field, text)) {
        errors_.erase(field);
        emit changed();
    }
}

std::optional<QString> LoginController::fieldError(LoginField field) const
{
    const auto it = errors_.find(field);
    if (it == errors_.end())
        return std::nullopt;
    return it->second;
}

// Tests the whole list instead of stopping at the first error, so that each bad field shows its
// message. With password and captcha both empty, both are marked, the password gets the focus as
// the earlier one in the list, and the result is false.
bool LoginController::check(std::initializer_list<LoginField> fields)
{
    std::optional<LoginField> first;
    for (LoginField f : fields) {
        if (const auto error = checkLoginField(f, text(f))) {
            errors_[f] = *error;
            if (!first)
                first = f;
        } else {
            errors_.erase(f);
        }
    }
    // Sent on success too, because old messages may have been erased. It precedes the focus
    // request so that the messages are drawn first.
    emit changed();
    if (first)
        emit focusRequested(int(*first));
    return !first;
}

void LoginController::switchMode(LoginMode mode, std::function<void()> done)
{
    // Choosing the current mode again keeps the typed texts and the captcha, but done still runs,
    // so a caller can rely on it in this case too.
    if (mode == mode_) {
        if (done)
            done();
        return;
    }
    mode_ = mode;
    // The captcha is replaced below and the SMS code belongs to the phone form, so both are
    // cleared. Account, password and phone stay for a return to their form.
    texts_[LoginField::Captcha].clear();
    texts_[LoginField::SmsCode].clear();
    errors_.clear();
    emit changed();
    // Follows changed, so the new mode's rows are already shown when one of them is asked to take
    // the focus.
    emit focusRequested(int(mode == LoginMode::Password ? LoginField::Account : LoginField::Phone));
    QPointer<LoginController> self(this);
    // done is handed to the captcha request, so what a caller wants to say comes after the reload
    // and not before it.
    auth_.loadCaptcha([self, done] {
        if (self && done)
            done();
    });
}

namespace {

// A request's scope once its answer is in: gone later, so that nothing it still
// serves is aborted on the way out of its own callback.
void settle(QPointer<RequestScope> &scope)
{
    if (scope)
        scope->deleteLater();
    // Cleared at once, although the object lives until the event loop deletes it: cancel must no
    // longer take this request for a pending one.
    scope = nullptr;
}

} // namespace

void LoginController::cancel()
{
    // Read before the deletions, because the guarded pointers become null with their objects. The
    // flags decide which signals are needed; with nothing pending, cancel emits none.
    const bool login = !loginRequest_.isNull();
    const bool sms = !smsRequest_.isNull();
    delete loginRequest_;
    delete smsRequest_;
    // An SMS countdown already running is left alone: it belongs to a code that was sent, not to
    // the request being cancelled.
    isSendingSms_ = false;
    if (login)
        emit busy(false);
    if (login || sms)
        emit changed();
}

void LoginController::submit()
{
    if (mode_ == LoginMode::Password)
        passwordLogin();
    else
        phoneLogin();
}

void LoginController::passwordLogin()
{
    // A failed check returns before busy, so the overlay does not flash up for an incomplete form.
    if (!check({LoginField::Account, LoginField::Password, LoginField::Captcha}))
        return;
    emit busy(true);
    QPointer<LoginController> self(this);
    // The scope is both passed to the request and kept as a member, so that cancel can end the
    // request by deleting it.
    loginRequest_ = new RequestScope(this);
    auth_.login(
        text(LoginField::Account), text(LoginField::Password), text(LoginField::Captcha),
        [self](bool ok) {
            if (!self)
                return;
            // Settled before any signal goes out, so a handler that calls cancel finds no login
            // pending and does not delete the scope in the middle of its callback.
            settle(self->loginRequest_);
            emit self->busy(false);
            if (ok) {
                emit self->toast(int(ToastKind::Success), QStringLiteral("登录成功"));
                // The last use of the controller on success; whoever handles loggedIn may take the
                // login screen away.
                emit self->loggedIn();
                return;
            }
            // The platform may ask for a phone login after the password was tried. This is handled
            // ahead of the general failure: the form changes to the phone fields, and the reason
            // is shown as information instead of an error.
            if (self->auth_.phoneVerificationRequired()) {
                // switchMode clears the captcha just when the mode really changes, so it is
                // cleared here for the other case as well.
                self->texts_[LoginField::Captcha].clear();
                self->switchMode(LoginMode::Phone, [self] {
                    emit self->toast(int(ToastKind::Info),
                        self->auth_.errorMessage().value_or(
                            QStringLiteral("请进行手机号登录验证")));
                });
                emit self->changed();
                return;
            }
            emit self->toast(int(ToastKind::Error),
                self->auth_.errorMessage().value_or(
                    QStringLiteral("登录失败，请检查账户或验证码")));
            // A failed attempt costs the captcha but not account and password. The cleared text
            // reaches the input through changed, and the focus moves to where the user has to type
            // again.
            self->texts_[LoginField::Captcha].clear();
            emit self->changed();
            emit self->focusRequested(int(LoginField::Captcha));
        },
        loginRequest_);
}

void LoginController::phoneLogin()
{
    // The captcha is checked although the phone login does not send it.
    if (!check({LoginField::Phone, LoginField::Captcha, LoginField::SmsCode}))
        return;
    emit busy(true);
    QPointer<LoginController> self(this);
    loginRequest_ = new RequestScope(this);
    // Phone and code are sent trimmed, matching the form in which checkLoginField accepted them.
    auth_.loginByPhone(
        text(LoginField::Phone).trimmed(), text(LoginField::SmsCode).trimmed(),
        [self](bool ok) {
            if (!self)
                return;
            settle(self->loginRequest_);
            emit self->busy(false);
            if (ok) {
                emit self->toast(int(ToastKind::Success), QStringLiteral("登录成功"));
                emit self->loggedIn();
                return;
            }
            emit self->toast(int(ToastKind::Error),
                self->auth_.errorMessage().value_or(
                    QStringLiteral("登录失败，请检查手机号或短信验证码")));
            // Both codes have to be entered again after a failure; the phone number stays.
            self->texts_[LoginField::Captcha].clear();
            self->texts_[LoginField::SmsCode].clear();
            emit self->changed();
            emit self->focusRequested(int(LoginField::Captcha));
        },
        loginRequest_);
}

void LoginController::sendSms()
{
    // Refuses a second request while one is out or while the countdown is above zero. The button
    // is disabled in the same cases.
    if (isSendingSms_ || smsCountdown_ >= 1)
        return;
    // Both checks run before their results are combined, so a bad phone number does not hide a
    // missing captcha. The SMS code is left out, as the user cannot have it yet.
    const bool phoneOk = check({LoginField::Phone});
    const bool captchaOk = check({LoginField::Captcha});
    if (!phoneOk || !captchaOk)
        return;
    // Announced before the request starts, so the button already shows its spinner while the
    // answer is awaited.
    isSendingSms_ = true;
    emit changed();
    QPointer<LoginController> self(this);
    smsRequest_ = new RequestScope(this);
    auth_.sendPhoneSms(
        text(LoginField::Phone).trimmed(), text(LoginField::Captcha).trimmed(),
        [self](bool ok) {
            if (!self)
                return;
            settle(self->smsRequest_);
            // Cleared ahead of both outcomes. After a failure the button is usable again at once;
            // after a success the countdown takes over keeping it disabled.
            self->isSendingSms_ = false;
            if (ok) {
                self->smsCountdown_ = 60;
                self->startCountdown();
                emit self->changed();
                emit self->toast(int(ToastKind::Success), QStringLiteral("短信验证码已发送"));
                // The send button is disabled now; the code is what the user types next.
                emit self->focusRequested(int(LoginField::SmsCode));
                return;
            }
            emit self->toast(int(ToastKind::Error),
                self->auth_.errorMessage().value_or(QStringLiteral("验证码发送失败")));
            // The account state has already fetched a new captcha.
            self->texts_[LoginField::Captcha].clear();
            emit self->changed();
            emit self->focusRequested(int(LoginField::Captcha));
        },
        smsRequest_);
}

void LoginController::startCountdown()
{
    // The old timer goes first; two timers at once would count the seconds down twice as fast.
    delete countdown_;
    countdown_ = new QTimer(this);
    countdown_->setInterval(tickMs_);
    connect(countdown_, &QTimer::timeout, this, [this] {
        // From 60, the first tick shows 59 and the 59th shows 1; the 60th sets 0 and removes the
        // timer. The signal after each step redraws the button, and the last one enables it.
        if (smsCountdown_ <= 1) {
            smsCountdown_ = 0;
            delete countdown_;
        } else {
            --smsCountdown_;
        }
        emit changed();
    });
    countdown_->start();
}

// The controller is created in the initialiser list because buildCard already connects inputs and
// buttons to it. buildCard in turn must come before refresh and the first focus, which look up the
// rows and inputs it registers.
LoginScreen::LoginScreen(
    AuthProvider &auth, WindowHost *window, WindowGuard *guard, QWidget *parent)
    : QWidget(parent), auth_(auth), guard_(guard), controller_(new LoginController(auth, this))
{
    setObjectName(QStringLiteral("loginScreen"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto *settings = new QToolButton(this);
    settings->setObjectName(QStringLiteral("serverSettings"));
    settings->setToolTip(QStringLiteral("配置服务器地址"));
    settings->setIcon(makeIcon(IconName::Settings, Theme::current().muted, 16));
    connect(settings, &QToolButton::clicked, this, [this] { showServerSettingsDialog(); });
    column->addWidget(new CustomAppBar(
        QStringLiteral("Quillmere - 安全登录"), {settings}, window,
        [guard] {
            if (guard)
                guard->onTitleBarClose();
        },
        this));

    auto *page = new QWidget(this);
    page->setObjectName(QStringLiteral("page"));
    page->setAttribute(Qt::WA_StyledBackground);
    auto *centre = new QVBoxLayout(page);
    centre->setAlignment(Qt::AlignCenter);
    centre->addWidget(buildCard(), 0, Qt::AlignCenter);
    column->addWidget(page, 1);

    connect(controller_, &LoginController::changed, this, &LoginScreen::refresh);
    connect(&auth_, &AuthProvider::changed, this, &LoginScreen::refresh);
    // The overlay belongs to a login request; its cancel action ends in cancel, whose busy(false)
    // takes the overlay down again. An SMS request shows its spinner in the button instead.
    connect(controller_, &LoginController::busy, this, [this](bool on) {
        if (on)
            BusyOverlay::showOn(
                this, QStringLiteral("正在登录..."), [this] { controller_->cancel(); });
        else
            BusyOverlay::hideOn(this);
    });
    connect(controller_, &LoginController::toast, this, [this](int kind, const QString &text) {
        if (kind == int(ToastKind::Success))
            toasts::showSuccess(this, text);
        else if (kind == int(ToastKind::Error))
            toasts::showError(this, text);
        else
            toasts::showInfo(this, text);
    });
    connect(controller_, &LoginController::loggedIn, this, &LoginScreen::loggedIn);
    // The signal carries the field as an int, which is turned back into a LoginField here. An
    // unregistered field gives a null input and is ignored.
    connect(controller_, &LoginController::focusRequested, this, [this](int field) {
        if (QLineEdit *input = inputs_[LoginField(field)])
            input->setFocus();
    });

    auto *effect = new QGraphicsOpacityEffect(card_);
    card_->setGraphicsEffect(effect);
    auto *fade = new QPropertyAnimation(effect, "opacity", this);
    fade->setDuration(1200);
    fade->setStartValue(0.0);
    fade->setEndValue(1.0);
    fade->setEasingCurve(QEasingCurve::OutCubic);
    // Removing the effect also deletes it. From then on the card paints directly instead of
    // through an off-screen picture at each redraw.
    connect(
        fade, &QPropertyAnimation::finished, card_, [this] { card_->setGraphicsEffect(nullptr); });
    fade->start(QAbstractAnimation::DeleteWhenStopped);

    // Sets the first state: the signals connected above have not fired yet, and the rows of both
    // modes are still shown.
    refresh();
    inputs_[LoginField::Account]->setFocus();
    // The first captcha is fetched once the screen is on its way to the screen.
    QTimer::singleShot(0, this, [this] { auth_.loadCaptcha(); });
}

// Makes an input and its message label and registers both under f. It returns the input alone;
// addRow fetches the label from errors_ and places it.
QLineEdit *LoginScreen::field(LoginField f, const QString &label, int icon, bool hidden)
{
    auto *input = new QLineEdit(card_);
    input->setPlaceholderText(label);
    input->setObjectName(label);
    input->setMinimumHeight(52);
    input->addAction(
        makeIcon(IconName(icon), Theme::current().muted, 18), QLineEdit::LeadingPosition);
    if (hidden)
        input->setEchoMode(QLineEdit::Password);
    // textEdited fires for the user's changes but not for setText, so texts written by refresh do
    // not travel back to the controller.
    connect(input, &QLineEdit::textEdited, controller_,
        [this, f](const QString &text) { controller_->setText(f, text); });
    inputs_[f] = input;
    auto *error = new QLabel(card_);
    error->setProperty("role", QStringLiteral("fieldError"));
    QFont errorFont = error->font();
    errorFont.setPixelSize(12);
    error->setFont(errorFont);
    // The line keeps its height while empty: a message that comes or goes never
    // moves the fields below it, so a click lands where the user aimed it.
    error->setFixedHeight(QFontMetrics(errorFont).height());
    QSizePolicy keep = error->sizePolicy();
    keep.setRetainSizeWhenHidden(true);
    error->setSizePolicy(keep);
    error->hide();
    errors_[f] = error;
    return input;
}

QWidget *LoginScreen::buildCard()
{
    const Palette &p = Theme::current();
    // Must exist before field() is called, which uses it as the parent of the inputs and labels.
    card_ = new QFrame(this);
    card_->setObjectName(QStringLiteral("loginCard"));
    card_->setProperty("role", QStringLiteral("card"));
    card_->setFixedWidth(kCardWidth);
    auto *column = new QVBoxLayout(card_);
    column->setContentsMargins(kCardMargin, 32, kCardMargin, 32);
    column->setSpacing(10);

    auto *icon = new QLabel(card_);
    icon->setPixmap(iconPixmap(IconName::Analytics, p.primary, 64));
    column->addWidget(icon, 0, Qt::AlignHCenter);
    column->addWidget(styledLabel(QStringLiteral("Quillmere客户端"), 28, QFont::ExtraBold, card_),
        0, Qt::AlignHCenter);
    auto *subtitle = styledLabel(
        QStringLiteral("企业涉税数据本地采集与智能分析平台"), 13, QFont::Normal, card_);
    subtitle->setProperty("role", QStringLiteral("muted"));
    column->addWidget(subtitle, 0, Qt::AlignHCenter);
    column->addSpacing(12);

    auto *tabs = new QHBoxLayout;
    tabs->setSpacing(8);
    passwordTab_ = new QPushButton(QStringLiteral("账号密码登录"), card_);
    phoneTab_ = new QPushButton(QStringLiteral("手机号登录"), card_);
    for (QPushButton *tab : {passwordTab_, phoneTab_}) {
        tab->setMinimumHeight(40);
        tabs->addWidget(tab);
    }
    connect(passwordTab_, &QPushButton::clicked, controller_,
        [this] { controller_->switchMode(LoginMode::Password); });
    connect(phoneTab_, &QPushButton::clicked, controller_,
        [this] { controller_->switchMode(LoginMode::Phone); });
    column->addLayout(tabs);
    column->addSpacing(6);

    // Each field with its message line below, shown and hidden together with the mode.
    const auto addRow = [&](LoginField f, QWidget *row) {
        auto *block = new QWidget(card_);
        auto *lines = new QVBoxLayout(block);
        lines->setContentsMargins(0, 0, 0, 0);
        lines->setSpacing(2);
        lines->addWidget(row);
        // Already filled: field() runs while the arguments are evaluated or, for captcha and SMS
        // code, while their row is built. Calling addRow without it would put a null label here.
        lines->addWidget(errors_[f]);
        rows_[f] = block;
        column->addWidget(block);
    };
    addRow(LoginField::Account,
        field(LoginField::Account, QStringLiteral("账号名称"), int(IconName::Person)));
    addRow(LoginField::Password,
        field(LoginField::Password, QStringLiteral("登录密码"), int(IconName::Lock), true));
    addRow(LoginField::Phone,
        field(LoginField::Phone, QStringLiteral("手机号"), int(IconName::Phone)));
    // A hint for on-screen keyboards that does not stop other characters; checkLoginField does the
    // actual test.
    inputs_[LoginField::Phone]->setInputMethodHints(Qt::ImhDialableCharactersOnly);

    auto *captchaRow = new QWidget(card_);
    auto *captchaLayout = new QHBoxLayout(captchaRow);
    captchaLayout->setContentsMargins(0, 0, 0, 0);
    captchaLayout->setSpacing(kCaptchaSpacing);
    captchaLayout->addWidget(
        field(LoginField::Captcha, QStringLiteral("验证码"), int(IconName::Shield)), 3);
    captchaBox_ = new QFrame(captchaRow);
    captchaBox_->setObjectName(QStringLiteral("captchaBox"));
    // Two fifths of the row whatever it shows: a picture, a spinner or a text.
    captchaBox_->setFixedSize(kCaptchaBoxSize);
    captchaBox_->setCursor(Qt::PointingHandCursor);
    captchaBox_->setStyleSheet(QStringLiteral("QFrame#captchaBox { background: #F0F2F5; border: "
                                              "1px solid #E5E6EB; border-radius: 10px; }"));
    auto *captchaStack = new QHBoxLayout(captchaBox_);
    captchaStack->setContentsMargins(4, 4, 4, 4);
    captchaPicture_ = new QLabel(captchaBox_);
    captchaPicture_->setObjectName(QStringLiteral("captchaPicture"));
    captchaPicture_->setAlignment(Qt::AlignCenter);
    captchaPicture_->setStyleSheet(QStringLiteral("color: #86909C; font-size: 12px;"));
    // A text wraps inside the box instead of widening it.
    captchaPicture_->setWordWrap(true);
    // The label's own size hint is ignored, so a large picture cannot press against the fixed box.
    captchaPicture_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    captchaStack->addWidget(captchaPicture_, 1);
    captchaSpinner_ = new Spinner(18, captchaBox_, QColor(0x86, 0x90, 0x9C));
    captchaStack->addWidget(captchaSpinner_, 0, Qt::AlignCenter);
    // A QFrame has no clicked signal, so eventFilter watches for the mouse release instead.
    captchaBox_->installEventFilter(this);
    captchaLayout->addWidget(captchaBox_, 2);
    addRow(LoginField::Captcha, captchaRow);
    // Why the captcha box is empty when its request failed (platform unreachable).
    captchaFailure_ = new QLabel(card_);
    captchaFailure_->setObjectName(QStringLiteral("captchaFailure"));
    captchaFailure_->setProperty("role", QStringLiteral("fieldError"));
    captchaFailure_->setWordWrap(true);
    captchaFailure_->hide();
    column->addWidget(captchaFailure_);

    smsRow_ = new QWidget(card_);
    auto *smsLayout = new QHBoxLayout(smsRow_);
    smsLayout->setContentsMargins(0, 0, 0, 0);
    smsLayout->setSpacing(12);
    smsLayout->addWidget(
        field(LoginField::SmsCode, QStringLiteral("短信验证码"), int(IconName::Message)), 1);
    inputs_[LoginField::SmsCode]->setInputMethodHints(Qt::ImhDigitsOnly);
    smsButton_ = new QPushButton(smsRow_);
    smsButton_->setObjectName(QStringLiteral("sendSms"));
    smsButton_->setFixedSize(132, 52);
    smsButton_->setStyleSheet(
        QStringLiteral("QPushButton#sendSms { border: 1px solid %1; color: %1;"
                       " border-radius: 10px; background: transparent; }"
                       " QPushButton#sendSms:disabled { color: %2; border-color: %2; }")
            .arg(cssColor(p.primary), cssColor(p.muted)));
    // A layout inside the button centres the spinner over it; refresh empties the button's text
    // while the spinner turns.
    auto *smsInner = new QHBoxLayout(smsButton_);
    smsSpinner_ = new Spinner(18, smsButton_);
    smsInner->addWidget(smsSpinner_, 0, Qt::AlignCenter);
    connect(smsButton_, &QPushButton::clicked, controller_, [this] { controller_->sendSms(); });
    smsLayout->addWidget(smsButton_);
    addRow(LoginField::SmsCode, smsRow_);

    column->addSpacing(10);
    submit_ = new QPushButton(card_);
    submit_->setObjectName(QStringLiteral("submitLogin"));
    submit_->setFixedHeight(52);
    // The numbers choose the arguments, not their order in the text: %1 and %2 are the gradient's
    // ends and %3 the text colour, although %3 stands first.
    submit_->setStyleSheet(QStringLiteral(
        "QPushButton#submitLogin { border: none; border-radius: 10px; color: %3; font-size: 16px;"
        " font-weight: bold; background: qlineargradient(x1:0, y1:0, x2:1, y2:0, stop:0 %1,"
        " stop:1 %2); } QPushButton#submitLogin:disabled { color: transparent; }")
                               .arg(cssColor(p.gradientStart), cssColor(p.gradientEnd),
                                   cssColor(p.onPrimary)));
    auto *submitInner = new QHBoxLayout(submit_);
    submitSpinner_ = new Spinner(24, submit_, p.onPrimary);
    submitInner->addWidget(submitSpinner_, 0, Qt::AlignCenter);
    connect(submit_, &QPushButton::clicked, controller_, [this] { controller_->submit(); });
    column->addWidget(submit_);
    // Return in any input submits the form of the current mode. The loop stands after the last
    // field() call, since it reaches just the inputs registered by then.
    for (auto &[f, input] : inputs_)
        connect(input, &QLineEdit::returnPressed, controller_, [this] { controller_->submit(); });
    return card_;
}

// A release on the captcha box fetches a new captcha and is used up here; other events go on to
// the base class. The typed captcha text is left as it is.
bool LoginScreen::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == captchaBox_ && event->type() == QEvent::MouseButtonRelease) {
        auth_.loadCaptcha();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void LoginScreen::keyPressEvent(QKeyEvent *event)
{
    // Esc while the SMS request is out gives the send button back at once.
    if (event->key() == Qt::Key_Escape && controller_->isSendingSms()) {
        controller_->cancel();
        return;
    }
    QWidget::keyPressEvent(event);
}

// Derives the whole view from the current state and keeps no memory of what changed, so it can
// serve both changed signals and be called as often as needed.
void LoginScreen::refresh()
{
    const Palette &p = Theme::current();
    const bool password = controller_->mode() == LoginMode::Password;
    const auto tabStyle = [&](bool selected) {
        return selected
            ? QStringLiteral("QPushButton { background: %1; border: 1px solid %2; color: %2;"
                             " font-weight: bold; border-radius: 10px; }")
                  .arg(cssColor(withAlpha(p.primary, 0.10)), cssColor(p.primary))
            : QStringLiteral("QPushButton { background: transparent; border: 1px solid %1;"
                             " color: %2; border-radius: 10px; }")
                  .arg(cssColor(p.border), cssColor(p.muted));
    };
    passwordTab_->setStyleSheet(tabStyle(password));
    phoneTab_->setStyleSheet(tabStyle(!password));
    rows_[LoginField::Account]->setVisible(password);
    rows_[LoginField::Password]->setVisible(password);
    rows_[LoginField::Phone]->setVisible(!password);
    rows_[LoginField::SmsCode]->setVisible(!password);

    for (auto &[f, input] : inputs_) {
        const QString text = controller_->text(f);
        // Compared first because setText moves the cursor to the end; without this, a redraw
        // during typing in the middle of a text would throw the cursor off.
        if (input->text() != text)
            input->setText(text);
        const auto error = controller_->fieldError(f);
        // isVisibleTo asks whether the row would show once the screen does. isVisible would be
        // false for each row before the screen appears and would suppress its message.
        const bool shownRow = rows_.count(f) ? rows_[f]->isVisibleTo(this) : true;
        setFieldError(input, errors_[f], shownRow ? error : std::nullopt);
    }

    const int countdown = controller_->smsCountdown();
    const bool sending = controller_->isSendingSms();
    // Sending comes first and empties the text for the spinner; otherwise a countdown of 59 shows
    // the seconds left, and 0 shows the plain request label.
    smsButton_->setText(sending ? QString()
            : countdown > 0     ? QStringLiteral("%1 秒后重发").arg(countdown)
                                : QStringLiteral("获取验证码"));
    smsButton_->setEnabled(!sending && countdown == 0);
    smsSpinner_->setVisible(sending);

    // Taken from the AuthProvider and not from the controller, so the button also follows loading
    // that the controller did not start.
    const bool loading = auth_.isLoading();
    submit_->setText(loading ? QString()
            : password       ? QStringLiteral("安 全 登 录")
                             : QStringLiteral("手 机 号 登 录"));
    submit_->setEnabled(!loading);
    submitSpinner_->setVisible(loading);
    refreshCaptcha();
}

void LoginScreen::refreshCaptcha()
{
    const auto &image = auth_.captchaImage();
    // Without a picture there are two cases: a finished request with an error shows the retry text
    // and the reason, anything else shows the spinner. The time before the first request counts as
    // waiting.
    if (!image || image->isEmpty()) {
        // A failed request says so where the picture would be, with a retry.
        const bool failed = !auth_.isLoadingCaptcha() && auth_.errorMessage().has_value();
        captchaSpinner_->setVisible(!failed);
        captchaPicture_->setVisible(failed);
        captchaPicture_->setPixmap(QPixmap());
        captchaPicture_->setText(failed ? QStringLiteral("加载失败，点击重试") : QString());
        captchaFailure_->setText(failed ? *auth_.errorMessage() : QString());
        captchaFailure_->setVisible(failed);
        return;
    }
    captchaFailure_->hide();
    // refresh runs at each countdown tick and account change, so the picture is decoded just when
    // its Base64 text differs from the last one decoded.
    if (decodedCaptcha_ != image) {
        decodedCaptcha_ = image;
        // Emptied first, so data that cannot be read leaves a null pixmap and not the previous
        // captcha.
        captchaPixmap_ = QPixmap();
        captchaPixmap_.loadFromData(QByteArray::fromBase64(image->toLatin1()));
    }
    captchaSpinner_->hide();
    captchaPicture_->show();
    if (captchaPixmap_.isNull()) {
        // A label shows either a text or a picture, and setting one replaces the other. The wanted
        // one is therefore set last in both branches.
        captchaPicture_->setPixmap(QPixmap());
        captchaPicture_->setText(QStringLiteral("验证码无法显示，点击刷新"));
    } else {
        captchaPicture_->setText(QString());
        // The 10 pixels are the 4-pixel margin and 1-pixel border on both sides, leaving 130 by
        // 42. A picture of 260 by 60 is drawn at 130 by 30, its proportions kept.
        captchaPicture_->setPixmap(captchaPixmap_.scaled(
            kCaptchaBoxSize - QSize(10, 10), Qt::KeepAspectRatio, Qt::SmoothTransformation));
    }
}

ServerAddressDialog *LoginScreen::showServerSettingsDialog()
{
    auto *dialog = new ServerAddressDialog(auth_, this);
    // The dialog deletes itself once closed, so the returned pointer is good only while it is
    // open.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // The window's close reaches the guard, not the dialog: the dialog leaves
    // first (ending a wait on a silent server), then the guard answers as usual.
    if (guard_)
        connect(guard_, &WindowGuard::closeRequested, dialog, &QDialog::reject);
    // open() returns at once and leaves the dialog modal to its window; the caller gets it while
    // it is still showing.
    dialog->open();
    return dialog;
}

} // namespace app
