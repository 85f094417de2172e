// The running program's version block (Windows): its company and product names.
#include <windows.h>

#include <vector>

#include "app/preference_folder.h"

namespace app {

namespace {

// Reads one string of the block, or gives an empty one if it is absent. Language 0x0804 with code
// page 0x04b0 and CompanyName makes the key \StringFileInfo\080404b0\CompanyName.
QString versionValue(
    const std::vector<char> &block, WORD language, WORD codePage, const wchar_t *name)
{
    wchar_t key[128];
    swprintf(key, 128, L"\\StringFileInfo\\%04x%04x\\%ls", language, codePage, name);
    wchar_t *value = nullptr;
    UINT length = 0;
    if (!VerQueryValueW(block.data(), key, reinterpret_cast<void **>(&value), &length) || !value)
        return QString();
    // The value points into the block, so it is copied out. wcsnlen stops at the terminator, or at
    // length if there is none.
    return QString::fromWCharArray(value, int(wcsnlen(value, length)));
}

} // namespace

std::optional<PreferenceNames> versionBlockNames()
{
    std::vector<wchar_t> path(32768);
    const DWORD n = GetModuleFileNameW(nullptr, path.data(), DWORD(path.size()));
    // A path that does not fit is cut and the buffer's size returned, so n equal to the size is a
    // failure too.
    if (n == 0 || n >= path.size())
        return std::nullopt;
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(path.data(), &ignored);
    if (size == 0)
        return std::nullopt;
    std::vector<char> block(size);
    if (!GetFileVersionInfoW(path.data(), 0, size, block.data()))
        return std::nullopt;
    struct Translation
    {
        WORD language;
        WORD codePage;
    };
    Translation *translations = nullptr;
    UINT length = 0;
    // The length is in bytes: under 4, the size of two WORDs, there is no whole first entry to
    // read.
    if (!VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation",
            reinterpret_cast<void **>(&translations), &length)
        || length < sizeof(Translation))
        return std::nullopt;
    const PreferenceNames names{
        versionValue(block, translations[0].language, translations[0].codePage, L"CompanyName"),
        versionValue(block, translations[0].language, translations[0].codePage, L"ProductName")};
    if (names.organisation.isEmpty() || names.application.isEmpty())
        return std::nullopt;
    return names;
}

} // namespace app
