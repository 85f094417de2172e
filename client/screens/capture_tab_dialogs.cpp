// The capture tab's dialogs: the re-capture, the taxpayer profile, the questions and notices.
#include "screens/capture_tab.h"
#include "screens/capture_tab_parts.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QRegularExpression>

#include "services/capture_options_settings.h"
#include "services/file_opener.h"
#include "widgets/client_dialog.h"
#include "widgets/icons.h"
#include "widgets/message_dialog.h"
#include "widgets/option_combo.h"

namespace app {

using namespace capture_view;

namespace {

// The re-capture dialog over the pure rule that checks it.
class RetryDialog : public ClientDialog
{
public:
    // The constructor only lays out and prefills the fields. Nothing is checked until tryAccept
    // runs from the confirm button, apart from the dates, whose messages can be cleared while the
    // user types.
    RetryDialog(const RetryDialogRequest &request, QWidget *parent)
        : ClientDialog(parent), request_(request)
    {
        setWindowTitle(request.title);
        setObjectName(QStringLiteral("retryDialog"));
        auto *column = new QVBoxLayout(this);
        setDialogMargins(column);
        auto *heading = styledLabel(request.title, 16, QFont::Bold, this);
        column->addWidget(heading);
        setHeading(heading);
        // The dialog is as wide as its notes on one line and its choice with its
        // longest option whole, closed and in the open list: the options differ
        // only towards their ends.
        column->addWidget(
            oneLine(QStringLiteral("仅重新抓取当前板块，其他已获取文件不会被删除。"), 13));
        auto *form = new QFormLayout;
        const int step = request.step;
        // Only steps 1 and 3 have a choice row. For every other step choice_ stays null, so later
        // uses must test it first.
        if (step == 1) {
            choice_ = new OptionCombo(CaptureOptionsSettings::vatFormTypeOptions(), this);
            choice_->setCurrentText(request.input.vatFormType);
            form->addRow(QStringLiteral("申报表种类"), choice_);
        } else if (step == 3) {
            choice_ = new OptionCombo(CaptureOptionsSettings::financialStandardOptions(), this);
            choice_->setCurrentText(request.input.financialStandard);
            form->addRow(QStringLiteral("财务报表准则"), choice_);
        }
        if (choice_) {
            choice_->setObjectName(QStringLiteral("retryChoice"));
            choice_->fitWidestOption();
        }
        const bool invoice = isInvoiceStep(step);
        // Invoice steps use their dates as typed, so the note about derived query dates would not
        // apply to them. It goes into the column before the form does, and so stands above the
        // form's rows.
        if (!invoice)
            column->addWidget(oneLine(
                QStringLiteral("查询日期将自动顺延至所属期年度的次年，结束日期最晚为今天。"), 12));
        const auto [startLabel, endLabel] = retryDateLabels(step);
        // One pair of edits serves both kinds of step: step 4 starts with the query dates, step 2
        // with the tax period. tryAccept must write the texts back by the same distinction.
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
        centreFormLabels(form);
        column->addLayout(form);
        // A date that has become valid loses its message at once.
        for (auto [edit, label] : {std::pair(start_, startError_), std::pair(end_, endError_)})
            connect(edit, &QLineEdit::textEdited, this, [edit, label](const QString &text) {
                // An edit can only remove a message here, never raise one, so a half-typed date is
                // not reported. The dialog's own error in error_ stays until the next attempt to
                // accept.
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

    // None unless tryAccept succeeded, which is how the reader of the finished signal tells a
    // cancelled dialog from a confirmed one.
    std::optional<RetryParameters> result;

private:
    QLabel *oneLine(const QString &text, int size)
    {
        QLabel *label = muted(text, size, this);
        label->setWordWrap(false);
        return label;
    }
    // Collects the fields, lets retryParametersFor judge them, and either shows the one error it
    // returns and stays open, or stores the result and closes.
    void tryAccept()
    {
        // Starting from a copy of the request's input keeps the values the dialog does not show,
        // such as quarterly, or the tax period of an invoice step.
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
        // The rule reports one error at a time, so all three places are cleared first. Otherwise a
        // message from the previous attempt would stay beside the new one.
        setFieldError(start_, startError_, std::nullopt);
        setFieldError(end_, endError_, std::nullopt);
        error_->hide();
        if (const auto *error = std::get_if<RetryDialogError>(&outcome)) {
            // Field 0 marks the start date and 1 the end date. Any other value, normally -1,
            // concerns the dialog as a whole, so its text goes to error_ and the focus to the
            // start date.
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
        // The error case has returned, so the variant must hold the parameters. The result is set
        // before accept() because accept() emits finished, whose handler reads it.
        result = std::get<RetryParameters>(outcome);
        accept();
    }

    // A copy, not a reference: the dialog is shown with open(), which returns at once, so the
    // caller's request may be gone before the user confirms.
    RetryDialogRequest request_;
    OptionCombo *choice_ = nullptr;
    QLineEdit *start_;
    QLineEdit *end_;
    QLabel *startError_;
    QLabel *endError_;
    QLabel *error_;
};

// The manual completion of the taxpayer profile.
class TaxpayerDialog : public ClientDialog
{
public:
    // info is read only while the constructor runs. The dialog keeps no reference to it, and the
    // edited values leave through result.
    TaxpayerDialog(const Json &info, QWidget *parent) : ClientDialog(parent)
    {
        setWindowTitle(QStringLiteral("手动补充企业基础信息"));
        setObjectName(QStringLiteral("taxpayerDialog"));
        // A missing key or a value that is not a string gives an empty text, so the field starts
        // blank instead of the conversion throwing.
        const auto text = [&info](const char *key) {
            const auto it = info.find(key);
            return it != info.end() && it->is_string() ? qstr(it->get<std::string>()) : QString();
        };
        auto *column = new QVBoxLayout(this);
        setDialogMargins(column);
        auto *heading = styledLabel(QStringLiteral("手动补充企业基础信息"), 16, QFont::Bold, this);
        column->addWidget(heading);
        setHeading(heading);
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
        // Qt also cuts text that is already in the field: a prefilled value of 20 characters keeps
        // its first 18.
        taxNo_->setMaxLength(18);
        rating_ = new OptionCombo({}, this);
        rating_->setObjectName(QStringLiteral("taxRating"));
        QStringList ratings = {QStringLiteral("A级纳税人"), QStringLiteral("B级纳税人"),
            QStringLiteral("M级纳税人"), QStringLiteral("C级纳税人"), QStringLiteral("D级纳税人")};
        const QString current = text("tax_rating").trimmed();
        // A rating outside the five standard ones is put in front, so that it can be shown and
        // saved unchanged. It then has index 0 and the list six entries.
        if (!current.isEmpty() && !ratings.contains(current))
            ratings.prepend(current);
        rating_->addItems(ratings);
        // Filling an empty combo box selects its first entry, so an unknown rating has to be reset
        // to -1. That shows the placeholder and makes trySave ask for a choice, where index 0
        // would pass off the first rating as the user's. A current "B级纳税人" gives index 1.
        rating_->setCurrentIndex(current.isEmpty() ? -1 : int(ratings.indexOf(current)));
        rating_->setPlaceholderText(QStringLiteral("请选择"));
        form->addRow(QStringLiteral("纳税信用评级"), rating_);
        ratingError_ = errorLabel(form);
        // The activated signal comes from a user's pick, which always leaves a valid entry
        // selected, so the message can go without another check.
        connect(rating_, &QComboBox::activated, this,
            [this] { setFieldError(rating_, ratingError_, std::nullopt); });
        industry_
            = field(form, QStringLiteral("国标行业"), text("industry"), QStringLiteral("industry"));
        centreFormLabels(form);
        column->addLayout(form);
        addDialogButtons(this, column, QStringLiteral("保存"), [this] { trySave(); });
    }

    std::optional<TaxpayerInput> result;

private:
    // Adds the label as a row of its own with an empty caption. It must be called right after the
    // field's row is added, so that the message appears directly beneath that field.
    QLabel *errorLabel(QFormLayout *form)
    {
        QLabel *label = fieldErrorLabel(this);
        form->addRow(QString(), label);
        return label;
    }
    // Builds one text row with its error row and registers the pair in errors_, where trySave
    // looks the label up.
    QLineEdit *field(
        QFormLayout *form, const QString &label, const QString &value, const QString &name)
    {
        auto *edit = new QLineEdit(value, this);
        edit->setObjectName(name);
        fitText(edit);
        form->addRow(label, edit);
        QLabel *error = errorLabel(form);
        errors_[edit] = error;
        // A field that has become valid loses its message at once.
        connect(edit, &QLineEdit::textEdited, this, [this, edit, error] {
            // check compares the edit with members that are still being assigned while the
            // constructor runs. That works because textEdited is emitted for the user's typing,
            // not for text set by code.
            if (!check(edit))
                setFieldError(edit, error, std::nullopt);
        });
        return edit;
    }
    // The field's message for its current text, or none.
    std::optional<QString> check(QLineEdit *edit) const
    {
        // Compiled once and shared by all calls. Anchoring makes the whole text count: 17
        // characters, or 18 with a lower-case letter, do not match.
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
        // Reached only for the industry field, as the other two have returned. A further text
        // field would need its own branch above, or it would get this message.
        return text.isEmpty() ? std::optional(QStringLiteral("请输入国标行业")) : std::nullopt;
    }
    void trySave()
    {
        // All four fields are checked before returning, so every message shows at once. The focus
        // goes to the first invalid field in form order, which is why the mark calls follow the
        // order of the rows.
        QWidget *firstInvalid = nullptr;
        const auto mark = [&firstInvalid](QWidget *field, QLabel *label,
                              const std::optional<QString> &message) {
            setFieldError(field, label, message);
            if (message && !firstInvalid)
                firstInvalid = field;
        };
        mark(company_, errors_[company_], check(company_));
        mark(taxNo_, errors_[taxNo_], check(taxNo_));
        // The rating is judged by its index, since -1 means that nothing is chosen. It has its own
        // label because errors_ holds only line edits.
        mark(rating_, ratingError_,
            rating_->currentIndex() < 0 ? std::optional(QStringLiteral("请选择纳税信用评级"))
                                        : std::nullopt);
        mark(industry_, errors_[industry_], check(industry_));
        if (firstInvalid) {
            firstInvalid->setFocus();
            return;
        }
        // Trimmed just as in check, so the saved text is the one that was validated. The values
        // are positional and must keep the order company, tax number, rating, industry.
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

// Fills the state's ui callbacks with real dialogs. The state can outlive this tab when the page
// is rebuilt, so the callbacks hold a QPointer and test it; the next tab's constructor replaces
// them. Callbacks with a continuation still call it when the tab is gone, with none or false as
// the answer.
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
        // finished is emitted for both accept and reject, so done is called either way, with none
        // after a cancel. The dialog deletes itself through the event loop, so its result can
        // still be read here.
        connect(dialog, &QDialog::finished, dialog, [dialog, done] { done(dialog->result); });
        dialog->open();
    };
    ui.askMonthlyFallback = [self](const QString &text, std::function<void(bool)> done) {
        if (!self)
            return done(false);
        MessageDialog *box = askQuestion(self, MessageDialog::Tone::Warning,
            QStringLiteral("未查询到整季财务报表"), text, QStringLiteral("放弃"),
            QStringLiteral("取最后一月数据"), std::move(done));
        // The button is looked up by its caption, so this text must stay identical to the one
        // passed to askQuestion.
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
        // With no tab to show the notice on, the step that follows closing it runs at once instead
        // of being lost.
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
    // These three need no widget of the tab, so they are set without the check on self.
    ui.openWithSystem = openWithAssociatedProgram;
    ui.openFolder = openFolderInFileManager;
    ui.copyText = [](const QString &text) { QGuiApplication::clipboard()->setText(text); };
}

} // namespace app
