// The dashboard's settings tab: the theme (applied at once), the worker's retry
// and capture options and the platform address (written together by one save),
// and the about panel with the manual update check and install.
#pragma once

#include <QObject>
#include <QWidget>
#include <functional>
#include <optional>

#include "screens/update_dialog.h"
#include "services/update_service.h"
#include "state/theme_provider.h"
#include "widgets/toasts.h"

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTabWidget;

namespace app {

class AuthProvider;
class PrefStore;

// The settings form's address check, on the text as typed; none when it passes.
std::optional<QString> checkPlatformAddress(const QString &text);

// The tab's state and rules, without widgets. Every change ends with changed().
class SettingsController : public QObject
{
    Q_OBJECT
public:
    // auth, theme and store must outlive the controller; store is the one the
    // account state and the capture options write to.
    SettingsController(AuthProvider &auth, ThemeProvider &theme, PrefStore &store,
        UpdateSeams seams, QObject *parent = nullptr);

    // Takes the stored retry and capture options and the current address.
    void load();

    ThemeMode themeMode() const;
    void setThemeMode(ThemeMode mode);

    bool autoRetryEnabled() const { return autoRetryEnabled_; }
    void setAutoRetryEnabled(bool on);
    int maxRetries() const { return maxRetries_; }
    // 0..5; other values are ignored.
    void setMaxRetries(int count);
    QString financialStandard() const { return financialStandard_; }
    void setFinancialStandard(const QString &option);
    QString vatFormType() const { return vatFormType_; }
    void setVatFormType(const QString &option);
    QString serverText() const { return serverText_; }
    void setServerText(const QString &text);
    // The address check's message from the last save, if it failed.
    std::optional<QString> serverError() const { return serverError_; }

    // Checks the address, then writes it, the retry settings and the options in
    // that order; the first failed write ends the save with an error toast. A new
    // platform origin while logged in is saved only after the user agrees to log
    // out, so the stored token never goes to that host.
    void save();

    const std::optional<ClientUpdate> &availableUpdate() const { return availableUpdate_; }
    bool isCheckingUpdate() const { return isCheckingUpdate_; }
    bool isDownloading() const { return isDownloading_; }
    // received / total of the installer download; none before the first report.
    std::optional<double> downloadProgress() const { return downloadProgress_; }
    // "正在下载安装包…", with " N%" once a report came.
    QString downloadText() const;

    void checkForUpdate();
    // Asks first; then downloads, checks and starts the installer.
    void downloadAndInstall();

    // The two questions; tests put their own answers here. The defaults are dialogs
    // over the widget set with setDialogParent.
    std::function<void(const ClientUpdate &, std::function<void(bool)>)> confirmInstall;
    std::function<void(std::function<void(bool)>)> confirmLogoutForNewHost;
    void setDialogParent(QWidget *parent) { dialogParent_ = parent; }

signals:
    void changed();
    void toast(app::ToastKind kind, const QString &text);
    // The address check failed: its panel should be shown.
    void serverInvalid();

private:
    void writeAll(bool logOutFirst);
    void endDownload();

    AuthProvider &auth_;
    ThemeProvider &theme_;
    PrefStore &store_;
    UpdateSeams seams_;
    QWidget *dialogParent_ = nullptr;
    bool autoRetryEnabled_ = true;
    int maxRetries_ = 1;
    QString financialStandard_;
    QString vatFormType_;
    QString serverText_;
    std::optional<QString> serverError_;
    std::optional<ClientUpdate> availableUpdate_;
    bool isCheckingUpdate_ = false;
    bool isDownloading_ = false;
    std::optional<double> downloadProgress_;
    std::optional<qint64> downloadPercent_;
};

// The view: one card at most 600 px wide in a scrolling page.
class SettingsTab : public QWidget
{
    Q_OBJECT
public:
    SettingsTab(AuthProvider &auth, ThemeProvider &theme, PrefStore &store, UpdateSeams seams,
        QWidget *parent = nullptr);
    SettingsController *controller() const { return controller_; }
    QTabWidget *panels() const { return panels_; }

    static inline const QStringList panelTitles = {QStringLiteral("采集失败重试"),
        QStringLiteral("采集参数选择"), QStringLiteral("服务器配置"), QStringLiteral("关于")};

private:
    QWidget *themeSection(QWidget *parent);
    QWidget *retryPanel();
    QWidget *optionsPanel();
    QWidget *serverPanel();
    QWidget *aboutPanel();
    void refresh();

    SettingsController *controller_;
    QButtonGroup *themeButtons_ = nullptr;
    QTabWidget *panels_ = nullptr;
    QCheckBox *retrySwitch_ = nullptr;
    QComboBox *retryCount_ = nullptr;
    QComboBox *financialStandard_ = nullptr;
    QComboBox *vatFormType_ = nullptr;
    QLineEdit *server_ = nullptr;
    QLabel *serverError_ = nullptr;
    QPushButton *checkUpdate_ = nullptr;
    QWidget *updateBox_ = nullptr;
    QLabel *updateTitle_ = nullptr;
    QLabel *updateNotes_ = nullptr;
    QProgressBar *downloadBar_ = nullptr;
    QLabel *downloadLabel_ = nullptr;
    QPushButton *install_ = nullptr;
};

} // namespace app
