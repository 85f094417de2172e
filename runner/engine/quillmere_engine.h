/* The UI engine embedding as the Windows host sees it. The client library in the
 * folder "data" beside quillmere_view.exe exports the qv_* functions below; the host
 * resolves them by name, so either side can be rebuilt alone. Plain C on purpose. */
#ifndef QUILLMERE_ENGINE_H
#define QUILLMERE_ENGINE_H

#include <stdint.h>
#include <wchar.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The file the host loads from its data folder. */
#define QV_ENGINE_LIBRARY L"app.dll"

/* What the view is started with: the data folder (assets, icudtl.dat, the client
 * library) and the entry-point arguments as UTF-8 texts. */
typedef struct QvProject {
  const wchar_t* data_folder;
  int argc;
  const char* const* argv;
} QvProject;

typedef struct QvView QvView;

/* A rectangle in physical pixels of the virtual screen. */
typedef struct QvRect {
  int32_t x, y, width, height;
} QvRect;

typedef struct QvDisplay {
  QvRect frame;   /* the whole display */
  QvRect visible; /* the display without the task bar */
  double scale;   /* DPI / 96 */
} QvDisplay;

/* Services that plug-ins publish under these names. */
#define QV_PLUGIN_SCREEN_QUERY "screen_query"
#define QV_PLUGIN_URL_OPENER "url_opener"
#define QV_PLUGIN_WINDOW_MANAGER "window_manager"

/* Screen query: every call returns 1 on success, 0 when the answer is unknown. */
typedef struct QvScreenQuery {
  void* context;
  int (*display_count)(void* context);
  int (*display_at)(void* context, int index, QvDisplay* out);
  int (*primary_display)(void* context, QvDisplay* out);
  int (*cursor_position)(void* context, int32_t* x, int32_t* y);
} QvScreenQuery;

/* URL opening: only http and https addresses are opened; 1 when it was. */
typedef struct QvUrlOpener {
  void* context;
  int (*can_launch)(void* context, const char* url_utf8);
  int (*launch)(void* context, const char* url_utf8);
} QvUrlOpener;

/* Window management of the host's top-level window. Sizes and positions are logical
 * pixels (the window's DPI scale applied by the plug-in). */
typedef struct QvWindowManager {
  void* context;
  void (*set_title_bar_hidden)(void* context, int hidden);
  void (*set_size)(void* context, int32_t width, int32_t height);
  void (*set_minimum_size)(void* context, int32_t width, int32_t height);
  void (*set_position)(void* context, int32_t x, int32_t y);
  void (*set_background_colour)(void* context, uint32_t argb);
  void (*set_skip_taskbar)(void* context, int skip);
  void (*set_prevent_close)(void* context, int prevent);
  int (*is_prevent_close)(void* context);
  void (*show)(void* context);
  void (*focus)(void* context);
  void (*minimise)(void* context);
  void (*maximise)(void* context);
  void (*restore)(void* context);
  int (*is_maximised)(void* context);
  int (*is_full_screen)(void* context);
  void (*start_dragging)(void* context);
  void (*destroy)(void* context);
  /* Called for every close request from outside the client while prevent-close is on. */
  void (*set_close_listener)(void* context, void (*on_close)(void* listener), void* listener);
} QvWindowManager;

/* A top-level window message offered to a plug-in before the host handles it: return 1
 * and set *result when handled. */
typedef int (*QvWindowProcDelegate)(void* context, void* hwnd, uint32_t message, uintptr_t wparam,
                                    intptr_t lparam, intptr_t* result);

/* Given by the engine to one plug-in's registration function. The service table must
 * stay valid while the view lives. */
typedef struct QvRegistrar {
  void* engine;
  const char* plugin_name;
  void* (*top_level_window)(struct QvRegistrar* self);
  void (*publish)(struct QvRegistrar* self, const void* service_table);
  void (*add_window_proc_delegate)(struct QvRegistrar* self, QvWindowProcDelegate delegate,
                                   void* context);
} QvRegistrar;

/* The engine's exports, resolved by these names. */
typedef QvView* (*QvViewCreateFn)(int32_t width, int32_t height, const QvProject* project);
typedef void (*QvViewReleaseFn)(QvView* view);
typedef int (*QvViewHasEngineFn)(QvView* view);
typedef void* (*QvViewWindowFn)(QvView* view); /* HWND of the view, 0 when none */
typedef int (*QvViewHandleMessageFn)(QvView* view, void* hwnd, uint32_t message, uintptr_t wparam,
                                     intptr_t lparam, intptr_t* result);
typedef void (*QvEngineReloadFontsFn)(QvView* view);
typedef void (*QvEngineSetNextFrameCallbackFn)(QvView* view, void (*callback)(void* context),
                                               void* context);
typedef void (*QvViewForceRedrawFn)(QvView* view);
typedef QvRegistrar* (*QvEngineRegistrarFn)(QvView* view, const char* plugin_name);
typedef uint32_t (*QvMonitorDpiFn)(void* hmonitor);
typedef void (*QvResyncOutputStreamsFn)(void);

#ifdef __cplusplus
}
#endif

#endif
