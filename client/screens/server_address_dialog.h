// The server address dialog of the login screen: the platform's API address,
// checked on 保存, stored and proven by a captcha from it; a way out while it waits.
#pragma once

#include <QPointer>
#include <optional>

#include "widgets/client_dialog.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace app {

class AuthProvider;
class RequestScope;

// The server address check: empty, or not starting with http:// or https://.
std::optional<QString> checkBaseUrl(const QString &text);

class ServerAddressDialog : public ClientDialog
{
    Q_OBJECT
public:
    // auth must outlive the dialog.
    ServerAddressDialog(AuthProvider &auth, QWidget *parent = nullptr);
    QLineEdit *input() const { return input_; }
    QPushButton *saveButton() const { return save_; }
    QPushButton *cancelButton() const { return cancel_; }
    // Runs the check and, when it passes, stores the address and reloads the
    // captcha, busy meanwhile; then closes and says so.
    void save();
    bool isBusy() const { return busy_; }
    // 取消, Esc and the window's close. While the captcha from the new address is
    // on its way, this aborts it and puts the former address back (stored too);
    // the former captcha was never replaced.
    void reject() override;

signals:
    void saved();

private:
    void setBusy(bool on);

    AuthProvider &auth_;
    QLineEdit *input_;
    QLabel *error_;
    QPushButton *cancel_;
    QPushButton *save_;
    bool busy_ = false;
    QString former_; // the address before the save under way
    QPointer<RequestScope> scope_; // the captcha request of that save
};

} // namespace app
