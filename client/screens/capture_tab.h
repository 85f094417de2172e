// The capture tab's view: the step header, the task form, the progress overlay
// with its block list and log, and the preview of the captured files. It reads
// TaskCaptureTabState and hands every action back to it.
#pragma once

#include <QHash>
#include <QPixmap>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>

#include "screens/capture_tab_state.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QVBoxLayout;

namespace app {

class AuthProvider;
struct DashboardParts;

// A screenshot decoded once at the size it is shown (at most maxHeight high and
// maxWidth wide); a null pixmap for a file that cannot be read.
QPixmap capturePreviewPixmap(const QString &path, int maxWidth, int maxHeight);
// How many screenshots were decoded so far (for tests and benchmarks).
int capturePreviewDecodes();

class TaskCaptureTab : public QWidget
{
    Q_OBJECT
public:
    // worker, store and clock must outlive the tab; api may give null.
    TaskCaptureTab(CaptureWorker &worker, const PrefStore *store, std::function<ApiService *()> api,
        const Clock &clock = systemClock(), QWidget *parent = nullptr);
    // A new view over a state that an earlier view had (a rebuild for a new
    // theme); the tab takes the state over.
    explicit TaskCaptureTab(TaskCaptureTabState *state, QWidget *parent = nullptr);

    TaskCaptureTabState *state() const { return state_; }
    // Applies the state to the widgets now (normally done once per event-loop turn).
    void refreshNow();
    QPlainTextEdit *logView() const { return logView_; }
    QWidget *overlay() const { return overlay_; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void installDialogs();
    void scheduleRefresh();
    QWidget *buildForm();
    QWidget *buildLogPanel(QWidget *parent);
    void refreshPage(); // refreshNow's work, the focus aside
    void refreshSteps();
    void refreshForm();
    void refreshOverlay();
    void refreshPreview();
    void startFromForm();
    QWidget *buildNoDataSummary(QWidget *parent);
    QWidget *buildTaxpayerBanner(QWidget *parent);
    QWidget *buildFileGroup(QWidget *parent, const QString &title, const QString &description,
        const QStringList &files, std::optional<int> blockId);

    TaskCaptureTabState *state_;
    bool refreshPending_ = false;
    QWidget *steps_ = nullptr;
    int formOpenings_ = 0; // the state's count the form was last scrolled up for
    QStackedWidget *pages_ = nullptr;
    // form
    QScrollArea *formFields_ = nullptr;
    QWidget *resumeNotice_ = nullptr;
    QLabel *resumeText_ = nullptr;
    QLabel *heading_ = nullptr;
    QLineEdit *name_ = nullptr;
    QLabel *nameError_ = nullptr;
    QComboBox *reportType_ = nullptr;
    QComboBox *quarter_ = nullptr;
    QWidget *quarterBox_ = nullptr;
    QComboBox *year_ = nullptr;
    QLabel *note_ = nullptr;
    QLabel *parameters_ = nullptr;
    QPushButton *start_ = nullptr;
    // progress overlay
    QWidget *overlay_ = nullptr;
    QWidget *overlayBody_ = nullptr;
    QWidget *logPanel_ = nullptr;
    QPlainTextEdit *logView_ = nullptr;
    QPushButton *copyLog_ = nullptr;
    QPushButton *logToggle_ = nullptr;
    // preview
    QWidget *preview_ = nullptr;
    QWidget *previewList_ = nullptr;
    QWidget *bottomBar_ = nullptr;
};

// Puts the capture tab into the dashboard's parts: its page, the new-task and
// resume operations, and the view-history callback to the dashboard it sits in.
void installCaptureTab(DashboardParts &parts, CaptureWorker &worker, const PrefStore *store,
    std::function<ApiService *()> api);

} // namespace app
