/*
 * Finds the engine library in the data folder and turns its exports into a table of typed function
 * pointers. Loading is all or nothing: callers get a full table or null, and so need not check
 * single entries.
 */
#include "engine_library.h"

#include "runner_text.h"

namespace quillmere::runner {
namespace {

// Fn is deduced from the field passed in, so the field's type alone decides how the export will be
// called.
template <typename Fn>
bool resolve(HMODULE module, const char* name, Fn& out) {
  out = reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name)));
  return out != nullptr;
}

}  // namespace

std::unique_ptr<EngineLibrary> EngineLibrary::load(const std::wstring& data_folder) {
  const std::wstring path = data_folder + L"\\" + QV_ENGINE_LIBRARY;
  // Only the named file: never a library of that name found elsewhere on the search path.
  HMODULE module = LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (module == nullptr) return nullptr;
  auto engine = std::make_unique<EngineLibrary>();
  // Stops at the first missing export; the fields after it stay null, and the table is then
  // dropped along with the library.
  const bool complete =
      resolve(module, "qv_view_create", engine->view_create) &&
      resolve(module, "qv_view_release", engine->view_release) &&
      resolve(module, "qv_view_has_engine", engine->view_has_engine) &&
      resolve(module, "qv_view_window", engine->view_window) &&
      resolve(module, "qv_view_handle_message", engine->view_handle_message) &&
      resolve(module, "qv_engine_reload_fonts", engine->reload_fonts) &&
      resolve(module, "qv_engine_set_next_frame_callback", engine->set_next_frame_callback) &&
      resolve(module, "qv_view_force_redraw", engine->force_redraw) &&
      resolve(module, "qv_engine_registrar", engine->registrar) &&
      resolve(module, "qv_monitor_dpi", engine->monitor_dpi) &&
      resolve(module, "qv_resync_output_streams", engine->resync_output_streams);
  if (!complete) {
    FreeLibrary(module);
    return nullptr;
  }
  return engine;
}

std::wstring data_folder_beside_executable() {
  wchar_t path[MAX_PATH] = {};
  const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring folder(path, length);
  // Cuts off the file name but keeps the backslash: "C:\App\view.exe" has 15 characters, less 8
  // leaves "C:\App\", ready for "data".
  folder.resize(folder.size() - file_name_of(folder).size());
  return folder + L"data";
}

}  // namespace quillmere::runner
