/*
 * Lays a snapshot of a widget over it and animates the snapshot's opacity from 1 to 0.
 */
#include "app/theme_fade.h"

#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QPropertyAnimation>

namespace app {

QWidget *fadeFromCurrentLook(QWidget *root, int ms)
{
    if (!root->isVisible())
        return nullptr;
    auto *cover = new QLabel(root);
    cover->setObjectName(QStringLiteral("themeFade"));
    cover->setAttribute(Qt::WA_TransparentForMouseEvents);
    // Grabbed before the cover is shown, so the picture holds only the old look.
    cover->setPixmap(root->grab());
    cover->setGeometry(root->rect());
    auto *opacity = new QGraphicsOpacityEffect(cover);
    opacity->setOpacity(1.0);
    cover->setGraphicsEffect(opacity);
    cover->show();
    cover->raise();
    auto *fade = new QPropertyAnimation(opacity, "opacity", cover);
    fade->setDuration(ms);
    fade->setStartValue(1.0);
    fade->setEndValue(0.0);
    // Deleting the cover also deletes its children, the effect and the animation. A caller that
    // keeps the pointer needs a QPointer.
    QObject::connect(fade, &QPropertyAnimation::finished, cover, &QObject::deleteLater);
    fade->start();
    return cover;
}

} // namespace app
