// The server address dialog of the login screen.
#include "screens/server_address_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "services/api_service.h"
#include "state/auth_provider.h"
#include "widgets/icons.h"
#include "widgets/theme.h"
#include "widgets/toasts.h"

namespace app {

std::optional<QString> checkBaseUrl(const QString &text)
{
    if (text.isEmpty())
        return QStringLiteral("请输入服务地址");
    if (!text.startsWith(QLatin1String("http://")) && !text.startsWith(QLatin1String("https://")))
        return QStringLiteral("必须以 http:// 或 https:// 开头");
    return std::nullopt;
}

ServerAddressDialog::ServerAddressDialog(AuthProvider &auth, QWidget *parent)
    : ClientDialog(parent), auth_(auth)
{
    setObjectName(QStringLiteral("serverDialog"));
    setWindowTitle(QStringLiteral("配置服务器地址"));
    setModal(true);
    setMinimumWidth(460);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(24, 20, 24, 20);
    column->setSpacing(10);
    auto *title = new QLabel(QStringLiteral("配置服务器地址"), this);
    QFont f = title->font();
    f.setPixelSize(18);
    f.setBold(true);
    title->setFont(f);
    column->addWidget(title);
    setHeading(title);
    auto *caption = new QLabel(QStringLiteral("API 基础地址 (Base URL)"), this);
    caption->setProperty("role", QStringLiteral("muted"));
    column->addWidget(caption);
    input_ = new QLineEdit(auth.apiService().baseUrl(), this);
    input_->setObjectName(QStringLiteral("baseUrl"));
    input_->addAction(
        makeIcon(IconName::Link, Theme::current().muted, 18), QLineEdit::LeadingPosition);
    input_->setPlaceholderText(QStringLiteral("例如: ") + builtInBaseUrl());
    column->addWidget(input_);
    error_ = new QLabel(this);
    error_->setObjectName(QStringLiteral("baseUrlError"));
    error_->setProperty("role", QStringLiteral("fieldError"));
    error_->hide();
    column->addWidget(error_);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto *cancel = cancel_ = new QPushButton(QStringLiteral("取消"), this);
    cancel->setProperty("role", QStringLiteral("text"));
    cancel->setAutoDefault(false);
    save_ = new QPushButton(QStringLiteral("保存"), this);
    save_->setObjectName(QStringLiteral("saveBaseUrl"));
    save_->setProperty("role", QStringLiteral("primary"));
    // Enter in the address field saves, after the same checks as the button.
    save_->setDefault(true);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(save_, &QPushButton::clicked, this, &ServerAddressDialog::save);
    buttons->addWidget(cancel);
    buttons->addWidget(save_);
    column->addLayout(buttons);
    connect(input_, &QLineEdit::textEdited, this, [this](const QString &text) {
        if (!checkBaseUrl(text))
            setFieldError(input_, error_, std::nullopt);
    });
    input_->setFocus();
}

void ServerAddressDialog::save()
{
    if (busy_)
        return;
    const QString url = input_->text();
    const auto error = checkBaseUrl(url);
    setFieldError(input_, error_, error);
    if (error) {
        input_->setFocus();
        return;
    }
    former_ = auth_.apiService().baseUrl();
    auth_.updateBaseUrl(url);
    // The dialog stays, busy, until the captcha from the new address is there (a
    // fresh connection takes seconds on Windows): the user sees the save is under
    // way and cannot start a second one, and 取消 or Esc still lead out.
    setBusy(true);
    scope_ = new RequestScope(this);
    QPointer<ServerAddressDialog> self(this);
    auth_.loadCaptcha(
        [self] {
            if (!self)
                return;
            QWidget *over = self->parentWidget();
            const auto failure = self->auth_.errorMessage();
            self->setBusy(false);
            emit self->saved();
            self->accept();
            // The address is stored either way; a captcha that did not come is not
            // reported as reloaded.
            if (failure)
                toasts::showError(over, *failure);
            else
                toasts::showSuccess(over, QStringLiteral("服务器地址已更新并重新加载验证码！"));
        },
        scope_);
}

void ServerAddressDialog::reject()
{
    if (busy_) {
        // The scope's end aborts the request and leaves the captcha state as it was.
        delete scope_;
        auth_.updateBaseUrl(former_);
        setBusy(false);
    }
    ClientDialog::reject();
}

void ServerAddressDialog::setBusy(bool on)
{
    busy_ = on;
    save_->setEnabled(!on);
    save_->setText(on ? QStringLiteral("保存中…") : QStringLiteral("保存"));
    input_->setReadOnly(on);
}

} // namespace app
