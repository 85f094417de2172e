// The capture tab's progress overlay: the banner, the block list, the status box and the log.
#include "screens/capture_tab.h"
#include "screens/capture_tab_parts.h"

#include <QPlainTextEdit>

#include "widgets/icons.h"
#include "widgets/spinner.h"

namespace app {

using namespace capture_view;

// refreshOverlay uses copyLog_, logToggle_ and logView_ without a null check, so this must have
// run before the first refresh.
QWidget *TaskCaptureTab::buildLogPanel(QWidget *parent)
{
    QFrame *panel = card(parent, QStringLiteral("logPanel"));
    auto *column = new QVBoxLayout(panel);
    column->setContentsMargins(16, 12, 16, 12);
    // The whole header opens and closes the log, its copy button aside.
    auto *headerBox = new ClickableFrame([this] { state_->toggleLog(); }, panel);
    headerBox->setObjectName(QStringLiteral("logHeader"));
    auto *header = new QHBoxLayout(headerBox);
    header->setContentsMargins(0, 0, 0, 0);
    auto *titles = new QVBoxLayout;
    titles->addWidget(styledLabel(QStringLiteral("查看详细日志"), 14, QFont::Bold, headerBox));
    titles->addWidget(muted(QStringLiteral("用于技术人员排查问题"), 12, headerBox));
    header->addLayout(titles, 1);
    copyLog_ = button(QString(), QStringLiteral("text"), headerBox);
    copyLog_->setObjectName(QStringLiteral("copyLog"));
    copyLog_->setIcon(makeIcon(IconName::Clipboard, Theme::current().muted, 18));
    copyLog_->setToolTip(QStringLiteral("复制全部日志"));
    // An empty log has nothing to copy. refreshOverlay enables the button once the state holds log
    // lines.
    copyLog_->setEnabled(false);
    connect(copyLog_, &QPushButton::clicked, state_, &TaskCaptureTabState::copyLog);
    header->addWidget(copyLog_);
    logToggle_ = button(QString(), QStringLiteral("text"), headerBox);
    logToggle_->setObjectName(QStringLiteral("toggleLog"));
    logToggle_->setIcon(makeIcon(IconName::ChevronRight, Theme::current().muted, 18));
    logToggle_->setToolTip(QStringLiteral("展开日志"));
    connect(logToggle_, &QPushButton::clicked, state_, &TaskCaptureTabState::toggleLog);
    header->addWidget(logToggle_);
    column->addWidget(headerBox);
    logView_ = new QPlainTextEdit(panel);
    logView_->setObjectName(QStringLiteral("captureLog"));
    logView_->setReadOnly(true);
    // The text is not edited by hand, so an undo history would just grow with the log.
    logView_->setUndoRedoEnabled(false);
    logView_->setLineWrapMode(QPlainTextEdit::NoWrap);
    QFont mono(QStringLiteral("Consolas"));
    // Where Consolas is not installed, the hint makes Qt choose another fixed-width face, which
    // keeps aligned output aligned.
    mono.setStyleHint(QFont::Monospace);
    mono.setPixelSize(12);
    logView_->setFont(mono);
    logView_->setMinimumHeight(260);
    // Starts closed, in step with the right-pointing chevron set above. From then on
    // refreshOverlay sets both from logExpanded().
    logView_->hide();
    column->addWidget(logView_);
    return panel;
}

// Rebuilds the banner, the block list and the status box from the state on each call, while the
// log panel is reused. Pointers to the rebuilt widgets must not be kept from one refresh to the
// next.
void TaskCaptureTab::refreshOverlay()
{
    const TaskCaptureTabState &s = *state_;
    const Palette &p = Theme::current();
    logView_->setVisible(s.logExpanded());
    logToggle_->setIcon(makeIcon(s.logExpanded() ? IconName::ChevronDown : IconName::ChevronRight,
        Theme::current().muted, 18));
    logToggle_->setToolTip(
        s.logExpanded() ? QStringLiteral("收起日志") : QStringLiteral("展开日志"));
    copyLog_->setEnabled(!s.logLines().isEmpty());
    QLayout *layout = overlayBody_->layout();
    // The log panel is handed over as the widget to keep: it is put into the new right column at
    // the end, and its text view has to survive the rebuild.
    clearLayout(layout, logPanel_);
    // The cast is unchecked, so overlayBody_ must be given a QVBoxLayout and no other kind.
    auto *column = static_cast<QVBoxLayout *>(layout);

    // The banner.
    const QColor amber(0xFF, 0x9A, 0x2E);
    const ProgressBanner banner = s.progressBanner();
    using BannerKind = ProgressBanner::Kind;
    // Kinds without a case of their own, Running and Recapture, share the primary colour and the
    // shield icon. A new kind would fall into the same branch.
    const QColor bannerTint = banner.kind == BannerKind::LoginWait ? amber
        : banner.kind == BannerKind::Stopped                       ? p.error
                                                                   : p.primary;
    QFrame *bannerBox = tintedBox(overlayBody_, bannerTint);
    bannerBox->setObjectName(QStringLiteral("tintedBox"));
    auto *bannerRow = new QHBoxLayout(bannerBox);
    auto *mark = new QLabel(bannerBox);
    mark->setPixmap(iconPixmap(banner.kind == BannerKind::LoginWait ? IconName::Lock
            : banner.kind == BannerKind::Stopped                    ? IconName::Info
                                                                    : IconName::Shield,
        bannerTint, 28));
    bannerRow->addWidget(mark);
    auto *bannerTexts = new QVBoxLayout;
    auto *bannerHeading = styledLabel(banner.heading, 15, QFont::Bold, bannerBox);
    bannerHeading->setObjectName(QStringLiteral("bannerHeading"));
    bannerTexts->addWidget(bannerHeading);
    bannerTexts->addWidget(muted(banner.text, 12, bannerBox));
    bannerRow->addLayout(bannerTexts, 1);
    column->addWidget(bannerBox);

    auto *columns = new QHBoxLayout;
    // Left: the blocks.
    QFrame *blocks = card(overlayBody_, QStringLiteral("blockList"));
    auto *blockColumn = new QVBoxLayout(blocks);
    blockColumn->setSpacing(4);
    // A run that has stopped works on no step any more.
    const bool stopped = s.showsFailure();
    for (const CaptureBlock &b : captureBlocks()) {
        // The iterator is compared with the end of a second call, so noDataResults() has to return
        // a reference to one map and not a copy.
        const auto noData = s.noDataResults().find(b.id);
        const bool hasNoData = noData != s.noDataResults().end();
        const bool done = s.completedBlockIds().count(b.id) > 0;
        // Blocks can share a task step, so several rows may be active at once.
        const bool active = !stopped && b.taskStep == s.currentStep();
        auto *row = new QFrame(blocks);
        row->setObjectName(QStringLiteral("blockRow"));
        // The first match wins: no data, then done, then active. A finished block whose step is
        // still the current one therefore reads "done", because completing a step does not move
        // currentStep().
        row->setProperty("blockState",
            hasNoData    ? "noData"
                : done   ? "done"
                : active ? "active"
                         : "waiting");
        // The id selector keeps the border on the row itself. QLabel derives from QFrame, so a
        // plain QFrame rule would also frame the labels inside.
        row->setStyleSheet(active && !hasNoData && !done
                ? QStringLiteral("QFrame#blockRow { border: 1px solid %1; border-radius: 8px; }")
                      .arg(cssColor(p.primary))
                : QString());
        auto *rowLayout = new QHBoxLayout(row);
        rowLayout->setContentsMargins(8, 4, 8, 4);
        const QColor markColor = hasNoData ? amber
            : done                         ? p.secondary
            : active                       ? p.primary
                                           : p.muted;
        // Active and waiting rows share the bullet and differ in its colour alone.
        auto *dot = styledLabel(hasNoData ? QStringLiteral("!")
                : done                    ? QStringLiteral("✓")
                                          : QStringLiteral("•"),
            14, QFont::Bold, row);
        dot->setStyleSheet(QStringLiteral("color: %1;").arg(cssColor(markColor)));
        // The three marks differ in width; a fixed column keeps the titles aligned.
        dot->setFixedWidth(18);
        rowLayout->addWidget(dot);
        auto *texts = new QVBoxLayout;
        texts->setSpacing(0);
        texts->addWidget(
            styledLabel(QStringLiteral("%1. %2").arg(b.id).arg(b.title), 13, QFont::DemiBold, row));
        // noData may be dereferenced just when hasNoData holds; otherwise it is the end iterator.
        const QString line = hasNoData
            ? noData->second.message + QStringLiteral(" · ") + b.description
            : b.description;
        // Created empty because the text is shortened with the label's own font metrics, which
        // exist once the label does.
        auto *desc = muted(QString(), 11, row);
        desc->setWordWrap(false);
        // Cuts the line at 300 pixels whatever the column's real width; the tooltip carries the
        // full text.
        desc->setText(desc->fontMetrics().elidedText(line, Qt::ElideRight, 300));
        desc->setToolTip(line);
        texts->addWidget(desc);
        rowLayout->addLayout(texts, 1);
        blockColumn->addWidget(row);
    }
    columns->addWidget(blocks, 2);

    // Right: the status box.
    const bool failed = s.showsFailure();
    QFrame *status = tintedBox(overlayBody_,
        failed                    ? p.error
            : s.waitingForLogin() ? amber
                                  : p.primary);
    status->setObjectName(QStringLiteral("statusBox"));
    // The selector works through the object name set just before, so the two must change together.
    // Failure takes precedence over the login wait, and that over the normal colour, as in the box
    // above.
    status->setStyleSheet(QStringLiteral("QFrame#statusBox { background: %1; border: 1px solid %2;"
                                         " border-radius: 10px; }")
                              .arg(cssColor(withAlpha(failed     ? p.error
                                           : s.waitingForLogin() ? amber
                                                                 : p.primary,
                                       0.08)),
                                  cssColor(withAlpha(failed     ? p.error
                                          : s.waitingForLogin() ? amber
                                                                : p.primary,
                                      0.35))));
    auto *statusColumn = new QVBoxLayout(status);
    statusColumn->setContentsMargins(20, 16, 20, 16);
    auto *titleRow = new QHBoxLayout;
    // The spinner stands for work in progress, so it is left out when the run has failed or waits
    // for the user.
    if (failed || s.waitingForLogin()) {
        auto *statusMark = new QLabel(status);
        statusMark->setPixmap(
            iconPixmap(failed ? IconName::Info : IconName::Lock, failed ? p.error : amber, 26));
        titleRow->addWidget(statusMark);
    } else {
        titleRow->addWidget(new Spinner(24, status));
    }
    auto *title = styledLabel(s.progressTitle(), 20, QFont::Bold, status);
    title->setObjectName(QStringLiteral("progressTitle"));
    title->setWordWrap(true);
    titleRow->addWidget(title, 1);
    statusColumn->addLayout(titleRow);
    auto *message = muted(s.progressMessage(), 13, status);
    message->setObjectName(QStringLiteral("progressMessage"));
    statusColumn->addWidget(message);
    if (s.waitingForLogin())
        statusColumn->addWidget(muted(
            QStringLiteral("最长等待 20 分钟；登录成功后自动继续，无需重新点击。"), 12, status));
    if (failed) {
        auto *buttons = new QHBoxLayout;
        auto *retry = button(QStringLiteral("重新采集"), QStringLiteral("primary"), status);
        retry->setObjectName(QStringLiteral("retryCapture"));
        // A run_failed event arrives while the worker may still be shutting down, so the button
        // waits for the exit as well. After failRun it stays disabled, because retryable is false
        // there, and the button beside it is the way on.
        retry->setEnabled(s.retryable() && !s.isWorkerBusy());
        connect(retry, &QPushButton::clicked, state_, &TaskCaptureTabState::_retryFailedCapture);
        auto *change = button(QStringLiteral("修改任务信息"), QStringLiteral("text"), status);
        change->setObjectName(QStringLiteral("changeTask"));
        // Goes back to the form without resetting anything, so the entered task data is still
        // there.
        connect(change, &QPushButton::clicked, state_, [this] { state_->setPage(0); });
        buttons->addWidget(retry);
        buttons->addWidget(change);
        buttons->addStretch(1);
        statusColumn->addLayout(buttons);
    }
    // The status box and the log below it as high as their content, so the log's
    // header stays in view beside the block list.
    auto *right = new QVBoxLayout;
    right->addWidget(status);
    right->addWidget(logPanel_);
    right->addStretch(1);
    // The stretch factors are 2 and 3: of 1000 free pixels the block list gets about 400 and the
    // right column about 600.
    columns->addLayout(right, 3);
    column->addLayout(columns);
}

} // namespace app
