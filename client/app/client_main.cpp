// The client library's entry.
#include "app/client_main.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QTimer>
#include <QTranslator>

#include "app/client_root.h"
#include "app/preference_folder.h"
#include "screens/capture_tab.h"
#include "screens/settings_tab.h"
#include "screens/update_dialog.h"
#include "services/api_service.h"
#include "services/crawler_service.h"
#include "services/settings_store.h"
#include "services/token_protection.h"
#include "state/auth_provider.h"
#include "state/theme_provider.h"
#include "window/qt_window_services.h"
#include "window/window_options.h"

namespace app {

void installChineseLocale()
{
    // Set before a session builds its widgets, as a top-level widget takes the default locale when
    // it is created.
    QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::China));
    // The application owns the translator, so one must exist by now. When no Chinese file loads,
    // the translator is left uninstalled and Qt's built-in texts stay.
    auto *translator = new QTranslator(QCoreApplication::instance());
    if (translator->load(QLocale(QLocale::Chinese, QLocale::China), QStringLiteral("qtbase"),
            QStringLiteral("_"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(translator);
}

void prepareClientApplication()
{
    choosePreferenceFolder();
    installChineseLocale();
}

// The order of the members is the order of construction, and each one uses only those above it.
// Destruction runs backwards, so root goes first, while the account, theme, opener and worker it
// refers to are still alive.
struct ClientSession::Parts
{
    explicit Parts(const HostServices &host) : host(host) { }
    HostServices host;
    SettingsPrefStore store;
    std::unique_ptr<TokenProtector> protector = makeTokenProtector();
    AuthProvider auth{std::make_unique<ApiService>(), store, *protector};
    ThemeProvider theme{store};
    QtUrlOpener qtOpener;
    QtScreenQuery qtScreens;
    // Bound once, for the life of the session: to the host's opener when it gave one, else to the
    // member declared above.
    UrlOpener &opener = host.opener ? *host.opener : qtOpener;
    ScreenQuery &screens = host.screens ? *host.screens : qtScreens;
    CrawlerServiceWorker worker{CrawlerService::instance()};
    // rootHooks runs before root exists, so its lambdas keep a reference to the Parts and reach
    // root only when they are called.
    ClientRoot root{auth, theme, opener, rootHooks(*this), host.window, host.parent};

    static RootHooks rootHooks(Parts &parts)
    {
        RootHooks hooks;
        installCaptureTab(hooks.dashboard, parts.worker, &parts.store,
            [&parts]() -> ApiService * { return &parts.auth.apiService(); });
        hooks.isCaptureRunning = [] { return CrawlerService::instance().isRunning(); };
        hooks.stopWorker = [] { CrawlerService::instance().stopCrawler(); };
        hooks.dashboard.makeSettingsPage = [&parts](QWidget *parent) {
            return new SettingsTab(
                parts.auth, parts.theme, parts.store, updateSeams(parts), parent);
        };
        hooks.dashboard.startUpdateCheck = [&parts](QWidget *dashboard) {
            (new DashboardUpdater(parts.auth.apiService(), updateSeams(parts), dashboard))
                ->silentCheck();
        };
        return hooks;
    }
    // The installer closes the client itself, so close prevention goes off for it.
    static UpdateSeams updateSeams(Parts &parts)
    {
        UpdateSeams seams;
        // The window is looked up at the call and not when the seams are made.
        seams.preventClose = [&parts](bool on) { parts.root.window().setPreventClose(on); };
        return seams;
    }
};

ClientSession::ClientSession(const HostServices &host) : parts_(std::make_unique<Parts>(host))
{
    CrawlerService::instance().setPreferenceStore(&parts_->store);
    ClientRoot &root = parts_->root;
    const QSize size = applyWindowOptions(root.window(), parts_->screens);
    // The zero timer puts the showing off to the first pass of the event loop, after the
    // constructor has returned. With root as its context, the timer is dropped if root is
    // destroyed first.
    QTimer::singleShot(0, &root, [&root, size] { showWindowWhenReady(root.window(), size); });
}

// Defaulted here, where Parts is a complete type, because unique_ptr needs that to delete it.
ClientSession::~ClientSession() = default;

ClientRoot &ClientSession::root() const
{
    return parts_->root;
}

int clientMain(int, char **)
{
    // The client's entry ignores the command line: Qt gets the program's name alone.
    int argc = 1;
    // A writable array, since argv takes no string literal. QApplication keeps references to argc
    // and argv, so all three are declared before it and outlive it.
    char name[] = "quillmere_view";
    char *argv[] = {name, nullptr};
    QApplication application(argc, argv);
    prepareClientApplication();
    // Declared after the application so that it is destroyed before it: no widget may outlive the
    // QApplication.
    ClientSession session;
    return application.exec();
}

} // namespace app
