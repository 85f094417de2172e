// The capture tab's widgets over its state: the frame, the step header and the
// refresh. The panels live in capture_tab_form.cpp, capture_tab_progress.cpp,
// capture_tab_preview.cpp, and the dialogs in capture_tab_dialogs.cpp.
#include "screens/capture_tab.h"
#include "screens/capture_tab_parts.h"

#include <QApplication>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTimer>

#include "screens/dashboard_screen.h"

namespace app {

using namespace capture_view;

TaskCaptureTab::TaskCaptureTab(CaptureWorker &worker, const PrefStore *store,
    std::function<ApiService *()> api, const Clock &clock, QWidget *parent)
    : TaskCaptureTab(new TaskCaptureTabState(worker, store, std::move(api), clock), parent)
{ }

TaskCaptureTab::TaskCaptureTab(TaskCaptureTabState *state, QWidget *parent)
    : QWidget(parent), state_(state)
{
    state_->setParent(this);
    setObjectName(QStringLiteral("captureTab"));
    installDialogs();
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(32, 20, 32, 20);
    column->setSpacing(16);
    steps_ = new QWidget(this);
    steps_->setObjectName(QStringLiteral("captureSteps"));
    new QHBoxLayout(steps_);
    column->addWidget(steps_);
    pages_ = new QStackedWidget(this);
    pages_->addWidget(buildForm());
    pages_->addWidget(new QWidget(pages_)); // the progress page's body: the overlay shows it
    preview_ = new QWidget(pages_);
    preview_->setObjectName(QStringLiteral("capturePreview"));
    auto *previewColumn = new QVBoxLayout(preview_);
    previewColumn->setContentsMargins(0, 0, 0, 0);
    previewColumn->addWidget(
        styledLabel(QStringLiteral("确认采集文件"), 20, QFont::Bold, preview_));
    previewColumn->addWidget(
        muted(QStringLiteral("请使用电脑上的默认程序打开并核对文件，确认无误后提交分析。"), 13,
            preview_));
    auto *scroll = new QScrollArea(preview_);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    previewList_ = new QWidget(scroll);
    previewList_->setObjectName(QStringLiteral("previewList"));
    auto *listColumn = new QVBoxLayout(previewList_);
    listColumn->setSpacing(12);
    scroll->setWidget(previewList_);
    previewColumn->addWidget(scroll, 1);
    bottomBar_ = new QWidget(preview_);
    bottomBar_->setObjectName(QStringLiteral("previewBar"));
    new QHBoxLayout(bottomBar_);
    previewColumn->addWidget(bottomBar_);
    pages_->addWidget(preview_);
    column->addWidget(pages_, 1);

    overlay_ = new QFrame(this);
    overlay_->setObjectName(QStringLiteral("captureOverlay"));
    overlay_->setAttribute(Qt::WA_StyledBackground);
    overlay_->setStyleSheet(QStringLiteral("QFrame#captureOverlay { background: %1; }")
                                .arg(cssColor(Theme::current().background)));
    auto *overlayLayout = new QVBoxLayout(overlay_);
    overlayLayout->setContentsMargins(0, 0, 0, 0);
    // The blocks keep their height; with the log open the overlay scrolls.
    auto *overlayScroll = new QScrollArea(overlay_);
    overlayScroll->setWidgetResizable(true);
    overlayScroll->setFrameShape(QFrame::NoFrame);
    overlayLayout->addWidget(overlayScroll);
    auto *overlayContent = new QWidget(overlayScroll);
    overlayContent->setObjectName(QStringLiteral("overlayContent"));
    auto *overlayColumn = new QVBoxLayout(overlayContent);
    overlayColumn->setContentsMargins(32, 20, 32, 20);
    overlayBody_ = new QWidget(overlayContent);
    new QVBoxLayout(overlayBody_);
    overlayBody_->layout()->setContentsMargins(0, 0, 0, 0);
    overlayColumn->addWidget(overlayBody_);
    // Placed under the status box by each refresh of the overlay.
    logPanel_ = buildLogPanel(overlayBody_);
    overlayColumn->addStretch(1);
    overlayScroll->setWidget(overlayContent);
    overlay_->hide();

    connect(state_, &TaskCaptureTabState::changed, this, &TaskCaptureTab::scheduleRefresh);
    connect(state_, &TaskCaptureTabState::logAppended, this, [this](const QString &text) {
        // One paragraph more; the rest of the log is left as it is.
        QString line = text;
        if (line.endsWith(u'\n'))
            line.chop(1);
        logView_->appendPlainText(line);
        copyLog_->setEnabled(true);
    });
    connect(state_, &TaskCaptureTabState::logCleared, this, [this] {
        logView_->clear();
        copyLog_->setEnabled(false);
    });
    // A state carried over from an earlier view brings its log along.
    for (QString line : state_->logLines()) {
        if (line.endsWith(u'\n'))
            line.chop(1);
        logView_->appendPlainText(line);
    }
    refreshNow();
}

void TaskCaptureTab::scheduleRefresh()
{
    // Many changes in one turn of the event loop give one refresh, and a button
    // whose click changed the state is never deleted under its own signal.
    if (refreshPending_)
        return;
    refreshPending_ = true;
    QTimer::singleShot(0, this, [this] {
        if (refreshPending_)
            refreshNow();
    });
}

namespace {

// The control of page that takes the focus when the one the user was on goes:
// the preview's submit while it can be pressed, else the page's first control.
QWidget *nextControlOf(QWidget *page)
{
    auto *confirm = page->findChild<QPushButton *>(QStringLiteral("confirmAnalysis"));
    if (confirm && confirm->isVisible() && confirm->isEnabled())
        return confirm;
    for (QWidget *w = page->nextInFocusChain(); w && w != page; w = w->nextInFocusChain())
        if (page->isAncestorOf(w) && w->isVisible() && w->isEnabled()
            && (w->focusPolicy() & Qt::TabFocus))
            return w;
    return nullptr;
}

} // namespace

void TaskCaptureTab::refreshNow()
{
    refreshPending_ = false;
    // A control that goes with this refresh (the overlay's, a rebuilt row's) would
    // hand the focus to the next one in the window, out of the tab: it stays here.
    const QPointer<QWidget> focused = QApplication::focusWidget();
    const bool focusHere = focused && isAncestorOf(focused);
    refreshPage();
    QWidget *now = QApplication::focusWidget();
    const bool gone = !focused || !focused->isVisible();
    if (focusHere && (gone || !now || !isAncestorOf(now) || !now->isVisible())) {
        // After the turn in which the rebuilt controls are shown.
        QTimer::singleShot(0, this, [this] {
            QWidget *page = overlay_->isVisible() ? overlay_ : pages_->currentWidget();
            if (QWidget *next = page ? nextControlOf(page) : nullptr)
                next->setFocus(Qt::OtherFocusReason);
        });
    }
}

void TaskCaptureTab::refreshPage()
{
    pages_->setCurrentIndex(std::clamp(state_->page(), 0, 2));
    refreshSteps();
    refreshForm();
    const bool covered = state_->page() == 1 || state_->retryingStep().has_value();
    overlay_->setVisible(covered);
    if (covered) {
        overlay_->setGeometry(rect());
        overlay_->raise();
        refreshOverlay();
    }
    if (state_->page() == 2)
        refreshPreview();
}

void TaskCaptureTab::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    overlay_->setGeometry(rect());
}

void TaskCaptureTab::refreshSteps()
{
    const Palette &p = Theme::current();
    clearLayout(steps_->layout());
    auto *row = static_cast<QHBoxLayout *>(steps_->layout());
    row->setContentsMargins(0, 0, 0, 0);
    const QString titles[] = {QStringLiteral("填写任务信息"), QStringLiteral("采集全部数据"),
        QStringLiteral("预览并确认")};
    for (int i = 0; i < 3; ++i) {
        const bool on = state_->page() >= i;
        auto *number = styledLabel(QString::number(i + 1), 13, QFont::Bold, steps_);
        number->setAlignment(Qt::AlignCenter);
        number->setFixedSize(26, 26);
        number->setStyleSheet(QStringLiteral("border-radius: 13px; background: %1; color: %2;")
                                  .arg(cssColor(on ? p.primary : withAlpha(p.muted, 0.15)),
                                      cssColor(on ? p.onPrimary : p.muted)));
        row->addWidget(number);
        auto *title = styledLabel(titles[i], 14, on ? QFont::Bold : QFont::Normal, steps_);
        title->setStyleSheet(
            QStringLiteral("color: %1;").arg(cssColor(on ? p.onSurface : p.muted)));
        row->addWidget(title);
        if (i < 2) {
            auto *line = new QFrame(steps_);
            line->setFixedHeight(2);
            line->setMinimumWidth(40);
            line->setStyleSheet(QStringLiteral("background: %1;").arg(cssColor(p.border)));
            row->addWidget(line, 1);
        }
    }
}

void installCaptureTab(DashboardParts &parts, CaptureWorker &worker, const PrefStore *store,
    std::function<ApiService *()> api)
{
    auto tab = std::make_shared<QPointer<TaskCaptureTab>>();
    // The state the next page takes over instead of starting afresh.
    auto carried = std::make_shared<QPointer<TaskCaptureTabState>>();
    parts.makeCapturePage = [tab, carried, &worker, store, api](QWidget *parent) -> QWidget * {
        TaskCaptureTab *page = *carried
            ? new TaskCaptureTab(carried->data(), parent)
            : new TaskCaptureTab(worker, store, api, systemClock(), parent);
        *carried = nullptr;
        *tab = page;
        page->state()->onViewHistory = [page] {
            for (QWidget *w = page->parentWidget(); w; w = w->parentWidget())
                if (auto *dashboard = qobject_cast<DashboardScreen *>(w))
                    return dashboard->viewHistory();
        };
        return page;
    };
    parts.keepCaptureForRebuild = [tab, carried] {
        if (!*tab)
            return;
        TaskCaptureTabState *state = (*tab)->state();
        state->setParent(nullptr); // outlives the old page; its worker runs on
        *carried = state;
    };
    parts.startNewTask = [tab] {
        if (*tab)
            (*tab)->state()->startNewTask();
    };
    parts.resumeTask = [tab](const AnalysisTask &task, const std::vector<AnalysisTaskFile> &files) {
        if (*tab)
            (*tab)->state()->resumeTask(task, files);
    };
}

} // namespace app
