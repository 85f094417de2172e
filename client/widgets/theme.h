// The client's two palettes, its font and the style sheet derived from them;
// one current theme for the whole process, set by the root.
#pragma once

#include <QColor>
#include <QFont>
#include <QObject>
#include <QString>
#include <QStringList>
#include <optional>

class QApplication;
class QLabel;
class QWidget;

namespace app {

struct Palette
{
    bool dark = false;
    QColor primary, onPrimary;
    QColor secondary, onSecondary;
    QColor error, onError;
    QColor surface, onSurface;
    QColor background; // page background
    QColor dialog, card;
    QColor gradientStart, gradientEnd; // the submit button's gradient
    QColor muted; // grey secondary text
    QColor border;
    QColor scrollHandle, scrollHandleHover; // the scroll bars' handle on a clear track
};

const Palette &lightPalette();
const Palette &darkPalette();

// "Segoe UI" first, then the Chinese faces (Windows' own, then Linux's) for the
// texts it has no glyphs for.
QStringList fontFamilies();
// The widget classes whose font the system's theme sets apart from the
// application's (Windows: headings, item views, menus, drop-down items, tool
// tips); the theme gives them its own font too.
QList<QByteArray> systemFontClasses();

// The theme in force. changed() fires after every switch, once the application's
// palette and style sheet are in place.
class Theme : public QObject
{
    Q_OBJECT
public:
    static Theme &instance();
    static const Palette &current() { return instance().dark_ ? darkPalette() : lightPalette(); }
    bool isDark() const { return dark_; }
    // Applies the palette, the font and the style sheet to the running application.
    void apply(bool dark);

signals:
    void changed();

private:
    bool dark_ = false;
    bool styleInstalled_ = false;
};

// A label in the theme's font at pixelSize logical pixels and the given weight.
QLabel *styledLabel(const QString &text, int pixelSize, QFont::Weight weight, QWidget *parent);

// A frameless, vertically scrolling area that fills screen (which must have no
// layout yet), in the page colour; the page's content goes into the widget returned.
QWidget *scrollingPage(QWidget *screen);

// Shows message under a field in label and marks the field's border red (the
// same on every form); none hides the message and clears the mark.
void setFieldError(QWidget *field, QLabel *label, const std::optional<QString> &message);

// "#RRGGBB" or "rgba(r,g,b,a)" for style sheets.
QString cssColor(const QColor &color);
QColor withAlpha(QColor color, double alpha);

} // namespace app
