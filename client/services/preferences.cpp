/*
 * Passes tokens between the preference store and a protector, so that the store is handed
 * protected text only.
 */
#include "services/preferences.h"

namespace app {

std::optional<QString> readProtected(
    const PrefStore &store, const TokenProtector &protector, const QString &key)
{
    const auto stored = store.getString(key);
    if (!stored)
        return std::nullopt;
    return protector.unprotect(*stored);
}

void writeProtected(
    PrefStore &store, const TokenProtector &protector, const QString &key, const QString &clear)
{
    // protect() runs first; if it throws, the stored value stays untouched.
    store.setString(key, protector.protect(clear));
}

} // namespace app
