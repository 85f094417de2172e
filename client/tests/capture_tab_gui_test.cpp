// The capture tab's widgets offscreen over a scripted worker control: what the
// form, the progress overlay and the preview show, their buttons, the log that
// grows in place and screenshots decoded once.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QFormLayout>
#include <QImage>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QTest>
#include <QTextBlock>
#include <QToolButton>

#include "app/client_root.h"
#include "screens/analysis_tasks_tab.h"
#include "screens/settings_tab.h"
#include "screens/capture_tab.h"
#include "screens/dashboard_screen.h"
#include "services/capture_options_settings.h"
#include "support/auth_fixture.h"
#include "support/capture_fakes.h"
#include "support/gui_fixture.h"
#include "widgets/theme.h"

namespace app::testing {
namespace {

// Runs the tab without a real worker process: a test presses the start button, plays the worker's
// part through event(), log() and exit(), lets the event loop catch up with settle(), and then
// reads the widgets. The tab is the last member, so it is destroyed before the worker, store and
// clock it was built with.
class CaptureTabGuiTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(root.isValid());
        // The platform getter returns null, which will do here because no test on this fixture
        // submits anything.
        tab = std::make_unique<TaskCaptureTab>(
            worker, &store, [] { return nullptr; }, clock);
        tab->resize(1048, 612);
        // Sends the captured files into the temporary directory, which is removed with the
        // fixture. It has to be set before a test starts a capture.
        tab->state()->captureDirectoryFor = [this](const QString &stamp) {
            return root.filePath(QStringLiteral("captures/") + stamp);
        };
        tab->show();
        settle();
    }
    // Handling one event can post others, such as a refresh that then asks for a new layout, so a
    // single round may leave the widgets half updated.
    void settle()
    {
        for (int i = 0; i < 3; ++i)
            QApplication::processEvents();
    }
    // Several buttons can share an object name, so hidden ones are passed over. Null means that
    // none is on view, which some tests expect. isVisibleTo() asks about visibility within the tab
    // and does not depend on the window being exposed.
    QPushButton *buttonNamed(const QString &name) const
    {
        for (QPushButton *b : tab->findChildren<QPushButton *>(name))
            if (b->isVisibleTo(tab.get()))
                return b;
        return nullptr;
    }
    // Call it after a capture has been started: the directory is dereferenced without a check.
    QString folder() const { return *tab->state()->captureDirectory(); }

    TestModeScope testMode{true};
    QTemporaryDir root;
    MemoryPrefStore store;
    // The expected texts hang on this date. It makes 2025 the newest ended year, hence the default
    // task name for 2025 and the re-capture start of 2026-01-01.
    FixedClock clock{QDateTime(QDate(2026, 5, 10), QTime(12, 0, 7))};
    FakeCaptureWorker worker;
    std::unique_ptr<TaskCaptureTab> tab;
};

TEST_F(CaptureTabGuiTest, TheFormShowsThePeriodAndRefusesAStartWithoutName)
{
    auto *name = tab->findChild<QLineEdit *>(QStringLiteral("taskName"));
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(name->text(), QStringLiteral("2025 年度Quillmere任务"));
    EXPECT_EQ(name->maxLength(), 80);
    EXPECT_TRUE(hasLabel(tab.get(), QStringLiteral("新建分析任务")));
    auto *type = tab->findChild<QComboBox *>(QStringLiteral("reportType"));
    type->setCurrentIndex(1);
    // Qt emits activated() when the user picks an entry and not from setCurrentIndex(), so the
    // test sends it itself.
    emit type->activated(1);
    settle();
    auto *quarter = tab->findChild<QComboBox *>(QStringLiteral("quarter"));
    EXPECT_TRUE(quarter->isVisibleTo(tab.get()));
    EXPECT_EQ(quarter->currentText(), QStringLiteral("第 1 季度"));
    EXPECT_EQ(name->text(), QStringLiteral("2025 年第 1 季度Quillmere任务"));

    name->clear();
    // A single space shows that the name is trimmed before it is judged. Typing it also sends the
    // signals of a user's edit, which clear() does not send in full.
    QTest::keyClicks(name, QStringLiteral(" "));
    buttonNamed(QStringLiteral("startCapture"))->click();
    settle();
    EXPECT_TRUE(hasLabel(tab.get(), QStringLiteral("请输入任务名称")));
    // The refusal comes before the worker is asked for anything.
    EXPECT_TRUE(worker.requests.empty());
}

TEST_F(CaptureTabGuiTest, TheOverlayFollowsTheRunAndAFailureLeadsBackToTheForm)
{
    // Follows one run from start to failure and back to the form: login wait, first step done,
    // failure reported, worker gone.
    buttonNamed(QStringLiteral("startCapture"))->click();
    settle();
    ASSERT_EQ(worker.requests.size(), 1u);
    EXPECT_TRUE(tab->overlay()->isVisible());
    EXPECT_TRUE(hasLabel(tab.get(), QStringLiteral("【全屏防误触保护】纯 CDP 自动化抓取进行中")));
    worker.event(ev("waiting_user", {{"message", "请登录"}}));
    settle();
    EXPECT_TRUE(hasLabel(tab.get(), QStringLiteral("【防误触提示】等待电子税务局登录")));
    EXPECT_TRUE(hasLabel(
        tab.get(), QStringLiteral("最长等待 20 分钟；登录成功后自动继续，无需重新点击。")));
    worker.event(ev("task_started", {{"step", 1}}));
    worker.event(ev("task_completed", {{"step", 1}, {"completed_stages", {1}}}));
    settle();
    EXPECT_TRUE(hasLabel(tab.get(), QStringLiteral("当前数据已采集完成")));
    // Maps each visible row's title, taken from its second label, to its state. A title that is
    // missing reads as an empty string in the checks below and fails them.
    std::map<QString, QString> rowStates;
    for (QWidget *row : tab->overlay()->findChildren<QWidget *>(QStringLiteral("blockRow")))
        if (row->isVisibleTo(tab.get()))
            rowStates[row->findChildren<QLabel *>()[1]->text()]
                = row->property("blockState").toString();
    EXPECT_EQ(rowStates[QStringLiteral("1. 增值税")], QStringLiteral("done"));
    EXPECT_EQ(rowStates[QStringLiteral("2. 所得税")], QStringLiteral("waiting"));
    // While the run goes on there is no button that leads back to the form.
    EXPECT_EQ(buttonNamed(QStringLiteral("changeTask")), nullptr);

    // The failure event and the process's exit arrive separately, so the card can already be up
    // while the worker still runs.
    worker.event(ev("run_failed",
        {{"code", "SCRAPE_FAILED"}, {"message", "第 2 阶段失败"}, {"retryable", true}}));
    settle();
    // Until the failed worker has exited, no new start.
    ASSERT_NE(buttonNamed(QStringLiteral("retryCapture")), nullptr);
    EXPECT_FALSE(buttonNamed(QStringLiteral("retryCapture"))->isEnabled());
    worker.exit(1);
    settle();
    EXPECT_TRUE(buttonNamed(QStringLiteral("retryCapture"))->isEnabled());
    // The exit that follows with code 1 does not replace the reason the worker gave before it.
    EXPECT_TRUE(hasLabel(tab.get(), QStringLiteral("数据提取失败")));
    buttonNamed(QStringLiteral("changeTask"))->click();
    settle();
    EXPECT_EQ(tab->state()->page(), 0);
    EXPECT_FALSE(tab->overlay()->isVisible());
}

TEST_F(CaptureTabGuiTest, AStoppedRunOutlinesNoStepAsActive)
{
    // Each block row's state and whether it carries the active outline.
    const auto rows = [this] {
        // The outline is read from the row's style sheet: a row that is not active has none. The
        // pair lets one comparison cover both the state and the look.
        std::map<QString, std::pair<QString, bool>> out;
        for (QWidget *row : tab->overlay()->findChildren<QWidget *>(QStringLiteral("blockRow")))
            if (row->isVisibleTo(tab.get()))
                out[row->findChildren<QLabel *>()[1]->text()]
                    = {row->property("blockState").toString(), !row->styleSheet().isEmpty()};
        return out;
    };
    struct Case
    {
        const char *name;
        std::optional<Json> failure; // the worker's run_failed, if it printed one
        int exitCode;
    };
    // The two ways a run can stop: the worker reports a failure and exits with 30, or it is gone
    // with -9 and no event.
    const std::vector<Case> cases = {
        {"the login wait timed out", ev("run_failed", {{"code", "LOGIN_TIMEOUT"}}), 30},
        {"the worker died without a word", std::nullopt, -9},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The second case starts from the failure card that the first one left, so the form has to
        // be opened again before its start button can be pressed.
        tab->state()->startNewTask();
        settle();
        buttonNamed(QStringLiteral("startCapture"))->click();
        settle();
        worker.event(ev("waiting_user"));
        settle();
        // Makes sure that a row really was active before the stop. Without this, the check after
        // it would also pass for a tab that outlines nothing.
        EXPECT_EQ(
            rows()[QStringLiteral("0. 企业基础信息")], std::pair(QStringLiteral("active"), true));
        if (c.failure)
            worker.event(*c.failure);
        worker.exit(c.exitCode);
        settle();
        ASSERT_TRUE(tab->state()->showsFailure());
        ASSERT_TRUE(tab->overlay()->isVisible());
        // No row may keep the active state or its outline, whichever step the run had reached.
        for (const auto &[title, state] : rows()) {
            SCOPED_TRACE(title.toStdString());
            EXPECT_EQ(state, std::pair(QStringLiteral("waiting"), false));
        }
    }
}

// Checks that new log lines are appended to the existing document, and that the view and the
// copied text treat a missing line end differently.
TEST_F(CaptureTabGuiTest, TheLogGrowsInPlace)
{
    buttonNamed(QStringLiteral("startCapture"))->click();
    settle();
    worker.log(QStringLiteral("【提示】第一行\n"));
    // This entry has no line end of its own; the block count and the copied text below depend on
    // that.
    worker.log(QStringLiteral("worker line"));
    QPlainTextEdit *log = tab->logView();
    // A handle on the first block: if the log were set anew for later lines, the document's first
    // block would no longer be this one.
    const QTextBlock first = log->document()->firstBlock();
    for (int i = 0; i < 50; ++i)
        worker.log(QStringLiteral("line %1\n").arg(i));
    EXPECT_EQ(log->document()->firstBlock(), first); // appended, not rebuilt
    // The two entries above and the 50 lines of the loop make 52 blocks, so the entry without a
    // line end still has a block to itself.
    EXPECT_EQ(log->blockCount(), 52);
    EXPECT_EQ(log->document()->findBlockByNumber(1).text(), QStringLiteral("worker line"));
    // The log is filled while it is folded away, so opening it later shows the lines that came
    // before.
    EXPECT_FALSE(log->isVisibleTo(tab.get()));
    buttonNamed(QStringLiteral("toggleLog"))->click();
    settle();
    EXPECT_TRUE(log->isVisibleTo(tab.get()));
    EXPECT_EQ(log->font().family(), QStringLiteral("Consolas"));
    std::vector<QString> copied;
    // The hook takes the place of the clipboard and records what would be copied.
    tab->state()->ui.copyText = [&copied](const QString &t) { copied.push_back(t); };
    buttonNamed(QStringLiteral("copyLog"))->click();
    ASSERT_EQ(copied.size(), 1u);
    EXPECT_TRUE(copied[0].startsWith(QStringLiteral("【提示】第一行\nworker lineline 0\n")));
}

// Builds a preview with a block that has a file, two blocks reported without data, several with
// nothing, and a file that belongs to no block.
TEST_F(CaptureTabGuiTest, ThePreviewGroupsFilesAndHoldsTheSubmitBackWhileBlocksAreOpen)
{
    buttonNamed(QStringLiteral("startCapture"))->click();
    settle();
    const QString shot = root.filePath(QStringLiteral("shot.png"));
    // Far higher than the 180 pixels allowed for the picture in the preview, so it has to be
    // scaled down to pass.
    QImage image(1600, 900, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    ASSERT_TRUE(image.save(shot));
    // One step can cover several stages: step 3 reports stages 5 and 6 together, and both of their
    // blocks are marked.
    worker.event(ev("task_no_data",
        {{"step", 3}, {"no_record_stages", {5, 6}},
            {"reason", "资产负债表、利润表在所选期间未获取到数据。"},
            {"evidence_path", shot.toStdString()}}));
    // 1536 bytes are 1.5 times 1024, hence the "1.5 KB" expected below. The file's name places it
    // in block 1, while other.bin matches no block.
    writeFile(QDir(folder()).filePath(QStringLiteral("VATData_1.xlsx")), QByteArray(1536, 'x'));
    writeFile(QDir(folder()).filePath(QStringLiteral("other.bin")), "x");
    // The folder is filled before the worker ends, since the end of the run brings up the preview
    // with its file list.
    worker.exit(0);
    settle();
    ASSERT_EQ(tab->state()->page(), 2);
    EXPECT_TRUE(hasLabel(tab.get(), QStringLiteral("部分板块未获取到数据")));
    EXPECT_TRUE(hasLabel(tab.get(), QStringLiteral("资产负债表、利润表：未获取到数据")));
    EXPECT_TRUE(hasLabel(tab.get(), QStringLiteral("1.5 KB")));
    EXPECT_TRUE(hasLabel(tab.get(), QStringLiteral("其他文件")));
    EXPECT_NE(findByText<QPushButton>(tab.get(), QStringLiteral("调整准则重采")), nullptr);
    // Collects the counts in widget order, which the comparison relies on: blocks 0 to 9, then the
    // group of other files. Position 1 has the VAT file, positions 5 and 6 the missing data, and
    // the eleventh entry is other.bin.
    QStringList counts;
    for (QLabel *l : tab->findChildren<QLabel *>(QStringLiteral("fileCount")))
        if (l->isVisibleTo(tab.get()))
            counts << l->text();
    EXPECT_EQ(counts,
        (QStringList{QStringLiteral("未生成文件"), QStringLiteral("1 个文件"),
            QStringLiteral("未生成文件"), QStringLiteral("未生成文件"),
            QStringLiteral("未生成文件"), QStringLiteral("未获取到数据"),
            QStringLiteral("未获取到数据"), QStringLiteral("未生成文件"),
            QStringLiteral("未生成文件"), QStringLiteral("未生成文件"),
            QStringLiteral("1 个文件")}));
    // Blocks without a file or a settled result hold the submission back.
    EXPECT_FALSE(buttonNamed(QStringLiteral("confirmAnalysis"))->isEnabled());
    auto *evidence = tab->findChild<QLabel *>(QStringLiteral("evidenceShot"));
    ASSERT_NE(evidence, nullptr);
    EXPECT_LE(evidence->pixmap().height(), 180);

    // Rebuilding the preview does not decode the screenshot again.
    const int decodes = capturePreviewDecodes();
    findByText<QPushButton>(tab.get(), QStringLiteral("确认无数据并继续"))->click();
    settle();
    // Forces another rebuild at once, so that the unchanged count really covers a preview built
    // again after the confirmation.
    tab->refreshNow();
    EXPECT_EQ(capturePreviewDecodes(), decodes);
    // One confirmation settles both blocks that the step reported.
    EXPECT_EQ(tab->state()->confirmedNoDataBlockIds(), (std::set<int>{5, 6}));
}

TEST_F(CaptureTabGuiTest, ANewOrResumedTaskOpensTheFormAtItsTop)
{
    // Low enough that the form scrolls.
    tab->resize(1048, 360);
    settle();
    auto *page = tab->findChild<QScrollArea *>(QStringLiteral("taskFormFields"));
    ASSERT_NE(page, nullptr);
    QScrollBar *bar = page->verticalScrollBar();
    // With nothing to scroll, the offset would be 0 anyway and the checks below would prove
    // nothing.
    ASSERT_GT(bar->maximum(), 0);
    // To the bottom, once the layout has settled.
    const auto scrolledDown = [&] {
        // The first pass can still meet an old scroll range; the second goes to the bottom of the
        // range that settle() has brought up to date.
        for (int i = 0; i < 2; ++i) {
            bar->setValue(bar->maximum());
            settle();
        }
        // An ASSERT inside a lambda leaves just the lambda, so the test body goes on after a
        // failure here.
        ASSERT_GT(bar->value(), 0);
    };
    scrolledDown();
    tab->state()->startNewTask();
    settle();
    EXPECT_EQ(bar->value(), 0);
    scrolledDown();
    AnalysisTask task;
    task.taskNo = QStringLiteral("T-1");
    task.name = QStringLiteral("旧任务");
    task.year = 2025;
    task.reportPeriodType = QStringLiteral("annual");
    tab->state()->resumeTask(task, {});
    settle();
    EXPECT_EQ(bar->value(), 0);
    // Other changes leave the user's scroll offset alone.
    scrolledDown();
    // Taken after scrolledDown(), so it is above 0 and differs from the top that a new task would
    // jump to.
    const int offset = bar->value();
    tab->state()->setTaskName(QStringLiteral("另一个名称"));
    settle();
    EXPECT_EQ(bar->value(), offset);
}

TEST_F(CaptureTabGuiTest, DialogsOpenCentredInTheClientsFrameAndMoveByTheirHeading)
{
    buttonNamed(QStringLiteral("startCapture"))->click();
    // A step without data puts the re-capture button into the preview; pressing it opens the
    // dialog under test.
    worker.event(ev("task_no_data", {{"step", 5}}));
    worker.exit(0);
    settle();
    findByText<QPushButton>(tab.get(), QStringLiteral("调整参数并重新抓取"))->click();
    settle();
    auto *dialog = tab->findChild<QDialog *>(QStringLiteral("retryDialog"));
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(dialog->isVisible());
    EXPECT_TRUE(dialog->windowFlags() & Qt::FramelessWindowHint);
    // Rounded: the corner pixel is cut away, the middle of the edge is not.
    EXPECT_FALSE(dialog->mask().contains(QPoint(0, 0)));
    EXPECT_TRUE(dialog->mask().contains(QPoint(dialog->width() / 2, 0)));
    // Both rectangles are in screen coordinates, as the dialog is a window of its own. One pixel
    // of difference is allowed, because centring an odd size in an even one has to round.
    const QRect window(tab->mapToGlobal(QPoint(0, 0)), tab->size());
    const QRect box(dialog->mapToGlobal(QPoint(0, 0)), dialog->size());
    EXPECT_LE((box.center() - window.center()).manhattanLength(), 1)
        << box.center().x() << "," << box.center().y();

    // Sends press, move and release straight to the dialog. The screen position is worked out
    // once, before the dialog moves, so the pointer travels exactly by the given offset even
    // though the dialog shifts under it. The move names no button of its own but has the left one
    // held, as Qt reports a drag.
    const auto drag = [&](QPoint from, QPoint by) {
        const QPoint global = dialog->mapToGlobal(from);
        QMouseEvent press(
            QEvent::MouseButtonPress, from, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(dialog, &press);
        QMouseEvent move(QEvent::MouseMove, from + by, global + by, Qt::NoButton, Qt::LeftButton,
            Qt::NoModifier);
        QCoreApplication::sendEvent(dialog, &move);
        QMouseEvent release(QEvent::MouseButtonRelease, from + by, global + by, Qt::LeftButton,
            Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(dialog, &release);
    };
    const QPoint before = dialog->pos();
    QLabel *heading = findByText<QLabel>(dialog, QStringLiteral("重新抓取：销售收入"));
    ASSERT_NE(heading, nullptr);
    drag(heading->geometry().center(), QPoint(40, 25));
    EXPECT_EQ(dialog->pos(), before + QPoint(40, 25));
    // Below the heading a drag moves nothing.
    drag(QPoint(dialog->width() / 2, dialog->height() - 4), QPoint(40, 25));
    EXPECT_EQ(dialog->pos(), before + QPoint(40, 25));
}

// Enters a reversed date range first, then corrects it in the same dialog, and checks what reaches
// the worker each time.
TEST_F(CaptureTabGuiTest, TheRetryDialogChecksItsDatesAndStartsTheStep)
{
    buttonNamed(QStringLiteral("startCapture"))->click();
    worker.event(ev("task_no_data", {{"step", 5}}));
    writeFile(QDir(folder()).filePath(QStringLiteral("VATData_1.xlsx")), "x");
    worker.exit(0);
    settle();
    findByText<QPushButton>(tab.get(), QStringLiteral("调整参数并重新抓取"))->click();
    settle();
    QDialog *dialog = tab->findChild<QDialog *>(QStringLiteral("retryDialog"));
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(hasLabel(dialog, QStringLiteral("重新抓取：销售收入")));
    // The note about moved query dates does not belong to the dialog of this step.
    EXPECT_FALSE(hasLabel(
        dialog, QStringLiteral("查询日期将自动顺延至所属期年度的次年，结束日期最晚为今天。")));
    auto *start = dialog->findChild<QLineEdit *>(QStringLiteral("retryStart"));
    auto *end = dialog->findChild<QLineEdit *>(QStringLiteral("retryEnd"));
    // The tax year 2025 puts the start of the query window on 2026-01-01.
    EXPECT_EQ(start->text(), QStringLiteral("2026-01-01"));
    start->setText(QStringLiteral("2026-04-01"));
    end->setText(QStringLiteral("2026-03-01"));
    findByText<QPushButton>(dialog, QStringLiteral("开始重新抓取"))->click();
    settle();
    EXPECT_TRUE(hasLabel(dialog, QStringLiteral("开始日期不能晚于结束日期")));
    // The one request is the capture from the beginning of the test; the refused dialog has added
    // none.
    EXPECT_EQ(worker.requests.size(), 1u);
    // The start stays at 2026-04-01, so correcting the end alone makes the range valid.
    end->setText(QStringLiteral("2026-04-30"));
    findByText<QPushButton>(dialog, QStringLiteral("开始重新抓取"))->click();
    settle();
    ASSERT_EQ(worker.requests.size(), 2u);
    // The second request is for the chosen step and carries the corrected end date.
    EXPECT_EQ(worker.last().taskType, QStringLiteral("invoice_received"));
    EXPECT_EQ(worker.last().queryEnd, QStringLiteral("2026-04-30"));
    EXPECT_TRUE(tab->overlay()->isVisible());
    EXPECT_TRUE(hasLabel(tab.get(), QStringLiteral("【防误触保护】正在重新执行单项数据采集")));
}

// Takes a profile that lacks its tax number through the dialog: a value that is refused, then one
// that is saved and completes block 0.
TEST_F(CaptureTabGuiTest, TheTaxpayerDialogValidatesItsFields)
{
    buttonNamed(QStringLiteral("startCapture"))->click();
    // The null tax number makes the profile incomplete, which brings up the banner with its
    // button. The unrated value counts as a real rating and must survive the saving.
    writeFile(QDir(folder()).filePath(QStringLiteral("taxpayer_info.json")),
        R"({"company_name": "示例", "tax_no": null, "tax_rating": "未评级", "industry": "软件"})");
    worker.exit(0);
    settle();
    EXPECT_TRUE(hasLabel(tab.get(), QStringLiteral("企业基础信息未抓齐")));
    findByText<QPushButton>(tab.get(), QStringLiteral("手动补充"))->click();
    settle();
    QDialog *dialog = tab->findChild<QDialog *>(QStringLiteral("taxpayerDialog"));
    ASSERT_NE(dialog, nullptr);
    auto *rating = dialog->findChild<QComboBox *>(QStringLiteral("taxRating"));
    EXPECT_EQ(rating->itemText(0), QStringLiteral("未评级"));
    EXPECT_EQ(rating->currentText(), QStringLiteral("未评级"));
    auto *taxNo = dialog->findChild<QLineEdit *>(QStringLiteral("taxNo"));
    // It has the required 18 characters, so the refusal is due to the lower-case letters alone.
    taxNo->setText(QStringLiteral("91310000ma1k000001"));
    findByText<QPushButton>(dialog, QStringLiteral("保存"))->click();
    settle();
    EXPECT_TRUE(hasLabel(dialog, QStringLiteral("纳税人识别号应为 18 位数字或大写字母")));
    taxNo->setText(QStringLiteral("91310000MA1K000001"));
    findByText<QPushButton>(dialog, QStringLiteral("保存"))->click();
    settle();
    // A valid value is stored in the tab's state, where the block's completion and the banner
    // follow from it.
    EXPECT_EQ(tab->state()->taxpayerInfo()["tax_no"], "91310000MA1K000001");
    EXPECT_EQ(tab->state()->taxpayerInfo()["tax_rating"], "未评级");
    EXPECT_TRUE(tab->state()->completedBlockIds().count(0));
    EXPECT_FALSE(hasLabel(tab.get(), QStringLiteral("企业基础信息未抓齐")));
}

// Leaves the name blank to get the error, then has a period change fill it in, without the user
// touching the field again.
TEST_F(CaptureTabGuiTest, NameMessageGoesOnceTheNameIsThereAndTheFieldIsMarkedMeanwhile)
{
    auto *name = tab->findChild<QLineEdit *>(QStringLiteral("taskName"));
    name->clear();
    QTest::keyClicks(name, QStringLiteral(" "));
    buttonNamed(QStringLiteral("startCapture"))->click();
    settle();
    auto *error = tab->findChild<QLabel *>(QStringLiteral("taskNameError"));
    EXPECT_TRUE(error->isVisibleTo(tab.get()));
    EXPECT_TRUE(name->property("error").toBool()); // the red border of every form
    // A period change fills the blank name with its default: the message goes.
    auto *year = tab->findChild<QComboBox *>(QStringLiteral("year"));
    // Emitted by hand, as for a user's choice; the entry is the last year in the list.
    emit year->activated(year->count() - 1);
    settle();
    // Shows that the message went because a default name was filled in and not merely because
    // something changed.
    EXPECT_FALSE(name->text().trimmed().isEmpty());
    EXPECT_FALSE(error->isVisibleTo(tab.get()));
    EXPECT_FALSE(name->property("error").toBool());
}

TEST_F(CaptureTabGuiTest, TheLogHeaderTogglesTheLogAndItsArrowTurns)
{
    buttonNamed(QStringLiteral("startCapture"))->click();
    settle();
    worker.log(QStringLiteral("line\n"));
    QWidget *header = tab->findChild<QWidget *>(QStringLiteral("logHeader"));
    ASSERT_NE(header, nullptr);
    QPushButton *arrow = buttonNamed(QStringLiteral("toggleLog"));
    // Icons cannot be compared with each other, so the arrow is compared as drawn pixels at one
    // fixed size.
    const QImage closed = arrow->icon().pixmap(18).toImage();
    // Clicks the header and not the arrow button, since both have to open and close the log.
    QTest::mouseClick(header, Qt::LeftButton, {}, QPoint(40, 10));
    settle();
    EXPECT_TRUE(tab->logView()->isVisibleTo(tab.get()));
    EXPECT_NE(arrow->icon().pixmap(18).toImage(), closed);
    QTest::mouseClick(header, Qt::LeftButton, {}, QPoint(40, 10));
    settle();
    EXPECT_FALSE(tab->logView()->isVisibleTo(tab.get()));
    // Folding the log back has to restore the very picture taken at the start, so the arrow
    // follows the state and does not just change with each click.
    EXPECT_EQ(arrow->icon().pixmap(18).toImage(), closed);
    // The copy button in the header copies and toggles nothing.
    tab->state()->ui.copyText = [](const QString &) {};
    // The button lies inside the header that reacts to clicks, so its own click must not open the
    // log as well.
    buttonNamed(QStringLiteral("copyLog"))->click();
    settle();
    EXPECT_FALSE(tab->logView()->isVisibleTo(tab.get()));
}

TEST_F(CaptureTabGuiTest, AGroupWithoutFileOrRecordOffersItsRecapture)
{
    buttonNamed(QStringLiteral("startCapture"))->click();
    // Just one file is written, so the other blocks have nothing to show; the profile is missing
    // too.
    writeFile(QDir(folder()).filePath(QStringLiteral("IncomeTaxData_1.xlsx")), "x");
    worker.exit(0);
    settle();
    ASSERT_EQ(tab->state()->page(), 2);
    std::vector<QPushButton *> entries;
    // Hidden buttons are left out, so the count is of the entries that the user can see.
    for (QPushButton *b : tab->findChildren<QPushButton *>(QStringLiteral("recaptureBlock")))
        if (b->isVisibleTo(tab.get()))
            entries.push_back(b);
    // Blocks 1 and 3 to 8 have neither a file nor a record; block 2 has its file.
    EXPECT_EQ(entries.size(), 7u);
    // front() must not be called on an empty list, and the size check above does not stop the
    // test.
    ASSERT_FALSE(entries.empty());
    entries.front()->click(); // block 1, the VAT step
    settle();
    QDialog *dialog = tab->findChild<QDialog *>(QStringLiteral("retryDialog"));
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(hasLabel(dialog, QStringLiteral("重新抓取：增值税")));
    // The missing profile has its own button for filling it in by hand and is not among the seven
    // entries.
    EXPECT_NE(buttonNamed(QStringLiteral("fillTaxpayer")), nullptr);
}

TEST_F(CaptureTabGuiTest, ThePeriodChoicesLineUpOnTheirRow)
{
    // The quarter's box is on view for quarterly reports, which gives the row its three fields.
    tab->state()->setQuarterly(true);
    settle();
    QWidget *fields = tab->findChild<QScrollArea *>(QStringLiteral("taskFormFields"))->widget();
    // Heights are measured from the scroll area's content, so widgets with different parents can
    // be compared.
    const auto top = [&](QWidget *w) { return w->mapTo(fields, QPoint(0, 0)).y(); };
    std::vector<int> labels, boxes;
    for (const char *name : {"reportType", "quarter", "year"}) {
        auto *box = tab->findChild<QComboBox *>(QString::fromLatin1(name));
        ASSERT_NE(box, nullptr) << name;
        ASSERT_TRUE(box->isVisibleTo(tab.get())) << name;
        boxes.push_back(top(box));
    }
    for (const char *text : {"报告类型", "季度", "年份"}) {
        QLabel *label = findByText<QLabel>(tab.get(), QString::fromUtf8(text));
        ASSERT_NE(label, nullptr) << text;
        // Where the text is drawn: the label's box and its vertical alignment.
        labels.push_back(top(label)
            + QStyle::alignedRect(Qt::LeftToRight, label->alignment(),
                label->fontMetrics().size(0, label->text()), label->rect())
                  .top());
    }
    // Compares with three copies of the first value, so that a failure prints all three heights at
    // once.
    EXPECT_EQ(labels, std::vector<int>(3, labels.front()));
    EXPECT_EQ(boxes, std::vector<int>(3, boxes.front()));
}

// Saving the profile removes the banner and rebuilds the list. The focused button goes with it,
// and as a scroll area brings a newly focused child into view, the offset could jump.
TEST_F(CaptureTabGuiTest, SavingTheTaxpayerInfoKeepsTheFileListWhereItWas)
{
    buttonNamed(QStringLiteral("startCapture"))->click();
    writeFile(QDir(folder()).filePath(QStringLiteral("taxpayer_info.json")),
        R"({"company_name": "示例", "tax_no": null, "tax_rating": "A", "industry": "软件"})");
    for (int i = 1; i <= 3; ++i)
        writeFile(QDir(folder()).filePath(QStringLiteral("VATData_%1.xlsx").arg(i)), "x");
    worker.exit(0);
    settle();
    auto *list = tab->findChild<QWidget *>(QStringLiteral("previewList"));
    ASSERT_NE(list, nullptr);
    // The list's parent is the scroll area's viewport, and the viewport's parent is the scroll
    // area itself.
    QScrollBar *bar
        = qobject_cast<QScrollArea *>(list->parentWidget()->parentWidget())->verticalScrollBar();
    // With more than 120 pixels of range the content can shrink by 80 and still be scrolled to 40.
    // Otherwise the bar would limit the value by itself once the banner is gone.
    ASSERT_GT(bar->maximum(), 120) << "the list must scroll";
    bar->setValue(40); // the banner's button still in view
    settle();
    // The user's click gives the button the focus, as a mouse press does.
    tab->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(tab.get()));
    QPushButton *fill = findByText<QPushButton>(tab.get(), QStringLiteral("手动补充"));
    ASSERT_NE(fill, nullptr);
    // click() does not move the focus, so it is given here explicitly.
    fill->setFocus(Qt::MouseFocusReason);
    fill->click();
    settle();
    QDialog *dialog = tab->findChild<QDialog *>(QStringLiteral("taxpayerDialog"));
    ASSERT_NE(dialog, nullptr);
    dialog->findChild<QLineEdit *>(QStringLiteral("taxNo"))
        ->setText(QStringLiteral("91310000MA1K000001"));
    findByText<QPushButton>(dialog, QStringLiteral("保存"))->click();
    // The dialog has gone: the window is active again and its button has the focus
    // back, as the system gives them, before the list is built anew.
    QApplication::setActiveWindow(tab.get());
    // This is the last use of the old button: settle() lets the list be rebuilt, and the pointer
    // must not be used after that.
    ASSERT_TRUE(fill->hasFocus());
    settle();
    // The vanished banner proves that the rebuild has happened, so the offset is not read too
    // early.
    ASSERT_FALSE(hasLabel(tab.get(), QStringLiteral("企业基础信息未抓齐")));
    EXPECT_EQ(bar->value(), 40);
}

// For tests that need the dashboard around the tab or a platform that answers. The account, fake
// server, store, clock and parent window come from AuthFixture; the worker is scripted here too.
class CaptureDashboardTest : public AuthFixture
{
protected:
    TestModeScope testMode{true};
    FakeCaptureWorker worker;
};

// Calls the task list's callbacks directly and checks that each one both selects the capture tab
// and sets up its form.
TEST_F(CaptureDashboardTest, TheDashboardsTaskActionsReachTheCaptureTab)
{
    logIn();
    DashboardParts parts;
    // The parts are filled in before the dashboard is built from them; page 1 is then the capture
    // tab.
    installCaptureTab(parts, worker, &store, [this] { return &auth->apiService(); });
    DashboardScreen dashboard(*auth, &window, nullptr, &opener, parts);
    auto *tab = qobject_cast<TaskCaptureTab *>(dashboard.page(1));
    ASSERT_NE(tab, nullptr);

    AnalysisTask task;
    task.taskNo = QStringLiteral("T5");
    task.name = QStringLiteral("补传任务");
    task.year = 2024;
    task.reportPeriodType = QStringLiteral("annual");
    dashboard.tasksTab()->onResumeTask(task, {});
    EXPECT_EQ(dashboard.selectedTab(), 1);
    EXPECT_EQ(tab->state()->platformTaskNo(), QStringLiteral("T5"));
    QApplication::processEvents();
    EXPECT_TRUE(hasLabel(tab, QStringLiteral("继续/补传历史任务")));

    // Goes back to the task list first, so that the change to tab 1 below can be seen.
    dashboard.selectTab(0);
    dashboard.tasksTab()->onCreateTask();
    EXPECT_EQ(dashboard.selectedTab(), 1);
    // A new task must not inherit the number of the resumed one, or its files would go to the old
    // task.
    EXPECT_FALSE(tab->state()->platformTaskNo());
    EXPECT_EQ(tab->state()->taskName(), QStringLiteral("2025 年度Quillmere任务"));

    // The tab's callback leads back to the task list, which is page 0.
    tab->state()->onViewHistory(); // after a successful submission
    EXPECT_EQ(dashboard.selectedTab(), 0);
}

// While the platform keeps a submission waiting, the bottom bar offers 取消
// beside the busy mark; it ends the wait at once and gives the submit back.
TEST_F(CaptureDashboardTest, ASubmissionWaitingOnASilentPlatformCanBeCancelled)
{
    logIn();
    TaskCaptureTab tab(
        worker, &store, [this] { return &auth->apiService(); }, clock);
    tab.resize(1048, 612);
    tab.state()->captureDirectoryFor = [this](const QString &stamp) {
        return workDir.filePath(QStringLiteral("captures/") + stamp);
    };
    tab.show();
    // Looks the button up afresh on each call, because the bar can be rebuilt between two steps of
    // the test.
    const auto visibleButton = [&](const char *name) -> QPushButton * {
        for (QPushButton *b : tab.findChildren<QPushButton *>(QString::fromLatin1(name)))
            if (b->isVisibleTo(&tab))
                return b;
        return nullptr;
    };
    tab.state()->_startCapture();
    const QDir dir(*tab.state()->captureDirectory());
    // With files for the blocks in place nothing holds the submission back, so the confirm button
    // is enabled.
    writeEveryBlock(dir);
    worker.exit(0);
    ASSERT_TRUE(waitUntil([&] { return visibleButton("confirmAnalysis") != nullptr; }));
    ASSERT_TRUE(visibleButton("confirmAnalysis")->isEnabled());
    EXPECT_EQ(visibleButton("cancelSubmission"), nullptr);

    // The server takes the request and gives no answer, which keeps the submission waiting for as
    // long as the test needs.
    server.queueReply("POST", "/api/analysis_tasks", fake_platform::Reply::silence());
    visibleButton("confirmAnalysis")->click();
    // Waits until the request has arrived, so that the cancel meets a call that is really under
    // way.
    ASSERT_TRUE(waitUntil([&] { return server.requestCount("/api/analysis_tasks") == 1; }));
    ASSERT_TRUE(waitUntil([&] { return visibleButton("cancelSubmission") != nullptr; }));
    EXPECT_EQ(visibleButton("cancelSubmission")->text(), QStringLiteral("取消"));
    EXPECT_FALSE(visibleButton("confirmAnalysis")->isEnabled());
    visibleButton("cancelSubmission")->click();
    EXPECT_TRUE(waitUntil(
        [&] {
            QPushButton *confirm = visibleButton("confirmAnalysis");
            // Between two rebuilds the confirm button may be missing, hence the null check. The
            // limit of 1000 ms tells a real cancel from a request that merely runs into its
            // timeout.
            return confirm && confirm->isEnabled() && !visibleButton("cancelSubmission");
        },
        1000));
    EXPECT_FALSE(tab.state()->submitting());
    EXPECT_FALSE(hasLabel(&tab, QStringLiteral("正在创建平台任务…")));
}

// A theme switch replaces the dashboard's pages in the middle of a run. The tab's state has to
// outlive its widgets and carry the run over to the new page.
TEST_F(CaptureDashboardTest, AThemeSwitchKeepsARunningCaptureAndItsLog)
{
    RootHooks hooks;
    installCaptureTab(hooks.dashboard, worker, &store, [this] { return &auth->apiService(); });
    hooks.isCaptureRunning = [this] { return worker.isRunning(); };
    // The function dereferences the theme when it is called, so the provider has to exist before
    // the root window builds its pages.
    hooks.dashboard.makeSettingsPage = [this](QWidget *parent) {
        return new SettingsTab(*auth, *theme, store, UpdateSeams{}, parent);
    };
    // Starts from the light theme, so that choosing the dark one below is a real change.
    store.setString(prefkeys::themeMode, "light");
    theme = std::make_unique<ThemeProvider>(store);
    logIn();
    ClientRoot root(*auth, *theme, opener, hooks, &window);
    root.resize(1280, 720);
    root.show();
    auto *tab = qobject_cast<TaskCaptureTab *>(root.dashboard()->page(1));
    ASSERT_NE(tab, nullptr);
    TaskCaptureTabState *state = tab->state();
    state->captureDirectoryFor = [this](const QString &stamp) {
        return workDir.filePath(QStringLiteral("captures/") + stamp);
    };
    state->_startCapture();
    ASSERT_TRUE(worker.isRunning());
    worker.log(QStringLiteral("【提示】第一行\n"));

    root.dashboard()->selectTab(2);
    findByText<QToolButton>(root.dashboard(), QStringLiteral("暗色"))->click();
    QApplication::processEvents();
    auto *rebuilt = qobject_cast<TaskCaptureTab *>(root.dashboard()->page(1));
    ASSERT_NE(rebuilt, nullptr);
    // The old pointer is compared but no longer dereferenced, as its page has been replaced.
    EXPECT_NE(rebuilt, tab);
    // The run goes on in the new page: same state, worker not stopped, log kept,
    // later events and the end still arrive.
    EXPECT_EQ(rebuilt->state(), state);
    EXPECT_EQ(worker.stops, 0);
    EXPECT_TRUE(worker.isRunning());
    EXPECT_EQ(rebuilt->logView()->toPlainText(), QStringLiteral("【提示】第一行"));
    worker.event(ev("task_started", {{"step", 1}}));
    EXPECT_EQ(state->currentStep(), 1);
    worker.exit(1);
    // The worker exits with 1 without having reported a failure, so the state supplies a code of
    // its own.
    EXPECT_EQ(state->failureCode(), QStringLiteral("WORKER_EXIT"));
    findByText<QToolButton>(root.dashboard(), QStringLiteral("亮色"))->click();
}

// The window at its start size, 1280x720 logical, with the theme's look.
class CaptureLayoutTest : public CaptureDashboardTest
{
protected:
    // The hooks have to be filled and the user logged in before the root window is built: the
    // dashboard and its capture page are fetched from it right afterwards.
    void SetUp() override
    {
        CaptureDashboardTest::SetUp();
        hooks.dashboard.makeSettingsPage = [](QWidget *parent) { return new QWidget(parent); };
        installCaptureTab(hooks.dashboard, worker, &store, [this] { return &auth->apiService(); });
        logIn();
        root = std::make_unique<ClientRoot>(*auth, *theme, opener, hooks, &window);
        root->resize(1280, 720);
        root->show();
        root->dashboard()->selectTab(1);
        tab = qobject_cast<TaskCaptureTab *>(root->dashboard()->page(1));
        ASSERT_NE(tab, nullptr);
        tab->state()->captureDirectoryFor = [this](const QString &stamp) {
            return workDir.filePath(QStringLiteral("captures/") + stamp);
        };
        settle();
    }
    void settle()
    {
        for (int i = 0; i < 3; ++i)
            QApplication::processEvents();
    }
    // w's rectangle in the coordinates of `in`.
    static QRect placeIn(const QWidget *w, const QWidget *in)
    {
        return QRect(w->mapTo(in, QPoint(0, 0)), w->size());
    }
    // The part of w that its ancestors up to root leave in view, in root's coordinates.
    static QRect visiblePart(const QWidget *w, const QWidget *root)
    {
        QRect part = placeIn(w, root);
        // Each ancestor cuts off what lies outside it, a scroll area's viewport included. A button
        // half scrolled away comes back with half its height, and one out of view gives an empty
        // rectangle.
        for (const QWidget *a = w->parentWidget(); a && a != root; a = a->parentWidget())
            part &= placeIn(a, root);
        return part & root->rect();
    }
    // The empty band below a box's last child.
    static int emptyBelow(const QWidget *box)
    {
        int bottom = 0;
        // QRect::bottom() is the last row inside the rectangle, so one is added: a child at 10
        // with height 20 has its bottom at 29 and ends at 30. In a box 50 high that leaves 20.
        // With no visible child the whole height counts as empty.
        for (const QWidget *child : box->findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
            if (child->isVisibleTo(box))
                bottom = std::max(bottom, child->geometry().bottom() + 1);
        return box->height() - bottom;
    }

    RootHooks hooks;
    std::unique_ptr<ClientRoot> root;
    // Owned by the root window, and so valid no longer than the root is.
    TaskCaptureTab *tab = nullptr;
};

TEST_F(CaptureLayoutTest, TheStartButtonIsWholeWithoutScrolling)
{
    struct Case
    {
        const char *what;
        std::function<void()> prepare;
        bool fieldsWhole; // at 1280x720 the fields need no scrolling either
    };
    const std::vector<Case> cases = {
        {"annual", [] {}, true},
        {"quarterly", [this] { tab->state()->setQuarterly(true); }, true},
        {"resumed, files uploaded",
            [this] {
                AnalysisTask task;
                task.taskNo = QStringLiteral("T-2026-0001");
                task.name = QStringLiteral("2025 年第 4 季度Quillmere任务");
                task.year = 2025;
                task.quarter = 4;
                task.reportPeriodType = QStringLiteral("quarterly");
                // The uploaded file in the list makes the form longer, so its fields may scroll;
                // the start button still has to be whole.
                tab->state()->resumeTask(task, {AnalysisTaskFile{}});
            },
            false},
    };
    auto *fields = tab->findChild<QScrollArea *>(QStringLiteral("taskFormFields"));
    ASSERT_NE(fields, nullptr);
    // The window's start size, and what is left of it at 150 % on a 1920x1080
    // screen with a task bar.
    for (const int height : {720, 688}) {
        root->resize(1280, height);
        settle();
        // A window cannot be made smaller than its minimum size, so a greater height here means
        // that the content demands more room.
        EXPECT_EQ(root->height(), height) << "the screens ask for more";
        for (const auto &c : cases) {
            SCOPED_TRACE(std::string(c.what) + " at 1280x" + std::to_string(height));
            c.prepare();
            settle();
            auto *start = tab->findChild<QPushButton *>(QStringLiteral("startCapture"));
            const QRect button = placeIn(start, root.get());
            const QRect shown = visiblePart(start, root.get());
            // The part in view has to equal the button's full rectangle; a single row cut off
            // fails the check.
            EXPECT_EQ(shown, button) << "button " << button.top() << ".." << button.bottom()
                                     << ", in view up to " << shown.bottom();
            if (height == 720 && c.fieldsWhole)
                EXPECT_EQ(fields->verticalScrollBar()->maximum(), 0);
            // The fields lie on the card's colour, as the button does.
            auto *card = fields->parentWidget();
            const QImage look = card->grab().toImage();
            const int x = 10; // in the card's left margin, beside every field
            EXPECT_EQ(look.pixelColor(x, fields->geometry().center().y()),
                look.pixelColor(x, start->geometry().center().y()));
        }
    }
}

TEST_F(CaptureLayoutTest, ALongerParametersNoteMakesTheFieldsTaller)
{
    // The longest choices give the longest parameters note.
    const auto longest = [](const QStringList &options) {
        // Compares by number of characters and not by drawn width, which is enough to make the
        // note wrap. The list must not be empty, since the result is dereferenced.
        return *std::max_element(options.begin(), options.end(),
            [](const QString &a, const QString &b) { return a.size() < b.size(); });
    };
    auto *fields = tab->findChild<QScrollArea *>(QStringLiteral("taskFormFields"));
    ASSERT_NE(fields, nullptr);
    QLabel *parameters = nullptr;
    // The note is found by the beginning of its text, which stays the same when the options
    // change.
    for (QLabel *l : fields->widget()->findChildren<QLabel *>())
        if (l->text().startsWith(QStringLiteral("采集参数：")))
            parameters = l;
    ASSERT_NE(parameters, nullptr);
    const int before = parameters->height();
    // Other standards from the settings, and a new task, while the card has a
    // relayout of its own pending (as it has when the tab is shown in the same turn):
    // the card's may run before the note's own.
    CaptureOptionsSettings{longest(CaptureOptionsSettings::financialStandardOptions()),
        longest(CaptureOptionsSettings::vatFormTypeOptions())}
        .save(store);
    // Asks for the card's relayout before the note's text changes, which gives the order of events
    // described above.
    fields->updateGeometry();
    tab->state()->startNewTask();
    tab->refreshNow();
    settle();
    ASSERT_TRUE(
        parameters->text().contains(longest(CaptureOptionsSettings::financialStandardOptions())));
    // Confirms that the longer text really takes more lines. If it did not, the checks on
    // scrolling and on the visible parts would pass without testing anything.
    ASSERT_GT(parameters->height(), before) << "the note takes no more lines";
    EXPECT_EQ(fields->verticalScrollBar()->maximum(), 0);
    EXPECT_EQ(visiblePart(parameters, root.get()), placeIn(parameters, root.get()));
    auto *start = tab->findChild<QPushButton *>(QStringLiteral("startCapture"));
    EXPECT_EQ(visiblePart(start, root.get()), placeIn(start, root.get()));
}

TEST_F(CaptureLayoutTest, StatusBoxAndFailureCardAreAsHighAsTheirContent)
{
    tab->state()->_startCapture();
    settle();
    ASSERT_TRUE(tab->overlay()->isVisible());
    // Run once for each look of the progress card. It settles first, so the events sent just
    // before the call are already laid out.
    const auto check = [&](const char *what) {
        SCOPED_TRACE(what);
        settle();
        auto *status = tab->overlay()->findChild<QWidget *>(QStringLiteral("statusBox"));
        ASSERT_NE(status, nullptr);
        // Nothing but the box's own margin below its last line or buttons.
        EXPECT_LE(emptyBelow(status), 20) << "box " << status->height();
        // The log's header is in view, without scrolling, at the window's size.
        auto *header = tab->overlay()->findChild<QWidget *>(QStringLiteral("logHeader"));
        ASSERT_NE(header, nullptr);
        EXPECT_TRUE(tab->overlay()->rect().contains(placeIn(header, tab->overlay())))
            << "header at " << placeIn(header, tab->overlay()).top() << ", overlay "
            << tab->overlay()->height();
    };
    check("running");
    worker.event(ev("waiting_user", {}));
    check("waiting for the login");
    worker.event(ev("run_failed",
        {{"code", "LOGIN_TIMEOUT"}, {"message", "登录等待超时"}, {"retryable", true}}));
    // The failure is reported first and the process ends after it, so the card is checked in its
    // final form.
    worker.exit(2);
    check("failed");
    EXPECT_NE(tab->overlay()->findChild<QPushButton *>(QStringLiteral("retryCapture")), nullptr);
}

TEST_F(CaptureLayoutTest, TheRetryDialogShowsEachOptionWhole)
{
    struct Case
    {
        int step;
        QStringList options;
    };
    // The dialog's choice depends on the step: step 3 offers the financial standards, step 1 the
    // VAT form types.
    const std::vector<Case> cases = {
        {3, CaptureOptionsSettings::financialStandardOptions()},
        {1, CaptureOptionsSettings::vatFormTypeOptions()},
    };
    tab->state()->_startCapture();
    // The run ends without any file, which is enough to reach the preview, from where a single
    // step can be captured again.
    worker.exit(0);
    settle();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.step);
        tab->state()->_showRetryDialog(c.step);
        settle();
        QDialog *dialog = nullptr;
        ASSERT_TRUE(waitUntil([&] {
            // Drawn in the client's window, over its barrier.
            dialog = tab->window()->findChild<QDialog *>(QStringLiteral("retryDialog"));
            return dialog && dialog->isVisible();
        }));
        // The notes on one line each.
        for (QLabel *label : dialog->findChildren<QLabel *>())
            if (label->isVisibleTo(dialog) && label->text().endsWith(u'。'))
                EXPECT_GE(label->width(), label->fontMetrics().horizontalAdvance(label->text()))
                    << label->text().toStdString();
        auto *choice = dialog->findChild<QComboBox *>(QStringLiteral("retryChoice"));
        ASSERT_NE(choice, nullptr);
        QStyleOptionComboBox option;
        option.initFrom(choice);
        option.editable = false;
        // Asks the style for the part of the closed box that holds the text, without the frame and
        // the arrow. The full width of the box would make the check too lenient.
        const QRect field = choice->style()->subControlRect(
            QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, choice);
        const int lineHeight = choice->view()->fontMetrics().lineSpacing();
        choice->showPopup();
        settle();
        ASSERT_TRUE(choice->view()->isVisible());
        for (int i = 0; i < choice->count(); ++i) {
            SCOPED_TRACE(c.options[i].toStdString());
            // The entries must have the order of the option list, as the widths below are checked
            // by the same index.
            EXPECT_EQ(choice->itemText(i), c.options[i]);
            // Closed, with the option chosen, the field holds it without an ellipsis.
            EXPECT_GE(field.width(), choice->fontMetrics().horizontalAdvance(c.options[i]));
            // Open, every entry is one line wide enough for its whole text.
            const QRect entry = choice->view()->visualRect(choice->model()->index(i, 0));
            // Less than two line heights means that the entry has not been wrapped.
            EXPECT_LT(entry.height(), 2 * lineHeight);
            EXPECT_GE(
                entry.width() - 16, choice->view()->fontMetrics().horizontalAdvance(c.options[i]));
        }
        // The popup is a window of its own, so it is closed before the dialog it belongs to.
        choice->hidePopup();
        dialog->reject();
        settle();
        // Closed from here, outside any event loop, the dialog goes at the next
        // deferred deletion, which no event loop runs for this test.
        ASSERT_TRUE(waitUntil([&] {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return !tab->window()->findChild<QDialog *>(QStringLiteral("retryDialog"));
        }));
    }
}

// The capture tab's dialogs and bottom bar in the client's theme, at the scale
// the environment gives (QT_SCALE_FACTOR; CTest runs them at 100, 125 and 150 %).
class CaptureLookTest : public CaptureTabGuiTest
{
protected:
    void SetUp() override
    {
        // Applied before the base class builds the tab, so that its widgets are created with the
        // client's look.
        Theme::instance().apply(false);
        CaptureTabGuiTest::SetUp();
    }
    // Gives null when the dialog does not appear in time, and the caller checks for that. It
    // searches from the window, which also covers a dialog that is not a child of the tab.
    QDialog *shownDialog(const char *name)
    {
        QDialog *dialog = nullptr;
        waitUntil([&] {
            dialog = tab->window()->findChild<QDialog *>(QString::fromLatin1(name));
            return dialog && dialog->isVisible();
        });
        return dialog && dialog->isVisible() ? dialog : nullptr;
    }
    // Waits until the dialog is really deleted. Otherwise the next search by name could find the
    // old one.
    void closeDialog(const char *name)
    {
        if (QDialog *dialog = tab->window()->findChild<QDialog *>(QString::fromLatin1(name)))
            dialog->reject();
        settle();
        ASSERT_TRUE(waitUntil([&] {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return !tab->window()->findChild<QDialog *>(QString::fromLatin1(name));
        }));
    }
};

// Whether the line edit shows its whole text: at its end, its far left still
// shows the first character (a longer text scrolls it out of view).
bool showsWholeText(QLineEdit *edit)
{
    edit->end(false);
    const bool first = edit->cursorPositionAt(QPoint(1, edit->height() / 2)) == 0;
    // The opposite check: from the start of the text, the far right must already lie behind the
    // last character. Text that is too long fails this as well.
    edit->home(false);
    const bool last = edit->cursorPositionAt(QPoint(edit->width() - 2, edit->height() / 2))
        == edit->text().size();
    return first && last;
}

// The profile and re-capture dialogs: the margins of the client's other dialogs,
// each label on the middle of its field's row, and every value whole, a long
// company name included.
TEST_F(CaptureLookTest, TheProfileAndRetryDialogsKeepMarginsCentredLabelsAndWholeValues)
{
    buttonNamed(QStringLiteral("startCapture"))->click();
    // This event brings the re-capture button, and the missing rating in the file below brings the
    // one for the profile, so both dialogs can be opened from one preview.
    worker.event(ev("task_no_data", {{"step", 5}}));
    writeFile(QDir(folder()).filePath(QStringLiteral("taxpayer_info.json")),
        R"({"company_name": "Quillmere示例科技（上海）股份有限公司华东区域分公司", "tax_no": "91310000MA1K000001", "tax_rating": null, "industry": "软件和信息技术服务业"})");
    worker.exit(0);
    settle();
    struct Case
    {
        const char *shot;
        const char *name;
        QString opener; // the button that opens it
    };
    const std::vector<Case> cases = {
        {"manual-info", "taxpayerDialog", QStringLiteral("手动补充")},
        {"recapture", "retryDialog", QStringLiteral("调整参数并重新抓取")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        findByText<QPushButton>(tab.get(), c.opener)->click();
        QDialog *dialog = shownDialog(c.name);
        ASSERT_NE(dialog, nullptr);
        settle();
        saveShot(tab->window()->grab().toImage(), QString::fromLatin1(c.shot) + u'-' + scaleTag());
        // The union of the visible direct children; what the dialog has left around it are its
        // margins.
        QRect content;
        for (QWidget *w : dialog->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly))
            if (w->isVisibleTo(dialog))
                content |= w->geometry();
        EXPECT_GE(content.left(), 24);
        // QRect::right() is the last column inside the rectangle: with a width of 400 and content
        // up to column 375, 24 columns stay free.
        EXPECT_GE(dialog->width() - 1 - content.right(), 24);
        EXPECT_GE(content.top(), 20);
        EXPECT_GE(dialog->height() - 1 - content.bottom(), 20);
        int rows = 0;
        for (QFormLayout *form : dialog->findChildren<QFormLayout *>())
            for (int row = 0; row < form->rowCount(); ++row) {
                QLayoutItem *label = form->itemAt(row, QFormLayout::LabelRole);
                QLayoutItem *field = form->itemAt(row, QFormLayout::FieldRole);
                auto *text = label ? qobject_cast<QLabel *>(label->widget()) : nullptr;
                // Skips rows without a label text and rows whose field is a layout, since there is
                // no single widget to compare the label with.
                if (!text || text->text().isEmpty() || !field || !field->widget())
                    continue;
                SCOPED_TRACE(text->text().toStdString());
                ++rows;
                EXPECT_TRUE(text->alignment() & Qt::AlignVCenter);
                // One pixel is allowed, as the centres of odd and even heights cannot meet
                // exactly.
                EXPECT_LE(std::abs(text->geometry().center().y()
                              - field->widget()->geometry().center().y()),
                    1)
                    << "label " << text->geometry().top() << ".." << text->geometry().bottom()
                    << ", field " << field->widget()->geometry().top() << ".."
                    << field->widget()->geometry().bottom();
                EXPECT_GE(text->width(), text->fontMetrics().horizontalAdvance(text->text()));
            }
        // Makes sure that the loop has compared something; a dialog without form rows would
        // otherwise pass.
        EXPECT_GE(rows, 2);
        for (QLineEdit *edit : dialog->findChildren<QLineEdit *>())
            if (edit->isVisibleTo(dialog) && !edit->text().isEmpty())
                EXPECT_TRUE(showsWholeText(edit)) << edit->text().toStdString();
        closeDialog(c.name);
    }
}

// A capture whose files are all there, run in tab: the preview follows.
void captureEveryBlock(TaskCaptureTab &tab, FakeCaptureWorker &worker, int extraFiles = 0)
{
    // The start has to come first, as it sets the capture directory, and the files have to be
    // written before the exit that leads to the preview.
    tab.state()->_startCapture();
    const QDir dir(*tab.state()->captureDirectory());
    writeEveryBlock(dir);
    for (int i = 0; i < extraFiles; ++i)
        writeFile(dir.filePath(QStringLiteral("附件_%1.xlsx").arg(i)), "PK");
    worker.exit(0);
}

// The upload's status beside the busy mark and 取消 is one line, whole, at every
// scale (CTest runs it at 125 and 150 % too), also in a font list led by a Latin
// face, as Segoe UI leads it on Windows: its small average character width makes
// a wrapping label choose a narrow width.
TEST_F(CaptureDashboardTest, TheUploadStatusIsOneWholeLine)
{
    Theme::instance().apply(false);
    logIn();
    // Kept so that the font can be put back after each case.
    const QFont clientFont = QApplication::font();
    struct Case
    {
        const char *what;
        QStringList families; // empty: the client's own
    };
    const std::vector<Case> cases = {
        {"the client's faces", {}},
        {"a Latin face first", {QStringLiteral("DejaVu Sans"), QStringLiteral("Noto Sans CJK SC")}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        if (!c.families.isEmpty()) {
            QFont font = clientFont;
            font.setFamilies(c.families);
            QApplication::setFont(font);
            // A font set for a widget class takes precedence over the general one, so the labels
            // need it set separately.
            QApplication::setFont(font, "QLabel");
        }
        TaskCaptureTab tab(
            worker, &store, [this] { return &auth->apiService(); }, clock);
        tab.resize(1048, 612);
        tab.state()->captureDirectoryFor = [this](const QString &stamp) {
            return workDir.filePath(QStringLiteral("captures/") + stamp);
        };
        tab.show();
        // The clock stands still by itself; the extra minute keeps the second case's capture apart
        // from the first one's.
        clock.advanceSeconds(60);
        // Nine files from the blocks and three extra ones give the 12 named in the status text.
        captureEveryBlock(tab, worker, 3); // 12 files with the taxpayer file
        ASSERT_TRUE(waitUntil([&] {
            auto *confirm = tab.findChild<QPushButton *>(QStringLiteral("confirmAnalysis"));
            return confirm && confirm->isVisible() && confirm->isEnabled();
        }));
        // The task itself is created normally; the upload after it gets no answer, so its status
        // stays on view long enough to be measured.
        server.queueReply("POST", "/api/analysis_files", fake_platform::Reply::silence());
        tab.findChild<QPushButton *>(QStringLiteral("confirmAnalysis"))->click();
        const QString text = QStringLiteral("正在上传采集文件（共 12 个）…");
        QLabel *status = nullptr;
        ASSERT_TRUE(waitUntil([&] {
            status = tab.findChild<QLabel *>(QStringLiteral("submissionStatus"));
            return status && status->isVisible() && status->text() == text;
        }));
        QApplication::processEvents();
        saveShot(tab.grab().toImage(),
            QStringLiteral("upload-status-") + scaleTag()
                + (c.families.isEmpty() ? "" : "-latin-first"));
        // As wide as its text on one line, so that it has no second one (the label is
        // as high as the bar's buttons either way).
        EXPECT_GE(status->contentsRect().width(), status->fontMetrics().horizontalAdvance(text))
            << "it wraps";
        // heightForWidth() means something just for a label that wraps; less than two line
        // spacings is one line.
        if (status->wordWrap())
            EXPECT_LT(status->heightForWidth(status->contentsRect().width()),
                2 * status->fontMetrics().lineSpacing());
        // Ends the open upload before the tab goes out of scope, and then restores the fonts,
        // which belong to the whole application.
        tab.state()->_cancelSubmission();
        QApplication::setFont(clientFont);
        QApplication::setFont(clientFont, "QLabel");
    }
}

// When a capture ends, the focus the user had on the progress page stays in the
// capture tab, on the preview's next control, instead of going to the sidebar.
TEST_F(CaptureDashboardTest, TheFocusStaysInTheTabWhenACaptureEnds)
{
    Theme::instance().apply(false);
    logIn();
    DashboardParts parts;
    installCaptureTab(parts, worker, &store, [this] { return &auth->apiService(); });
    DashboardScreen dashboard(*auth, &window, nullptr, &opener, parts);
    dashboard.resize(1280, 720);
    dashboard.show();
    dashboard.activateWindow();
    // Qt gives the keyboard focus to widgets of the active window, so the test waits for that
    // before it sets any focus.
    ASSERT_TRUE(waitUntil([&] { return QApplication::activeWindow() == &dashboard; }));
    dashboard.selectTab(1);
    auto *tab = qobject_cast<TaskCaptureTab *>(dashboard.page(1));
    ASSERT_NE(tab, nullptr);
    tab->state()->captureDirectoryFor = [this](const QString &stamp) {
        return workDir.filePath(QStringLiteral("captures/") + stamp);
    };
    tab->state()->_startCapture();
    // Every block's file in place before the run ends, so that the submit can be pressed.
    const QDir dir(*tab->state()->captureDirectory());
    writeEveryBlock(dir);
    QPushButton *toggle = nullptr;
    // The button has to be visible before it can take the focus.
    ASSERT_TRUE(waitUntil([&] {
        toggle = tab->overlay()->findChild<QPushButton *>(QStringLiteral("toggleLog"));
        return tab->overlay()->isVisible() && toggle && toggle->isVisible();
    }));
    // Puts the focus on a control that disappears with the progress page, which is the case that
    // could send it elsewhere.
    toggle->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(toggle->hasFocus());
    worker.exit(0);
    ASSERT_TRUE(waitUntil([&] { return !tab->overlay()->isVisible(); }));
    // The result is not checked here: the wait gives the focus time to arrive, and if it does not,
    // the checks below say where it went.
    waitUntil([&] {
        QWidget *f = QApplication::focusWidget();
        return f && f->objectName() == QStringLiteral("confirmAnalysis");
    });
    saveShot(dashboard.grab().toImage(), QStringLiteral("capture-end-focus"));
    QWidget *focused = QApplication::focusWidget();
    ASSERT_NE(focused, nullptr);
    EXPECT_TRUE(tab->isAncestorOf(focused))
        << "the focus went to " << focused->metaObject()->className() << " \""
        << focused->objectName().toStdString() << "\" "
        << (qobject_cast<QAbstractButton *>(focused)
                   ? qobject_cast<QAbstractButton *>(focused)->text().toStdString()
                   : std::string());
    EXPECT_TRUE(focused->isVisible());
    // The files are complete, so the confirm button is enabled and able to take the focus.
    EXPECT_EQ(focused->objectName(), QStringLiteral("confirmAnalysis"));
}

} // namespace
} // namespace app::testing
