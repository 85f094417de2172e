#pragma once
// The UI engine loaded from the data folder beside the executable, with every export
// the host uses resolved once. A library that lacks any of them is not loaded at all.
#include <windows.h>

#include <memory>
#include <string>

#include "engine/quillmere_engine.h"

namespace quillmere::runner {

struct EngineLibrary {
  QvViewCreateFn view_create = nullptr;
  QvViewReleaseFn view_release = nullptr;
  QvViewHasEngineFn view_has_engine = nullptr;
  QvViewWindowFn view_window = nullptr;
  QvViewHandleMessageFn view_handle_message = nullptr;
  QvEngineReloadFontsFn reload_fonts = nullptr;
  QvEngineSetNextFrameCallbackFn set_next_frame_callback = nullptr;
  QvViewForceRedrawFn force_redraw = nullptr;
  QvEngineRegistrarFn registrar = nullptr;
  QvMonitorDpiFn monitor_dpi = nullptr;
  QvResyncOutputStreamsFn resync_output_streams = nullptr;

  // Loads <data_folder>\app.dll; null when it is missing or incomplete. The library
  // stays loaded for the life of the process, as the engine's windows need its code.
  static std::unique_ptr<EngineLibrary> load(const std::wstring& data_folder);
};

// The folder "data" beside this executable.
std::wstring data_folder_beside_executable();

}  // namespace quillmere::runner
