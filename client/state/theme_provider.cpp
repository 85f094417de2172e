// The chosen colour theme.
#include "state/theme_provider.h"

#include "state/stored_keys.h"

namespace app {

// A value outside the three names also ends as "dark", since the final return serves both Dark and
// whatever the switch does not catch.
QString themeModeName(ThemeMode mode)
{
    switch (mode) {
    case ThemeMode::Light:
        return QStringLiteral("light");
    case ThemeMode::System:
        return QStringLiteral("system");
    case ThemeMode::Dark:
        break;
    }
    return QStringLiteral("dark");
}

ThemeProvider::ThemeProvider(PrefStore &store, QObject *parent) : QObject(parent), store_(store)
{
    // An absent key becomes empty text, which matches neither name, so themeMode_ keeps its
    // initial Dark.
    const QString stored = store_.getString(prefkeys::themeMode).value_or(QString());
    if (stored == QLatin1String("light"))
        themeMode_ = ThemeMode::Light;
    else if (stored == QLatin1String("system"))
        themeMode_ = ThemeMode::System;
    emit changed();
}

void ThemeProvider::setThemeMode(ThemeMode mode)
{
    if (mode == themeMode_)
        return;
    // Set before the signal, so a directly connected slot already reads the new mode.
    themeMode_ = mode;
    store_.setString(prefkeys::themeMode, themeModeName(mode));
    emit changed();
}

} // namespace app
