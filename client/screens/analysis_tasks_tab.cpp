// The analysis tasks tab.
#include "screens/analysis_tasks_tab.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedLayout>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <algorithm>
#include <cstdlib>

#include "screens/pagination_controls.h"
#include "screens/task_details_dialog.h"
#include "services/api_service.h"
#include "widgets/icons.h"
#include "widgets/spinner.h"
#include "widgets/status_chip.h"
#include "widgets/theme.h"

namespace app {

namespace {

// Shows the platform's analysis tasks page by page and passes on clicks to create, resume or
// inspect one. AnalysisTasksTabState requests a page, stores its rows and total or an error, and
// emits changed(); AnalysisTasksTab::refresh answers by updating the table model, box height,
// overlay and pager from that state. Buttons and pager call back into the state, which closes the
// circle. While the loaded page holds a task in progress, a timer repeats the request without
// entering the loading state. The constructor must build the widgets before it first calls
// refresh(), which uses them unchecked.
constexpr int kRowHeight = 68;
constexpr int kHeaderHeight = 54;
// Equals the header's fixed height, kHeaderHeight - 2, so the overlay covers the rows and leaves
// the column titles in view. Change the two together.
constexpr int kOverlayTop = 52;

} // namespace

// Adds the header to the rows and bounds the sum: one row gives 122, raised to 190; five give 394;
// nine give 666, cut to 620, and the table scrolls.
int taskTableHeight(int rowsShown)
{
    // Without rows the overlay fills the box, so the height is fixed and not derived from a count.
    if (rowsShown <= 0)
        return 300;
    return std::clamp(rowsShown * kRowHeight + kHeaderHeight, 190, 620);
}

AnalysisTasksTabState::AnalysisTasksTabState(ApiService *api, QObject *parent)
    : QObject(parent), api_(api)
{ }

// Looks only at the page last loaded: a task in progress on another page does not start the poll.
bool AnalysisTasksTabState::hasTasksInProgress() const
{
    return std::any_of(tasks_.begin(), tasks_.end(),
        [](const AnalysisTask &t) { return isInProgressStatus(t.displayStatus()); });
}

// A request emits changed() twice: with the loading flag up and the old error cleared, then with
// the answer stored. The previous rows stay in tasks_ meanwhile, and also after a failure; the tab
// just does not show them.
void AnalysisTasksTabState::reload(bool resetPage, std::function<void()> done)
{
    if (resetPage)
        page_ = 1;
    // isLoading_ starts out true, so without this branch a tab with no client would show its
    // spinner for good. Here done runs before reload() returns.
    if (!api_) {
        isLoading_ = false;
        emit changed();
        if (done)
            done();
        return;
    }
    isLoading_ = true;
    errorMessage_.reset();
    emit changed();
    // A count, not a flag, because a page change can start a load while another is still out.
    // quietReload() waits for zero.
    ++loadsInFlight_;
    // The answer may come after the tab has closed. The guarded pointer lets the callback skip the
    // state then and still run done.
    QPointer<AnalysisTasksTabState> self(this);
    api_->getAnalysisTasks(page_, pageSize_, [self, done](Result<AnalysisTaskPage> result) {
        if (self) {
            --self->loadsInFlight_;
            self->isLoading_ = false;
            if (result.isOk()) {
                self->tasks_ = result.value().rows;
                self->total_ = result.value().total;
                // Only a successful answer decides about the poll; a failed one leaves the timer
                // as it was.
                self->checkPolling();
            } else {
                self->errorMessage_ = _friendlyError(result.error());
            }
            emit self->changed();
        }
        if (done)
            done();
    });
}

void AnalysisTasksTabState::changePage(qint64 page)
{
    page_ = page;
    reload();
}

void AnalysisTasksTabState::changePageSize(qint64 pageSize)
{
    // The same page number means other rows under another size: page 3 starts at row 21 with 10
    // per page but at row 41 with 20.
    page_ = 1;
    pageSize_ = pageSize;
    reload();
}

// Runs after each successful load, so polling starts with the first answer that has a task in
// progress and ends with the first that has none.
void AnalysisTasksTabState::checkPolling()
{
    if (hasTasksInProgress())
        startPolling();
    else
        stopPolling();
}

void AnalysisTasksTabState::startPolling()
{
    // A running timer is left alone, so an answer does not put off its next tick. An interval set
    // meanwhile counts only for the next timer created.
    if (pollTimer_)
        return;
    pollTimer_ = new QTimer(this);
    pollTimer_->setInterval(pollIntervalMs_);
    connect(pollTimer_, &QTimer::timeout, this, &AnalysisTasksTabState::quietReload);
    pollTimer_->start();
}

void AnalysisTasksTabState::stopPolling()
{
    // pollTimer_ is a QPointer and turns null once the timer is deleted. isPolling() and the check
    // in startPolling() rely on that.
    if (pollTimer_)
        delete pollTimer_;
}

// The poll's request leaves isLoading_ and errorMessage_ untouched, so it brings up neither the
// spinner nor the error page. A failed answer keeps the rows already held.
void AnalysisTasksTabState::quietReload()
{
    // A slow platform must not pile up list requests: a tick while one is still
    // out brings nothing new.
    if (!api_ || loadsInFlight_ > 0)
        return;
    ++loadsInFlight_;
    api_->getAnalysisTasks(page_, pageSize_, this, [this](Result<AnalysisTaskPage> result) {
        --loadsInFlight_;
        if (!result.isOk())
            return;
        tasks_ = result.value().rows;
        total_ = result.value().total;
        // Done before changed(), so a listener that asks isPolling() gets the answer that fits the
        // new rows.
        checkPolling();
        emit changed();
    });
}

// Turns a task into the text its row displays, so comparing two rows tells setTasks() whether
// anything visible changed. Only the status stays a raw key, which data() turns into a label.
TaskTableModel::Row TaskTableModel::rowOf(const AnalysisTask &task)
{
    return {task.name.isEmpty() ? QStringLiteral("未命名任务") : task.name, task.taskNo,
        task.periodLabel(),
        task.createdAt ? task.createdAt->toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm"))
                       : QStringLiteral("--"),
        task.displayStatus()};
}

// Compares task numbers position by position. The same numbers in the same order lead to row
// updates, which leave the view's scroll position alone; anything else, such as a new task at the
// top, resets the model.
void TaskTableModel::setTasks(const std::vector<AnalysisTask> &tasks)
{
    std::vector<Row> rows;
    rows.reserve(tasks.size());
    for (const AnalysisTask &t : tasks)
        rows.push_back(rowOf(t));
    // The sizes are compared first because std::equal gets no end for rows_ and would read past a
    // shorter one.
    const bool sameTasks = rows.size() == rows_.size()
        && std::equal(rows.begin(), rows.end(), rows_.begin(),
            [](const Row &a, const Row &b) { return a.taskNo == b.taskNo; });
    if (!sameTasks) {
        beginResetModel();
        rows_ = std::move(rows);
        ++resets_;
        endResetModel();
        return;
    }
    for (size_t i = 0; i < rows.size(); ++i)
        if (!(rows[i] == rows_[i])) {
            rows_[i] = rows[i];
            // One signal covers the changed row from column 0 to 4, without working out which
            // field differs.
            emit dataChanged(index(int(i), 0), index(int(i), columnCount() - 1));
        }
}

int TaskTableModel::rowCount(const QModelIndex &parent) const
{
    // A valid parent is a cell, and cells of a flat table have no rows beneath them.
    return parent.isValid() ? 0 : int(rows_.size());
}

int TaskTableModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : 5;
}

// DisplayRole gives the text and UserRole the raw value behind it: the task number for column 0,
// which the delegate draws under the name, and the status key for the other columns, which the
// chip needs in place of the label.
QVariant TaskTableModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= int(rows_.size()))
        return {};
    const Row &r = rows_[size_t(index.row())];
    if (role == Qt::DisplayRole) {
        switch (index.column()) {
        case 0:
            return r.name;
        case 1:
            return r.period;
        case 2:
            return r.created;
        case 3:
            return _statusLabel(r.status);
        case 4:
            return QStringLiteral("查看详情");
        }
    }
    // The delegate shortens a long task number to the column's width; the tooltip gives it in
    // full.
    if (role == Qt::ToolTipRole && index.column() == 0)
        return r.taskNo;
    if (role == Qt::UserRole)
        return index.column() == 0 ? r.taskNo : r.status;
    return {};
}

QVariant TaskTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    // The titles follow the column order in data(). A new column means changing this table, the
    // bound of 5 below and columnCount() together.
    static const char *const titles[] = {"任务名称", "报告周期", "创建时间", "任务状态", "操作"};
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < 5)
        return QString::fromUtf8(titles[section]);
    if (orientation == Qt::Horizontal && role == Qt::TextAlignmentRole)
        return int(Qt::AlignLeft | Qt::AlignVCenter);
    return {};
}

namespace {

// Name over task number, the status chip and the details button look.
class TaskRowDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    // Paints the cells without creating widgets for them. The details column is plain text, so its
    // click arrives through the table's clicked signal like that of any other cell.
    void paint(QPainter *painter, const QStyleOptionViewItem &option,
        const QModelIndex &index) const override
    {
        const Palette &p = Theme::current();
        painter->save();
        // The whole row under the pointer is highlighted, not the one cell.
        const auto *view = qobject_cast<const QTableView *>(option.widget);
        // The tab keeps hoverRow up to date as the pointer moves; -1, set when the pointer leaves,
        // equals no row.
        if (view && view->property("hoverRow").toInt() == index.row())
            painter->fillRect(option.rect, withAlpha(p.primary, 0.06));
        // The cells' bottom lines join into one rule across the row; the table's own grid is
        // switched off.
        painter->setPen(p.border);
        painter->drawLine(option.rect.bottomLeft(), option.rect.bottomRight());
        const QRect r = option.rect.adjusted(12, 0, -12, 0);
        QFont font = option.font;
        switch (index.column()) {
        case 0: {
            font.setPixelSize(14);
            font.setWeight(QFont::DemiBold);
            painter->setFont(font);
            painter->setPen(p.onSurface);
            const QFontMetrics fm(font);
            // The name takes pixels 12 to 34 of the row and the number 36 to 56, so these offsets
            // depend on kRowHeight being 68.
            painter->drawText(QRect(r.left(), r.top() + 12, r.width(), 22),
                Qt::AlignLeft | Qt::AlignVCenter,
                fm.elidedText(index.data().toString(), Qt::ElideRight, r.width()));
            QFont small = option.font;
            small.setPixelSize(12);
            painter->setFont(small);
            painter->setPen(p.muted);
            painter->drawText(QRect(r.left(), r.top() + 36, r.width(), 20),
                Qt::AlignLeft | Qt::AlignVCenter,
                QFontMetrics(small).elidedText(
                    index.data(Qt::UserRole).toString(), Qt::ElideRight, r.width()));
            break;
        }
        case 3:
            paintStatusChip(*painter, option.rect, index.data(Qt::UserRole).toString(), false);
            break;
        case 4: {
            font.setPixelSize(13);
            painter->setFont(font);
            painter->setPen(p.primary);
            painter->drawText(r, Qt::AlignLeft | Qt::AlignVCenter, index.data().toString());
            break;
        }
        default:
            font.setPixelSize(13);
            painter->setFont(font);
            painter->setPen(p.onSurface);
            painter->drawText(r, Qt::AlignLeft | Qt::AlignVCenter, index.data().toString());
        }
        painter->restore();
    }
};

// The task table: the wheel moves its rows, and the page once the rows are at their
// end, as browsers chain scrolling. A turn (wheel events less than kTurnGapMs
// apart) stays with whichever it began on, so that one turn never moves the rows
// and then the page under the pointer (the rows would slide under the heading).
class TaskTable : public QTableView
{
public:
    using QTableView::QTableView;

    static constexpr quint64 kTurnGapMs = 500;

protected:
    void wheelEvent(QWheelEvent *event) override
    {
        const QPoint delta = event->angleDelta();
        // Sideways movement, and a tie between the axes, gets the table's normal handling and
        // leaves the current turn as it was.
        if (std::abs(delta.y()) <= std::abs(delta.x())) {
            QTableView::wheelEvent(event);
            return;
        }
        // Timestamps are unsigned, so one that went back is tested for before subtracting. Events
        // at 1000, 1400 and 1900 ms form one turn, as each is within 500 of the last; one at 2401
        // begins another.
        const bool newTurn = !inTurn_ || event->phase() == Qt::ScrollBegin
            || event->timestamp() < lastTurnEvent_
            || event->timestamp() - lastTurnEvent_ > kTurnGapMs;
        // Stored for events that go to the page too, so a turn keeps its owner however long it
        // lasts.
        lastTurnEvent_ = event->timestamp();
        inTurn_ = true;
        // Decided once a turn, from the direction and the bar's position. When all rows fit,
        // minimum equals maximum and both tests fail, so the page gets the turn.
        if (newTurn) {
            const QScrollBar *bar = verticalScrollBar();
            // A positive delta moves the rows up towards their start.
            rowsTakeTurn_
                = delta.y() > 0 ? bar->value() > bar->minimum() : bar->value() < bar->maximum();
        }
        if (!rowsTakeTurn_) {
            event->ignore(); // Qt hands it on to the page
            return;
        }
        QTableView::wheelEvent(event);
        // With the bar at its end the base class can leave the event ignored, and Qt would then
        // scroll the page in mid-turn.
        event->accept();
    }

private:
    bool inTurn_ = false;
    bool rowsTakeTurn_ = false;
    quint64 lastTurnEvent_ = 0;
};

QWidget *flowStep(const QString &number, const QString &title, const QString &description,
    bool active, QWidget *parent)
{
    const Palette &p = Theme::current();
    auto *step = new QWidget(parent);
    auto *row = new QHBoxLayout(step);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    auto *circle = styledLabel(number, 14, QFont::Bold, step);
    circle->setObjectName(QStringLiteral("flowNumber"));
    circle->setAlignment(Qt::AlignCenter);
    // The 16 pixel radius below is half this side, which turns the square label into a circle.
    circle->setFixedSize(32, 32);
    circle->setStyleSheet(QStringLiteral("border-radius: 16px; background: %1; color: %2;")
                              .arg(cssColor(active ? p.primary : withAlpha(p.muted, 0.15)),
                                  cssColor(active ? p.onPrimary : p.muted)));
    row->addWidget(circle);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(styledLabel(title, 15, QFont::Bold, step));
    auto *desc = styledLabel(description, 12, QFont::Normal, step);
    desc->setProperty("role", QStringLiteral("muted"));
    texts->addWidget(desc);
    row->addLayout(texts);
    return step;
}

QWidget *flowDivider(QWidget *parent)
{
    auto *line = new QFrame(parent);
    line->setFixedSize(40, 1);
    line->setStyleSheet(QStringLiteral("background: %1;").arg(cssColor(Theme::current().border)));
    return line;
}

} // namespace

// The state, the model and the widgets are descendants of the tab and are deleted with it. The
// opener is only kept to be passed to the details dialog.
AnalysisTasksTab::AnalysisTasksTab(ApiService *api, UrlOpener *opener, QWidget *parent)
    : QWidget(parent),
      state_(new AnalysisTasksTabState(api, this)),
      opener_(opener),
      model_(new TaskTableModel(this))
{
    QWidget *canvas = scrollingPage(this);
    auto *centre = new QHBoxLayout(canvas);
    centre->setContentsMargins(32, 32, 32, 32);
    auto *content = new QWidget(canvas);
    content->setMaximumWidth(1120);
    centre->addWidget(content);
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(20);
    column->addWidget(buildHeading());
    column->addWidget(buildFlowCard());

    auto *toolbar = new QHBoxLayout;
    toolbar->addWidget(styledLabel(QStringLiteral("历史任务"), 16, QFont::Bold, content));
    toolbar->addStretch(1);
    // Spinner and button take turns in this place: refresh() shows one and hides the other.
    refreshSpinner_ = new Spinner(16, content);
    toolbar->addWidget(refreshSpinner_);
    refreshButton_ = new QToolButton(content);
    refreshButton_->setObjectName(QStringLiteral("refreshTasks"));
    refreshButton_->setToolTip(QStringLiteral("刷新历史任务"));
    refreshButton_->setIcon(makeIcon(IconName::Refresh, Theme::current().muted, 18));
    connect(refreshButton_, &QToolButton::clicked, state_, [this] { state_->reload(); });
    toolbar->addWidget(refreshButton_);
    column->addLayout(toolbar);

    column->addWidget(buildTableBox());
    pager_ = new PaginationControls(content);
    // The pager's choice goes to the state, and the changed() that follows brings page, total and
    // size back to the pager through refresh().
    connect(pager_, &PaginationControls::pageChanged, state_, &AnalysisTasksTabState::changePage);
    connect(pager_, &PaginationControls::pageSizeChanged, state_,
        &AnalysisTasksTabState::changePageSize);
    column->addWidget(pager_);

    auto *privacy = new QFrame(content);
    privacy->setObjectName(QStringLiteral("privacyNotice"));
    const Palette &p = Theme::current();
    privacy->setStyleSheet(
        QStringLiteral("QFrame#privacyNotice { background: %1; border: 1px solid"
                       " %2; border-radius: 8px; }")
            .arg(cssColor(withAlpha(p.primary, 0.06)), cssColor(withAlpha(p.primary, 0.25))));
    auto *privacyRow = new QHBoxLayout(privacy);
    privacyRow->setContentsMargins(14, 10, 14, 10);
    auto *infoIcon = new QLabel(privacy);
    infoIcon->setPixmap(iconPixmap(IconName::Info, p.primary, 18));
    privacyRow->addWidget(infoIcon);
    privacyRow->addWidget(
        styledLabel(QStringLiteral(
                        "采集过程仅在当前电脑运行。只有确认提交后，采集文件才会上传到分析平台。"),
            13, QFont::Normal, privacy),
        1);
    column->addWidget(privacy);
    column->addStretch(1);

    connect(state_, &AnalysisTasksTabState::changed, this, &AnalysisTasksTab::refresh);
    // isLoading_ starts out true, so this shows the spinner page before a request has been made.
    refresh();
    // The first load runs once the tab has been put on screen.
    QTimer::singleShot(0, state_, [this] { state_->reload(); });
}

QWidget *AnalysisTasksTab::buildHeading()
{
    auto *heading = new QWidget(this);
    auto *row = new QHBoxLayout(heading);
    row->setContentsMargins(0, 0, 0, 0);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(6);
    texts->addWidget(styledLabel(QStringLiteral("开始一次Quillmere"), 24, QFont::Bold, heading));
    auto *line = styledLabel(QStringLiteral("先在本机采集企业数据，再上传到平台生成分析报告。"), 14,
        QFont::Normal, heading);
    line->setProperty("role", QStringLiteral("muted"));
    texts->addWidget(line);
    row->addLayout(texts, 1);
    auto *create = new QPushButton(QStringLiteral("创建分析任务"), heading);
    create->setObjectName(QStringLiteral("createTask"));
    create->setProperty("role", QStringLiteral("primary"));
    create->setIcon(makeIcon(IconName::Add, Theme::current().onPrimary, 16));
    create->setMinimumHeight(40);
    // The callback is read at the click, so the owner can set onCreateTask after construction;
    // while it is empty the button does nothing.
    connect(create, &QPushButton::clicked, this, [this] {
        if (onCreateTask)
            onCreateTask();
    });
    row->addWidget(create, 0, Qt::AlignVCenter);
    return heading;
}

// A fixed picture: step 1 is marked active by a constant and does not follow the progress of a
// task.
QWidget *AnalysisTasksTab::buildFlowCard()
{
    auto *card = new QFrame(this);
    card->setProperty("role", QStringLiteral("card"));
    auto *row = new QHBoxLayout(card);
    row->setContentsMargins(24, 20, 24, 20);
    row->setSpacing(16);
    row->addWidget(flowStep(QStringLiteral("1"), QStringLiteral("本地采集"),
        QStringLiteral("登录税务系统并采集所需数据"), true, card));
    row->addWidget(flowDivider(card));
    row->addWidget(flowStep(QStringLiteral("2"), QStringLiteral("上传并提交"),
        QStringLiteral("核对文件后提交平台分析"), false, card));
    row->addWidget(flowDivider(card));
    row->addWidget(flowStep(QStringLiteral("3"), QStringLiteral("查看报告"),
        QStringLiteral("跟踪处理状态并查看结果"), false, card));
    row->addStretch(1);
    return card;
}

// Builds the table and the overlay that lies over its rows. The overlay sits in no layout, so
// eventFilter() has to place it whenever the box is resized.
QWidget *AnalysisTasksTab::buildTableBox()
{
    tableBox_ = new QFrame(this);
    tableBox_->setProperty("role", QStringLiteral("card"));
    tableBox_->setMinimumWidth(900);
    auto *boxLayout = new QVBoxLayout(tableBox_);
    boxLayout->setContentsMargins(1, 1, 1, 1);
    table_ = new TaskTable(tableBox_);
    table_->setObjectName(QStringLiteral("taskTable"));
    // Set before the header is configured, because the sections sized below exist only once the
    // model has supplied its columns.
    table_->setModel(model_);
    table_->setItemDelegate(new TaskRowDelegate(table_));
    // Without tracking, entered would be emitted only while a mouse button is held, and the row
    // highlight depends on it.
    table_->setMouseTracking(true);
    table_->setSelectionMode(QAbstractItemView::NoSelection);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setFocusPolicy(Qt::NoFocus);
    table_->setShowGrid(false);
    table_->setFrameShape(QFrame::NoFrame);
    table_->verticalHeader()->hide();
    table_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    table_->verticalHeader()->setDefaultSectionSize(kRowHeight);
    auto *header = table_->horizontalHeader();
    header->setFixedHeight(kHeaderHeight - 2);
    header->setSectionResizeMode(0, QHeaderView::Stretch);
    header->setSectionResizeMode(1, QHeaderView::Fixed);
    header->setSectionResizeMode(2, QHeaderView::Fixed);
    header->setSectionResizeMode(3, QHeaderView::Fixed);
    header->setSectionResizeMode(4, QHeaderView::Fixed);
    // The fixed columns take 550 pixels together, which leaves about 350 for the stretching name
    // column at the box's minimum width of 900.
    header->resizeSection(1, 150);
    header->resizeSection(2, 180);
    header->resizeSection(3, 120);
    header->resizeSection(4, 100);
    header->setHighlightSections(false);
    table_->setCornerButtonEnabled(false);
    boxLayout->addWidget(table_);
    // An unset property would read as 0 and highlight the first row.
    table_->setProperty("hoverRow", -1);
    connect(table_, &QTableView::entered, this, [this](const QModelIndex &index) {
        if (table_->property("hoverRow").toInt() == index.row())
            return;
        table_->setProperty("hoverRow", index.row());
        // Repaints the whole viewport, since both the row left and the row entered change.
        table_->viewport()->update();
    });
    table_->viewport()->installEventFilter(this);
    connect(table_, &QTableView::clicked, this, [this](const QModelIndex &index) {
        const size_t row = size_t(index.row());
        // The model lists the state's tasks in the same order, so one row number serves both. The
        // check keeps the index within the list.
        if (row < state_->tasks().size())
            showTaskDetails(state_->tasks()[row]);
    });

    overlay_ = new QWidget(tableBox_);
    overlay_->setObjectName(QStringLiteral("tableOverlay"));
    overlay_->setAutoFillBackground(true);
    // refresh() selects the pages by number, so the order in which they are added matters: 0
    // loading, 1 failed, 2 empty.
    overlayPages_ = new QStackedLayout(overlay_);

    auto *loading = new QWidget(overlay_);
    auto *loadingLayout = new QVBoxLayout(loading);
    loadingLayout->addWidget(new Spinner(28, loading), 0, Qt::AlignCenter);
    overlayPages_->addWidget(loading);

    auto *failed = new QWidget(overlay_);
    auto *failedLayout = new QVBoxLayout(failed);
    failedLayout->setAlignment(Qt::AlignCenter);
    auto *failedTitle = styledLabel(QStringLiteral("历史任务加载失败"), 16, QFont::Bold, failed);
    failedLayout->addWidget(failedTitle, 0, Qt::AlignHCenter);
    errorText_ = styledLabel(QString(), 13, QFont::Normal, failed);
    errorText_->setObjectName(QStringLiteral("tasksError"));
    errorText_->setProperty("role", QStringLiteral("muted"));
    errorText_->setWordWrap(true);
    failedLayout->addWidget(errorText_, 0, Qt::AlignHCenter);
    auto *retry = new QPushButton(QStringLiteral("重新加载"), failed);
    retry->setObjectName(QStringLiteral("retryTasks"));
    connect(retry, &QPushButton::clicked, state_, [this] { state_->reload(); });
    failedLayout->addWidget(retry, 0, Qt::AlignHCenter);
    overlayPages_->addWidget(failed);

    auto *empty = new QWidget(overlay_);
    auto *emptyLayout = new QVBoxLayout(empty);
    emptyLayout->setAlignment(Qt::AlignCenter);
    emptyLayout->addWidget(
        styledLabel(QStringLiteral("暂无历史任务"), 16, QFont::Bold, empty), 0, Qt::AlignHCenter);
    auto *emptyLine = styledLabel(
        QStringLiteral("完成本地采集并提交后，任务会显示在这里。"), 13, QFont::Normal, empty);
    emptyLine->setProperty("role", QStringLiteral("muted"));
    emptyLayout->addWidget(emptyLine, 0, Qt::AlignHCenter);
    auto *createNew = new QPushButton(QStringLiteral("创建新任务"), empty);
    createNew->setObjectName(QStringLiteral("createTaskEmpty"));
    createNew->setProperty("role", QStringLiteral("primary"));
    connect(createNew, &QPushButton::clicked, this, [this] {
        if (onCreateTask)
            onCreateTask();
    });
    emptyLayout->addWidget(createNew, 0, Qt::AlignHCenter);
    overlayPages_->addWidget(empty);

    // Installed last, because the filter uses overlay_ as soon as the box is resized.
    tableBox_->installEventFilter(this);
    return tableBox_;
}

// Only watches: the result comes from the base class, so viewport and box still handle these
// events themselves.
bool AnalysisTasksTab::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == table_->viewport() && event->type() == QEvent::Leave) {
        table_->setProperty("hoverRow", -1);
        table_->viewport()->update();
    }
    // Leaves the one pixel border free at the sides and the foot: a box 302 high gets an overlay
    // of 302 - 52 - 1 = 249.
    if (watched == tableBox_ && event->type() == QEvent::Resize)
        overlay_->setGeometry(
            1, kOverlayTop, tableBox_->width() - 2, qMax(0, tableBox_->height() - kOverlayTop - 1));
    return QWidget::eventFilter(watched, event);
}

void AnalysisTasksTab::refresh()
{
    const bool loading = state_->isLoading();
    const bool failed = state_->errorMessage().has_value();
    // A named empty list lets both arms of the choice below be references, so the tasks are not
    // copied.
    static const std::vector<AnalysisTask> none;
    model_->setTasks(loading || failed ? none : state_->tasks());
    const int rows = model_->rowCount();
    // While a page loads the box keeps the height it had, so the page under the
    // pager does not jump up and take the pager out of view.
    const int height = taskTableHeight(rows) + 2;
    // The 2 added above makes room for the box's border margins. Going from eight rows to loading
    // keeps 600, where an empty table alone would ask for 302.
    tableBox_->setFixedHeight(loading ? std::max(height, tableBox_->height()) : height);
    // Eight rows need 598 pixels and fit under the limit of 620; nine need 666 and have to scroll.
    table_->setVerticalScrollBarPolicy(rows > 8 ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAsNeeded);
    if (loading)
        overlayPages_->setCurrentIndex(0);
    else if (failed) {
        errorText_->setText(*state_->errorMessage());
        overlayPages_->setCurrentIndex(1);
    } else
        overlayPages_->setCurrentIndex(2);
    // With rows to show, the empty page selected above stays unseen because the whole overlay is
    // hidden.
    overlay_->setVisible(loading || failed || rows == 0);
    overlay_->raise();
    refreshButton_->setEnabled(!loading);
    refreshButton_->setVisible(!loading);
    refreshSpinner_->setVisible(loading);
    pager_->setState(state_->page(), state_->total(), state_->pageSize(), loading);
}

void AnalysisTasksTab::showTaskDetails(const AnalysisTask &task)
{
    ApiService *api = state_->apiService();
    if (!api)
        return;
    // The dialog asks for a reload of the list through the callback below. If the state is gone by
    // then, done still runs, so a caller waiting for it is not left hanging.
    QPointer<AnalysisTasksTabState> state(state_);
    auto *dialog = new TaskDetailsDialog(
        task, api, opener_,
        [state](std::function<void()> done) {
            if (state)
                state->reload(false, std::move(done));
            else if (done)
                done();
        },
        this);
    dialog->onResume = [this](const AnalysisTask &t, const std::vector<AnalysisTaskFile> &files) {
        if (onResumeTask)
            onResumeTask(t, files);
    };
    // open() returns at once and no pointer to the dialog is kept, so the dialog has to free
    // itself on closing.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
}

} // namespace app
