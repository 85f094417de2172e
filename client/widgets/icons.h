// The client's icons, drawn as vector paths so they follow any colour and size.
#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>

namespace app {

enum class IconName {
    Analytics,
    Person,
    Lock,
    Shield,
    Phone,
    Message,
    Settings,
    Link,
    Clipboard,
    Download,
    Logout,
    CloudCheck,
    Refresh,
    Document,
    Preview,
    Close,
    Minimize,
    Maximize,
    Restore,
    Add,
    ChevronLeft,
    ChevronRight,
    ChevronDown,
    Info
};

// A square pixmap of size logical pixels, drawn sharp for the given device pixel ratio.
QPixmap iconPixmap(IconName name, const QColor &color, int size, qreal devicePixelRatio = 2.0);
QIcon makeIcon(IconName name, const QColor &color, int size = 24);

} // namespace app
