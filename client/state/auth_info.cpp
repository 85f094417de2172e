// Reading and writing the logged-in user's record.
#include "state/auth_info.h"

#include <algorithm>
#include <cstdint>
#include <stdexcept>

#include "services/iso_date_time.h"

namespace app {

namespace {

// The first of the two keys that is present and not null, as a text; "" when neither is.
QString textField(const Json &data, const char *key, const char *alias)
{
    for (const char *name : {key, alias}) {
        const auto it = data.find(name);
        if (it == data.end() || it->is_null())
            continue;
        if (!it->is_string())
            throw std::runtime_error(std::string("login reply field ") + name + " is not a text");
        return qstr(it->get<std::string>());
    }
    return {};
}

QDateTime rawExpiryOf(const Json &data, const Clock &clock)
{
    const auto fallback = [&] { return clock.now().addSecs(7200); };
    const auto it = data.find("expires");
    if (it == data.end())
        return fallback();
    // An integer above the signed 64-bit range is a far-future expiry, not a
    // negative one.
    if (it->is_number_unsigned())
        return localFromEpochMsecs(
            qint64(std::min(it->get<std::uint64_t>(), std::uint64_t(INT64_MAX))));
    if (it->is_number_integer())
        return localFromEpochMsecs(it->get<qint64>());
    if (it->is_string()) {
        const auto parsed = parseIsoDateTime(qstr(it->get<std::string>()).replace(u'/', u'-'));
        return parsed ? *parsed : fallback();
    }
    return fallback();
}

// The expiry as it can be stored and read back (see clampedToIsoYears).
QDateTime expiryOf(const Json &data, const Clock &clock)
{
    return clampedToIsoYears(rawExpiryOf(data, clock));
}

QStringList rolesOf(const Json &data)
{
    QStringList roles;
    const auto it = data.find("roles");
    if (it == data.end() || !it->is_array())
        return roles;
    for (const Json &role : *it) {
        if (role.is_object() && role.contains("name"))
            roles << qstr(jsonTextForm(role["name"]));
        else
            roles << qstr(jsonTextForm(role));
    }
    return roles;
}

} // namespace

AuthInfo AuthInfo::fromJson(const Json &data, const Clock &clock)
{
    if (!data.is_object())
        throw std::runtime_error("login reply data is not an object");
    AuthInfo info;
    info.expires = expiryOf(data, clock);
    info.roles = rolesOf(data);
    info.accessToken = textField(data, "accessToken", "token");
    info.refreshToken = textField(data, "refreshToken", "refresh_token");
    info.username = textField(data, "username", "account");
    info.nickname = textField(data, "nickname", "name");
    return info;
}

Json AuthInfo::toJson() const
{
    Json roleList = Json::array();
    for (const QString &role : roles)
        roleList.push_back(u8(role));
    return Json{{"accessToken", u8(accessToken)}, {"refreshToken", u8(refreshToken)},
        {"expires", u8(toIsoText(expires))}, {"username", u8(username)}, {"nickname", u8(nickname)},
        {"roles", roleList}};
}

} // namespace app
