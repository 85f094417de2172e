// The analysis tasks tab: the product's three-step flow, the platform's tasks one
// page at a time with a quiet refresh while any is in progress, and the way into
// a task's details.
#pragma once

#include <QAbstractTableModel>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <optional>
#include <vector>

#include "models/analysis_task.h"

class QLabel;
class QStackedLayout;
class QTableView;
class QToolButton;

namespace app {

class ApiService;
class PaginationControls;
class Spinner;
class UrlOpener;

// The task table's box height for rowsShown rows (0 while loading or failed).
int taskTableHeight(int rowsShown);

// The tab's state: the current page of tasks and the poll that keeps it fresh.
class AnalysisTasksTabState : public QObject
{
    Q_OBJECT
public:
    // api may be null (no account state): loads then only end the loading state.
    explicit AnalysisTasksTabState(ApiService *api, QObject *parent = nullptr);

    // Loads the current page (page 1 first when resetPage). Never fails; done, when
    // given, runs once the load has finished or failed, also when the tab is gone.
    void reload(bool resetPage = false, std::function<void()> done = {});
    void changePage(qint64 page);
    void changePageSize(qint64 pageSize);

    ApiService *apiService() const { return api_; }
    const std::vector<AnalysisTask> &tasks() const { return tasks_; }
    bool isLoading() const { return isLoading_; }
    const std::optional<QString> &errorMessage() const { return errorMessage_; }
    qint64 page() const { return page_; }
    qint64 pageSize() const { return pageSize_; }
    qint64 total() const { return total_; }
    bool isPolling() const { return pollTimer_ != nullptr; }
    bool hasTasksInProgress() const;

    static constexpr int kPollIntervalMs = 5000;
    void setPollIntervalMs(int ms) { pollIntervalMs_ = ms; }

signals:
    void changed();

private:
    void checkPolling();
    void startPolling();
    void stopPolling();
    void quietReload();

    ApiService *api_;
    std::vector<AnalysisTask> tasks_;
    bool isLoading_ = true;
    std::optional<QString> errorMessage_;
    qint64 page_ = 1;
    qint64 pageSize_ = 10;
    qint64 total_ = 0;
    QPointer<QTimer> pollTimer_;
    int pollIntervalMs_ = kPollIntervalMs;
    int loadsInFlight_ = 0;
};

// The table's rows as shown; a refresh that keeps the same tasks in the same order
// updates only the cells that changed.
class TaskTableModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    struct Row
    {
        QString name, taskNo, period, created, status;
        bool operator==(const Row &) const = default;
    };
    static Row rowOf(const AnalysisTask &task);

    using QAbstractTableModel::QAbstractTableModel;
    void setTasks(const std::vector<AnalysisTask> &tasks);
    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    const Row &row(int i) const { return rows_.at(size_t(i)); }
    int resets() const { return resets_; }

private:
    std::vector<Row> rows_;
    int resets_ = 0;
};

class AnalysisTasksTab : public QWidget
{
    Q_OBJECT
public:
    AnalysisTasksTab(ApiService *api, UrlOpener *opener, QWidget *parent = nullptr);

    AnalysisTasksTabState *state() const { return state_; }
    TaskTableModel *model() const { return model_; }
    QTableView *table() const { return table_; }
    PaginationControls *pager() const { return pager_; }

    std::function<void()> onCreateTask;
    std::function<void(const AnalysisTask &, const std::vector<AnalysisTaskFile> &)> onResumeTask;

    // Opens the details dialog of task modally over the window; nothing without an
    // API client.
    void showTaskDetails(const AnalysisTask &task);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QWidget *buildHeading();
    QWidget *buildFlowCard();
    QWidget *buildTableBox();
    void refresh();

    AnalysisTasksTabState *state_;
    UrlOpener *opener_;
    TaskTableModel *model_;
    QTableView *table_ = nullptr;
    QWidget *tableBox_ = nullptr;
    QWidget *overlay_ = nullptr;
    QStackedLayout *overlayPages_ = nullptr;
    QLabel *errorText_ = nullptr;
    QToolButton *refreshButton_ = nullptr;
    Spinner *refreshSpinner_ = nullptr;
    PaginationControls *pager_ = nullptr;
};

} // namespace app
