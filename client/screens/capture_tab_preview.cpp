// The capture tab's preview of the captured files: the no-data summary, the
// taxpayer banner, the block groups and the submit bar.
#include "screens/capture_tab.h"
#include "screens/capture_tab_parts.h"

#include <QApplication>
#include <QDateTime>
#include <QFileInfo>
#include <QHash>
#include <QImageReader>

#include "widgets/icons.h"
#include "widgets/spinner.h"

namespace app {

using namespace capture_view;

namespace {

// Counts the reads made by capturePreviewPixmap. A cache hit leaves it as it is, so it tells
// whether a rebuild of the preview had to read a picture again.
int g_previewDecodes = 0;

} // namespace

// Returns the picture at path shrunk to fit maxWidth x maxHeight with its proportions kept, and
// never enlarged. For a 480x180 box, a 1920x1080 picture comes out at 320x180, while a 200x100 one
// would scale up to 360x180 and is bounded back to 200x100. A picture whose size can't be read
// gives a null pixmap. QPixmap ties this function to the GUI thread.
QPixmap capturePreviewPixmap(const QString &path, int maxWidth, int maxHeight)
{
    // Shared by every call and kept until the program ends, because refreshPreview rebuilds its
    // widgets each time and would otherwise decode the same screenshots again.
    static QHash<QString, QPixmap> cache;
    const QFileInfo info(path);
    // The file's size and modification time are part of the key, so a screenshot written anew
    // under the same path is decoded again. The box size is part of it too, since the cached
    // pixmap is already scaled.
    const QString key = QStringLiteral("%1|%2|%3|%4x%5")
                            .arg(path)
                            .arg(info.size())
                            .arg(info.lastModified().toMSecsSinceEpoch())
                            .arg(maxWidth)
                            .arg(maxHeight);
    if (const auto it = cache.constFind(key); it != cache.constEnd())
        return *it;
    QImageReader reader(path);
    QPixmap pixmap;
    const QSize full = reader.size();
    // The scaled size has to be set before read(), and it can only be worked out from a valid full
    // size; without one nothing is decoded.
    if (full.isValid()) {
        // Decoded straight to the shown size, never at the screenshot's own.
        reader.setScaledSize(
            full.scaled(QSize(maxWidth, maxHeight), Qt::KeepAspectRatio).boundedTo(full));
        pixmap = QPixmap::fromImage(reader.read());
        ++g_previewDecodes;
    }
    // A null pixmap is stored as well, so an unreadable file is not tried again until its size or
    // time changes.
    cache.insert(key, pixmap);
    return pixmap;
}

int capturePreviewDecodes()
{
    return g_previewDecodes;
}

// Builds one section per capture step rather than per block: the blocks that share a step also
// share its message, its retry and its confirmation. refreshPreview calls this only when there are
// actionable results.
QWidget *TaskCaptureTab::buildNoDataSummary(QWidget *parent)
{
    const TaskCaptureTabState &s = *state_;
    const QColor amber(0xFF, 0x9A, 0x2E);
    QFrame *box = tintedBox(parent, amber);
    // The sheet from tintedBox selects by the name "tintedBox", so it no longer matches once the
    // frame is renamed. That is why the same colours are set again under the new name.
    box->setObjectName(QStringLiteral("noDataSummary"));
    box->setStyleSheet(
        QStringLiteral(
            "QFrame#noDataSummary { background: %1; border: 1px solid %2; border-radius: 10px; }")
            .arg(cssColor(withAlpha(amber, 0.08)), cssColor(withAlpha(amber, 0.35))));
    auto *column = new QVBoxLayout(box);
    column->addWidget(styledLabel(QStringLiteral("部分板块未获取到数据"), 15, QFont::Bold, box));
    // The set drops repeated steps and sorts them: records with steps 3, 1 and 3 give a section
    // for 1, then one for 3.
    std::set<int> steps;
    for (const auto &[id, record] : s._actionableNoDataResults())
        steps.insert(record.step);
    for (int step : steps) {
        const auto blocks = s.noDataSummaryBlocks(step);
        if (blocks.empty())
            continue;
        // The first block's record speaks for the whole step. at() throws for an id without a
        // record, so noDataSummaryBlocks must lead with a block that has one.
        const NoDataResult &record = s.noDataResults().at(blocks.front()->id);
        column->addWidget(styledLabel(
            blockTitles(blocks) + QStringLiteral("：") + record.message, 13, QFont::DemiBold, box));
        column->addWidget(muted(record.reason, 12, box));
        auto *buttons = new QHBoxLayout;
        // Only the step being retried shows the spinner and the running text, but the buttons of
        // all sections are disabled meanwhile, so that a second retry can't be started from here.
        const bool running = s.retryingStep() == step;
        auto *retry = button(
            running ? QStringLiteral("正在重新抓取") : QStringLiteral("调整参数并重新抓取"),
            QStringLiteral("primary"), box);
        retry->setEnabled(!s.retryingStep());
        connect(
            retry, &QPushButton::clicked, state_, [this, step] { state_->_showRetryDialog(step); });
        if (running)
            buttons->addWidget(new Spinner(16, box));
        buttons->addWidget(retry);
        auto *confirm = button(QStringLiteral("确认无数据并继续"), QStringLiteral("text"), box);
        confirm->setEnabled(!s.retryingStep());
        connect(
            confirm, &QPushButton::clicked, state_, [this, step] { state_->confirmNoData(step); });
        buttons->addWidget(confirm);
        buttons->addStretch(1);
        column->addLayout(buttons);
        if (record.evidencePath && QFileInfo::exists(*record.evidencePath)) {
            // A copy for the click handler, which runs long after this function; record is only a
            // reference into the state.
            const QString path = *record.evidencePath;
            auto *shot = new ClickableLabel([this, path] { state_->_openFile(path); }, box);
            shot->setObjectName(QStringLiteral("evidenceShot"));
            shot->setPixmap(capturePreviewPixmap(path, 480, 180));
            column->addWidget(shot);
            column->addWidget(
                muted(QStringLiteral("税务系统查询结果截图（点击打开原图）"), 11, box));
        }
    }
    return box;
}

// Covers a taxpayer file that is there but lacks fields. When block 0 has no file at all,
// buildFileGroup offers the same manual dialog in that block's header.
QWidget *TaskCaptureTab::buildTaxpayerBanner(QWidget *parent)
{
    const Palette &p = Theme::current();
    QFrame *box = tintedBox(parent, p.error);
    box->setObjectName(QStringLiteral("taxpayerBanner"));
    box->setStyleSheet(
        QStringLiteral(
            "QFrame#taxpayerBanner { background: %1; border: 1px solid %2; border-radius: 10px; }")
            .arg(cssColor(withAlpha(p.error, 0.06)), cssColor(withAlpha(p.error, 0.3))));
    auto *row = new QHBoxLayout(box);
    auto *texts = new QVBoxLayout;
    texts->addWidget(styledLabel(QStringLiteral("企业基础信息未抓齐"), 15, QFont::Bold, box));
    texts->addWidget(muted(QStringLiteral("自动重试后仍缺少：")
            + state_->_missingTaxpayerFieldLabels().join(QStringLiteral("、"))
            + QStringLiteral("。请点击“手动补充”核对填写，保存后写回 taxpayer_info.json。"),
        12, box));
    row->addLayout(texts, 1);
    auto *fill = button(QStringLiteral("手动补充"), QStringLiteral("primary"), box);
    connect(
        fill, &QPushButton::clicked, state_, &TaskCaptureTabState::_showTaxpayerManualInputDialog);
    row->addWidget(fill);
    return box;
}

// Builds one card: a header with title, count and at most one action, then a row per file. Without
// a blockId, as for the files that belong to no block, there is no badge and no action, and an
// empty list would read as "未生成文件".
QWidget *TaskCaptureTab::buildFileGroup(QWidget *parent, const QString &title,
    const QString &description, const QStringList &files, std::optional<int> blockId)
{
    const TaskCaptureTabState &s = *state_;
    const Palette &p = Theme::current();
    QFrame *group = card(parent, QStringLiteral("fileGroup"));
    auto *column = new QVBoxLayout(group);
    column->setContentsMargins(16, 12, 16, 12);
    auto *header = new QHBoxLayout;
    if (blockId) {
        auto *badge = styledLabel(QString::number(*blockId), 12, QFont::Bold, group);
        badge->setAlignment(Qt::AlignCenter);
        badge->setFixedSize(24, 24);
        badge->setStyleSheet(QStringLiteral("border-radius: 12px; background: %1; color: %2;")
                                 .arg(cssColor(withAlpha(p.primary, 0.12)), cssColor(p.primary)));
        header->addWidget(badge);
    }
    auto *texts = new QVBoxLayout;
    texts->addWidget(styledLabel(title, 14, QFont::Bold, group));
    auto *desc = muted(description, 12, group);
    // Room for two lines plus 2 pixels: a line spacing of 16 gives 34. It keeps a long description
    // from stretching the header.
    desc->setMaximumHeight(desc->fontMetrics().lineSpacing() * 2 + 2);
    texts->addWidget(desc);
    header->addLayout(texts, 1);
    const bool noData = blockId && s.noDataResults().count(*blockId);
    // Files win over a no-data record: a block with both shows its file count, and the record only
    // changes the text of an empty block.
    const QString count = !files.isEmpty() ? QStringLiteral("%1 个文件").arg(files.size())
        : noData                           ? QStringLiteral("未获取到数据")
                                           : QStringLiteral("未生成文件");
    auto *countLabel = muted(count, 12, group);
    countLabel->setObjectName(QStringLiteral("fileCount"));
    countLabel->setWordWrap(false);
    header->addWidget(countLabel);
    if (const auto step = blockId ? s.recaptureStepFor(*blockId) : std::nullopt) {
        // Blocks 5 and 6 differ only in the button's wording; the click opens the same retry
        // dialog for their step.
        const bool standard = *blockId == 5 || *blockId == 6;
        auto *redo = button(
            standard ? QStringLiteral("调整准则重采") : QStringLiteral("调整参数并重新抓取"),
            QStringLiteral("text"), group);
        redo->setObjectName(QStringLiteral("recaptureBlock"));
        redo->setEnabled(!s.retryingStep());
        connect(redo, &QPushButton::clicked, state_,
            [this, step = *step] { state_->_showRetryDialog(step); });
        header->addWidget(redo);
    } else if (blockId == 0 && files.isEmpty()) {
        // No profile file at all: the manual completion writes one.
        auto *fill = button(QStringLiteral("手动补充"), QStringLiteral("text"), group);
        fill->setObjectName(QStringLiteral("fillTaxpayer"));
        connect(fill, &QPushButton::clicked, state_,
            &TaskCaptureTabState::_showTaxpayerManualInputDialog);
        header->addWidget(fill);
    }
    column->addLayout(header);
    for (const QString &file : files) {
        auto *row = new QHBoxLayout;
        auto *name = styledLabel(baseName(file), 13, QFont::Normal, group);
        name->setWordWrap(true);
        name->setMaximumHeight(name->fontMetrics().lineSpacing() * 2 + 2);
        // The row shows just the base name, so the tooltip carries the full path to tell apart
        // files of the same name.
        name->setToolTip(file);
        row->addWidget(name, 1);
        const QFileInfo info(file);
        // Looked up on disk at each rebuild, so a file removed since the capture stays listed but
        // is marked as unavailable.
        row->addWidget(muted(
            info.exists() ? _fileSizeLabel(info.size()) : QStringLiteral("文件不可用"), 12, group));
        auto *open = button(QStringLiteral("打开预览"), QStringLiteral("text"), group);
        open->setIcon(makeIcon(IconName::Preview, p.primary, 16));
        connect(open, &QPushButton::clicked, state_, [this, file] { state_->_openFile(file); });
        row->addWidget(open);
        column->addLayout(row);
    }
    return group;
}

// Rebuilds the list and the bottom bar from the state instead of updating widgets in place, so no
// pointer to a widget in either may be kept across a call. The two layouts themselves stay and are
// refilled; the casts rely on their being a QVBoxLayout and a QHBoxLayout.
void TaskCaptureTab::refreshPreview()
{
    const TaskCaptureTabState &s = *state_;
    auto *list = static_cast<QVBoxLayout *>(previewList_->layout());
    // A button of the list that has the focus (the one a dialog came back to) goes
    // with the old rows: Qt would pass the focus down row by row as they are
    // hidden, and the list would scroll after it to its end. The list keeps the
    // focus and its place instead.
    if (previewList_->isAncestorOf(QApplication::focusWidget()))
        previewList_->parentWidget()->parentWidget()->setFocus(Qt::OtherFocusReason);
    // clearLayout hides the old widgets and deletes them later, so a button whose click led to
    // this refresh outlives its own signal.
    clearLayout(list);
    if (!s._actionableNoDataResults().empty())
        list->addWidget(buildNoDataSummary(previewList_));
    if (s.taxpayerFilePresent() && !s._taxpayerInfoComplete())
        list->addWidget(buildTaxpayerBanner(previewList_));
    // Every block gets a card, even one without files, so that gaps in the capture show.
    for (const CaptureBlock &b : captureBlocks())
        list->addWidget(
            buildFileGroup(previewList_, b.title, b.description, s.filesOfBlock(b.id), b.id));
    const QStringList others = s.otherFiles();
    if (!others.isEmpty())
        list->addWidget(buildFileGroup(previewList_, QStringLiteral("其他文件"),
            QStringLiteral("未能自动归入业务板块的采集文件"), others, std::nullopt));
    // Takes the spare height, so that a few cards sit at the top instead of spreading out. The
    // next clearLayout removes it with the rows.
    list->addStretch(1);

    auto *bar = static_cast<QHBoxLayout *>(bottomBar_->layout());
    clearLayout(bar);
    auto *again = button(QStringLiteral("重新采集"), QStringLiteral("text"), bottomBar_);
    again->setObjectName(QStringLiteral("backToForm"));
    connect(again, &QPushButton::clicked, state_, [this] { state_->setPage(0); });
    bar->addWidget(again);
    if (!s.submissionStatus().isEmpty()) {
        auto *status = muted(s.submissionStatus(), 13, bottomBar_);
        status->setObjectName(QStringLiteral("submissionStatus"));
        // A short status on one line: wrapping would halve its width beside the
        // bar's free room.
        status->setWordWrap(false);
        bar->addWidget(status);
    }
    // Used twice: these blocks are named in the warning, and as long as there are any the confirm
    // button below stays disabled.
    const auto unresolved = s.unresolvedBlocks();
    if (!unresolved.empty()) {
        auto *warning
            = styledLabel(QStringLiteral("以下板块未生成文件，请调整参数重新采集或确认无数据：")
                    + blockTitles(unresolved),
                12, QFont::Normal, bottomBar_);
        warning->setObjectName(QStringLiteral("unresolvedWarning"));
        warning->setWordWrap(true);
        warning->setStyleSheet(QStringLiteral("color: %1;").arg(cssColor(Theme::current().error)));
        bar->addWidget(warning, 1);
    } else {
        // Fills the room the warning would take, which keeps the confirm button at the right end
        // either way.
        bar->addStretch(1);
    }
    if (s.submitting()) {
        bar->addWidget(new Spinner(18, bottomBar_));
        // The way out while the platform keeps the submission waiting.
        auto *cancel = button(QStringLiteral("取消"), QStringLiteral("text"), bottomBar_);
        cancel->setObjectName(QStringLiteral("cancelSubmission"));
        connect(cancel, &QPushButton::clicked, state_, &TaskCaptureTabState::_cancelSubmission);
        bar->addWidget(cancel);
    }
    auto *confirm = button(QStringLiteral("确认并开始分析"), QStringLiteral("primary"), bottomBar_);
    confirm->setObjectName(QStringLiteral("confirmAnalysis"));
    if (!s.submitting())
        confirm->setIcon(makeIcon(IconName::CloudCheck, Theme::current().onPrimary, 18));
    confirm->setMinimumHeight(44);
    // Both conditions must hold: no submission is running, which prevents sending twice, and no
    // block is left unresolved.
    confirm->setEnabled(!s.submitting() && unresolved.empty());
    connect(confirm, &QPushButton::clicked, state_, &TaskCaptureTabState::_confirmAnalysis);
    bar->addWidget(confirm);
}

} // namespace app
