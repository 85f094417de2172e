// CryptProtectData / CryptUnprotectData for the stored tokens.
#include "services/dpapi_protect.h"

#include <windows.h>
#include <dpapi.h>

namespace app::dpapi {

namespace {
// Mixed into every blob, so that other programs' blobs of the same user do not
// read back as tokens.
const char kEntropy[] = "Quillmere stored login";

std::optional<std::string> run(const std::string &in, bool seal)
{
    DATA_BLOB input{
        static_cast<DWORD>(in.size()), reinterpret_cast<BYTE *>(const_cast<char *>(in.data()))};
    DATA_BLOB entropy{static_cast<DWORD>(sizeof kEntropy - 1),
        reinterpret_cast<BYTE *>(const_cast<char *>(kEntropy))};
    DATA_BLOB output{0, nullptr};
    const DWORD flags = CRYPTPROTECT_UI_FORBIDDEN;
    const BOOL ok = seal
        ? CryptProtectData(&input, L"Quillmere", &entropy, nullptr, nullptr, flags, &output)
        : CryptUnprotectData(&input, nullptr, &entropy, nullptr, nullptr, flags, &output);
    if (!ok)
        return std::nullopt;
    std::string out(reinterpret_cast<const char *>(output.pbData), output.cbData);
    SecureZeroMemory(output.pbData, output.cbData);
    LocalFree(output.pbData);
    return out;
}
} // namespace

std::optional<std::string> protect(const std::string &clear)
{
    return run(clear, true);
}

std::optional<std::string> unprotect(const std::string &sealed)
{
    return run(sealed, false);
}

} // namespace app::dpapi
