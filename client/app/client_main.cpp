// The client library's entry.
#include "app/client_main.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QTimer>
#include <QTranslator>

#include "app/client_root.h"
#include "services/api_service.h"
#include "services/settings_store.h"
#include "services/token_protection.h"
#include "state/auth_provider.h"
#include "state/theme_provider.h"
#include "window/qt_window_services.h"
#include "window/window_options.h"

namespace app {

void installChineseLocale()
{
    QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::China));
    auto *translator = new QTranslator(QCoreApplication::instance());
    if (translator->load(QLocale(QLocale::Chinese, QLocale::China), QStringLiteral("qtbase"),
            QStringLiteral("_"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(translator);
}

int clientMain(int argc, char **argv)
{
    QApplication application(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Quillmere"));
    QCoreApplication::setApplicationName(QStringLiteral("Quillmere"));
    installChineseLocale();

    SettingsPrefStore store;
    const std::unique_ptr<TokenProtector> protector = makeTokenProtector();
    AuthProvider auth(std::make_unique<ApiService>(), store, *protector);
    ThemeProvider theme(store);
    QtUrlOpener opener;
    QtScreenQuery screens;

    ClientRoot root(auth, theme, opener, RootHooks{});
    applyWindowOptions(root.window(), screens);
    QTimer::singleShot(0, &root, [&root] { showWindowWhenReady(root.window()); });
    return application.exec();
}

} // namespace app
