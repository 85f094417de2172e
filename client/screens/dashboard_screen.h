// The dashboard: a sidebar with the tabs, the user and the logout button, and a
// content area whose three pages stay alive while hidden.
#pragma once

#include <QWidget>
#include <functional>
#include <vector>

#include "models/analysis_task.h"

class QButtonGroup;
class QLabel;
class QStackedWidget;

namespace app {

class AnalysisTasksTab;
class AuthProvider;
class UrlOpener;
class WindowGuard;
class WindowHost;

// What the dashboard needs from the pages and services built elsewhere. Every
// member may be left empty.
struct DashboardParts
{
    // Builds the capture page (tab 1) and the settings page (tab 2).
    std::function<QWidget *(QWidget *parent)> makeCapturePage;
    std::function<QWidget *(QWidget *parent)> makeSettingsPage;
    // The capture page's operations.
    std::function<void()> startNewTask;
    std::function<void(const AnalysisTask &, const std::vector<AnalysisTaskFile> &)> resumeTask;
    // The silent update check, started 5 s after the first frame outside test mode.
    std::function<void(QWidget *dashboard)> startUpdateCheck;
    // True while a capture runs; a logout then asks first.
    std::function<bool()> isCaptureRunning;
    // Stops a running capture before the user's logout (the quit road's stop).
    std::function<void()> stopCapture;
    // Before the dashboard is built again (a new theme): the capture page's state
    // is kept for the next capture page, so a run and its review go on.
    std::function<void()> keepCaptureForRebuild;
};

// The first character of the nickname upper-cased, or "U" for an empty one.
QString avatarLetter(const QString &nickname);

class DashboardScreen : public QWidget
{
    Q_OBJECT
public:
    static inline const QStringList tabTitles
        = {QStringLiteral("分析任务"), QStringLiteral("本地数据采集"), QStringLiteral("系统设置")};

    DashboardScreen(AuthProvider &auth, WindowHost *window, WindowGuard *guard, UrlOpener *opener,
        DashboardParts parts, QWidget *parent = nullptr);

    int selectedTab() const { return selectedTab_; }
    void selectTab(int index);
    QString headerTitle() const;
    AnalysisTasksTab *tasksTab() const { return tasksTab_; }
    QWidget *page(int index) const;
    // The settings tab's panel shown (0 when there is no settings tab); a rebuild
    // for a new theme opens the same panel again.
    int settingsPanel() const;
    void setSettingsPanel(int index);

    // The capture page's view-history callback: first page of tasks, tab 0.
    void viewHistory();
    // The logout button: asks first while a capture runs, then stops the capture
    // and logs out.
    void handleLogout();

    // The logout question while a capture runs; tests put their own answer here.
    std::function<void(std::function<void(bool)>)> askLogoutDuringCapture;
    int updateCheckDelayMs = 5000;

protected:
    void showEvent(QShowEvent *event) override;

private:
    QWidget *buildSidebar();
    void refreshUser();

    AuthProvider &auth_;
    DashboardParts parts_;
    int selectedTab_ = 0;
    bool updateCheckScheduled_ = false;
    bool askingLogout_ = false;
    QStackedWidget *pages_;
    AnalysisTasksTab *tasksTab_;
    QButtonGroup *entries_;
    QLabel *header_;
    QWidget *userBox_;
    QLabel *avatar_;
    QLabel *nickname_;
};

} // namespace app
