// The client's palettes and the application style sheet built from them.
#include "widgets/theme.h"

#include <QApplication>
#include <QFont>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QPalette>
#include <QProxyStyle>
#include <QStyleOption>
#include <QScrollArea>
#include <QStyle>
#include <QVBoxLayout>

namespace app {

// Builds the look of the whole application from one of two fixed palettes. Theme::apply records
// the dark flag, copies the chosen palette into a QPalette, installs ClientStyle once, sets the
// sheet made by styleSheetFor and then the fonts, and last emits changed(). Both palettes are
// built on first use and live as long as the process, so a reference to one stays valid across a
// switch. The helpers for pages and field errors set object names and properties that the style
// sheet selects on, so the names on both sides have to agree.
const Palette &lightPalette()
{
    static const Palette p = [] {
        Palette p;
        p.dark = false;
        p.primary = QColor(0x16, 0x77, 0xFF);
        p.onPrimary = Qt::white;
        p.secondary = QColor(0x52, 0xC4, 0x1A);
        p.onSecondary = Qt::white;
        p.error = QColor(0xB0, 0x00, 0x20);
        p.onError = Qt::white;
        p.surface = Qt::white;
        p.onSurface = QColor(0x1D, 0x21, 0x29);
        p.background = QColor(0xF4, 0xF6, 0xF9);
        p.dialog = Qt::white;
        p.card = Qt::white;
        p.gradientStart = QColor(0x16, 0x77, 0xFF);
        p.gradientEnd = QColor(0x36, 0xCF, 0xC9);
        p.muted = QColor(0x86, 0x90, 0x9C);
        p.border = QColor(0xE5, 0xE6, 0xEB);
        p.scrollHandle = QColor(0xC9, 0xCD, 0xD4);
        p.scrollHandleHover = QColor(0xA9, 0xAE, 0xB8);
        return p;
    }();
    return p;
}

// Its accents are bright, so the text on them is black where the light palette has white. A colour
// added to Palette has to be set in both functions: one left out stays an invalid QColor, which
// cssColor prints as black.
const Palette &darkPalette()
{
    static const Palette p = [] {
        Palette p;
        p.dark = true;
        p.primary = QColor(0x00, 0xE5, 0xFF);
        p.onPrimary = Qt::black;
        p.secondary = QColor(0x00, 0xE6, 0x76);
        p.onSecondary = Qt::black;
        p.error = QColor(0xCF, 0x66, 0x79);
        p.onError = Qt::black;
        p.surface = QColor(0x13, 0x13, 0x1A);
        p.onSurface = Qt::white;
        p.background = QColor(0x0C, 0x0C, 0x0F);
        p.dialog = QColor(0x16, 0x16, 0x1D);
        p.card = QColor(0x13, 0x13, 0x1A);
        p.gradientStart = QColor(0x00, 0xE5, 0xFF);
        p.gradientEnd = QColor(0x00, 0xE6, 0x76);
        p.muted = QColor(0x9A, 0x9A, 0xA6);
        p.border = QColor(0x2A, 0x2A, 0x35);
        p.scrollHandle = QColor(0x3A, 0x3A, 0x48);
        p.scrollHandleHover = QColor(0x52, 0x52, 0x64);
        return p;
    }();
    return p;
}

// The order is the preference, and a family the system lacks is passed over, so the names of both
// systems can share one list.
QStringList fontFamilies()
{
    return {QStringLiteral("Segoe UI"), QStringLiteral("Microsoft YaHei UI"),
        QStringLiteral("Microsoft YaHei"), QStringLiteral("Noto Sans CJK SC"),
        QStringLiteral("WenQuanYi Zen Hei")};
}

// Theme::apply hands each name to QApplication::setFont, which applies the font to widgets that
// inherit the named class. A name that matches no class has no effect.
QList<QByteArray> systemFontClasses()
{
    // The class names Qt's platform themes give fonts of their own.
    return {"QMenu", "QMenuBar", "QMenuItem", "QMessageBox", "QLabel", "QTipLabel", "QStatusBar",
        "QMdiSubWindowTitleBar", "QDockWidgetTitle", "QPushButton", "QCheckBox", "QRadioButton",
        "QToolButton", "QAbstractItemView", "QListView", "QHeaderView", "QListBox",
        "QComboMenuItem", "QComboLineEdit", "QSmallFont", "QMiniFont", "QTabBar", "QGroupBox"};
}

QString cssColor(const QColor &c)
{
    // The short form has no room for alpha, so it serves opaque colours only.
    if (c.alpha() == 255)
        return c.name(QColor::HexRgb);
    // Alpha is written as an integer from 0 to 255, like the other channels: QColor(0, 0, 0, 140)
    // gives "rgba(0,0,0,140)".
    return QStringLiteral("rgba(%1,%2,%3,%4)")
        .arg(c.red())
        .arg(c.green())
        .arg(c.blue())
        .arg(c.alpha());
}

// The label starts from the font it already has, so only size and weight change and the families
// stay. Its colour is left to the style sheet.
QLabel *styledLabel(const QString &text, int pixelSize, QFont::Weight weight, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    QFont font = label->font();
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    label->setFont(font);
    return label;
}

// The scroll area becomes the only item of screen's new layout and takes ownership of the canvas.
// The canvas comes back without a layout, which the caller has to give it.
QWidget *scrollingPage(QWidget *screen)
{
    auto *outer = new QVBoxLayout(screen);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *scroll = new QScrollArea(screen);
    // The style sheet's #page rules match this name and give the area and its canvas the page
    // colour.
    scroll->setObjectName(QStringLiteral("page"));
    // Lets the canvas follow the viewport's size; otherwise it would keep its own size and not
    // fill the page.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    outer->addWidget(scroll);
    auto *canvas = new QWidget(scroll);
    scroll->setWidget(canvas);
    return canvas;
}

// Either pointer may be null, and that half is then skipped. What counts is whether message has a
// value: an empty string still shows the label and marks the field, and only nullopt clears both.
void setFieldError(QWidget *field, QLabel *label, const std::optional<QString> &message)
{
    if (label) {
        label->setText(message.value_or(QString()));
        label->setVisible(message.has_value());
    }
    // Property selectors are matched when a widget is polished, so changing "error" alone would
    // leave the old border; unpolish and polish make the style look again. A property never set
    // reads as false, so clearing an unmarked field costs no new polish.
    if (field && field->property("error").toBool() != message.has_value()) {
        field->setProperty("error", message.has_value());
        field->style()->unpolish(field);
        field->style()->polish(field);
    }
}

// Works on its own copy, so the palette's colour stays as it was. The range of alpha is 0 to 1.
QColor withAlpha(QColor color, double alpha)
{
    color.setAlphaF(float(alpha));
    return color;
}

namespace {

// Fills the numbered places of the template with the palette's colours as text. The result is a
// snapshot, so a new palette needs a new sheet.
QString styleSheetFor(const Palette &p)
{
    const QString primary = cssColor(p.primary);
    const QString text = cssColor(p.onSurface);
    const QString muted = cssColor(p.muted);
    const QString border = cssColor(p.border);
    const QString surface = cssColor(p.surface);
    // The background of input fields is not part of Palette; it is chosen here by the dark flag,
    // as is that of a disabled combo box below.
    const QString field = cssColor(p.dark ? QColor(0x1C, 0x1C, 0x25) : QColor(0xF7, 0xF8, 0xFA));
    // A tenth of the primary colour, so what lies beneath shows through. Selected rows use it too,
    // which is why they can keep the normal text colour.
    const QString hover = cssColor(withAlpha(p.primary, 0.10));
    // The first arg call fills %1 to %11 in the order of its arguments, and the second fills the
    // three places left, %12 to %14. A new colour therefore takes %15 and goes last in the second
    // call; one put in the middle would shift those after it.
    return QStringLiteral(R"(
QWidget { color: %2; }
QWidget#page, QScrollArea#page > QWidget > QWidget { background: %8; }
QLabel[role="muted"] { color: %3; }
QLabel[role="title"] { font-weight: bold; }
QFrame[role="card"] { background: %5; border: 1px solid %4; border-radius: 12px; }
QLineEdit { background: %6; border: 1px solid %4; border-radius: 10px; padding: 6px 10px;
  min-height: 38px; color: %2; }
QLineEdit:focus { border: 1px solid %1; }
QLineEdit[error="true"] { border: 1px solid %9; }
QLineEdit:read-only { color: %3; }
QLabel[role="fieldError"] { color: %9; font-size: 12px; }
QPushButton { border: 1px solid %4; border-radius: 8px; padding: 6px 14px; background: %5;
  color: %2; }
QPushButton:hover { border-color: %1; color: %1; }
QPushButton:disabled { color: %3; }
QPushButton[role="primary"] { background: %1; color: %10; border: none; font-weight: bold; }
QPushButton[role="primary"]:disabled { background: %3; }
QPushButton[role="danger"] { background: #F53F3F; color: white; border: none; }
QPushButton[role="text"] { border: none; background: transparent; }
QPushButton[role="text"]:hover { background: %7; }
QToolButton { border: none; border-radius: 6px; padding: 4px; background: transparent; }
QToolButton:hover { background: %7; }
QComboBox { border: 1px solid %4; border-radius: 8px; padding: 4px 30px 4px 10px; background: %6;
  color: %2; }
QComboBox:hover, QComboBox:focus { border: 1px solid %1; }
QComboBox:disabled { color: %3; background: %12; border: 1px dashed %4; }
QComboBox[error="true"] { border: 1px solid %9; }
QComboBox::drop-down { border: none; width: 26px; }
QComboBox QAbstractItemView { background: %5; border: 1px solid %4; outline: none;
  selection-background-color: %7; selection-color: %2; }
QHeaderView::section { background: %6; color: %3; border: none;
  border-bottom: 1px solid %4; padding: 0 12px; font-weight: bold; }
QTableView { background: %5; border: none; gridline-color: transparent;
  selection-background-color: %7; selection-color: %2; }
QDialog { background: %11; }
QScrollBar:vertical { background: transparent; width: 10px; margin: 0; border: none; }
QScrollBar:horizontal { background: transparent; height: 10px; margin: 0; border: none; }
QScrollBar::handle:vertical { background: %13; border-radius: 3px; min-height: 32px;
  margin: 2px; }
QScrollBar::handle:horizontal { background: %13; border-radius: 3px; min-width: 32px;
  margin: 2px; }
QScrollBar::handle:hover, QScrollBar::handle:pressed { background: %14; }
QScrollBar::add-line, QScrollBar::sub-line { width: 0; height: 0; border: none;
  background: none; }
QScrollBar::add-page, QScrollBar::sub-page { background: none; }
QAbstractScrollArea::corner { background: transparent; border: none; }
)")
        .arg(primary, text, muted, border, surface, field, hover, cssColor(p.background),
            cssColor(p.error), cssColor(p.onPrimary), cssColor(p.dialog))
        .arg(cssColor(p.dark ? QColor(0x10, 0x10, 0x16) : QColor(0xF0, 0xF1, 0xF4)),
            cssColor(p.scrollHandle), cssColor(p.scrollHandleHover));
}

// The platform's style with the client's focus mark: shown only while the
// keyboard moves the focus (a click leaves none), the same solid rounded line on
// every system in place of Windows' dotted and Fusion's square ones.
class ClientStyle : public QProxyStyle
{
public:
    void drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
        const QWidget *widget) const override
    {
        if (element != PE_FrameFocusRect)
            return QProxyStyle::drawPrimitive(element, option, painter, widget);
        // Returning without the base call is what keeps the platform's own mark away after a
        // click.
        if (!(option->state & State_KeyboardFocusChange))
            return;
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setBrush(Qt::NoBrush);
        // Read at each paint, so the one installed style follows a theme switch.
        const Palette &p = Theme::current();
        if (const auto *button = qobject_cast<const QPushButton *>(widget)) {
            // The style sheet gives a button's text box as the rectangle, whose line
            // would cross the text: the mark goes round inside the button's edge,
            // in a colour that shows on a filled button too.
            const QString role = button->property("role").toString();
            // These are the roles to which the style sheet gives a filled background; a new filled
            // role has to be added here, or its mark is drawn in the primary colour.
            const bool filled = role == QLatin1String("primary") || role == QLatin1String("danger");
            painter->setPen(QPen(filled ? p.onPrimary : p.primary, 1.5));
            // The 1.5 px line is centred on the rectangle, so an inset of 2.5 px puts it between
            // 1.75 and 3.25 px from the button's edge.
            painter->drawRoundedRect(QRectF(button->rect()).adjusted(2.5, 2.5, -2.5, -2.5), 6, 6);
        } else {
            painter->setPen(QPen(p.primary, 1.5));
            // With half the line at 0.75 px, the inset of 1 px keeps the whole stroke inside the
            // rectangle.
            painter->drawRoundedRect(QRectF(option->rect).adjusted(1, 1, -1, -1), 6, 6);
        }
        painter->restore();
    }
};

} // namespace

// Created at the first call. Until apply runs, dark_ is false and current() gives the light
// palette.
Theme &Theme::instance()
{
    static Theme theme;
    return theme;
}

// Does the full work at each call, even when dark has not changed, and then notifies the
// listeners.
void Theme::apply(bool dark)
{
    dark_ = dark;
    const Palette &p = current();
    // Without a QApplication the cast gives null: only the flag changes and the signal is sent.
    if (auto *application = qobject_cast<QApplication *>(QCoreApplication::instance())) {
        QPalette qp;
        qp.setColor(QPalette::Window, p.background);
        qp.setColor(QPalette::WindowText, p.onSurface);
        qp.setColor(QPalette::Base, p.surface);
        qp.setColor(QPalette::AlternateBase, p.background);
        qp.setColor(QPalette::Text, p.onSurface);
        qp.setColor(QPalette::Button, p.surface);
        qp.setColor(QPalette::ButtonText, p.onSurface);
        qp.setColor(QPalette::Highlight, p.primary);
        qp.setColor(QPalette::HighlightedText, p.onPrimary);
        qp.setColor(QPalette::PlaceholderText, p.muted);
        qp.setColor(QPalette::ToolTipBase, p.card);
        qp.setColor(QPalette::ToolTipText, p.onSurface);
        application->setPalette(qp);
        // Once, before the style sheet, which then wraps it.
        if (!styleInstalled_) {
            // The application takes ownership of the style.
            application->setStyle(new ClientStyle);
            styleInstalled_ = true;
        }
        // The first style sheet installs a style, and Qt then fills the classes'
        // fonts from the system's theme again: the fonts go after it.
        application->setStyleSheet(styleSheetFor(p));
        QFont font = application->font();
        font.setFamilies(fontFamilies());
        font.setPixelSize(14);
        font.setWeight(QFont::Normal);
        // The general font goes first, because setting it drops the fonts registered for single
        // classes; the loop then registers them anew.
        application->setFont(font);
        for (const QByteArray &name : systemFontClasses())
            application->setFont(font, name.constData());
    }
    // Sent last, so a listener that reads Theme::current() or a widget's font finds the new state.
    emit changed();
}

} // namespace app
