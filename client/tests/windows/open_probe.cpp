// Stands in for the program Windows starts for a captured file (registered for the
// capture's file kinds in the test prefix): appends the path it is given, as one
// UTF-8 line, to the file QUILLMERE_OPEN_PROBE_LOG names.
#include <windows.h>

#include <cstdio>
#include <string>

int wmain(int argc, wchar_t **argv)
{
    wchar_t log[4096];
    const DWORD size = GetEnvironmentVariableW(L"QUILLMERE_OPEN_PROBE_LOG", log, 4096);
    if (size == 0 || size >= 4096 || argc < 2)
        return 2;
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, argv[1], -1, nullptr, 0, nullptr, nullptr);
    if (bytes <= 0)
        return 2;
    std::string path(static_cast<size_t>(bytes - 1), '\0');
    WideCharToMultiByte(CP_UTF8, 0, argv[1], -1, path.data(), bytes, nullptr, nullptr);
    FILE *out = _wfopen(log, L"ab");
    if (!out)
        return 3;
    std::fwrite(path.data(), 1, path.size(), out);
    std::fputc('\n', out);
    return std::fclose(out) == 0 ? 0 : 3;
}
