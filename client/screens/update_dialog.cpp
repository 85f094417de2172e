// The update dialog, the dashboard's silent check and the shared install steps.
#include "screens/update_dialog.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QThreadPool>
#include <QVBoxLayout>

#include "services/api_service.h"
#include "widgets/theme.h"
#include "widgets/toasts.h"

namespace app {

// Carries a release from the version check to a started installer. silentCheck hands a newer
// release to offerUpdate, which by default opens UpdateDialog; a yes leads to installUpdate, which
// runs downloadVerifyInstall under a progress toast. There the download, the digest and the
// installer start follow one another, each begun from the callback of the one before, and the run
// ends in one InstallOutcome. These callbacks outlive the calls that set them up, so the code
// watches its QObjects through QPointer and keeps the service alive by shared_ptr. An empty seam
// is not applied, which leaves the service's own default in place.
std::shared_ptr<UpdateService> makeUpdateService(ApiService &api, const UpdateSeams &seams)
{
    auto service = std::make_shared<UpdateService>(api);
    if (seams.starter)
        service->setDetachedStarter(seams.starter);
    if (seams.preventClose)
        service->setPreventClose(seams.preventClose);
    if (!seams.temporaryRoot.isEmpty())
        service->setTemporaryRoot(seams.temporaryRoot);
    return service;
}

// Doubling both sides lets total stand for the added half: 1 of 8 bytes is 12.5 %, and (200 + 8) /
// 16 gives 13. A total of 0 would divide by zero; downloadVerifyInstall drops such reports before
// they get here.
qint64 downloadPercent(qint64 received, qint64 total)
{
    // Integer arithmetic: exact halves go up, as printf's rounding would not.
    return (received * 200 + total) / (total * 2);
}

namespace {

// The installer digest, computed on a pool thread: a large installer must not
// freeze the window. done runs on the event loop, and not once context is gone.
void verifyOffTheEventLoop(const QString &file, const QString &expected, const QObject *context,
    std::function<void(bool)> done)
{
    QPointer<const QObject> guard(context);
    // A null guard alone is ambiguous: either no context was given or it has been destroyed. bound
    // tells the two apart, so a caller without a context still gets its answer.
    const bool bound = context != nullptr;
    QThreadPool::globalInstance()->start([file, expected, guard, bound, done]() mutable {
        const bool matches = UpdateService::verifySha256(file, expected);
        // Queued on the application object, not on context, because context may be destroyed while
        // the worker is hashing. guard is tested inside the queued call, on the application's
        // thread. Moving guard and done leaves the worker no copy whose captures would be released
        // on the pool thread.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [guard = std::move(guard), bound, done = std::move(done), matches] {
                if (!bound || guard)
                    done(matches);
            },
            Qt::QueuedConnection);
    });
}

} // namespace

void downloadVerifyInstall(std::shared_ptr<UpdateService> service, const ClientUpdate &update,
    const QObject *context, std::function<void(qint64, qint64)> progress,
    std::function<void(InstallOutcome, const QString &)> done)
{
    QPointer<const QObject> guard(context);
    const bool bound = context != nullptr;
    auto reportKnown
        = [guard, bound, progress = std::move(progress)](qint64 received, qint64 total) {
              // Reports without a known total are dropped here, so progress can divide by total
              // without a check of its own.
              if (total > 0 && progress && (!bound || guard))
                  progress(received, total);
          };
    // The callback's copy of service keeps it alive until the installer start. context travels on
    // as a raw pointer and is wrapped in a new QPointer for the digest, so this callback must not
    // run after context is gone.
    service->downloadInstaller(update, std::move(reportKnown), context,
        [service, update, context, done](Result<QString> file) {
            if (!file.isOk())
                return done(InstallOutcome::Failed, file.errorText());
            const QString path = file.value();
            verifyOffTheEventLoop(
                path, update.sha256, context, [service, path, done](bool matches) {
                    if (!matches)
                        return done(InstallOutcome::DigestMismatch, QString());
                    try {
                        service->installAndRestart(path);
                    } catch (const std::exception &e) {
                        return done(InstallOutcome::Failed, QString::fromUtf8(e.what()));
                    }
                    // Outside the try block, so an exception thrown by done itself is not caught
                    // and answered with a second call of done.
                    done(InstallOutcome::Started, QString());
                });
        });
}

UpdateDialog::UpdateDialog(const ClientUpdate &update, QWidget *parent) : ClientDialog(parent)
{
    setObjectName(QStringLiteral("updateDialog"));
    setWindowTitle(QStringLiteral("发现新版本 ") + update.version);
    setModal(true);
    const Palette &p = Theme::current();
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(24, 20, 24, 16);
    column->setSpacing(10);

    column->addWidget(
        styledLabel(QStringLiteral("发现新版本 ") + update.version, 18, QFont::Bold, this));
    auto *versions = styledLabel(
        QStringLiteral("新版本：%1　当前版本：%2").arg(update.version, kClientVersion), 13,
        QFont::Normal, this);
    versions->setObjectName(QStringLiteral("updateVersions"));
    versions->setStyleSheet(QStringLiteral("color: %1;").arg(cssColor(p.primary)));
    column->addWidget(versions);

    auto *content = new QWidget(this);
    // Caps the notes area, so long release notes scroll instead of stretching the dialog. The
    // width fits the resize below: 420 plus the two side margins of 24 is 468.
    content->setMaximumSize(420, 320);
    auto *contentColumn = new QVBoxLayout(content);
    contentColumn->setContentsMargins(0, 0, 0, 0);
    contentColumn->setSpacing(10);
    contentColumn->addWidget(styledLabel(QStringLiteral("更新内容："), 14, QFont::Bold, content));
    auto *scroll = new QScrollArea(content);
    scroll->setObjectName(QStringLiteral("releaseNotesBox"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // The notes on a box of their own, their text kept off its edge.
    scroll->setStyleSheet(
        QStringLiteral("QScrollArea#releaseNotesBox { background: %1;"
                       " border: 1px solid %2; border-radius: 8px; }"
                       " QScrollArea#releaseNotesBox > QWidget > QWidget"
                       " { background: transparent; }")
            .arg(cssColor(p.dark ? QColor(0x1C, 0x1C, 0x25) : QColor(0xF7, 0xF8, 0xFA)),
                cssColor(p.border)));
    auto *notes = styledLabel(update.releaseNotes.isEmpty() ? kDefaultNotes : update.releaseNotes,
        13, QFont::Normal, scroll);
    notes->setObjectName(QStringLiteral("releaseNotes"));
    notes->setWordWrap(true);
    // Markup in the notes is shown as typed, not rendered.
    notes->setTextFormat(Qt::PlainText);
    notes->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    notes->setContentsMargins(12, 10, 12, 10);
    scroll->setWidget(notes);
    contentColumn->addWidget(scroll, 1);
    auto *hint = styledLabel(
        QStringLiteral("下载完成后将自动启动安装，期间应用会关闭并在完成后重新打开。"), 12,
        QFont::Normal, content);
    hint->setWordWrap(true);
    hint->setStyleSheet(QStringLiteral("color: %1;").arg(cssColor(p.muted)));
    contentColumn->addWidget(hint);
    column->addWidget(content, 1);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto *later = new QPushButton(QStringLiteral("稍后再说"), this);
    later->setProperty("role", QStringLiteral("text"));
    // Keeps the Enter key with the default button, 立即更新, even while this one has the focus.
    later->setAutoDefault(false);
    auto *install = new QPushButton(QStringLiteral("立即更新"), this);
    install->setObjectName(QStringLiteral("installNow"));
    install->setProperty("role", QStringLiteral("primary"));
    install->setDefault(true);
    connect(later, &QPushButton::clicked, this, &QDialog::reject);
    connect(install, &QPushButton::clicked, this, &QDialog::accept);
    buttons->addWidget(later);
    buttons->addWidget(install);
    column->addLayout(buttons);
    resize(468, 400);
}

DashboardUpdater::DashboardUpdater(ApiService &api, UpdateSeams seams, QWidget *dashboard)
    : QObject(dashboard), api_(api), seams_(std::move(seams))
{
    // The default offer, a public member that can be replaced. open() returns at once and the
    // answer arrives through finished; Escape counts as a no, since only Accepted gives true.
    offerUpdate = [this](const ClientUpdate &update, std::function<void(bool)> answer) {
        auto *dialog = new UpdateDialog(update, this->dashboard());
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        connect(dialog, &QDialog::finished, this,
            [answer](int result) { answer(result == QDialog::Accepted); });
        dialog->open();
    };
}

DashboardUpdater::~DashboardUpdater()
{
    // The toasts belong to the window, which outlives the dashboard.
    dismissProgress();
}

// Can be called repeatedly or with no download running: the pointer is cleared after use, and it
// turns null by itself if the host is destroyed first. The destructor relies on the remembered
// host, as the dashboard may already be partly torn down by then.
void DashboardUpdater::dismissProgress()
{
    if (progressHost_)
        progressHost_->dismissProgress();
    progressHost_ = nullptr;
}

QWidget *DashboardUpdater::dashboard() const
{
    // The cast is unchecked and holds because the constructor takes a QWidget as parent; giving
    // the updater another kind of parent would break it.
    return static_cast<QWidget *>(parent());
}

void DashboardUpdater::silentCheck()
{
    makeUpdateService(api_, seams_)->checkLatest(this, [this](auto found) {
        if (!found.isOk() || !found.value()
            || !UpdateService::isNewerAvailable(found.value()->version))
            return;
        // Copied because the user's answer comes later, when found no longer exists. self covers
        // the same wait: a yes that arrives after the updater is gone does nothing.
        const ClientUpdate update = *found.value();
        QPointer<DashboardUpdater> self(this);
        offerUpdate(update, [self, update](bool install) {
            if (install && self)
                self->installUpdate(update);
        });
    });
}

void DashboardUpdater::installUpdate(const ClientUpdate &update)
{
    ToastHost *host = ToastHost::of(dashboard());
    const QString label = QStringLiteral("正在下载更新… ");
    host->showProgress(label + QStringLiteral("0%"), 0);
    QPointer<ToastHost> toastHost(host);
    progressHost_ = host;
    // With 45 of 100 bytes received, the toast reads 45% and its bar gets 0.45.
    downloadVerifyInstall(
        makeUpdateService(api_, seams_), update, this,
        [toastHost, label](qint64 received, qint64 total) {
            if (toastHost)
                toastHost->showProgress(
                    label + QString::number(downloadPercent(received, total)) + u'%',
                    double(received) / double(total));
        },
        [this](InstallOutcome outcome, const QString &error) {
            // Comes before the outcome is looked at, so the progress toast is gone before an error
            // toast appears. Started shows no message.
            dismissProgress();
            if (outcome == InstallOutcome::DigestMismatch)
                toasts::showError(
                    dashboard(), QStringLiteral("安装包校验失败（SHA-256 不匹配），已中止更新"));
            else if (outcome == InstallOutcome::Failed)
                toasts::showError(dashboard(), QStringLiteral("更新失败: ") + error);
        });
}

} // namespace app
