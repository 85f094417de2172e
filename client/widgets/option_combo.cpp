// The client's drop-down.
#include "widgets/option_combo.h"

#include <QAbstractItemView>
#include <QListView>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QStylePainter>
#include <QTextLayout>

#include "widgets/theme.h"

namespace app {

namespace {

// Menu entries on up to two lines, the second cut with an ellipsis.
class TwoLineDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    // Pixels kept free on each side of the text. sizeHint and paint must use the same value, or
    // the text would wrap differently from what was measured.
    static constexpr int kPadding = 8;

    // Wraps the text at the row's width and makes room for one or two lines. With a line spacing
    // of 16 a row is 32 high for one line and 48 for two or more.
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        const QString text = index.data().toString();
        // A row 200 wide leaves 184 for the text. The lower bound of 40 keeps the width usable
        // when the rectangle is very narrow or still empty.
        const int width = qMax(40, option.rect.width() - 2 * kPadding);
        const int lines = qMin(2, int(layOut(text, option.font, width).size()));
        return {width + 2 * kPadding, lines * option.fontMetrics.lineSpacing() + 2 * kPadding};
    }
    void paint(QPainter *painter, const QStyleOptionViewItem &option,
        const QModelIndex &index) const override
    {
        QStyleOptionViewItem plain = option;
        initStyleOption(&plain, index);
        // initStyleOption has just filled in the text; with it cleared the style draws only the
        // row's background and state, and the wrapped lines go on top.
        plain.text.clear();
        option.widget->style()->drawControl(
            QStyle::CE_ItemViewItem, &plain, painter, option.widget);
        const QRect area = option.rect.adjusted(kPadding, kPadding, -kPadding, -kPadding);
        const QStringList lines = layOut(index.data().toString(), option.font, area.width());
        painter->save();
        painter->setPen(option.palette.color(
            option.state & QStyle::State_Selected ? QPalette::HighlightedText : QPalette::Text));
        const QFontMetrics metrics(option.font);
        for (int i = 0; i < qMin(2, int(lines.size())); ++i) {
            QString line = lines[i];
            // With three or more lines the second is rebuilt from everything after the first and
            // then cut. Cutting lines[1] alone would show no ellipsis, since that line already
            // fits.
            if (i == 1 && lines.size() > 2)
                line = metrics.elidedText(
                    lines.mid(1).join(QString()), Qt::ElideRight, area.width());
            painter->drawText(QRect(area.left(), area.top() + i * metrics.lineSpacing(),
                                  area.width(), metrics.lineSpacing()),
                Qt::AlignLeft | Qt::AlignVCenter, line);
        }
        painter->restore();
    }

private:
    // The text broken into lines of at most width pixels.
    static QStringList layOut(const QString &text, const QFont &font, int width)
    {
        QTextLayout layout(text, font);
        QTextOption wrap;
        // Breaks between words where it can, and inside a word that is wider than the line.
        wrap.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(wrap);
        QStringList lines;
        layout.beginLayout();
        // Each line starts where the one before it ended. Its length is known only once the width
        // is set, so the text is read after that; an invalid line marks the end.
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(width);
            lines << text.mid(line.textStart(), line.textLength());
        }
        layout.endLayout();
        // At least one line is returned, so a row keeps its height even without text.
        return lines.isEmpty() ? QStringList{QString()} : lines;
    }
};

} // namespace

OptionCombo::OptionCombo(const QStringList &options, QWidget *parent) : QComboBox(parent)
{
    auto *list = new QListView(this);
    list->setWordWrap(true);
    // Rows are one or two lines high; with uniform sizes the view would use one row's height for
    // all of them.
    list->setUniformItemSizes(false);
    // A view doesn't own its delegate, so the list is made its parent and deletes it.
    list->setItemDelegate(new TwoLineDelegate(list));
    setView(list);
    addItems(options);
    // The width hint comes from the 12 characters below, not from the longest option, so a long
    // entry doesn't stretch the layout.
    setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    setMinimumContentsLength(12);
    setMinimumHeight(36);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void OptionCombo::showPopup()
{
    // The base class sizes and shows the popup, so its height can be cut only afterwards. A
    // shorter popup keeps its height.
    QComboBox::showPopup();
    if (QWidget *popup = view()->window(); popup->height() > kMenuHeight)
        popup->resize(popup->width(), kMenuHeight);
}

void OptionCombo::fitWidestOption()
{
    // Applies the style sheet first, so that its font and padding count even if the field has not
    // been shown yet.
    ensurePolished();
    int widest = 0;
    for (int i = 0; i < count(); ++i)
        widest = qMax(widest, fontMetrics().horizontalAdvance(itemText(i)));
    // What the style keeps of the field for the text at some width: the rest is
    // padding, frame and chevron.
    QStyleOptionComboBox option;
    initStyleOption(&option);
    // The width of 1000 is only a probe. If the style leaves 950 of it for text, it keeps 50 for
    // itself, and a widest option of 120 gives a minimum width of 170.
    option.rect = QRect(0, 0, 1000, qMax(height(), minimumHeight()));
    const QRect field
        = style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, this);
    setMinimumWidth(widest + option.rect.width() - field.width());
}

void OptionCombo::paintEvent(QPaintEvent *)
{
    QStylePainter painter(this);
    QStyleOptionComboBox option;
    initStyleOption(&option);
    painter.drawComplexControl(QStyle::CC_ComboBox, option);
    const QRect field
        = style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, this);
    // Only this local option is shortened; the combo's own text stays whole.
    option.currentText
        = fontMetrics().elidedText(option.currentText, Qt::ElideRight, field.width());
    painter.drawControl(QStyle::CE_ComboBoxLabel, option);
    // The style sheet's drop-down has no arrow of its own: a chevron, grey when
    // the drop-down is disabled.
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(
        QPen(isEnabled() ? Theme::current().muted : withAlpha(Theme::current().muted, 0.4), 1.6));
    // For a field of 200 by 36 the tip is at (184, 20.5) and the arms start at y 15.5, which
    // centres the chevron on half the height.
    const QPointF tip(width() - 16, height() / 2.0 + 2.5);
    painter.drawPolyline(QPolygonF({tip + QPointF(-5, -5), tip, tip + QPointF(5, -5)}));
}

} // namespace app
