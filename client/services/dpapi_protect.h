// Windows per-user data protection (CryptProtectData) over plain bytes; no Qt,
// so that it is cross-built and tested on its own.
#pragma once

#include <optional>
#include <string>

namespace app::dpapi {

// Seals bytes so that only the same Windows user can read them back; none when
// the system refuses.
std::optional<std::string> protect(const std::string &clear);

// The bytes sealed by protect(); none for anything else (tampered, another user's).
std::optional<std::string> unprotect(const std::string &sealed);

} // namespace app::dpapi
