// A stand-in UI engine for testing quillmere_view under wine: a plain child window as
// its view, a log of what the host asked of it, and switches (environment variables)
// for the behaviours a test needs to see.
//   QV_TEST_ENGINE_LOG           file that receives one line per event (appended)
//   QV_TEST_ENGINE_DPI           DPI reported for every monitor (default 96)
//   QV_TEST_ENGINE_FRAME_DELAY   milliseconds before the first frame (default 50)
//   QV_TEST_ENGINE_NO_VIEW       "1": the view comes without an engine
//   QV_TEST_ENGINE_PREVENT_CLOSE "1": prevent closing; the second close request destroys
//                                "0": only listen to close requests
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "engine/quillmere_engine.h"

#define QV_EXPORT extern "C" __declspec(dllexport)

namespace {

// An unset variable and an empty one both come back as "", so callers test only for emptiness.
std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

// Without a log path it does nothing. The file is opened for appending and closed again for each
// line, so earlier events are already handed over when the process ends abruptly.
void log_line(const std::string& line) {
  const std::string path = env("QV_TEST_ENGINE_LOG");
  if (path.empty()) return;
  if (FILE* f = std::fopen(path.c_str(), "ab")) {
    std::fprintf(f, "%s\n", line.c_str());
    std::fclose(f);
  }
}

// Two lower-case digits per byte, high half first: the byte 0xC3 becomes "c3". Reading the text as
// unsigned char keeps bytes from 0x80 up from giving a negative index.
std::string hex(const std::string& text) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : text) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

struct Delegate {
  QvWindowProcDelegate fn;
  void* context;
};

}  // namespace

// One view's whole state. Its window's user data and every registrar's engine field point back
// here, so it must stay at one address until qv_view_release deletes it.
struct QvView {
  HWND window = nullptr;
  bool has_engine = true;
  void (*next_frame)(void*) = nullptr;
  void* next_frame_context = nullptr;
  bool frame_drawn = false;
  // The host keeps pointers to these registrars. A std::map does not move its entries when others
  // are added, so those pointers hold as long as the view does.
  std::map<std::string, QvRegistrar> registrars;
  // Tables published by the host, by plug-in name; the view neither copies nor frees them.
  std::map<std::string, const void*> services;
  std::vector<Delegate> delegates;
  int close_requests = 0;
};

namespace {

constexpr UINT_PTR kFrameTimer = 1;
constexpr wchar_t kViewClass[] = L"QV_TEST_ENGINE_VIEW";
// Posted by on_close_request and handled in view_procedure, so the window is destroyed only after
// the close message has been dealt with.
constexpr UINT kDestroyRequest = WM_APP + 1;

// Called by the host's window manager for a close request. The first one is only logged and
// counted; from the second on, a destroy request is queued as well.
void on_close_request(void* context) {
  auto* view = static_cast<QvView*>(context);
  ++view->close_requests;
  log_line("close requested " + std::to_string(view->close_requests));
  // A client answers a close request later on its own loop, never inside the message.
  if (view->close_requests >= 2) PostMessageW(view->window, kDestroyRequest, 0, 0);
}

// What the client does with the services once it runs, reduced to what a test can read.
void use_services(QvView* view) {
  // Looking up a name that was not published adds a null entry, so the test skips that service.
  if (auto* screens = static_cast<const QvScreenQuery*>(view->services[QV_PLUGIN_SCREEN_QUERY])) {
    QvDisplay primary = {};
    if (screens->primary_display(screens->context, &primary)) {
      log_line("primary " + std::to_string(primary.frame.width) + "x" +
               std::to_string(primary.frame.height));
    }
    log_line("displays " + std::to_string(screens->display_count(screens->context)));
  }
  if (auto* urls = static_cast<const QvUrlOpener*>(view->services[QV_PLUGIN_URL_OPENER])) {
    log_line("can_launch https " +
             std::to_string(urls->can_launch(urls->context, "https://example.invalid/report")));
    log_line("can_launch file " +
             std::to_string(urls->can_launch(urls->context, "file:///C:/Windows/notepad.exe")));
  }
  if (auto* manager =
          static_cast<const QvWindowManager*>(view->services[QV_PLUGIN_WINDOW_MANAGER])) {
    const std::string prevent = env("QV_TEST_ENGINE_PREVENT_CLOSE");
    if (prevent == "1" || prevent == "0") {
      manager->set_close_listener(manager->context, &on_close_request, view);
      manager->set_prevent_close(manager->context, prevent == "1" ? 1 : 0);
      // Logs what the host reports back, not the value just passed in.
      log_line("prevent close " + std::to_string(manager->is_prevent_close(manager->context)));
    }
  }
}

LRESULT CALLBACK view_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  // Null until qv_view_create stores the pointer, so messages sent while the window is being
  // created go to the default procedure, and the size at creation is not logged.
  auto* view = reinterpret_cast<QvView*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (message == WM_TIMER && wparam == kFrameTimer && view != nullptr) {
    // A window timer repeats until it is killed; this makes it fire once per request.
    KillTimer(window, kFrameTimer);
    // A later forced redraw still runs the timer, but the services are used and the host is called
    // back only the first time.
    if (!view->frame_drawn && view->next_frame != nullptr) {
      view->frame_drawn = true;
      log_line("first frame");
      // Runs before the host's callback, so the service lines are in the log before the host is
      // told of the frame.
      use_services(view);
      view->next_frame(view->next_frame_context);
    }
    return 0;
  }
  if (message == kDestroyRequest && view != nullptr) {
    auto* manager = static_cast<const QvWindowManager*>(view->services[QV_PLUGIN_WINDOW_MANAGER]);
    manager->destroy(manager->context);  // releases this view: touch nothing after it
    return 0;
  }
  if (message == WM_SIZE && view != nullptr) {
    // The low word is the width and the high word the height: 0x02580320 is logged as 800x600.
    log_line("view size " + std::to_string(LOWORD(lparam)) + "x" + std::to_string(HIWORD(lparam)));
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

// Looks up the root window on each call, because the view gets its final parent only after the
// plug-ins have registered.
void* registrar_window(QvRegistrar* registrar) {
  auto* view = static_cast<QvView*>(registrar->engine);
  return GetAncestor(view->window, GA_ROOT);
}

// Publishing again under the same name replaces the earlier table.
void registrar_publish(QvRegistrar* registrar, const void* table) {
  auto* view = static_cast<QvView*>(registrar->engine);
  view->services[registrar->plugin_name] = table;
  log_line(std::string("published ") + registrar->plugin_name);
}

// Delegates are kept in the order they were added, which is the order qv_view_handle_message asks
// them in.
void registrar_add_delegate(QvRegistrar* registrar, QvWindowProcDelegate fn, void* context) {
  static_cast<QvView*>(registrar->engine)->delegates.push_back({fn, context});
}

}  // namespace

QV_EXPORT QvView* qv_view_create(int32_t width, int32_t height, const QvProject* project) {
  log_line("create " + std::to_string(width) + "x" + std::to_string(height));
  // Written as hex so that an argument with line breaks or non-ASCII bytes still takes exactly one
  // plain line.
  for (int i = 0; i < project->argc; ++i) log_line("arg " + hex(project->argv[i]));
  WNDCLASSW view_class = {};
  view_class.lpfnWndProc = view_procedure;
  view_class.hInstance = GetModuleHandleW(nullptr);
  view_class.lpszClassName = kViewClass;
  view_class.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
  // The result is not checked: for a second view the class already exists and registration fails,
  // but the window can still be created from it.
  RegisterClassW(&view_class);
  auto* view = new QvView();
  // Only the reported flag changes; the view and its window are created either way.
  view->has_engine = env("QV_TEST_ENGINE_NO_VIEW") != "1";
  // A child window needs a parent from the start, so it begins under the message-only parent until
  // the host takes it over.
  view->window = CreateWindowExW(0, kViewClass, L"", WS_CHILD | WS_VISIBLE, 0, 0, width, height,
                                 HWND_MESSAGE, nullptr, GetModuleHandleW(nullptr), nullptr);
  SetWindowLongPtrW(view->window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(view));
  return view;
}

QV_EXPORT void qv_view_release(QvView* view) {
  log_line("released");
  // Destroying the window sends it messages that still read the view through its user data, so the
  // view is deleted afterwards.
  if (view->window != nullptr) DestroyWindow(view->window);
  delete view;
}

QV_EXPORT int qv_view_has_engine(QvView* view) { return view->has_engine ? 1 : 0; }

QV_EXPORT void* qv_view_window(QvView* view) { return view->window; }

// The first delegate that returns non-zero ends the search and has the message to itself, with its
// answer in result. Zero means that none took it and the host should go on with its own handling.
QV_EXPORT int qv_view_handle_message(QvView* view, void* hwnd, uint32_t message, uintptr_t wparam,
                                     intptr_t lparam, intptr_t* result) {
  for (const Delegate& d : view->delegates) {
    if (d.fn(d.context, hwnd, message, wparam, lparam, result)) return 1;
  }
  return 0;
}

QV_EXPORT void qv_engine_reload_fonts(QvView*) { log_line("fonts reloaded"); }

// Only stores the callback; the timer started by qv_view_force_redraw leads to the call. With none
// set, the timer message draws no frame.
QV_EXPORT void qv_engine_set_next_frame_callback(QvView* view, void (*callback)(void*),
                                                 void* context) {
  view->next_frame = callback;
  view->next_frame_context = context;
}

QV_EXPORT void qv_view_force_redraw(QvView* view) {
  const std::string delay = env("QV_TEST_ENGINE_FRAME_DELAY");
  // Calling again before the timer fires restarts it, as the window and timer id are the same.
  // Text that is not a number counts as 0, which Windows raises to its shortest interval.
  SetTimer(view->window, kFrameTimer, delay.empty() ? 50 : std::atoi(delay.c_str()), nullptr);
}

// Asking twice for one name gives the same registrar, filled in again.
QV_EXPORT QvRegistrar* qv_engine_registrar(QvView* view, const char* plugin_name) {
  log_line(std::string("registrar ") + plugin_name);
  QvRegistrar& registrar = view->registrars[plugin_name];
  registrar.engine = view;
  // Points at the map's own key, which lives as long as the registrar, so the caller's string need
  // not outlast the call.
  registrar.plugin_name = view->registrars.find(plugin_name)->first.c_str();
  registrar.top_level_window = &registrar_window;
  registrar.publish = &registrar_publish;
  registrar.add_window_proc_delegate = &registrar_add_delegate;
  return &registrar;
}

// The monitor is ignored: with "144" set, each one reports 144, a scale of 1.5.
QV_EXPORT uint32_t qv_monitor_dpi(void*) {
  const std::string dpi = env("QV_TEST_ENGINE_DPI");
  return dpi.empty() ? 96 : static_cast<uint32_t>(std::atoi(dpi.c_str()));
}

// Has nothing to do, but must be exported: the host's loader turns down a library that lacks it.
QV_EXPORT void qv_resync_output_streams(void) {}
