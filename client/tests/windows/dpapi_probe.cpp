// Test program for the Windows token protection, run under wine. Exit code 0
// means every check passed; each failure prints one line.
#include <windows.h>
#include <dpapi.h>

#include <cstdio>
#include <string>
#include <vector>

#include "probe_checks.h"
#include "services/dpapi_protect.h"

namespace {

using app::probe::check;

// A blob of the same user sealed without the client's entropy.
std::string foreignBlob(const std::string &clear)
{
    DATA_BLOB in{static_cast<DWORD>(clear.size()),
        reinterpret_cast<BYTE *>(const_cast<char *>(clear.data()))};
    DATA_BLOB out{0, nullptr};
    // Flags of 0 bind the blob to the current user, so only the null entropy (third argument) sets
    // it apart.
    if (!CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr, 0, &out))
        return {};
    std::string blob(reinterpret_cast<const char *>(out.pbData), out.cbData);
    // The API allocates the output and leaves its release to the caller, so the bytes are copied
    // out first.
    LocalFree(out.pbData);
    return blob;
}

} // namespace

int main()
{
    using app::dpapi::protect;
    using app::dpapi::unprotect;
    // The explicit length 3 keeps the zero byte and the b; without it the string would end at "a".
    const std::vector<std::string> tokens{"plain-token", "令牌-eyJ0b2tlbiI6MX0.sig", std::string(),
        std::string(4096, 'x'), std::string("a\0b", 3)};
    for (const std::string &token : tokens) {
        const auto sealed = protect(token);
        check(sealed.has_value(), "protect succeeds");
        // The failure is already recorded, and the checks below dereference sealed.
        if (!sealed)
            continue;
        check(*sealed != token, "the sealed form is not the token");
        // Short tokens are exempt: find locates an empty string at position 0 of anything, and
        // three bytes could turn up by chance.
        check(token.size() < 4 || sealed->find(token) == std::string::npos,
            "the token does not appear in the sealed form");
        const auto opened = unprotect(*sealed);
        check(opened && *opened == token, "round trip gives the token back");

        std::string tampered = *sealed;
        tampered.back() ^= 0x5a; // the signature at the end
        check(!unprotect(tampered), "a tampered blob does not open");
        check(!unprotect(sealed->substr(0, sealed->size() - 1)), "a cut blob does not open");
    }
    check(!unprotect(std::string()), "nothing does not open");
    check(!unprotect("not a blob at all"), "garbage does not open");
    const std::string foreign = foreignBlob("other program");
    // An empty result means sealing failed, and the next check would then repeat the empty-input
    // case instead of testing the entropy.
    check(!foreign.empty(), "a foreign blob can be made");
    check(!unprotect(foreign), "another program's blob does not open as a token");
    return app::probe::finish();
}
