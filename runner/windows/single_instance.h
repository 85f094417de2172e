#pragma once
// One quillmere_view per Windows logon: a second start hands over to the first one's
// window and exits.
#include <string>

namespace quillmere::runner {

inline constexpr wchar_t kSingleInstanceMutex[] = L"Local\\QuillmereClient_SingleInstance";

// Looks, at most 20 times and 100 ms apart, for a RUNNER_WIN32_WINDOW window whose
// process runs an executable of this file name (case ignored, folder not compared), and
// brings the first one found to the front, restoring or showing it. False when none.
bool activate_running_instance(const std::wstring& executable_file_name);

}  // namespace quillmere::runner
