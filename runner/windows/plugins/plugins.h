#pragma once
// The three services the host gives the client: screen query, URL opening and window
// management, each registered with the engine under its plug-in name.
#include "engine/quillmere_engine.h"

namespace quillmere::runner {

struct EngineLibrary;

// Each takes the registrar the engine gives for its name; a null registrar is skipped.
void register_screen_query_plugin(QvRegistrar* registrar);
void register_url_opener_plugin(QvRegistrar* registrar);
void register_window_manager_plugin(QvRegistrar* registrar);

// In this order: screen query, URL opening, window management.
void register_plugins(const EngineLibrary& engine, QvView* view);

// Whether a URL may be handed to the system's browser: http and https only, so a
// platform-supplied link can never start a program or open a local file.
bool is_web_url(const char* url_utf8);

}  // namespace quillmere::runner
