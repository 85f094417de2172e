// Capture tab benchmarks: a 5,000-line worker log reaching the tab's log panel
// while it is shown, and the preview rebuilt with its no-data screenshot.
// Run by hand: build/client/bench/capture_tab_bench
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QPlainTextEdit>
#include <QTemporaryDir>

#include "screens/capture_tab.h"

namespace {

class IdleWorker : public app::CaptureWorker
{
public:
    void runCrawler(app::CrawlerRunRequest request) override { last = std::move(request); }
    void stopCrawler() override { }
    bool isRunning() const override { return false; }
    app::CrawlerRunRequest last;
};

QApplication &application()
{
    static int argc = 1;
    static char name[] = "capture_tab_bench";
    static char *argv[] = {name, nullptr};
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static auto *a = new QApplication(argc, argv);
    return *a;
}

// 5,000 log texts through the state into the shown log, the event loop run
// between batches as the worker's output would arrive.
void BM_LogOf5000Lines(benchmark::State &state)
{
    application();
    QTemporaryDir root;
    IdleWorker worker;
    for (auto _ : state) {
        state.PauseTiming();
        app::TaskCaptureTab tab(worker, nullptr, [] { return nullptr; });
        tab.state()->captureDirectoryFor = [&root](const QString &s) { return root.filePath(s); };
        tab.resize(1048, 612);
        tab.show();
        tab.state()->_startCapture();
        tab.state()->toggleLog();
        QApplication::processEvents();
        state.ResumeTiming();
        for (int i = 0; i < 5000; ++i) {
            worker.last.onLog(
                QStringLiteral("【阶段】第 %1 行：正在读取申报明细表的第 3 张附表\n").arg(i));
            if (i % 50 == 0)
                QApplication::processEvents();
        }
        QApplication::processEvents();
        benchmark::DoNotOptimize(tab.logView()->blockCount());
    }
}
BENCHMARK(BM_LogOf5000Lines)->Unit(benchmark::kMillisecond);

// The preview rebuilt with a large screenshot: decoded once, shown many times.
void BM_PreviewRebuildWithScreenshot(benchmark::State &state)
{
    application();
    QTemporaryDir root;
    const QString shot = root.filePath(QStringLiteral("shot.png"));
    QImage image(2560, 1440, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    image.save(shot);
    IdleWorker worker;
    app::TaskCaptureTab tab(worker, nullptr, [] { return nullptr; });
    tab.state()->captureDirectoryFor = [&root](const QString &s) { return root.filePath(s); };
    tab.resize(1048, 612);
    tab.show();
    tab.state()->_startCapture();
    worker.last.onEvent(app::CrawlerEvent::fromJson(
        app::Json{{"event", "task_no_data"}, {"step", 3}, {"evidence_path", shot.toStdString()}}));
    worker.last.onExit(0);
    for (auto _ : state) {
        tab.refreshNow();
        QApplication::processEvents();
    }
    state.counters["decodes"] = app::capturePreviewDecodes();
}
BENCHMARK(BM_PreviewRebuildWithScreenshot)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
