// The logged-in user as the platform's login reply describes it and as the
// stored login keeps it.
#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

#include "services/clock.h"
#include "services/json_value.h"

namespace app {

struct AuthInfo
{
    QString accessToken;
    QString refreshToken;
    QDateTime expires; // local unless the platform's text carried a zone (then UTC)
    QString username;
    QString nickname;
    QStringList roles;

    // Reads a login reply's data. "token", "refresh_token", "account" and "name"
    // stand in for an absent or null "accessToken", "refreshToken", "username" and
    // "nickname"; an integer "expires" is epoch milliseconds (local time), a text is
    // parsed with "/" read as "-", anything else (or an unparsable text) gives now
    // + 7200 s. Throws std::runtime_error when one of the four names a non-text or
    // when data is not an object.
    static AuthInfo fromJson(const Json &data, const Clock &clock = systemClock());

    // {"accessToken", "refreshToken", "expires" (stored ISO text), "username",
    // "nickname", "roles"}.
    Json toJson() const;
};

} // namespace app
