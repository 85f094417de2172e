/*
 * Asks the engine for one registrar per service name and passes each straight to the function that
 * publishes that service.
 */
#include "plugins.h"

#include "engine_library.h"

namespace quillmere::runner {

void register_plugins(const EngineLibrary& engine, QvView* view) {
  register_screen_query_plugin(engine.registrar(view, QV_PLUGIN_SCREEN_QUERY));
  register_url_opener_plugin(engine.registrar(view, QV_PLUGIN_URL_OPENER));
  register_window_manager_plugin(engine.registrar(view, QV_PLUGIN_WINDOW_MANAGER));
}

}  // namespace quillmere::runner
