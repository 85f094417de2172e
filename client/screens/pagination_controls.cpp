// The pager under the task table.
#include "screens/pagination_controls.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>
#include <algorithm>

#include "widgets/icons.h"
#include "widgets/option_combo.h"
#include "widgets/theme.h"

namespace app {

// Turns a total, a page size and a current page into the pager's labels and buttons. setState is
// the one entry for data: it derives the page count, clamps the page into it, stores both page and
// size, and rebuilds the numbered buttons from the list _pageItems returns. Clicks go the other
// way, as signals only; the widget doesn't turn the page itself, so the display stays as it is
// until setState is called again.
qint64 pageCount(qint64 total, qint64 pageSize)
{
    if (total <= 0 || pageSize <= 0)
        return 1;
    // Rounds up, so a partly filled last page counts: 41 items at 20 give 60 / 20 = 3, while 40
    // give 59 / 20 = 2.
    return (total + pageSize - 1) / pageSize;
}

std::vector<qint64> _pageItems(qint64 safePage, qint64 count)
{
    std::vector<qint64> items;
    if (count <= 7) {
        for (qint64 i = 1; i <= count; ++i)
            items.push_back(i);
        return items;
    }
    // Three neighbouring pages, kept off the first and last, which are added separately. Page 5 of
    // 10 gives 1, gap, 4 5 6, gap, 10; page 1 of 10 gives 2 to 4, so 1 2 3 4, gap, 10. The clamps
    // need count of at least 5, which the early return above ensures.
    const qint64 start = std::clamp(safePage - 1, qint64(2), count - 3);
    const qint64 end = std::clamp(safePage + 1, qint64(4), count - 1);
    items.push_back(1);
    if (start > 2)
        items.push_back(0);
    for (qint64 i = start; i <= end; ++i)
        items.push_back(i);
    if (end < count - 1)
        items.push_back(0);
    items.push_back(count);
    return items;
}

PaginationControls::PaginationControls(QWidget *parent) : QWidget(parent)
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 8, 0, 8);
    row->setSpacing(8);
    totalLabel_ = new QLabel(this);
    row->addWidget(totalLabel_);
    row->addSpacing(8);
    row->addWidget(new QLabel(QStringLiteral("每页"), this));
    sizeBox_ = new OptionCombo({}, this);
    sizeBox_->setObjectName(QStringLiteral("pageSize"));
    sizeBox_->setMinimumContentsLength(3);
    sizeBox_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    for (qint64 size : pageSizeOptions)
        sizeBox_->addItem(QString::number(size), size);
    row->addWidget(sizeBox_);
    row->addStretch(1);
    pageLabel_ = new QLabel(this);
    row->addWidget(pageLabel_);
    const QColor iconColor = Theme::current().muted;
    prev_ = new QToolButton(this);
    prev_->setIcon(makeIcon(IconName::ChevronLeft, iconColor, 16));
    prev_->setToolTip(QStringLiteral("上一页"));
    row->addWidget(prev_);
    items_ = new QWidget(this);
    itemsLayout_ = new QHBoxLayout(items_);
    itemsLayout_->setContentsMargins(0, 0, 0, 0);
    itemsLayout_->setSpacing(4);
    row->addWidget(items_);
    next_ = new QToolButton(this);
    next_->setIcon(makeIcon(IconName::ChevronRight, iconColor, 16));
    next_->setToolTip(QStringLiteral("下一页"));
    row->addWidget(next_);

    connect(prev_, &QToolButton::clicked, this, [this] { emit pageChanged(safePage_ - 1); });
    connect(next_, &QToolButton::clicked, this, [this] { emit pageChanged(safePage_ + 1); });
    // activated fires only on a user's choice, so setCurrentIndex in setState emits nothing; it
    // also fires when the same entry is picked again, hence the comparison.
    connect(sizeBox_, &QComboBox::activated, this, [this](int index) {
        const qint64 size = sizeBox_->itemData(index).toLongLong();
        if (size != pageSize_)
            emit pageSizeChanged(size);
    });
    // Hidden until setState brings a total of at least 1.
    hide();
}

void PaginationControls::setState(qint64 currentPage, qint64 total, qint64 pageSize, bool isLoading)
{
    setVisible(total >= 1);
    if (total < 1)
        return;
    const qint64 count = pageCount(total, pageSize);
    // A page past the end falls back to the last: page 9 with 45 items at 20 becomes 3. No signal
    // tells of this; safeCurrentPage() does.
    safePage_ = std::clamp(currentPage, qint64(1), count);
    pageSize_ = pageSize;
    totalLabel_->setText(QStringLiteral("共 %1 条").arg(total));
    const int sizeIndex = sizeBox_->findData(pageSize);
    // A size that isn't among the options leaves the former selection showing.
    if (sizeIndex >= 0)
        sizeBox_->setCurrentIndex(sizeIndex);
    sizeBox_->setEnabled(!isLoading);
    pageLabel_->setText(QStringLiteral("第 %1 / %2 页").arg(safePage_).arg(count));
    prev_->setEnabled(!isLoading && safePage_ > 1);
    next_->setEnabled(!isLoading && safePage_ < count);

    // takeAt hands over the layout item, which doesn't own its widget, so both are deleted.
    while (QLayoutItem *item = itemsLayout_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    const Palette &p = Theme::current();
    for (qint64 page : _pageItems(safePage_, count)) {
        if (page == 0) {
            auto *gap = new QLabel(QStringLiteral("…"), items_);
            gap->setObjectName(QStringLiteral("pageGap"));
            itemsLayout_->addWidget(gap);
            continue;
        }
        auto *button = new QToolButton(items_);
        button->setObjectName(QStringLiteral("pageButton"));
        button->setText(QString::number(page));
        button->setMinimumSize(32, 32);
        const bool current = page == safePage_;
        button->setCheckable(true);
        button->setChecked(current);
        button->setEnabled(!isLoading && !current);
        if (current)
            button->setStyleSheet(QStringLiteral("QToolButton { background: %1; color: %2;"
                                                 " font-weight: bold; }")
                                      .arg(cssColor(p.primary), cssColor(p.onPrimary)));
        connect(button, &QToolButton::clicked, this, [this, page] { emit pageChanged(page); });
        itemsLayout_->addWidget(button);
    }
}

} // namespace app
