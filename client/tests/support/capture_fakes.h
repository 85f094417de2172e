// A scripted worker control and a recorder of the capture tab's dialogs and
// toasts, for tests of the capture tab without a worker process or a window.
#pragma once

#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>
#include <deque>
#include <ostream>
#include <optional>
#include <vector>

#include "screens/capture_tab_state.h"

// Readable failure messages for texts.
inline void PrintTo(const QString &text, std::ostream *os)
{
    *os << '"' << text.toStdString() << '"';
}
inline void PrintTo(const QStringList &texts, std::ostream *os)
{
    *os << '[' << texts.join(QStringLiteral(" | ")).toStdString() << ']';
}

namespace app::testing {

// An event line's object as the worker prints it: v, event, ts, then the fields.
inline Json ev(const char *name, Json fields = Json::object())
{
    Json out = {{"v", 1}, {"event", name}, {"ts", "2026-05-10T12:00:00.000+08:00"}};
    for (auto &item : fields.items())
        out[item.key()] = item.value();
    return out;
}

// Accepts runs and lets the test play their events, log texts and exit.
class FakeCaptureWorker : public CaptureWorker
{
public:
    void runCrawler(CrawlerRunRequest request) override
    {
        requests.push_back(request);
        running = true;
    }
    void stopCrawler() override
    {
        ++stops;
        running = false;
    }
    bool isRunning() const override { return running; }

    const CrawlerRunRequest &last() const { return requests.back(); }
    void event(const Json &object) const { last().onEvent(CrawlerEvent::fromJson(object)); }
    void log(const QString &text) const { last().onLog(text); }
    void exit(int code)
    {
        running = false;
        last().onExit(code);
    }

    std::vector<CrawlerRunRequest> requests;
    bool running = false;
    int stops = 0;
};

// What the tab asked of its windows, and the answers it gets.
struct CaptureUiRecorder
{
    QStringList toasts; // "error: …", "success: …", "info: …"
    std::vector<RetryDialogRequest> retryDialogs;
    std::optional<RetryParameters> retryAnswer;
    QStringList monthlyQuestions;
    bool monthlyAnswer = false;
    std::optional<TaxpayerInput> taxpayerAnswer;
    QStringList submitted;
    QStringList submitFailures;
    QStringList opened;
    QStringList foldersOpened;
    QStringList copied;

    void attach(TaskCaptureTabState &state)
    {
        CaptureTabUi &ui = state.ui;
        ui.toast = [this](ToastKind kind, const QString &text) {
            const char *k = kind == ToastKind::Error ? "error: "
                : kind == ToastKind::Success         ? "success: "
                                                     : "info: ";
            toasts << QString::fromLatin1(k) + text;
        };
        ui.askRetryParameters = [this](const RetryDialogRequest &r, auto done) {
            retryDialogs.push_back(r);
            done(retryAnswer);
        };
        ui.askMonthlyFallback = [this](const QString &text, auto done) {
            monthlyQuestions << text;
            done(monthlyAnswer);
        };
        ui.askTaxpayerInfo = [this](const Json &, auto done) { done(taxpayerAnswer); };
        ui.showSubmitted = [this](const QString &text, std::function<void()> closed) {
            submitted << text;
            closed();
        };
        ui.showSubmitFailed = [this](const QString &text) { submitFailures << text; };
        ui.openWithSystem = [this](const QString &path) {
            opened << path;
            return true;
        };
        ui.openFolder = [this](const QString &folder) {
            foldersOpened << folder;
            return true;
        };
        ui.copyText = [this](const QString &text) { copied << text; };
    }
};

// Writes a file (made with its folders) with the given bytes.
inline void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (f.open(QIODevice::WriteOnly))
        f.write(bytes);
}

// A file for every required block in `dir`, as a run that captured them all leaves.
inline void writeEveryBlock(const QDir &dir)
{
    writeFile(dir.filePath(QStringLiteral("taxpayer_info.json")),
        R"({"company_name": "示例", "tax_no": "91310000MA1K000001", "tax_rating": "A级纳税人", "industry": "软件"})");
    for (const char *name :
        {"VATData_1.xlsx", "IncomeTaxData_1.xlsx", "职工薪酬支出及纳税调整明细表_1.xlsx",
            "中华人民共和国企业所得税年度纳税申报表（A类）_1.xlsx", "资产负债表_1.xlsx",
            "利润表_1.xlsx", "开具发票_1.xlsx", "取得发票_1.xlsx"})
        writeFile(dir.filePath(QString::fromUtf8(name)), "PK");
}

} // namespace app::testing
