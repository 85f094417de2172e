// The client library as the Windows host's engine (data\app.dll): the qv_* exports
// of runner/engine/quillmere_engine.h. The view is a native Qt window created as a
// child window for the host to adopt; it holds the client's root. Qt's own window
// and timer messages are window messages too, so the host's message loop runs Qt:
// there is no second loop and no second thread.
#include <windows.h>

#include <QApplication>
#include <QImage>
#include <QPointer>
#include <QVBoxLayout>
#include <QWidget>
#include <QWindow>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

// The font database is filled again through Qt's platform layer (Qt 6.4 and later).
#include <QtGui/private/qguiapplication_p.h>
#include <qpa/qplatformfontdatabase.h>
#include <qpa/qplatformintegration.h>

#include "app/client_main.h"
#include "app/client_root.h"
#include "engine/runner_services.h"
#include "quillmere_engine.h"

#define QV_EXPORT extern "C" __declspec(dllexport)

struct QvView;

namespace {

// Qt's windows platform creates a window with this property as a child of the
// native window it names.
const char *const kEmbeddedParent = "_q_embedded_native_parent_handle";

struct Delegate
{
    QvWindowProcDelegate fn;
    void *context;
};

// QApplication keeps argc by reference and argv for its whole life.
struct ProcessArguments
{
    std::string name = "quillmere_view";
    char *pointers[2] = {name.data(), nullptr};
    int argc = 1;
};

// The runner hands over its command line, but the client's entry ignores it: Qt
// gets the program's name alone, so that options such as -reverse, -stylesheet,
// -style or -platformpluginpath on the command line change nothing.
void ensureApplication(const QvProject *)
{
    if (QCoreApplication::instance())
        return;
    static ProcessArguments args;
    // Never deleted: it lives as long as the process, like the host's loop.
    new QApplication(args.argc, args.pointers);
    app::prepareClientApplication();
}

// Draws the view's first frame once the events that build the client's screens have
// run (the frame is posted behind them, at low priority). The host window is hidden
// until then, and Qt paints only what is on the screen, so that frame is drawn off
// the screen; what follows it Qt paints on the screen as usual.
class FirstFrame : public QObject
{
public:
    explicit FirstFrame(QvView &view) : view_(view) { }
    void schedule()
    {
        if (!scheduled_)
            QCoreApplication::postEvent(this, new QEvent(kEvent), Qt::LowEventPriority);
        scheduled_ = true;
    }
    bool drawn() const { return drawn_; }

protected:
    bool event(QEvent *event) override;

private:
    static inline const QEvent::Type kEvent = QEvent::Type(QEvent::registerEventType());
    QvView &view_;
    bool scheduled_ = false;
    bool drawn_ = false;
};

} // namespace

struct QvView
{
    QWidget *widget = nullptr; // the native view the host adopts
    bool adopted = false; // shown in the host's window
    std::unique_ptr<FirstFrame> firstFrame;
    std::map<std::string, QvRegistrar> registrars;
    std::map<std::string, const void *> services;
    std::vector<Delegate> delegates;
    void (*nextFrame)(void *) = nullptr;
    void *nextFrameContext = nullptr;
    std::unique_ptr<app::RunnerWindowHost> windowHost;
    std::unique_ptr<app::RunnerScreenQuery> screens;
    std::unique_ptr<app::RunnerUrlOpener> opener;
    std::unique_ptr<app::ClientSession> session;

    HWND hwnd() const { return reinterpret_cast<HWND>(widget->winId()); }
    HWND topLevel() const { return GetAncestor(hwnd(), GA_ROOT); }

    template<typename T> const T *service(const char *name) const
    {
        const auto it = services.find(name);
        return it == services.end() ? nullptr : static_cast<const T *>(it->second);
    }

    // The host has made the view its child window: Qt learns its new parent.
    void adoptHost()
    {
        if (adopted)
            return;
        // The real parent whatever the view's style says (GetParent can name an owner).
        HWND parent = GetAncestor(hwnd(), GA_PARENT);
        if (!parent || parent == GetDesktopWindow())
            return;
        widget->windowHandle()->setProperty(kEmbeddedParent, QVariant::fromValue(WId(parent)));
        RECT client{};
        GetClientRect(parent, &client);
        widget->setGeometry(0, 0, client.right - client.left, client.bottom - client.top);
        widget->show();
        adopted = true;
    }

    // The client starts once the host has registered its plug-ins, which happens
    // after the view exists; without them the client drives its window through Qt.
    void startClient()
    {
        if (session)
            return;
        app::HostServices host;
        host.parent = widget;
        if (const auto *manager = service<QvWindowManager>(QV_PLUGIN_WINDOW_MANAGER)) {
            windowHost = std::make_unique<app::RunnerWindowHost>(
                *manager, [this] { return IsIconic(topLevel()) != 0; }, !firstFrame->drawn());
            host.window = windowHost.get();
        }
        if (const auto *query = service<QvScreenQuery>(QV_PLUGIN_SCREEN_QUERY)) {
            screens = std::make_unique<app::RunnerScreenQuery>(*query);
            host.screens = screens.get();
        }
        if (const auto *urls = service<QvUrlOpener>(QV_PLUGIN_URL_OPENER)) {
            opener = std::make_unique<app::RunnerUrlOpener>(*urls);
            host.opener = opener.get();
        }
        session = std::make_unique<app::ClientSession>(host);
        widget->layout()->addWidget(&session->root());
    }
};

namespace {

bool FirstFrame::event(QEvent *event)
{
    if (event->type() != kEvent)
        return QObject::event(event);
    if (drawn_)
        return true;
    QImage frame(view_.widget->size(), QImage::Format_ARGB32_Premultiplied);
    view_.widget->render(&frame);
    drawn_ = true;
    // The host shows its window first; then whatever the client asked for meanwhile.
    if (auto callback = std::exchange(view_.nextFrame, nullptr))
        callback(view_.nextFrameContext);
    if (view_.windowHost)
        view_.windowHost->firstFrameDrawn();
    return true;
}

void *registrarWindow(QvRegistrar *registrar)
{
    return static_cast<QvView *>(registrar->engine)->topLevel();
}

void registrarPublish(QvRegistrar *registrar, const void *table)
{
    static_cast<QvView *>(registrar->engine)->services[registrar->plugin_name] = table;
}

void registrarAddDelegate(QvRegistrar *registrar, QvWindowProcDelegate fn, void *context)
{
    static_cast<QvView *>(registrar->engine)->delegates.push_back({fn, context});
}

} // namespace

QV_EXPORT QvView *qv_view_create(int32_t width, int32_t height, const QvProject *project)
{
    ensureApplication(project);
    auto *view = new QvView();
    view->firstFrame = std::make_unique<FirstFrame>(*view);
    view->widget = new QWidget(nullptr, Qt::FramelessWindowHint);
    view->widget->setObjectName(QStringLiteral("engineView"));
    auto *layout = new QVBoxLayout(view->widget);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // The native window exists from here on, hidden, for the host to adopt: a child
    // window, of a message-only parent until the host takes it, so that Qt treats it
    // as embedded in a foreign window and not as a top-level one. The property must
    // be there before the native window is made (setting the attribute makes it).
    view->widget->setProperty(kEmbeddedParent, QVariant::fromValue(WId(HWND_MESSAGE)));
    view->widget->setAttribute(Qt::WA_NativeWindow);
    view->widget->resize(width, height);
    view->widget->winId();
    return view;
}

QV_EXPORT void qv_view_release(QvView *view)
{
    view->session.reset();
    view->windowHost.reset();
    view->firstFrame.reset();
    delete view->widget;
    delete view;
}

QV_EXPORT int qv_view_has_engine(QvView *view)
{
    return view->widget ? 1 : 0;
}

QV_EXPORT void *qv_view_window(QvView *view)
{
    return view->hwnd();
}

QV_EXPORT int qv_view_handle_message(
    QvView *view, void *hwnd, uint32_t message, uintptr_t wparam, intptr_t lparam, intptr_t *result)
{
    for (const Delegate &d : view->delegates) {
        if (d.fn(d.context, hwnd, message, wparam, lparam, result))
            return 1;
    }
    return 0;
}

QV_EXPORT void qv_engine_reload_fonts(QvView *view)
{
    // Qt reads the system's fonts once; a font installed or removed since is seen
    // only when its font database is filled again. What is drawn is drawn again.
    if (QPlatformFontDatabase *fonts
        = QGuiApplicationPrivate::platformIntegration()->fontDatabase())
        fonts->repopulateFontDatabase();
    view->widget->update();
}

QV_EXPORT void qv_engine_set_next_frame_callback(
    QvView *view, void (*callback)(void *), void *context)
{
    view->nextFrame = callback;
    view->nextFrameContext = context;
}

QV_EXPORT void qv_view_force_redraw(QvView *view)
{
    view->adoptHost();
    view->startClient();
    view->widget->update();
    view->firstFrame->schedule();
}

QV_EXPORT QvRegistrar *qv_engine_registrar(QvView *view, const char *plugin_name)
{
    QvRegistrar &registrar = view->registrars[plugin_name];
    registrar.engine = view;
    registrar.plugin_name = view->registrars.find(plugin_name)->first.c_str();
    registrar.top_level_window = &registrarWindow;
    registrar.publish = &registrarPublish;
    registrar.add_window_proc_delegate = &registrarAddDelegate;
    return &registrar;
}

QV_EXPORT uint32_t qv_monitor_dpi(void *monitor)
{
    // Windows 8.1 and later; looked up so that the library loads without it.
    using Fn = HRESULT(WINAPI *)(HMONITOR, int, UINT *, UINT *);
    static const Fn query = [] {
        HMODULE shcore = LoadLibraryW(L"Shcore.dll");
        return shcore ? reinterpret_cast<Fn>(
                   reinterpret_cast<void *>(GetProcAddress(shcore, "GetDpiForMonitor")))
                      : nullptr;
    }();
    UINT x = 96;
    UINT y = 96;
    if (!query || query(static_cast<HMONITOR>(monitor), 0 /* MDT_EFFECTIVE_DPI */, &x, &y) != S_OK)
        return 96;
    return x;
}

QV_EXPORT void qv_resync_output_streams(void)
{
    // The host reopened the standard streams on a new console; this library's C++
    // streams follow the C ones again.
    std::ios::sync_with_stdio(true);
}
