// The chosen colour theme, kept in the preference store.
#pragma once

#include <QObject>
#include <QString>

#include "services/preferences.h"

namespace app {

enum class ThemeMode { Light, Dark, System };

// "light", "dark" or "system".
QString themeModeName(ThemeMode mode);

// Reads theme_mode in the constructor (absent or unknown: dark); changed() after
// every change of themeMode.
class ThemeProvider : public QObject
{
    Q_OBJECT
public:
    // store must outlive the provider.
    explicit ThemeProvider(PrefStore &store, QObject *parent = nullptr);

    ThemeMode themeMode() const { return themeMode_; }
    // The current mode again writes nothing and notifies nobody.
    void setThemeMode(ThemeMode mode);

signals:
    void changed();

private:
    PrefStore &store_;
    ThemeMode themeMode_ = ThemeMode::Dark;
};

} // namespace app
