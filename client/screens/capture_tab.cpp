// The capture tab's widgets over its state.
#include "screens/capture_tab.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDateTime>
#include <QDesktopServices>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QStackedWidget>
#include <QStyle>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include "screens/dashboard_screen.h"
#include "services/capture_options_settings.h"
#include "widgets/icons.h"
#include "widgets/message_dialog.h"
#include "widgets/option_combo.h"
#include "widgets/spinner.h"
#include "widgets/theme.h"

namespace app {

namespace {

int g_previewDecodes = 0;

QLabel *muted(const QString &text, int size, QWidget *parent)
{
    auto *label = styledLabel(text, size, QFont::Normal, parent);
    label->setProperty("role", QStringLiteral("muted"));
    label->setWordWrap(true);
    return label;
}

QFrame *card(QWidget *parent, const QString &name = QStringLiteral("captureCard"))
{
    auto *frame = new QFrame(parent);
    frame->setObjectName(name);
    frame->setProperty("role", QStringLiteral("card"));
    return frame;
}

QFrame *tintedBox(QWidget *parent, const QColor &tint)
{
    auto *box = new QFrame(parent);
    box->setObjectName(QStringLiteral("tintedBox"));
    box->setStyleSheet(QStringLiteral("QFrame#tintedBox { background: %1; border: 1px solid %2;"
                                      " border-radius: 10px; }")
                           .arg(cssColor(withAlpha(tint, 0.08)), cssColor(withAlpha(tint, 0.35))));
    return box;
}

QPushButton *button(const QString &text, const QString &role, QWidget *parent)
{
    auto *b = new QPushButton(text, parent);
    b->setProperty("role", role);
    b->setMinimumHeight(36);
    b->setCursor(Qt::PointingHandCursor);
    return b;
}

// The dialog's closing row: "取消" rejects it, the confirming button runs confirm.
QPushButton *addDialogButtons(
    QDialog *dialog, QVBoxLayout *column, const QString &confirmText, std::function<void()> confirm)
{
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto *cancel = button(QStringLiteral("取消"), QStringLiteral("text"), dialog);
    auto *ok = button(confirmText, QStringLiteral("primary"), dialog);
    buttons->addWidget(cancel);
    buttons->addWidget(ok);
    column->addLayout(buttons);
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    QObject::connect(ok, &QPushButton::clicked, dialog, std::move(confirm));
    return ok;
}

void clearLayout(QLayout *layout)
{
    while (QLayoutItem *item = layout->takeAt(0)) {
        if (QWidget *w = item->widget()) {
            w->hide();
            w->deleteLater();
        } else if (QLayout *inner = item->layout()) {
            clearLayout(inner);
        }
        delete item;
    }
}

QPushButton *findButton(QWidget *root, const QString &text)
{
    for (auto *b : root->findChildren<QPushButton *>())
        if (b->text() == text)
            return b;
    return nullptr;
}

QString baseName(const QString &path)
{
    const qsizetype cut = std::max(path.lastIndexOf(u'\\'), path.lastIndexOf(u'/'));
    return path.mid(cut + 1);
}

// The message line under a field (hidden until a check fails).
QLabel *fieldErrorLabel(QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setProperty("role", QStringLiteral("fieldError"));
    label->setWordWrap(true);
    label->hide();
    return label;
}

// A widget that runs an action when clicked: the log panel's header (a frame)
// and the no-data screenshot (a label).
template<class Base> class Clickable : public Base
{
public:
    Clickable(std::function<void()> onClick, QWidget *parent)
        : Base(parent), onClick_(std::move(onClick))
    {
        this->setCursor(Qt::PointingHandCursor);
    }

protected:
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        if (event->button() == Qt::LeftButton && this->rect().contains(event->position().toPoint())
            && onClick_)
            onClick_();
    }

private:
    std::function<void()> onClick_;
};
using ClickableFrame = Clickable<QFrame>;
using ClickableLabel = Clickable<QLabel>;

// The re-capture dialog over the pure rule that checks it.
class RetryDialog : public QDialog
{
public:
    RetryDialog(const RetryDialogRequest &request, QWidget *parent)
        : QDialog(parent), request_(request)
    {
        setWindowTitle(request.title);
        setObjectName(QStringLiteral("retryDialog"));
        auto *column = new QVBoxLayout(this);
        column->addWidget(styledLabel(request.title, 16, QFont::Bold, this));
        column->addWidget(
            muted(QStringLiteral("仅重新抓取当前板块，其他已获取文件不会被删除。"), 13, this));
        auto *form = new QFormLayout;
        const int step = request.step;
        if (step == 1) {
            choice_ = new OptionCombo(CaptureOptionsSettings::vatFormTypeOptions(), this);
            choice_->setCurrentText(request.input.vatFormType);
            form->addRow(QStringLiteral("申报表种类"), choice_);
        } else if (step == 3) {
            choice_ = new OptionCombo(CaptureOptionsSettings::financialStandardOptions(), this);
            choice_->setCurrentText(request.input.financialStandard);
            form->addRow(QStringLiteral("财务报表准则"), choice_);
        }
        const bool invoice = isInvoiceStep(step);
        if (!invoice)
            column->addWidget(
                muted(QStringLiteral("查询日期将自动顺延至所属期年度的次年，结束日期最晚为今天。"),
                    12, this));
        const auto [startLabel, endLabel] = retryDateLabels(step);
        start_ = new QLineEdit(
            invoice ? request.input.queryStart : request.input.taxPeriodStart, this);
        end_ = new QLineEdit(invoice ? request.input.queryEnd : request.input.taxPeriodEnd, this);
        start_->setObjectName(QStringLiteral("retryStart"));
        end_->setObjectName(QStringLiteral("retryEnd"));
        form->addRow(startLabel, start_);
        startError_ = fieldErrorLabel(this);
        form->addRow(QString(), startError_);
        form->addRow(endLabel, end_);
        endError_ = fieldErrorLabel(this);
        form->addRow(QString(), endError_);
        column->addLayout(form);
        // A date that has become valid loses its message at once.
        for (auto [edit, label] : {std::pair(start_, startError_), std::pair(end_, endError_)})
            connect(edit, &QLineEdit::textEdited, this, [edit, label](const QString &text) {
                if (!_validateDate(text))
                    setFieldError(edit, label, std::nullopt);
            });
        error_ = new QLabel(this);
        error_->setObjectName(QStringLiteral("retryError"));
        error_->setStyleSheet(QStringLiteral("color: %1;").arg(cssColor(Theme::current().error)));
        error_->hide();
        column->addWidget(error_);
        addDialogButtons(this, column, QStringLiteral("开始重新抓取"), [this] {
            tryAccept();
        })->setIcon(makeIcon(IconName::Refresh, Theme::current().onPrimary, 18));
    }

    std::optional<RetryParameters> result;

private:
    void tryAccept()
    {
        RetryDialogInput in = request_.input;
        if (isInvoiceStep(in.step)) {
            in.queryStart = start_->text();
            in.queryEnd = end_->text();
        } else {
            in.taxPeriodStart = start_->text();
            in.taxPeriodEnd = end_->text();
        }
        if (choice_ && in.step == 1)
            in.vatFormType = choice_->currentText();
        if (choice_ && in.step == 3)
            in.financialStandard = choice_->currentText();
        const auto outcome = retryParametersFor(in);
        setFieldError(start_, startError_, std::nullopt);
        setFieldError(end_, endError_, std::nullopt);
        error_->hide();
        if (const auto *error = std::get_if<RetryDialogError>(&outcome)) {
            if (error->field == 0 || error->field == 1) {
                QLineEdit *edit = error->field == 0 ? start_ : end_;
                setFieldError(edit, error->field == 0 ? startError_ : endError_, error->message);
                edit->setFocus();
            } else {
                error_->setText(error->message);
                error_->show();
                start_->setFocus();
            }
            return;
        }
        result = std::get<RetryParameters>(outcome);
        accept();
    }

    RetryDialogRequest request_;
    QComboBox *choice_ = nullptr;
    QLineEdit *start_;
    QLineEdit *end_;
    QLabel *startError_;
    QLabel *endError_;
    QLabel *error_;
};

// The manual completion of the taxpayer profile.
class TaxpayerDialog : public QDialog
{
public:
    TaxpayerDialog(const Json &info, QWidget *parent) : QDialog(parent)
    {
        setWindowTitle(QStringLiteral("手动补充企业基础信息"));
        setObjectName(QStringLiteral("taxpayerDialog"));
        const auto text = [&info](const char *key) {
            const auto it = info.find(key);
            return it != info.end() && it->is_string() ? qstr(it->get<std::string>()) : QString();
        };
        auto *column = new QVBoxLayout(this);
        column->addWidget(
            styledLabel(QStringLiteral("手动补充企业基础信息"), 16, QFont::Bold, this));
        column->addWidget(muted(
            QStringLiteral(
                "爬虫自动重试后仍未抓齐全部必填字段，请依据税务系统页面信息核对填写，保存后写回 "
                "taxpayer_info.json。"),
            12, this));
        auto *form = new QFormLayout;
        company_ = field(
            form, QStringLiteral("企业名称"), text("company_name"), QStringLiteral("companyName"));
        taxNo_ = field(form, QStringLiteral("纳税人识别号（统一社会信用代码）"), text("tax_no"),
            QStringLiteral("taxNo"));
        taxNo_->setMaxLength(18);
        rating_ = new OptionCombo({}, this);
        rating_->setObjectName(QStringLiteral("taxRating"));
        QStringList ratings = {QStringLiteral("A级纳税人"), QStringLiteral("B级纳税人"),
            QStringLiteral("M级纳税人"), QStringLiteral("C级纳税人"), QStringLiteral("D级纳税人")};
        const QString current = text("tax_rating").trimmed();
        if (!current.isEmpty() && !ratings.contains(current))
            ratings.prepend(current);
        rating_->addItems(ratings);
        rating_->setCurrentIndex(current.isEmpty() ? -1 : int(ratings.indexOf(current)));
        rating_->setPlaceholderText(QStringLiteral("请选择"));
        form->addRow(QStringLiteral("纳税信用评级"), rating_);
        ratingError_ = errorLabel(form);
        connect(rating_, &QComboBox::activated, this,
            [this] { setFieldError(rating_, ratingError_, std::nullopt); });
        industry_
            = field(form, QStringLiteral("国标行业"), text("industry"), QStringLiteral("industry"));
        column->addLayout(form);
        addDialogButtons(this, column, QStringLiteral("保存"), [this] { trySave(); });
    }

    std::optional<TaxpayerInput> result;

private:
    QLabel *errorLabel(QFormLayout *form)
    {
        QLabel *label = fieldErrorLabel(this);
        form->addRow(QString(), label);
        return label;
    }
    QLineEdit *field(
        QFormLayout *form, const QString &label, const QString &value, const QString &name)
    {
        auto *edit = new QLineEdit(value, this);
        edit->setObjectName(name);
        form->addRow(label, edit);
        QLabel *error = errorLabel(form);
        errors_[edit] = error;
        // A field that has become valid loses its message at once.
        connect(edit, &QLineEdit::textEdited, this, [this, edit, error] {
            if (!check(edit))
                setFieldError(edit, error, std::nullopt);
        });
        return edit;
    }
    // The field's message for its current text, or none.
    std::optional<QString> check(QLineEdit *edit) const
    {
        static const QRegularExpression taxNoPattern(
            QRegularExpression::anchoredPattern(QStringLiteral("[0-9A-Z]{18}")));
        const QString text = edit->text().trimmed();
        if (edit == company_)
            return text.isEmpty() ? std::optional(QStringLiteral("请输入企业名称")) : std::nullopt;
        if (edit == taxNo_) {
            if (text.isEmpty())
                return QStringLiteral("请输入纳税人识别号");
            if (!taxNoPattern.match(text).hasMatch())
                return QStringLiteral("纳税人识别号应为 18 位数字或大写字母");
            return std::nullopt;
        }
        return text.isEmpty() ? std::optional(QStringLiteral("请输入国标行业")) : std::nullopt;
    }
    void trySave()
    {
        QWidget *firstInvalid = nullptr;
        const auto mark = [&firstInvalid](QWidget *field, QLabel *label,
                              const std::optional<QString> &message) {
            setFieldError(field, label, message);
            if (message && !firstInvalid)
                firstInvalid = field;
        };
        mark(company_, errors_[company_], check(company_));
        mark(taxNo_, errors_[taxNo_], check(taxNo_));
        mark(rating_, ratingError_,
            rating_->currentIndex() < 0 ? std::optional(QStringLiteral("请选择纳税信用评级"))
                                        : std::nullopt);
        mark(industry_, errors_[industry_], check(industry_));
        if (firstInvalid) {
            firstInvalid->setFocus();
            return;
        }
        result = TaxpayerInput{company_->text().trimmed(), taxNo_->text().trimmed(),
            rating_->currentText(), industry_->text().trimmed()};
        accept();
    }

    QLineEdit *company_;
    QLineEdit *taxNo_;
    QComboBox *rating_;
    QLabel *ratingError_;
    QLineEdit *industry_;
    QHash<QLineEdit *, QLabel *> errors_;
};

} // namespace

QPixmap capturePreviewPixmap(const QString &path, int maxWidth, int maxHeight)
{
    static QHash<QString, QPixmap> cache;
    const QFileInfo info(path);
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
    if (full.isValid()) {
        // Decoded straight to the shown size, never at the screenshot's own.
        reader.setScaledSize(
            full.scaled(QSize(maxWidth, maxHeight), Qt::KeepAspectRatio).boundedTo(full));
        pixmap = QPixmap::fromImage(reader.read());
        ++g_previewDecodes;
    }
    cache.insert(key, pixmap);
    return pixmap;
}

int capturePreviewDecodes()
{
    return g_previewDecodes;
}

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
    overlayColumn->addWidget(buildLogPanel(overlayContent));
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

void TaskCaptureTab::installDialogs()
{
    CaptureTabUi &ui = state_->ui;
    QPointer<TaskCaptureTab> self(this);
    ui.toast = [self](ToastKind kind, const QString &text) {
        if (!self)
            return;
        if (kind == ToastKind::Error)
            toasts::showError(self, text);
        else if (kind == ToastKind::Success)
            toasts::showSuccess(self, text);
        else
            toasts::showInfo(self, text);
    };
    ui.askRetryParameters = [self](const RetryDialogRequest &request,
                                std::function<void(std::optional<RetryParameters>)> done) {
        if (!self)
            return done(std::nullopt);
        auto *dialog = new RetryDialog(request, self);
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        connect(dialog, &QDialog::finished, dialog, [dialog, done] { done(dialog->result); });
        dialog->open();
    };
    ui.askMonthlyFallback = [self](const QString &text, std::function<void(bool)> done) {
        if (!self)
            return done(false);
        MessageDialog *box = askQuestion(self, MessageDialog::Tone::Warning,
            QStringLiteral("未查询到整季财务报表"), text, QStringLiteral("放弃"),
            QStringLiteral("取最后一月数据"), std::move(done));
        if (auto *yes = findButton(box, QStringLiteral("取最后一月数据")))
            yes->setIcon(makeIcon(IconName::Download, Theme::current().onPrimary, 18));
    };
    ui.askTaxpayerInfo
        = [self](const Json &info, std::function<void(std::optional<TaxpayerInput>)> done) {
              if (!self)
                  return done(std::nullopt);
              auto *dialog = new TaxpayerDialog(info, self);
              dialog->setAttribute(Qt::WA_DeleteOnClose);
              connect(dialog, &QDialog::finished, dialog, [dialog, done] { done(dialog->result); });
              dialog->open();
          };
    ui.showSubmitted = [self](const QString &text, std::function<void()> closed) {
        if (!self)
            return closed();
        MessageDialog *box = showNotice(self, MessageDialog::Tone::Success,
            QStringLiteral("任务提交成功"), text, QStringLiteral("查看历史任务"), closed);
        box->setTextSelectable(true);
    };
    ui.showSubmitFailed = [self](const QString &text) {
        if (!self)
            return;
        showNotice(self, MessageDialog::Tone::Danger, QStringLiteral("任务提交失败"), text,
            QStringLiteral("关闭"));
    };
    // The path as a file URL: no command line splits it at commas or blanks.
    ui.openWithSystem
        = [](const QString &path) { return QDesktopServices::openUrl(QUrl::fromLocalFile(path)); };
    ui.openFolder = [](const QString &folder) {
        return QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
    };
    ui.copyText = [](const QString &text) { QGuiApplication::clipboard()->setText(text); };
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

void TaskCaptureTab::refreshNow()
{
    refreshPending_ = false;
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

QWidget *TaskCaptureTab::buildForm()
{
    auto *page = new QScrollArea(this);
    page->setWidgetResizable(true);
    page->setFrameShape(QFrame::NoFrame);
    auto *holder = new QWidget(page);
    auto *centre = new QHBoxLayout(holder);
    centre->addStretch(1);
    QFrame *box = card(holder);
    box->setMaximumWidth(720);
    box->setMinimumWidth(560);
    centre->addWidget(box, 4);
    centre->addStretch(1);
    page->setWidget(holder);

    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(28, 24, 28, 24);
    column->setSpacing(12);
    const Palette &p = Theme::current();

    resumeNotice_ = tintedBox(box, p.primary);
    resumeNotice_->setObjectName(QStringLiteral("resumeNotice"));
    auto *noticeRow = new QHBoxLayout(resumeNotice_);
    auto *noticeTexts = new QVBoxLayout;
    noticeTexts->addWidget(
        styledLabel(QStringLiteral("正在为历史任务补传文件"), 14, QFont::Bold, resumeNotice_));
    resumeText_ = muted(QString(), 13, resumeNotice_);
    noticeTexts->addWidget(resumeText_);
    noticeRow->addLayout(noticeTexts, 1);
    auto *cancelResume = button(QStringLiteral("取消补传"), QStringLiteral("text"), resumeNotice_);
    connect(cancelResume, &QPushButton::clicked, state_, &TaskCaptureTabState::cancelResume);
    noticeRow->addWidget(cancelResume);
    column->addWidget(resumeNotice_);

    heading_ = styledLabel(QString(), 20, QFont::Bold, box);
    column->addWidget(heading_);
    column->addWidget(muted(
        QStringLiteral("一次任务将采集增值税、所得税、财务报表、进销项发票及税务通知书全部数据。"),
        13, box));

    column->addWidget(styledLabel(QStringLiteral("任务名称"), 13, QFont::Normal, box));
    name_ = new QLineEdit(box);
    name_->setObjectName(QStringLiteral("taskName"));
    name_->setMaxLength(80);
    name_->setPlaceholderText(QStringLiteral("请输入任务名称"));
    name_->setMinimumHeight(36);
    connect(name_, &QLineEdit::textEdited, state_,
        [this](const QString &text) { state_->setTaskName(text); });
    column->addWidget(name_);
    nameError_ = fieldErrorLabel(box);
    nameError_->setObjectName(QStringLiteral("taskNameError"));
    column->addWidget(nameError_);

    auto *typeRow = new QHBoxLayout;
    auto *typeBox = new QVBoxLayout;
    typeBox->addWidget(styledLabel(QStringLiteral("报告类型"), 13, QFont::Normal, box));
    reportType_ = new OptionCombo({QStringLiteral("年度报告"), QStringLiteral("季度报告")}, box);
    reportType_->setObjectName(QStringLiteral("reportType"));
    connect(reportType_, &QComboBox::activated, state_,
        [this](int index) { state_->setQuarterly(index == 1); });
    typeBox->addWidget(reportType_);
    typeRow->addLayout(typeBox, 1);
    quarterBox_ = new QWidget(box);
    auto *quarterColumn = new QVBoxLayout(quarterBox_);
    quarterColumn->setContentsMargins(0, 0, 0, 0);
    quarterColumn->addWidget(styledLabel(QStringLiteral("季度"), 13, QFont::Normal, quarterBox_));
    quarter_ = new OptionCombo({}, quarterBox_);
    quarter_->setObjectName(QStringLiteral("quarter"));
    connect(quarter_, &QComboBox::activated, state_,
        [this](int index) { state_->setQuarter(quarter_->itemData(index).toInt()); });
    quarterColumn->addWidget(quarter_);
    typeRow->addWidget(quarterBox_, 1);
    column->addLayout(typeRow);

    column->addWidget(styledLabel(QStringLiteral("年份"), 13, QFont::Normal, box));
    year_ = new OptionCombo({}, box);
    year_->setObjectName(QStringLiteral("year"));
    connect(year_, &QComboBox::activated, state_,
        [this](int index) { state_->setYear(year_->itemData(index).toInt()); });
    column->addWidget(year_);

    note_ = muted(QString(), 12, box);
    column->addWidget(note_);
    auto *params = tintedBox(box, p.secondary);
    auto *paramsRow = new QHBoxLayout(params);
    parameters_ = muted(QString(), 12, params);
    paramsRow->addWidget(parameters_);
    column->addWidget(params);

    start_ = button(QStringLiteral("开始采集全部数据"), QStringLiteral("primary"), box);
    start_->setObjectName(QStringLiteral("startCapture"));
    start_->setIcon(style()->standardIcon(QStyle::SP_MediaPlay));
    start_->setMinimumHeight(44);
    connect(start_, &QPushButton::clicked, this, &TaskCaptureTab::startFromForm);
    column->addWidget(start_);
    column->addStretch(1);
    return page;
}

void TaskCaptureTab::startFromForm()
{
    if (state_->taskName().trimmed().isEmpty()) {
        setFieldError(name_, nameError_, QStringLiteral("请输入任务名称"));
        name_->setFocus();
        return;
    }
    setFieldError(name_, nameError_, std::nullopt);
    state_->_startCapture();
}

void TaskCaptureTab::refreshForm()
{
    const TaskCaptureTabState &s = *state_;
    const bool resumed = s.platformTaskNo().has_value();
    resumeNotice_->setVisible(resumed);
    if (resumed)
        resumeText_->setText(QStringLiteral("任务名称：") + s.taskName()
            + QStringLiteral("\n任务编号：") + *s.platformTaskNo()
            + (s.filesUploaded() ? QStringLiteral("\n采集文件已上传，可继续补传或提交任务。")
                                 : QString()));
    heading_->setText(
        resumed ? QStringLiteral("继续/补传历史任务") : QStringLiteral("新建分析任务"));
    if (name_->text() != s.taskName())
        name_->setText(s.taskName());
    // A name that is there now (typed, or filled in by a period change) is valid.
    if (!s.taskName().trimmed().isEmpty())
        setFieldError(name_, nameError_, std::nullopt);
    name_->setReadOnly(resumed);
    const QSignalBlocker b1(reportType_), b2(quarter_), b3(year_);
    reportType_->setCurrentIndex(s.quarterly() ? 1 : 0);
    quarterBox_->setVisible(s.quarterly());
    quarter_->clear();
    for (int q : s.quarterChoices())
        quarter_->addItem(QStringLiteral("第 %1 季度").arg(q), q);
    quarter_->setCurrentIndex(quarter_->findData(s.quarter()));
    year_->clear();
    for (int y : s.yearChoices())
        year_->addItem(QStringLiteral("%1 年").arg(y), y);
    year_->setCurrentIndex(year_->findData(s.year()));
    for (QComboBox *c : {reportType_, quarter_, year_})
        c->setEnabled(!resumed);
    note_->setText(
        s.quarterly() ? QStringLiteral(
            "增值税按季末月属期查询（1 季度=3 月、2 季度=6 月、3 季度=9 月、4 季度=12 月）；"
            "财务报表与企业所得税季度预缴按整季所属期查询（1-3/4-6/7-9/10-12 月）；"
            "发票与税务通知书覆盖整季度。申报/录入日期自所属期次月起一年内，结束日期最晚为今天；"
            "仅可选择已结束的季度。")
                      : QStringLiteral(
                          "增值税与财务报表按所选年度 12 月属期查询（12 月属期报表即年度报告）；"
                          "企业所得税年度申报表按整年所属期查询；发票与税务通知书覆盖全年。"
                          "查询日期将自动顺延至次年，结束日期最晚为今天；仅可选择已结束的年度。"));
    parameters_->setText(
        QStringLiteral("采集参数：增值税表种与财务报表准则使用系统设置中的选定值（")
        + s.vatFormType() + QStringLiteral(" / ") + s.financialStandard()
        + QStringLiteral("），如需调整请前往系统设置。"));
    start_->setEnabled(!s.isWorkerBusy());
}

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
    logView_->setUndoRedoEnabled(false);
    logView_->setLineWrapMode(QPlainTextEdit::NoWrap);
    QFont mono(QStringLiteral("Consolas"));
    mono.setStyleHint(QFont::Monospace);
    mono.setPixelSize(12);
    logView_->setFont(mono);
    logView_->setMinimumHeight(260);
    logView_->hide();
    column->addWidget(logView_);
    return panel;
}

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
    clearLayout(layout);
    auto *column = static_cast<QVBoxLayout *>(layout);

    // The banner.
    const QColor amber(0xFF, 0x9A, 0x2E);
    const ProgressBanner banner = s.progressBanner();
    using BannerKind = ProgressBanner::Kind;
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
    for (const CaptureBlock &b : captureBlocks()) {
        const auto noData = s.noDataResults().find(b.id);
        const bool hasNoData = noData != s.noDataResults().end();
        const bool done = s.completedBlockIds().count(b.id) > 0;
        const bool active = b.taskStep == s.currentStep();
        auto *row = new QFrame(blocks);
        row->setObjectName(QStringLiteral("blockRow"));
        row->setProperty("blockState",
            hasNoData    ? "noData"
                : done   ? "done"
                : active ? "active"
                         : "waiting");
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
        auto *dot = styledLabel(hasNoData ? QStringLiteral("!")
                : done                    ? QStringLiteral("✓")
                                          : QStringLiteral("•"),
            14, QFont::Bold, row);
        dot->setStyleSheet(QStringLiteral("color: %1;").arg(cssColor(markColor)));
        dot->setFixedWidth(18);
        rowLayout->addWidget(dot);
        auto *texts = new QVBoxLayout;
        texts->setSpacing(0);
        texts->addWidget(
            styledLabel(QStringLiteral("%1. %2").arg(b.id).arg(b.title), 13, QFont::DemiBold, row));
        const QString line = hasNoData
            ? noData->second.message + QStringLiteral(" · ") + b.description
            : b.description;
        auto *desc = muted(QString(), 11, row);
        desc->setWordWrap(false);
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
        retry->setEnabled(s.retryable() && !s.isWorkerBusy());
        connect(retry, &QPushButton::clicked, state_, &TaskCaptureTabState::_retryFailedCapture);
        auto *change = button(QStringLiteral("修改任务信息"), QStringLiteral("text"), status);
        change->setObjectName(QStringLiteral("changeTask"));
        connect(change, &QPushButton::clicked, state_, [this] { state_->setPage(0); });
        buttons->addWidget(retry);
        buttons->addWidget(change);
        buttons->addStretch(1);
        statusColumn->addLayout(buttons);
    }
    statusColumn->addStretch(1);
    columns->addWidget(status, 3);
    column->addLayout(columns);
}

QWidget *TaskCaptureTab::buildNoDataSummary(QWidget *parent)
{
    const TaskCaptureTabState &s = *state_;
    const QColor amber(0xFF, 0x9A, 0x2E);
    QFrame *box = tintedBox(parent, amber);
    box->setObjectName(QStringLiteral("noDataSummary"));
    box->setStyleSheet(
        QStringLiteral(
            "QFrame#noDataSummary { background: %1; border: 1px solid %2; border-radius: 10px; }")
            .arg(cssColor(withAlpha(amber, 0.08)), cssColor(withAlpha(amber, 0.35))));
    auto *column = new QVBoxLayout(box);
    column->addWidget(styledLabel(QStringLiteral("部分板块未获取到数据"), 15, QFont::Bold, box));
    std::set<int> steps;
    for (const auto &[id, record] : s._actionableNoDataResults())
        steps.insert(record.step);
    for (int step : steps) {
        const auto blocks = s.noDataSummaryBlocks(step);
        if (blocks.empty())
            continue;
        const NoDataResult &record = s.noDataResults().at(blocks.front()->id);
        column->addWidget(styledLabel(
            blockTitles(blocks) + QStringLiteral("：") + record.message, 13, QFont::DemiBold, box));
        column->addWidget(muted(record.reason, 12, box));
        auto *buttons = new QHBoxLayout;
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
    desc->setMaximumHeight(desc->fontMetrics().lineSpacing() * 2 + 2);
    texts->addWidget(desc);
    header->addLayout(texts, 1);
    const bool noData = blockId && s.noDataResults().count(*blockId);
    const QString count = !files.isEmpty() ? QStringLiteral("%1 个文件").arg(files.size())
        : noData                           ? QStringLiteral("未获取到数据")
                                           : QStringLiteral("未生成文件");
    auto *countLabel = muted(count, 12, group);
    countLabel->setObjectName(QStringLiteral("fileCount"));
    countLabel->setWordWrap(false);
    header->addWidget(countLabel);
    if (const auto step = blockId ? s.recaptureStepFor(*blockId) : std::nullopt) {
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
        name->setToolTip(file);
        row->addWidget(name, 1);
        const QFileInfo info(file);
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

void TaskCaptureTab::refreshPreview()
{
    const TaskCaptureTabState &s = *state_;
    auto *list = static_cast<QVBoxLayout *>(previewList_->layout());
    clearLayout(list);
    if (!s._actionableNoDataResults().empty())
        list->addWidget(buildNoDataSummary(previewList_));
    if (s.taxpayerFilePresent() && !s._taxpayerInfoComplete())
        list->addWidget(buildTaxpayerBanner(previewList_));
    for (const CaptureBlock &b : captureBlocks())
        list->addWidget(
            buildFileGroup(previewList_, b.title, b.description, s.filesOfBlock(b.id), b.id));
    const QStringList others = s.otherFiles();
    if (!others.isEmpty())
        list->addWidget(buildFileGroup(previewList_, QStringLiteral("其他文件"),
            QStringLiteral("未能自动归入业务板块的采集文件"), others, std::nullopt));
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
        bar->addWidget(status);
    }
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
        bar->addStretch(1);
    }
    if (s.submitting())
        bar->addWidget(new Spinner(18, bottomBar_));
    auto *confirm = button(QStringLiteral("确认并开始分析"), QStringLiteral("primary"), bottomBar_);
    confirm->setObjectName(QStringLiteral("confirmAnalysis"));
    if (!s.submitting())
        confirm->setIcon(makeIcon(IconName::CloudCheck, Theme::current().onPrimary, 18));
    confirm->setMinimumHeight(44);
    confirm->setEnabled(!s.submitting() && unresolved.empty());
    connect(confirm, &QPushButton::clicked, state_, &TaskCaptureTabState::_confirmAnalysis);
    bar->addWidget(confirm);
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
