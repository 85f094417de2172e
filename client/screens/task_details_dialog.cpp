// The task details dialog.
#include "screens/task_details_dialog.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

#include "services/analysis_result_parser.h"
#include "services/api_service.h"
#include "widgets/icons.h"
#include "widgets/spinner.h"
#include "widgets/status_chip.h"
#include "widgets/theme.h"
#include "widgets/toasts.h"
#include "window/window_services.h"

namespace app {

namespace { } // namespace

// An empty result gives no links. If no report addresses can be extracted, the whole trimmed text
// becomes one “查看” link. Otherwise there is a link for each address present, the complete report
// first, and the list stays empty when neither is set.
std::vector<ReportLink> reportLinksFor(const QString &result)
{
    if (result.isEmpty())
        return {};
    const auto urls = extractFinalReportUrls(result);
    if (!urls)
        return {{QStringLiteral("查看"), result.trimmed()}};
    std::vector<ReportLink> links;
    if (urls->completeUrl)
        links.push_back({QStringLiteral("完整版报告"), *urls->completeUrl});
    if (urls->briefUrl)
        links.push_back({QStringLiteral("精简版报告"), *urls->briefUrl});
    return links;
}

// The opener may be null, which openOrReport() reports as a failed opening. The api and the
// onChanged function are used without a test, so both must be valid. Nothing is requested until
// loadFiles() is called.
TaskDetailsState::TaskDetailsState(
    AnalysisTask task, ApiService *api, UrlOpener *opener, OnChanged onChanged, QObject *parent)
    : QObject(parent),
      task_(std::move(task)),
      api_(api),
      opener_(opener),
      onChanged_(std::move(onChanged))
{ }

// One failed file is enough. Before the first successful fetch there are no files, so the button
// stays hidden.
bool TaskDetailsState::showsRetryOcr() const
{
    return std::any_of(files_.begin(), files_.end(),
        [](const AnalysisTaskFile &f) { return f.ocrStatus == QLatin1String("fail"); });
}

bool TaskDetailsState::showsRetrySubTask() const
{
    return task_.hasSubTaskFailure();
}

// Excludes showsRetrySubTask(): as long as a sub-task has failed, the retry of the final analysis
// is not offered, even if its own status is "fail".
bool TaskDetailsState::showsRetryResult() const
{
    return task_.resultStatus == QLatin1String("fail") && !task_.hasSubTaskFailure();
}

// True for each status other than "success", so a task still in progress can be resumed as well as
// a failed one.
bool TaskDetailsState::showsResume() const
{
    return task_.displayStatus() != QLatin1String("success");
}

// Makes two requests in a row: the first 100 tasks to find this one, then its files. task_ and
// files_ are replaced together once both have succeeded, so a failure leaves the old data whole.
// No signal is sent from here; loadFiles() and tick() do that, as one shows progress and the other
// works quietly.
void TaskDetailsState::fetch(std::function<void(bool ok, QString error)> done)
{
    // Counts the pair of requests as one. It goes down again on a failed task list or, past that,
    // when the file reply arrives, so no path lowers it twice.
    ++fetchesInFlight_;
    const QString taskNo = task_.taskNo;
    api_->getAnalysisTasks(1, 100, this, [this, taskNo, done](Result<AnalysisTaskPage> page) {
        if (!page.isOk()) {
            --fetchesInFlight_;
            done(false, _friendlyError(page.error()));
            return;
        }
        const auto &rows = page.value().rows;
        const auto it = std::find_if(
            rows.begin(), rows.end(), [&](const AnalysisTask &t) { return t.taskNo == taskNo; });
        std::optional<AnalysisTask> latest;
        if (it != rows.end())
            latest = *it;
        // The task found is carried along by value instead of being stored now, because the file
        // request may still fail.
        api_->getAnalysisFiles(
            taskNo, this, [this, latest, done](Result<std::vector<AnalysisTaskFile>> files) {
                --fetchesInFlight_;
                if (!files.isOk()) {
                    done(false, _friendlyError(files.error()));
                    return;
                }
                // Without a task-by-number request, a task that is not on the first
                // page keeps the data it was opened with; its files still refresh.
                listed_ = latest.has_value();
                if (latest)
                    task_ = *latest;
                files_ = files.value();
                done(true, {});
            });
    });
}

// The visible refresh: it shows the loading state and reports an error, unlike tick(). The done
// callback runs after a failure too, which runAction() depends on to release its buttons. After a
// success it waits until the function behind onChanged_ calls back.
void TaskDetailsState::loadFiles(std::function<void()> done)
{
    isLoading_ = true;
    errorMessage_.reset();
    emit changed();
    QPointer<TaskDetailsState> self(this);
    fetch([self, done](bool ok, QString error) {
        self->isLoading_ = false;
        if (!ok) {
            self->errorMessage_ = error;
            emit self->changed();
            if (done)
                done();
            return;
        }
        // Comes after the fetch has replaced task_, so the decision rests on the new status. After
        // a failed fetch it is skipped and a running timer goes on.
        self->checkPolling();
        emit self->changed();
        self->onChanged_([self, done] {
            if (self && done)
                done();
        });
    });
}

// Can be called after any successful fetch. A running timer is left alone, so its interval does
// not start over. A task that is back in progress, for instance after a retry, gets a new timer
// here.
void TaskDetailsState::checkPolling()
{
    if (isInProgressStatus(task_.displayStatus())) {
        if (pollTimer_)
            return;
        pollTimer_ = new QTimer(this);
        pollTimer_->setInterval(pollIntervalMs_);
        connect(pollTimer_, &QTimer::timeout, this, &TaskDetailsState::tick);
        pollTimer_->start();
    } else if (pollTimer_) {
        delete pollTimer_;
    }
}

void TaskDetailsState::tick()
{
    if (!isInProgressStatus(task_.displayStatus())) {
        delete pollTimer_;
        return;
    }
    // A refresh still out answers for this tick too.
    if (fetchesInFlight_ > 0)
        return;
    QPointer<TaskDetailsState> self(this);
    // A failed poll is dropped without a message and the timer keeps running, so the next tick
    // tries again. The shown data stays as it is, and no spinner appears because isLoading_ is not
    // touched.
    fetch([self](bool ok, QString) {
        if (!ok)
            return;
        self->checkPolling();
        emit self->changed();
        // Nothing here waits for the reload, so the continuation is empty.
        self->onChanged_([] {});
    });
}

// One action runs at a time, and its key stays set until the reload that follows is over. A press
// on the OCR button goes like this: the key "ocr" is set, changed() disables the buttons, the
// reply triggers onChanged, the success toast appears, loadFiles() runs, and finish() clears the
// key.
void TaskDetailsState::runAction(const QString &key)
{
    if (runningAction_)
        return;
    using Call = void (ApiService::*)(const QString &, Done<Unit>);
    // The final analysis is the default, so the key "result" and any unknown key end up with this
    // call.
    Call call = &ApiService::retryAnalysisResult;
    QString success = QStringLiteral("最终分析已重新提交");
    if (key == QLatin1String("sub-task")) {
        call = &ApiService::retryAnalysisSubBusiness;
        success = QStringLiteral("失败子任务已重新提交");
    } else if (key == QLatin1String("ocr")) {
        call = &ApiService::retryAnalysisOcr;
        success = QStringLiteral("OCR 失败文件已重新提交");
    }
    runningAction_ = key;
    emit changed();
    // The retry call is given no context object, unlike the requests in fetch(), so the reply
    // tests this pointer each time before it touches the state.
    QPointer<TaskDetailsState> self(this);
    // A copy of its own lets the reply call the function without reading a member of an object
    // that may be gone.
    OnChanged onChanged = onChanged_;
    (api_->*call)(task_.taskNo, [self, onChanged, success](Result<Unit> result) {
        // Shared by the failure path and the reload after a success. Skipping it on one path would
        // leave the retry buttons disabled, since runAction() returns while a key is set.
        const auto finish = [self] {
            if (!self)
                return;
            self->runningAction_.reset();
            emit self->changed();
        };
        if (!result.isOk()) {
            if (self)
                emit self->actionFailed(_friendlyError(result.error()));
            finish();
            return;
        }
        // The list reloads even when the dialog has been closed meanwhile.
        onChanged([self, success, finish] {
            if (!self)
                return;
            emit self->actionSucceeded(success);
            // finish is handed on and not called here, so the buttons stay disabled until the new
            // status has been fetched or the fetch has failed.
            self->loadFiles(finish);
        });
    });
}

// A missing opener and a refused address end in the same signal. The address is appended to the
// prefix so the user can see what did not open.
void TaskDetailsState::openOrReport(const QString &address, const QString &failurePrefix)
{
    if (!opener_ || !openWebAddress(*opener_, address))
        emit openFailed(failurePrefix + address);
}

void TaskDetailsState::openReport(const QString &address)
{
    openOrReport(api_->buildFullUrl(address), QStringLiteral("无法打开网址: "));
}

void TaskDetailsState::downloadFile(const AnalysisTaskFile &file)
{
    openOrReport(api_->buildFullUrl(file.path), QStringLiteral("无法打开文件链接: "));
}

// The link opened is the preview page's, built from the file's name, its full address and the
// server's root. A failure message therefore shows the preview link and not the file's own.
void TaskDetailsState::previewFile(const AnalysisTaskFile &file)
{
    const QString full = api_->buildFullUrl(file.path);
    openOrReport(buildMarkdownPreviewUrl(file.name, full, api_->rootBaseUrl()),
        QStringLiteral("无法打开文件预览: "));
}

namespace {

// Four of these with gaps of 12 take 4 * 180 + 3 * 12 = 756 pixels. The body has 880 - 48 - 8 =
// 824 before any scroll bar, so they fit in one row.
QWidget *infoItem(const QString &label, QWidget *value, QWidget *parent)
{
    auto *item = new QWidget(parent);
    item->setFixedWidth(180);
    auto *column = new QVBoxLayout(item);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    auto *caption = styledLabel(label, 12, QFont::Normal, item);
    caption->setProperty("role", QStringLiteral("muted"));
    column->addWidget(caption);
    // The value is created without a parent. From here on the item owns it and deletes it with the
    // rest of the body.
    value->setParent(item);
    // A text takes the item's whole width to wrap in; a chip keeps its own.
    if (qobject_cast<StatusChip *>(value))
        column->addWidget(value, 0, Qt::AlignLeft);
    else
        column->addWidget(value);
    return item;
}

// Wraps the text but caps it at two lines: with a line spacing of 20 the limit is 42 pixels. This
// keeps the info row low whatever the task holds.
QLabel *valueText(const QString &value)
{
    auto *l = styledLabel(value, 14, QFont::Bold, nullptr);
    l->setWordWrap(true);
    l->setMaximumHeight(l->fontMetrics().lineSpacing() * 2 + 2);
    return l;
}

QWidget *errorNotice(const QString &message, QWidget *parent)
{
    auto *box = new QFrame(parent);
    box->setObjectName(QStringLiteral("errorNotice"));
    // The selector names the box because QLabel is a QFrame too; a plain QFrame rule would draw a
    // second border around the message.
    box->setStyleSheet(QStringLiteral("QFrame#errorNotice { background: rgba(245,63,63,20);"
                                      " border: 1px solid #F53F3F; border-radius: 8px; }"));
    auto *row = new QVBoxLayout(box);
    row->setContentsMargins(12, 8, 12, 8);
    auto *l = styledLabel(message, 13, QFont::Normal, box);
    l->setObjectName(QStringLiteral("errorNoticeText"));
    l->setStyleSheet(QStringLiteral("color: #F53F3F;"));
    l->setWordWrap(true);
    // Lets the user select the message and copy it.
    l->setTextInteractionFlags(Qt::TextSelectableByMouse);
    row->addWidget(l);
    return box;
}

// The button shows no text, so the same words serve as its tooltip and as the name for screen
// readers.
QToolButton *iconButton(IconName icon, const QString &accessibleName, QWidget *parent)
{
    auto *b = new QToolButton(parent);
    b->setIcon(makeIcon(icon, Theme::current().primary, 18));
    b->setAccessibleName(accessibleName);
    b->setToolTip(accessibleName);
    return b;
}

} // namespace

// The widgets that rebuild() touches are created first, then the signals are connected, then the
// dialog is filled from the task it was given. The load comes last; it emits changed() before its
// reply, which rebuilds the body with the spinner. The state is a child of the dialog and goes
// with it.
TaskDetailsDialog::TaskDetailsDialog(const AnalysisTask &task, ApiService *api, UrlOpener *opener,
    TaskDetailsState::OnChanged onChanged, QWidget *parent)
    : ClientDialog(parent),
      state_(new TaskDetailsState(task, api, opener, std::move(onChanged), this))
{
    setObjectName(QStringLiteral("taskDetails"));
    setModal(true);
    // Only looked at, never answered: a press beside it closes it.
    setClosesOnOutsideClick(true);
    setFixedSize(880, 650);
    // Set once from the task passed in. A name that changes with a later fetch reaches the heading
    // through rebuild(), not the window title.
    setWindowTitle(task.name.isEmpty() ? QStringLiteral("未命名任务") : task.name);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(24, 20, 24, 16);
    column->setSpacing(12);

    // The header stays above the scrolling body, whatever the body holds.
    auto *header = new QHBoxLayout;
    auto *titles = new QVBoxLayout;
    title_ = styledLabel(QString(), 20, QFont::Bold, this);
    title_->setObjectName(QStringLiteral("taskName"));
    title_->setWordWrap(true);
    // The name's own width is ignored, so a long one wraps in the space left beside the close
    // button and does not push it out.
    title_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    titles->addWidget(title_);
    setHeading(title_);
    taskNo_ = styledLabel(QString(), 12, QFont::Normal, this);
    taskNo_->setObjectName(QStringLiteral("taskNo"));
    taskNo_->setProperty("role", QStringLiteral("muted"));
    taskNo_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    titles->addWidget(taskNo_);
    header->addLayout(titles, 1);
    auto *closeButton = new QToolButton(this);
    closeButton->setObjectName(QStringLiteral("closeDetailsIcon"));
    closeButton->setIcon(makeIcon(IconName::Close, Theme::current().muted, 18));
    closeButton->setAccessibleName(QStringLiteral("关闭"));
    connect(closeButton, &QToolButton::clicked, this, &QDialog::reject);
    header->addWidget(closeButton, 0, Qt::AlignTop);
    column->addLayout(header);

    scroll_ = new QScrollArea(this);
    scroll_->setObjectName(QStringLiteral("detailsBody"));
    // The body scrolls down only: long texts wrap to the dialog's width.
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->viewport()->setAutoFillBackground(false);
    column->addWidget(scroll_, 1);

    auto *footer = new QHBoxLayout;
    retryOcr_ = new QPushButton(QStringLiteral("重试 OCR"), this);
    retrySubTask_ = new QPushButton(QStringLiteral("重试子任务"), this);
    retryResult_ = new QPushButton(QStringLiteral("重试最终分析"), this);
    // The key has to match the one runAction() compares with; a misspelt one would start the final
    // analysis instead.
    connect(retryOcr_, &QPushButton::clicked, state_, [this] { state_->runAction("ocr"); });
    connect(
        retrySubTask_, &QPushButton::clicked, state_, [this] { state_->runAction("sub-task"); });
    connect(retryResult_, &QPushButton::clicked, state_, [this] { state_->runAction("result"); });
    footer->addWidget(retryOcr_);
    footer->addWidget(retrySubTask_);
    footer->addWidget(retryResult_);
    footer->addStretch(1);
    actionSpinner_ = new Spinner(18, this);
    footer->addWidget(actionSpinner_);
    resume_ = new QPushButton(QStringLiteral("继续采集/上传"), this);
    resume_->setProperty("role", QStringLiteral("primary"));
    // The task, the files and the callback are copied before accept(), so nothing of the dialog is
    // needed once it has closed. The callback may be empty, in which case the dialog just closes.
    connect(resume_, &QPushButton::clicked, this, [this] {
        const AnalysisTask shown = state_->task();
        const std::vector<AnalysisTaskFile> files = state_->files();
        auto resume = onResume;
        accept();
        if (resume)
            resume(shown, files);
    });
    footer->addWidget(resume_);
    auto *close = new QPushButton(QStringLiteral("关闭"), this);
    close->setObjectName(QStringLiteral("closeDetails"));
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    footer->addWidget(close);
    column->addLayout(footer);

    connect(state_, &TaskDetailsState::changed, this, &TaskDetailsDialog::rebuild);
    connect(state_, &TaskDetailsState::actionSucceeded, this,
        [this](const QString &t) { toasts::showSuccess(this, t); });
    connect(state_, &TaskDetailsState::actionFailed, this,
        [this](const QString &t) { toasts::showError(this, t); });
    connect(state_, &TaskDetailsState::openFailed, this,
        [this](const QString &t) { toasts::showErrorAlways(this, t); });
    rebuild();
    state_->loadFiles();
}

// Builds the body from the current state alone and keeps no pointers to its widgets, so rebuild()
// can discard it whole. It is returned without a parent; the scroll area takes ownership.
QWidget *TaskDetailsDialog::buildBody()
{
    const AnalysisTask &task = state_->task();
    auto *body = new QWidget;
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 8, 0);
    column->setSpacing(14);

    auto *infos = new QHBoxLayout;
    infos->setSpacing(12);
    infos->addWidget(infoItem(QStringLiteral("报告周期"), valueText(task.periodLabel()), body));
    infos->addWidget(infoItem(QStringLiteral("查询期间"),
        valueText(task.queryStartDate + QStringLiteral(" 至 ") + task.queryEndDate), body));
    infos->addWidget(infoItem(QStringLiteral("财务准则"),
        valueText(task.financialStandard.isEmpty() ? QStringLiteral("--") : task.financialStandard),
        body));
    infos->addWidget(
        infoItem(QStringLiteral("总体状态"), new StatusChip(task.displayStatus()), body));
    infos->addStretch(1);
    column->addLayout(infos);

    column->addWidget(styledLabel(QStringLiteral("业务处理状态"), 15, QFont::Bold, body));
    auto *tiles = new QGridLayout;
    tiles->setSpacing(10);
    // Collected while the tiles are built and shown below them in one notice, one line for each
    // failed business, since a tile has room for the label and the chip.
    QStringList errorLines;
    int i = 0;
    for (const QString &key : analysisBusinessKeys) {
        const QString status = task.businessStatus(key);
        const QString error = task.businessErrMsg(key);
        auto *tile = new QFrame(body);
        tile->setObjectName(QStringLiteral("businessTile"));
        tile->setProperty("role", QStringLiteral("card"));
        // The tile's parts are joined into one spoken text: label, status and, if there is one,
        // the error that the tile itself does not show.
        QString spoken = _businessLabel(key) + QStringLiteral("，") + _statusLabel(status);
        if (!error.isEmpty()) {
            spoken += QStringLiteral("，错误：") + error;
            errorLines << _businessLabel(key) + QStringLiteral("：") + error;
        }
        tile->setAccessibleName(spoken);
        auto *tileColumn = new QVBoxLayout(tile);
        tileColumn->setContentsMargins(12, 10, 12, 10);
        tileColumn->addWidget(styledLabel(_businessLabel(key), 13, QFont::Normal, tile));
        tileColumn->addWidget(new StatusChip(status, true, tile), 0, Qt::AlignLeft);
        // Four tiles to a row: the sixth has i = 5 and lands in row 1, column 1.
        tiles->addWidget(tile, i / 4, i % 4);
        ++i;
    }
    column->addLayout(tiles);
    if (!errorLines.isEmpty())
        column->addWidget(errorNotice(errorLines.join(u'\n'), body));
    if (!task.resultErrMsg.isEmpty())
        column->addWidget(errorNotice(task.resultErrMsg, body));

    const auto links = reportLinksFor(task.result);
    if (!links.empty()) {
        column->addWidget(styledLabel(QStringLiteral("分析结果"), 15, QFont::Bold, body));
        auto *row = new QHBoxLayout;
        for (const ReportLink &link : links) {
            auto *b = new QPushButton(link.label, body);
            b->setObjectName(QStringLiteral("reportButton"));
            b->setProperty("role", QStringLiteral("primary"));
            // Copied for the lambda, because the list of links ends with this method while the
            // button lives on.
            const QString address = link.address;
            connect(
                b, &QPushButton::clicked, state_, [this, address] { state_->openReport(address); });
            row->addWidget(b);
        }
        row->addStretch(1);
        column->addLayout(row);
    }

    auto *filesHeader = new QHBoxLayout;
    filesHeader->addWidget(styledLabel(QStringLiteral("任务文件"), 15, QFont::Bold, body));
    filesHeader->addStretch(1);
    auto *refresh = iconButton(IconName::Refresh, QStringLiteral("刷新任务文件"), body);
    refresh->setObjectName(QStringLiteral("refreshFiles"));
    // Keeps a second load from being started by this button while one is running.
    refresh->setEnabled(!state_->isLoading());
    connect(refresh, &QToolButton::clicked, state_, [this] { state_->loadFiles(); });
    filesHeader->addWidget(refresh);
    column->addLayout(filesHeader);

    // The order of the tests decides what is seen. Loading hides an earlier error or list, and an
    // error hides files from an earlier fetch, although files_ still holds them. The empty notice
    // is reached only when neither applies.
    if (state_->isLoading()) {
        column->addWidget(new Spinner(24, body), 0, Qt::AlignHCenter);
    } else if (state_->errorMessage()) {
        column->addWidget(errorNotice(*state_->errorMessage(), body));
    } else if (state_->files().empty()) {
        auto *none = styledLabel(QStringLiteral("该任务暂无平台文件"), 13, QFont::Normal, body);
        none->setProperty("role", QStringLiteral("muted"));
        column->addWidget(none);
    } else {
        for (const AnalysisTaskFile &file : state_->files()) {
            auto *row = new QFrame(body);
            row->setObjectName(QStringLiteral("fileRow"));
            row->setProperty("role", QStringLiteral("card"));
            auto *line = new QHBoxLayout(row);
            line->setContentsMargins(12, 8, 12, 8);
            auto *icon = new QLabel(row);
            icon->setPixmap(iconPixmap(IconName::Document, Theme::current().primary, 20));
            line->addWidget(icon);
            auto *texts = new QVBoxLayout;
            auto *name = styledLabel(file.name, 14, QFont::Normal, row);
            name->setWordWrap(true);
            // As with the heading, a long file name wraps and does not push the chip and the
            // buttons out of the row.
            name->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
            texts->addWidget(name);
            auto *type = styledLabel(_fileTypeLabel(file.fileType), 12, QFont::Normal, row);
            type->setProperty("role", QStringLiteral("muted"));
            texts->addWidget(type);
            if (!file.errMsg.isEmpty()) {
                auto *err = styledLabel(file.errMsg, 12, QFont::Normal, row);
                err->setStyleSheet(QStringLiteral("color: #F53F3F;"));
                texts->addWidget(err);
            }
            line->addLayout(texts, 1);
            line->addWidget(new StatusChip(file.ocrStatus, true, row));
            // Both buttons build their address from the path, so a file without one gets its row
            // and status but neither button.
            if (!file.path.isEmpty()) {
                auto *preview
                    = iconButton(IconName::Preview, QStringLiteral("预览文件：") + file.name, row);
                auto *download
                    = iconButton(IconName::Download, QStringLiteral("下载文件：") + file.name, row);
                // The file is captured by value, because the next successful fetch replaces the
                // vector it comes from.
                connect(preview, &QToolButton::clicked, state_,
                    [this, file] { state_->previewFile(file); });
                connect(download, &QToolButton::clicked, state_,
                    [this, file] { state_->downloadFile(file); });
                line->addWidget(preview);
                line->addWidget(download);
            }
            column->addWidget(row);
        }
    }
    column->addStretch(1);
    return body;
}

// Runs on each changed(). The body is replaced as a whole, while the header and footer widgets
// stay and are updated in place.
void TaskDetailsDialog::rebuild()
{
    const AnalysisTask &task = state_->task();
    title_->setText(task.name.isEmpty() ? QStringLiteral("未命名任务") : task.name);
    taskNo_->setText(task.taskNo);
    // Read before the old body goes and set again once the new one is in, so a poll in the
    // background does not throw the reader back to the top.
    const int scrolled = scroll_->verticalScrollBar()->value();
    // takeWidget() hands the ownership back, so the old body has to be deleted here or each
    // rebuild would leave one behind.
    delete scroll_->takeWidget();
    scroll_->setWidget(buildBody());
    // The dialog's own colour shows through the scrolling body.
    scroll_->widget()->setAutoFillBackground(false);
    scroll_->verticalScrollBar()->setValue(scrolled);

    // While an action runs, all three retry buttons are disabled and the spinner shows, whichever
    // of them was pressed.
    const bool idle = !state_->runningAction().has_value();
    retryOcr_->setVisible(state_->showsRetryOcr());
    retrySubTask_->setVisible(state_->showsRetrySubTask());
    retryResult_->setVisible(state_->showsRetryResult());
    for (QPushButton *b : {retryOcr_, retrySubTask_, retryResult_})
        b->setEnabled(idle);
    actionSpinner_->setVisible(!idle);
    resume_->setVisible(state_->showsResume());
    // Resuming hands over the files now held, so it waits until a visible load has finished.
    resume_->setEnabled(!state_->isLoading());
}

} // namespace app
