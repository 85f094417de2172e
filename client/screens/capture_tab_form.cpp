// The capture tab's task form.
#include "screens/capture_tab.h"
#include "screens/capture_tab_parts.h"

#include <QComboBox>
#include <QLineEdit>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>

#include "widgets/option_combo.h"

namespace app {

using namespace capture_view;

namespace {

// The form's fields inside the card, as high as they are at the card's width: the
// start button below them stays in view, and the fields scroll on their own when
// the window is too low for them all.
class FormFields : public QScrollArea
{
public:
    explicit FormFields(QWidget *parent) : QScrollArea(parent)
    {
        setWidgetResizable(true);
        setFrameShape(QFrame::NoFrame);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        viewport()->setAutoFillBackground(false);
    }
    QSize sizeHint() const override
    {
        QSize hint = QScrollArea::sizeHint();
        if (const QWidget *content = widget())
            hint.setHeight(content->hasHeightForWidth()
                    ? content->heightForWidth(viewport()->width())
                    : content->sizeHint().height());
        return hint;
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // A text that changed while the form was hidden reaches the fields' layout
        // only once the form shows; its new height must reach the card then too.
        // (The scroll area watches its widget already.)
        if (watched == widget() && event->type() == QEvent::LayoutRequest)
            updateGeometry();
        return QScrollArea::eventFilter(watched, event);
    }
    void resizeEvent(QResizeEvent *event) override
    {
        QScrollArea::resizeEvent(event);
        // Wrapped texts take another height at another width.
        if (event->size().width() != event->oldSize().width())
            updateGeometry();
    }
};

} // namespace

QWidget *TaskCaptureTab::buildForm()
{
    auto *page = new QWidget(this);
    page->setObjectName(QStringLiteral("taskFormPage"));
    auto *centre = new QHBoxLayout(page);
    centre->addStretch(1);
    QFrame *box = card(page);
    box->setMaximumWidth(720);
    box->setMinimumWidth(560);
    centre->addWidget(box, 4);
    centre->addStretch(1);
    auto *boxColumn = new QVBoxLayout(box);
    boxColumn->setContentsMargins(0, 0, 0, 24);
    boxColumn->setSpacing(12);
    formFields_ = new FormFields(box);
    formFields_->setObjectName(QStringLiteral("taskFormFields"));
    auto *fields = new QWidget(formFields_);
    formFields_->setWidget(fields);
    // On the card's own colour (the scroll area fills its widget by default).
    fields->setAutoFillBackground(false);
    boxColumn->addWidget(formFields_);

    auto *column = new QVBoxLayout(fields);
    column->setContentsMargins(28, 24, 28, 0);
    column->setSpacing(12);
    const Palette &p = Theme::current();

    resumeNotice_ = tintedBox(fields, p.primary);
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

    heading_ = styledLabel(QString(), 20, QFont::Bold, fields);
    column->addWidget(heading_);
    column->addWidget(muted(
        QStringLiteral("一次任务将采集增值税、所得税、财务报表、进销项发票及税务通知书全部数据。"),
        13, fields));

    column->addWidget(styledLabel(QStringLiteral("任务名称"), 13, QFont::Normal, fields));
    name_ = new QLineEdit(fields);
    name_->setObjectName(QStringLiteral("taskName"));
    name_->setMaxLength(80);
    name_->setPlaceholderText(QStringLiteral("请输入任务名称"));
    name_->setMinimumHeight(36);
    connect(name_, &QLineEdit::textEdited, state_,
        [this](const QString &text) { state_->setTaskName(text); });
    column->addWidget(name_);
    nameError_ = fieldErrorLabel(fields);
    nameError_->setObjectName(QStringLiteral("taskNameError"));
    column->addWidget(nameError_);

    // The period's choices side by side, each a label over its drop-down with the
    // same gap, so that their labels and boxes line up (the quarter's sits in a
    // widget of its own, whose layout would take the style's gap).
    constexpr int kLabelGap = 12;
    auto *typeRow = new QHBoxLayout;
    auto *typeBox = new QVBoxLayout;
    typeBox->setSpacing(kLabelGap);
    typeBox->addWidget(styledLabel(QStringLiteral("报告类型"), 13, QFont::Normal, fields));
    reportType_ = new OptionCombo({QStringLiteral("年度报告"), QStringLiteral("季度报告")}, fields);
    reportType_->setObjectName(QStringLiteral("reportType"));
    connect(reportType_, &QComboBox::activated, state_,
        [this](int index) { state_->setQuarterly(index == 1); });
    typeBox->addWidget(reportType_);
    typeRow->addLayout(typeBox, 1);
    quarterBox_ = new QWidget(fields);
    auto *quarterColumn = new QVBoxLayout(quarterBox_);
    quarterColumn->setContentsMargins(0, 0, 0, 0);
    quarterColumn->setSpacing(kLabelGap);
    quarterColumn->addWidget(styledLabel(QStringLiteral("季度"), 13, QFont::Normal, quarterBox_));
    quarter_ = new OptionCombo({}, quarterBox_);
    quarter_->setObjectName(QStringLiteral("quarter"));
    connect(quarter_, &QComboBox::activated, state_,
        [this](int index) { state_->setQuarter(quarter_->itemData(index).toInt()); });
    quarterColumn->addWidget(quarter_);
    typeRow->addWidget(quarterBox_, 1);
    // The year beside them: the period's choices on one row keep the whole form in
    // view at the window's start size.
    auto *yearBox = new QVBoxLayout;
    yearBox->setSpacing(kLabelGap);
    yearBox->addWidget(styledLabel(QStringLiteral("年份"), 13, QFont::Normal, fields));
    year_ = new OptionCombo({}, fields);
    year_->setObjectName(QStringLiteral("year"));
    connect(year_, &QComboBox::activated, state_,
        [this](int index) { state_->setYear(year_->itemData(index).toInt()); });
    yearBox->addWidget(year_);
    typeRow->addLayout(yearBox, 1);
    column->addLayout(typeRow);

    note_ = muted(QString(), 12, fields);
    column->addWidget(note_);
    auto *params = tintedBox(fields, p.secondary);
    auto *paramsRow = new QHBoxLayout(params);
    parameters_ = muted(QString(), 12, params);
    paramsRow->addWidget(parameters_);
    column->addWidget(params);

    start_ = button(QStringLiteral("开始采集全部数据"), QStringLiteral("primary"), box);
    start_->setObjectName(QStringLiteral("startCapture"));
    start_->setIcon(style()->standardIcon(QStyle::SP_MediaPlay));
    start_->setMinimumHeight(44);
    connect(start_, &QPushButton::clicked, this, &TaskCaptureTab::startFromForm);
    auto *startRow = new QHBoxLayout;
    startRow->setContentsMargins(28, 0, 28, 0);
    startRow->addWidget(start_);
    boxColumn->addLayout(startRow);
    boxColumn->addStretch(1);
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
    // A task that opens the form anew shows its heading and start button where
    // they belong, not at the last task's scroll offset.
    if (formOpenings_ != s.formOpenings()) {
        formOpenings_ = s.formOpenings();
        formFields_->verticalScrollBar()->setValue(0);
    }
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
    // The fields' height follows what they show now.
    formFields_->updateGeometry();
}

} // namespace app
