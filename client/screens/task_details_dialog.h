// The task details dialog: one task's statuses, errors, report links and files,
// refreshed every 3 s while it is in progress, with the platform's retry actions.
#pragma once

#include "widgets/client_dialog.h"
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <functional>
#include <optional>
#include <vector>

#include "models/analysis_task.h"

class QLabel;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace app {

class ApiService;
class Spinner;
class UrlOpener;

// A report button: its label and the address it opens.
struct ReportLink
{
    QString label;
    QString address;
};

// The buttons of a result text: 完整版报告 / 精简版报告, or 查看 with the whole
// trimmed text; none for an empty result.
std::vector<ReportLink> reportLinksFor(const QString &result);

class TaskDetailsState : public QObject
{
    Q_OBJECT
public:
    // Reloads the task list's page; done runs when that has finished.
    using OnChanged = std::function<void(std::function<void()> done)>;

    TaskDetailsState(AnalysisTask task, ApiService *api, UrlOpener *opener, OnChanged onChanged,
        QObject *parent = nullptr);

    // Fetches the task's latest copy and its files; done runs when it has finished
    // or failed (not when the dialog is gone).
    void loadFiles(std::function<void()> done = {});
    // key: "result", "sub-task" or "ocr". Does nothing while an action runs.
    void runAction(const QString &key);

    // Report and file addresses go through buildFullUrl; a refused or failed open
    // emits openFailed with the toast text.
    void openReport(const QString &address);
    void downloadFile(const AnalysisTaskFile &file);
    void previewFile(const AnalysisTaskFile &file);

    const AnalysisTask &task() const { return task_; }
    const std::vector<AnalysisTaskFile> &files() const { return files_; }
    bool isLoading() const { return isLoading_; }
    const std::optional<QString> &errorMessage() const { return errorMessage_; }
    const std::optional<QString> &runningAction() const { return runningAction_; }
    bool isPolling() const { return pollTimer_ != nullptr; }
    // False once the platform's first page of tasks does not hold this task; it
    // then keeps the data it was opened with, and its files go on refreshing.
    bool isListed() const { return listed_; }

    bool showsRetryOcr() const;
    bool showsRetrySubTask() const;
    bool showsRetryResult() const;
    bool showsResume() const;

    static constexpr int kPollIntervalMs = 3000;
    void setPollIntervalMs(int ms) { pollIntervalMs_ = ms; }

signals:
    void changed();
    void actionSucceeded(const QString &text);
    void actionFailed(const QString &text);
    void openFailed(const QString &text);

private:
    struct Fetched;
    void fetch(std::function<void(bool ok, QString error)> done);
    void checkPolling();
    void tick();
    void openOrReport(const QString &address, const QString &failurePrefix);

    AnalysisTask task_;
    ApiService *api_;
    UrlOpener *opener_;
    OnChanged onChanged_;
    std::vector<AnalysisTaskFile> files_;
    bool isLoading_ = true;
    std::optional<QString> errorMessage_;
    std::optional<QString> runningAction_;
    QPointer<QTimer> pollTimer_;
    int pollIntervalMs_ = kPollIntervalMs;
    bool listed_ = true;
    int fetchesInFlight_ = 0;
};

class TaskDetailsDialog : public ClientDialog
{
    Q_OBJECT
public:
    TaskDetailsDialog(const AnalysisTask &task, ApiService *api, UrlOpener *opener,
        TaskDetailsState::OnChanged onChanged, QWidget *parent = nullptr);
    TaskDetailsState *state() const { return state_; }

    std::function<void(const AnalysisTask &, const std::vector<AnalysisTaskFile> &)> onResume;

private:
    void rebuild();
    QWidget *buildBody();

    TaskDetailsState *state_;
    QLabel *title_;
    QLabel *taskNo_;
    QScrollArea *scroll_;
    QPushButton *retryOcr_;
    QPushButton *retrySubTask_;
    QPushButton *retryResult_;
    Spinner *actionSpinner_;
    QPushButton *resume_;
};

} // namespace app
