// The stored tokens' protection as the client uses it: the system's per-user
// protection, or, where that is unavailable, a login that lasts only this process.
#pragma once

#include <QString>
#include <map>
#include <memory>
#include <optional>

#include "services/preferences.h"

namespace app {

// Seals with the system protector. When it cannot (no secret service, no
// key), the token is kept in this process's memory and the store gets only a
// random handle, so the login works until the client ends and is never
// written in the clear; a warning says so once. protect() never throws.
class SessionFallbackProtector : public TokenProtector
{
public:
    // system may be null: then every login is kept for the session only.
    explicit SessionFallbackProtector(std::unique_ptr<TokenProtector> system);
    ~SessionFallbackProtector() override;

    QString protect(const QString &clear) const override;
    std::optional<QString> unprotect(const QString &stored) const override;

private:
    std::unique_ptr<TokenProtector> system_;
    mutable std::map<QString, QString> session_;
    mutable bool warned_ = false;
};

// The operating system's per-user protection: the data protection API on
// Windows, the desktop secret service elsewhere.
std::unique_ptr<TokenProtector> systemTokenProtector();

// What the client entry hands to AuthProvider: the system protector behind the
// session fallback.
std::unique_ptr<TokenProtector> makeTokenProtector();

} // namespace app
