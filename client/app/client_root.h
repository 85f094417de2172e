// The root of the client window: the login screen or the dashboard under the one
// window guard, following the account state for the life of the process.
#pragma once

#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>

#include "screens/dashboard_screen.h"
#include "screens/login_screen.h"

namespace app {

class AuthProvider;
class DashboardScreen;
class LoginScreen;
class ScreenQuery;
class ThemeProvider;
class UrlOpener;
class WindowGuard;
class WindowHost;

// What the root needs from the capture side (the worker control) and the process.
struct RootHooks
{
    std::function<bool()> isCaptureRunning; // empty: never
    std::function<void()> stopWorker;
    std::function<void(int)> exitProcess; // empty: leave the event loop with the code
    DashboardParts dashboard;
};

// True when mode asks for the dark palette ("system" reads as light here).
bool isDarkTheme(const ThemeProvider &theme);

class ClientRoot : public QWidget
{
    Q_OBJECT
public:
    // window may be null: the root then drives itself through Qt as the window.
    ClientRoot(AuthProvider &auth, ThemeProvider &theme, UrlOpener &opener, RootHooks hooks,
        WindowHost *window = nullptr, QWidget *parent = nullptr);
    ~ClientRoot() override;

    WindowHost &window() const { return *window_; }
    WindowGuard &guard() const { return *guard_; }
    LoginScreen *loginScreen() const { return login_; }
    DashboardScreen *dashboard() const { return dashboard_; }
    // A logout forced by the platform waits here while a capture runs.
    bool isLoginDeferred() const { return loginDeferred_; }
    static constexpr int kCaptureWatchMs = 500;

public slots:
    // The worker control reports that the running capture has ended.
    void captureEnded();

private:
    void follow();
    void showLogin();
    void showDashboard();
    void setScreen(QWidget *screen);
    bool captureRunning() const;

    AuthProvider &auth_;
    ThemeProvider &theme_;
    UrlOpener &opener_;
    RootHooks hooks_;
    std::unique_ptr<WindowHost> ownWindow_;
    WindowHost *window_;
    WindowGuard *guard_;
    QPointer<QWidget> screen_;
    QPointer<LoginScreen> login_;
    QPointer<DashboardScreen> dashboard_;
    bool loginDeferred_ = false;
};

} // namespace app
