// Screenshots of the capture tab on a real X display (Xvfb): the task form, the
// progress overlay during a run, the failure card, and the preview after a run
// with a no-data block, its screenshot and an incomplete taxpayer profile; saved
// as PNG files into the build folder for people to look at.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QTest>

#include "build_paths.h"
#include "screens/capture_tab.h"
#include "support/capture_fakes.h"
#include "support/gui_fixture.h"
#include "widgets/theme.h"

namespace app::testing {
namespace {

// Draws the capture tab in the light and the dark theme and saves each of its states as a picture.
// SetUp applies the theme and builds the tab on a fake worker, a memory store and a fixed clock;
// the test then plays that worker by hand, with events, log lines and exit codes, and calls save()
// after each stage. The stages share one tab and run in order, so each picture shows what the
// earlier stages left behind. A new start needs the previous run to have exited and the clock to
// have moved on, as the capture folder is named after the time.
class CaptureScreenshotTest : public ::testing::TestWithParam<bool>
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(root.isValid());
        Theme::instance().apply(GetParam());
        tab = std::make_unique<TaskCaptureTab>(
            worker, &store, [] { return nullptr; }, clock);
        // Set before any start, so that the capture folders lie under the temporary root and go
        // away with it.
        tab->state()->captureDirectoryFor = [this](const QString &stamp) {
            return root.filePath(QStringLiteral("captures/") + stamp);
        };
        tab->resize(1048, 684);
        tab->show();
        settle();
    }
    // The theme is one instance for the whole process; without this a dark run would colour the
    // tests after it.
    void TearDown() override { Theme::instance().apply(false); }
    static void settle() { ::app::testing::settle(); }
    // Saves the tab as NAME-light.png or NAME-dark.png; checks it is not blank.
    void save(const QString &name)
    {
        settle();
        const QImage image = tab->grab().toImage();
        ASSERT_FALSE(image.isNull());
        QDir().mkpath(QString::fromUtf8(build_paths::screenshot_dir()));
        const QString file = QString::fromUtf8(build_paths::screenshot_dir())
            + QStringLiteral("/capture-%1-%2.png")
                  .arg(name, GetParam() ? QStringLiteral("dark") : QStringLiteral("light"));
        ASSERT_TRUE(image.save(file)) << file.toStdString();
        std::set<QRgb> colours;
        // A sample of every seventh pixel each way: 150 by 98 points for a 1048 by 684 image. An
        // evenly filled one would yield a single colour.
        for (int y = 0; y < image.height(); y += 7)
            for (int x = 0; x < image.width(); x += 7)
                colours.insert(image.pixel(x, y));
        EXPECT_GT(colours.size(), 8u) << file.toStdString();
    }
    void play(const std::vector<Json> &events)
    {
        for (const Json &e : events)
            worker.event(e);
    }

    TestModeScope testMode{true};
    QTemporaryDir root;
    MemoryPrefStore store;
    FixedClock clock{QDateTime(QDate(2026, 5, 10), QTime(12, 0, 7))};
    FakeCaptureWorker worker;
    // Declared last and so destroyed first, while the worker, store and clock it was built on
    // still exist.
    std::unique_ptr<TaskCaptureTab> tab;
};

TEST_P(CaptureScreenshotTest, FormProgressFailureAndPreview)
{
    save(QStringLiteral("form"));

    tab->state()->_startCapture();
    // The run stops halfway: the profile lacks a field, VAT is done and income tax has just begun.
    play({ev("run_started",
              {{"run_id", "20260510_120007"}, {"total_steps", 6},
                  {"engine", "pure-cdp-no-runtime"}}),
        ev("taxpayer_info", {{"missing_fields", {"tax_rating"}}}),
        ev("task_completed",
            {{"task_type", "taxpayer_info"}, {"step", 0}, {"total_steps", 7},
                {"completed_stages", Json::array()}}),
        ev("task_started", {{"task_type", "vat"}, {"step", 1}, {"total_steps", 6}}),
        ev("task_completed",
            {{"task_type", "vat"}, {"step", 1}, {"total_steps", 6}, {"completed_stages", {1}}}),
        ev("task_started", {{"task_type", "income_tax"}, {"step", 2}, {"total_steps", 6}})});
    for (int i = 0; i < 30; ++i)
        worker.log(QStringLiteral("【阶段】第 %1 行日志：正在读取申报明细\n").arg(i));
    tab->state()->toggleLog();
    save(QStringLiteral("progress"));

    play({ev("run_failed",
        {{"code", "HTTP_REJECTED"}, {"message", "第 2 阶段“企业所得税”采集失败：HTTP 403"},
            {"retryable", false}, {"failed_stage", 2}})});
    // The event gives the cause, but the worker counts as busy until it exits; the next start
    // depends on this.
    worker.exit(40);
    save(QStringLiteral("failure"));

    // Moves the folder's stamp from 12:00:07 to 12:01:07, so the second run gets a folder of its
    // own.
    clock.advanceSeconds(60);
    tab->state()->_startCapture();
    const QDir dir(*tab->state()->captureDirectory());
    QImage shot(1280, 720, QImage::Format_RGB32);
    shot.fill(QColor(0xF2, 0xF3, 0xF5));
    QPainter painter(&shot);
    painter.fillRect(40, 40, 1200, 60, QColor(0x16, 0x5D, 0xFF));
    painter.end();
    // QImage::save() creates no folders, so this one has to exist first.
    QDir().mkpath(dir.filePath(QStringLiteral("采集凭证")));
    const QString shotPath = dir.filePath(QStringLiteral("采集凭证/stage5_no_record.png"));
    shot.save(shotPath);
    play({ev("task_no_data",
        {{"task_type", "financial_report"}, {"step", 3}, {"total_steps", 6}, {"code", "NO_RECORD"},
            {"message", "未获取到数据"}, {"reason", "资产负债表、利润表在所选期间未获取到数据。"},
            {"no_record_stages", {5, 6}}, {"evidence_path", shotPath.toStdString()}})});
    writeFile(dir.filePath(QStringLiteral("taxpayer_info.json")),
        R"({"company_name": "示例科技有限公司", "tax_no": "91310000MA1K000001", "tax_rating": null, "industry": "软件和信息技术服务业", "business_scope": null})");
    writeFile(dir.filePath(QStringLiteral("VATData_2025-12-01_to_2025-12-31_20260510120101.xlsx")),
        QByteArray(20480, 'x'));
    writeFile(
        dir.filePath(QStringLiteral("IncomeTaxData_2025-01-01_to_2025-12-31_20260510120201.xlsx")),
        QByteArray(35840, 'x'));
    writeFile(dir.filePath(QStringLiteral("eight_stage_cdp_report.json")), "{}");
    // The exit comes after the last file, because the folder is reviewed when the worker exits.
    worker.exit(0);
    save(QStringLiteral("preview"));

    // A re-capture from the preview: the card speaks of it, not of the run before.
    RetryParameters p;
    p.queryStart = QStringLiteral("2026-01-01");
    p.queryEnd = QStringLiteral("2026-05-10");
    // Step 4 is an invoice step, which takes query dates and no tax period.
    tab->state()->_retryNoDataTask(4, p);
    save(QStringLiteral("recapture"));
    worker.exit(1);

    // A missing worker names its cause on the card.
    clock.advanceSeconds(60);
    tab->state()->_startCapture();
    worker.log(QStringLiteral("【错误】未找到爬虫 worker: /opt/quillmere/crawler/gleanhand\n"));
    worker.exit(CrawlerService::kWorkerMissing);
    save(QStringLiteral("worker-missing"));
}

INSTANTIATE_TEST_SUITE_P(Themes, CaptureScreenshotTest, ::testing::Values(false, true),
    [](const auto &info) { return info.param ? "Dark" : "Light"; });

} // namespace
} // namespace app::testing
