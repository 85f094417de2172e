// Client benchmarks: cold start to the first painted frame of the login screen
// (each run a fresh process, offscreen), and a quiet refresh of a task table of
// 100 rows that keeps its rows. Run by hand: build/client/bench/client_bench
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTableView>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>
#include <cstring>

#include "app/client_main.h"
#include "app/client_root.h"
#include "screens/analysis_tasks_tab.h"
#include "screens/login_screen.h"

namespace {

// Child mode: start the client and report when the login screen first paints.
class FirstPaint : public QObject
{
public:
    // Runs before the login screen handles the event, and returns false so that the painting goes
    // ahead. The flush is needed because stdout is a pipe here and would hold the word back. The
    // exit is queued, so the current paint finishes first.
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && qobject_cast<app::LoginScreen *>(watched)) {
            std::puts("frame");
            std::fflush(stdout);
            QTimer::singleShot(0, qApp, [] { QCoreApplication::exit(0); });
        }
        return false;
    }
};

int runChild(int argc, char **argv)
{
    QApplication application(argc, argv);
    app::prepareClientApplication();
    // Declared before the session, so it outlives the login screen it filters. The filter is in
    // place before exec, and the window is shown only from the event loop, so the first paint is
    // not missed.
    FirstPaint watcher;
    app::ClientSession session;
    if (app::LoginScreen *login = session.root().loginScreen())
        login->installEventFilter(&watcher);
    return application.exec();
}

char *selfPath;

void BM_ColdStartToLoginFrame(benchmark::State &state)
{
    QTemporaryDir home;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("XDG_CONFIG_HOME", home.path()); // a first start: no stored settings
    for (auto _ : state) {
        QProcess child;
        child.setProcessEnvironment(env);
        child.setWorkingDirectory(home.path());
        QElapsedTimer timer;
        timer.start();
        child.start(QString::fromLocal8Bit(selfPath), {QStringLiteral("--child")});
        bool framed = false;
        // Ends when the word arrives, or with framed still false once the child exits or stays
        // silent for ten seconds.
        while (!framed && child.waitForReadyRead(10000))
            framed = child.readAll().contains("frame");
        // Taken before the wait for the child's end, so its shutdown is not counted.
        const double seconds = timer.nsecsElapsed() / 1e9;
        child.waitForFinished(10000);
        if (!framed) {
            state.SkipWithError("the client showed no frame");
            break;
        }
        state.SetIterationTime(seconds);
    }
}
// Manual time makes the benchmark report the seconds set in the loop instead of the whole
// iteration.
BENCHMARK(BM_ColdStartToLoginFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_TaskTableQuietRefresh(benchmark::State &state)
{
    std::vector<app::AnalysisTask> tasks;
    for (int i = 0; i < 100; ++i) {
        // Rows 0, 3, 6 up to 99 are "success", 34 in all, and the other 66 are "running".
        app::Json t = {{"task_no", "T" + std::to_string(i)}, {"name", "任务"},
            {"task_status", i % 3 ? "running" : "success"}, {"created_at", "2025-01-01 12:00:00"}};
        tasks.push_back(app::AnalysisTask::fromJson(t));
    }
    app::TaskTableModel model;
    QTableView view;
    view.setModel(&model);
    view.resize(1000, 700);
    view.show();
    model.setTasks(tasks);
    // Read after the first fill, so the counter shows only the resets that happen in the timed
    // loop.
    const int resets = model.resets();
    for (auto _ : state) {
        model.setTasks(tasks);
        // repaint draws at once, where update would only queue a paint that no event loop runs
        // here to deliver.
        view.viewport()->repaint();
    }
    state.counters["row_rebuilds"] = model.resets() - resets;
}
BENCHMARK(BM_TaskTableQuietRefresh)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv)
{
    // Checked before anything else, since the child creates its own QApplication and a process can
    // hold only one.
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--child") == 0)
            return runChild(argc, argv);
    selfPath = argv[0];
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
