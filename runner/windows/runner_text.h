#pragma once
// Text helpers of the host: UTF-16 command-line arguments to UTF-8 for the engine, and
// the executable file names compared when a second start looks for the first one.
#include <string>
#include <string_view>
#include <vector>

namespace quillmere::runner {

// UTF-8 form of a UTF-16 text; "" for a missing text, an empty one, or one that is not
// valid UTF-16 (an unpaired surrogate), as the engine must never see broken text.
std::string utf8_from_utf16(const wchar_t* text);

// The process's arguments after the program name, each through utf8_from_utf16; none
// when the command line cannot be split.
std::vector<std::string> command_line_arguments();

// What follows the last backslash of a path (the whole text when there is none).
std::wstring_view file_name_of(std::wstring_view path);

// Whether two file names are the same ignoring case, as Windows compares them.
bool same_file_name(std::wstring_view a, std::wstring_view b);

// This executable's file name (of a module path of at most 260 characters).
std::wstring own_executable_file_name();

}  // namespace quillmere::runner
