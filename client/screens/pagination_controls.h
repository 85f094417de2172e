// The pager under the task table: totals, page size, page buttons with gaps.
#pragma once

#include <QWidget>
#include <vector>

class QComboBox;
class QHBoxLayout;
class QLabel;
class QToolButton;

namespace app {

// Pages for total items at pageSize per page; 1 when total is 0 or less.
qint64 pageCount(qint64 total, qint64 pageSize);

// The page buttons for safePage of count pages, left to right; 0 stands for a gap.
std::vector<qint64> _pageItems(qint64 safePage, qint64 count);

class PaginationControls : public QWidget
{
    Q_OBJECT
public:
    static inline const std::vector<qint64> pageSizeOptions = {10, 20, 50};

    explicit PaginationControls(QWidget *parent = nullptr);
    // Shows nothing while total is below 1.
    void setState(qint64 currentPage, qint64 total, qint64 pageSize, bool isLoading);
    qint64 safeCurrentPage() const { return safePage_; }

signals:
    void pageChanged(qint64 page);
    void pageSizeChanged(qint64 pageSize);

private:
    QLabel *totalLabel_;
    QComboBox *sizeBox_;
    QLabel *pageLabel_;
    QToolButton *prev_;
    QToolButton *next_;
    QWidget *items_;
    QHBoxLayout *itemsLayout_;
    qint64 safePage_ = 1;
    qint64 pageSize_ = 10;
};

} // namespace app
