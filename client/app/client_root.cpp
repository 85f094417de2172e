// The root of the client window.
#include "app/client_root.h"

#include <QCoreApplication>
#include <QTimer>
#include <QVBoxLayout>

#include "app/window_guard.h"
#include "screens/dashboard_screen.h"
#include "screens/login_screen.h"
#include "state/auth_provider.h"
#include "state/theme_provider.h"
#include "app/theme_fade.h"
#include "widgets/theme.h"
#include "widgets/toasts.h"
#include "window/qt_window_services.h"

namespace app {

namespace {
const QString kLoginEnded = QStringLiteral("登录已失效，请重新登录");
} // namespace

bool isDarkTheme(const ThemeProvider &theme)
{
    return theme.themeMode() == ThemeMode::Dark;
}

ClientRoot::ClientRoot(AuthProvider &auth, ThemeProvider &theme, UrlOpener &opener, RootHooks hooks,
    WindowHost *window, QWidget *parent)
    : QWidget(parent), auth_(auth), theme_(theme), opener_(opener), hooks_(std::move(hooks))
{
    setObjectName(QStringLiteral("clientRoot"));
    setWindowTitle(QStringLiteral("Quillmere"));
    if (!window) {
        ownWindow_ = std::make_unique<QtWindowHost>(this);
        window = ownWindow_.get();
    }
    window_ = window;
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    Theme::instance().apply(isDarkTheme(theme_));
    WindowGuard::Hooks guardHooks;
    // While a capture outlives a platform logout the dashboard is still there, and
    // so is the question before quitting.
    guardHooks.isLoggedIn = [this] { return auth_.isAuthenticated() || loginDeferred_; };
    guardHooks.hasLogin = [this] { return auth_.isAuthenticated(); };
    guardHooks.isCaptureRunning = [this] { return captureRunning(); };
    guardHooks.isDark = [] { return Theme::instance().isDark(); };
    guardHooks.stopWorker = [this] {
        if (hooks_.stopWorker)
            hooks_.stopWorker();
    };
    guardHooks.exitProcess = [this](int code) {
        if (hooks_.exitProcess)
            hooks_.exitProcess(code);
        else
            QCoreApplication::exit(code);
    };
    guard_ = new WindowGuard(*window_, std::move(guardHooks), this, this);

    connect(&auth_, &AuthProvider::changed, this, &ClientRoot::follow);
    connect(&theme_, &ThemeProvider::changed, this, [this] {
        if (Theme::instance().isDark() == isDarkTheme(theme_))
            return;
        const QPointer<QWidget> fade = fadeFromCurrentLook(this);
        Theme::instance().apply(isDarkTheme(theme_));
        // Screens take their colours when built: build the one shown again, on
        // the same tab (the theme is chosen in the settings tab).
        const int tab = dashboard_ ? dashboard_->selectedTab() : 0;
        const int panel = dashboard_ ? dashboard_->settingsPanel() : 0;
        // Only the look changes: a capture under way, its log and its review stay.
        if (dashboard_ && auth_.isAuthenticated() && hooks_.dashboard.keepCaptureForRebuild)
            hooks_.dashboard.keepCaptureForRebuild();
        screen_ = nullptr;
        login_ = nullptr;
        dashboard_ = nullptr;
        follow();
        if (dashboard_) {
            dashboard_->selectTab(tab);
            dashboard_->setSettingsPanel(panel);
        }
        // Over the screen built anew, until it has faded.
        if (fade)
            fade->raise();
    });
    follow();
}

ClientRoot::~ClientRoot()
{
    // The guard goes first: it unregisters from the window it points to.
    delete guard_;
}

bool ClientRoot::captureRunning() const
{
    return hooks_.isCaptureRunning && hooks_.isCaptureRunning();
}

void ClientRoot::follow()
{
    if (auth_.isAuthenticated()) {
        loginDeferred_ = false;
        if (!dashboard_)
            showDashboard();
        return;
    }
    if (login_)
        return;
    const bool byPlatform = auth_.loggedOutByPlatform();
    // The platform ended the login while a capture runs: the capture needs the
    // platform only to submit, so it runs on and the login screen comes after. A
    // logout of the user's own has stopped the capture already.
    if (byPlatform && dashboard_ && captureRunning()) {
        if (!loginDeferred_) {
            loginDeferred_ = true;
            toasts::showInfo(this, QStringLiteral("登录已失效，本次采集结束后将返回登录页"));
            // The worker control tells each run's end to its own caller only, so the
            // root looks for the end itself.
            auto *watch = new QTimer(this);
            watch->setInterval(kCaptureWatchMs);
            connect(watch, &QTimer::timeout, this, [this, watch] {
                if (!loginDeferred_)
                    watch->deleteLater();
                else if (!captureRunning())
                    captureEnded();
            });
            watch->start();
        }
        return;
    }
    const bool fromDashboard = dashboard_ != nullptr;
    loginDeferred_ = false;
    showLogin();
    if (byPlatform && fromDashboard)
        toasts::showError(this, kLoginEnded);
}

void ClientRoot::captureEnded()
{
    if (loginDeferred_ && !auth_.isAuthenticated()) {
        loginDeferred_ = false;
        showLogin();
        toasts::showError(this, kLoginEnded);
    }
}

void ClientRoot::showLogin()
{
    auto *login = new LoginScreen(auth_, window_, guard_, this);
    login_ = login;
    dashboard_ = nullptr;
    setScreen(login);
}

void ClientRoot::showDashboard()
{
    DashboardParts parts = hooks_.dashboard;
    if (!parts.isCaptureRunning)
        parts.isCaptureRunning = [this] { return captureRunning(); };
    if (!parts.stopCapture)
        parts.stopCapture = [this] {
            if (hooks_.stopWorker)
                hooks_.stopWorker();
        };
    auto *dashboard = new DashboardScreen(auth_, window_, guard_, &opener_, parts, this);
    dashboard_ = dashboard;
    login_ = nullptr;
    setScreen(dashboard);
}

void ClientRoot::setScreen(QWidget *screen)
{
    for (QWidget *old : findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly))
        if (old != screen
            && (qobject_cast<LoginScreen *>(old) || qobject_cast<DashboardScreen *>(old))) {
            old->hide();
            old->deleteLater();
        }
    layout()->addWidget(screen);
    screen_ = screen;
    screen->show();
}

} // namespace app
