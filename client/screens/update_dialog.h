// The two ways a release reaches the user: the dashboard's silent check with its
// "new version" dialog and download toast, and the shared download → digest →
// installer start that the settings tab runs too.
#pragma once

#include "widgets/client_dialog.h"
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>

#include "services/update_service.h"
#include "widgets/toasts.h"

namespace app {

class ApiService;

// What an update flow needs from outside: how a process is started, how the
// window's close prevention is switched, and where installers go. Empty members
// mean a real detached process, no close prevention and the system's temp folder.
struct UpdateSeams
{
    UpdateService::DetachedStarter starter;
    UpdateService::PreventClose preventClose;
    QString temporaryRoot;
};

// A new service over api with seams applied (one per check and per install).
std::shared_ptr<UpdateService> makeUpdateService(ApiService &api, const UpdateSeams &seams);

// received / total as a whole percentage, halves rounded up; total must be above 0.
qint64 downloadPercent(qint64 received, qint64 total);

enum class InstallOutcome { Started, DigestMismatch, Failed };

// Downloads update's installer, checks it against update.sha256 (off the event
// loop) and starts it. progress gets received/total for each report whose total
// is known; done gets the outcome and, for Failed, the error's text. Neither runs
// once context is destroyed.
void downloadVerifyInstall(std::shared_ptr<UpdateService> service, const ClientUpdate &update,
    const QObject *context, std::function<void(qint64 received, qint64 total)> progress,
    std::function<void(InstallOutcome, const QString &error)> done);

// The modal offer of a newer release: its notes (or the stock line) and the two
// answers. Accepted means "立即更新".
class UpdateDialog : public ClientDialog
{
    Q_OBJECT
public:
    UpdateDialog(const ClientUpdate &update, QWidget *parent = nullptr);

    static inline const QString kDefaultNotes
        = QStringLiteral("本次更新修复了若干问题并优化体验。");
};

// The dashboard's part of updating, a child of the dashboard: the silent check
// and, when the user agrees, the download under a progress toast.
class DashboardUpdater : public QObject
{
    Q_OBJECT
public:
    DashboardUpdater(ApiService &api, UpdateSeams seams, QWidget *dashboard);
    // A download still running loses its toast with the dashboard.
    ~DashboardUpdater() override;

    // Asks for the latest release; offers it when it is newer. Shows nothing else,
    // errors included.
    void silentCheck();
    // Downloads, checks and starts the installer; the progress toast goes away on
    // every path.
    void installUpdate(const ClientUpdate &update);

    // Offers update and answers true for "立即更新"; by default the dialog.
    std::function<void(const ClientUpdate &, std::function<void(bool)>)> offerUpdate;

private:
    QWidget *dashboard() const;
    void dismissProgress();

    ApiService &api_;
    UpdateSeams seams_;
    QPointer<ToastHost> progressHost_;
};

} // namespace app
