// Preference keys of the account and theme state (the stored login's token and
// expiry keys live with the API client's).
#pragma once

#include "services/preferences.h"

namespace app {

namespace prefkeys {
inline const QString platformBaseUrl = QStringLiteral("platform_base_url");
inline const QString username = QStringLiteral("username");
inline const QString nickname = QStringLiteral("nickname");
inline const QString roles = QStringLiteral("roles");
inline const QString themeMode = QStringLiteral("theme_mode");
// Written by old clients (a password among them); removed at every start.
inline const QString legacyIsRemembered = QStringLiteral("isRemembered");
inline const QString legacySavedUsername = QStringLiteral("saved_username");
inline const QString legacySavedPassword = QStringLiteral("saved_password");
} // namespace prefkeys

} // namespace app
