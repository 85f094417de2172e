// Widgets found by their text, for tests that drive the client's screens; Qt alone,
// so that the Windows test programs use it too.
#pragma once

#include <QLabel>
#include <QPushButton>
#include <QWidget>

#include "support/fakes.h"

namespace app::testing {

// The first visible widget of type T under root whose text is text.
template<class T> T *findByText(QWidget *root, const QString &text)
{
    for (T *w : root->findChildren<T *>())
        if (w->text() == text && w->isVisibleTo(root))
            return w;
    return nullptr;
}

inline bool hasLabel(QWidget *root, const QString &text)
{
    return findByText<QLabel>(root, text) != nullptr;
}

// The button under root with that text once the view has caught up with its state
// (new widgets show on a later turn of the event loop), or null after timeoutMs.
inline QPushButton *shownButton(QWidget *root, const QString &text, int timeoutMs = 30000)
{
    QPushButton *found = nullptr;
    waitUntil([&] { return (found = findByText<QPushButton>(root, text)) != nullptr; }, timeoutMs);
    return found;
}

} // namespace app::testing
