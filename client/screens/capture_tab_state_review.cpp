// The capture tab state's review: the capture folder's files by block, the
// no-data records, the taxpayer profile and its manual completion, opening a file.
#include "screens/capture_tab_state.h"
#include "screens/capture_tab_state_parts.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include "services/worker_temporary_names.h"

namespace app {

using namespace capture_state;

// Turns the capture folder into what the preview needs: files by block, blocks still open, no-data
// records and the taxpayer profile. _loadFiles reads the folder and the report and refreshes the
// members; the query methods work their answers out from those members on each call, so they are
// only as fresh as the last load. A block stops being open when a file matches it or when its
// no-data record has been confirmed. A profile completed by hand is written to disk first, and the
// members change only after that write has succeeded.
QStringList TaskCaptureTabState::filesOfBlock(int blockId) const
{
    QStringList out;
    const CaptureBlock *block = captureBlock(blockId);
    if (!block)
        return out;
    for (const QString &f : files_)
        if (block->matchesFile(f))
            out << f;
    return out;
}

// A file lands here only if no block accepts it. One that matches two blocks is listed by
// filesOfBlock under both.
QStringList TaskCaptureTabState::otherFiles() const
{
    QStringList out;
    for (const QString &f : files_) {
        bool matched = false;
        for (const CaptureBlock &b : captureBlocks())
            matched = matched || b.matchesFile(f);
        if (!matched)
            out << f;
    }
    return out;
}

// Takes the profile as an argument because _loadFiles tests a freshly read one before storing it;
// _missingTaxpayerFields applies the same test to the stored one. Null and text made only of
// spaces count as missing.
bool TaskCaptureTabState::_isTaxpayerInfoComplete(const Json &info)
{
    for (const QString &key : requiredTaxpayerKeys()) {
        const auto it = info.find(u8(key));
        if (it == info.end() || blank(&*it))
            return false;
    }
    return true;
}

QStringList TaskCaptureTabState::_missingTaxpayerFields() const
{
    QStringList out;
    for (const QString &key : requiredTaxpayerKeys()) {
        const auto it = taxpayerInfo_.find(u8(key));
        if (it == taxpayerInfo_.end() || blank(&*it))
            out << key;
    }
    return out;
}

QStringList TaskCaptureTabState::_missingTaxpayerFieldLabels() const
{
    QStringList out;
    for (const QString &key : _missingTaxpayerFields())
        out << taxpayerFieldLabel(key);
    return out;
}

std::vector<const CaptureBlock *> TaskCaptureTabState::_missingBlocks() const
{
    std::vector<const CaptureBlock *> out;
    for (const CaptureBlock &b : captureBlocks()) {
        // Optional blocks are not expected to have files, and neither is block 3 in a quarterly
        // task.
        if (b.optional || (quarterly_ && b.id == 3))
            continue;
        const bool hasFile = !filesOfBlock(b.id).isEmpty();
        // Block 0 can be missing although its file exists, namely when required fields in it are
        // blank.
        if (!hasFile || (b.id == 0 && taxpayerFilePresent_ && !_missingTaxpayerFields().isEmpty()))
            out.push_back(&b);
    }
    return out;
}

std::vector<const CaptureBlock *> TaskCaptureTabState::unresolvedBlocks() const
{
    std::vector<const CaptureBlock *> out;
    for (const CaptureBlock *b : _missingBlocks()) {
        // A profile that exists but has gaps is not counted as open here, since its fields can be
        // filled in by hand.
        if (b->id == 0 && taxpayerFilePresent_)
            continue;
        // Both the record and its confirmation are needed. A block with a record nobody has
        // confirmed stays open, and so does a confirmed id whose record was erased.
        if (noDataResults_.count(b->id) && confirmedNoDataBlockIds_.count(b->id))
            continue;
        out.push_back(b);
    }
    return out;
}

// Confirmed blocks are still included, because the confirmation marks are not looked at here.
std::vector<const CaptureBlock *> TaskCaptureTabState::noDataSummaryBlocks(int step) const
{
    const auto actionable = _actionableNoDataResults();
    std::vector<const CaptureBlock *> out;
    for (const CaptureBlock *b : _blocksForTaskStep(step))
        if (!b->optional && !(quarterly_ && b->id == 3) && actionable.count(b->id))
            out.push_back(b);
    return out;
}

std::optional<int> TaskCaptureTabState::recaptureStepFor(int blockId) const
{
    const CaptureBlock *block = captureBlock(blockId);
    if (!block)
        return std::nullopt;
    const bool noData = noDataResults_.count(blockId) > 0;
    // Blocks 5 and 6 share step 3 and may be captured again even with a no-data record, whereas
    // such a record rules out the other blocks below. Block 5 with a file and no record passes
    // this test, is not unresolved, and so gets no step.
    if ((blockId == 5 || blockId == 6) && (noData || filesOfBlock(blockId).isEmpty()))
        return 3;
    if (block->taskStep < 1 || noData)
        return std::nullopt;
    const auto open = unresolvedBlocks();
    // Blocks are compared by address, so captureBlock and captureBlocks must hand out the same
    // objects.
    const bool unresolved
        = std::any_of(open.begin(), open.end(), [&](const CaptureBlock *b) { return b == block; });
    return unresolved ? std::optional(block->taskStep) : std::nullopt;
}

void TaskCaptureTabState::confirmNoData(int step)
{
    const auto blocks = noDataSummaryBlocks(step);
    if (blocks.empty())
        return;
    // Only a mark is set and the record itself stays, since unresolvedBlocks asks for both. The
    // next full capture clears the marks.
    for (const CaptureBlock *b : blocks)
        confirmedNoDataBlockIds_.insert(b->id);
    notify();
    toast(ToastKind::Info,
        blockTitles(blocks) + QStringLiteral("已标记为无数据，可在预览页继续提交"));
}

std::map<int, NoDataResult> TaskCaptureTabState::_readNoDataFromReport(
    const QString &folder, const std::map<int, NoDataResult> &known)
{
    std::map<int, NoDataResult> out;
    QFile file(QDir(folder).filePath(kReportName));
    // A run without a report is not an error; it just adds no records.
    if (!file.exists() || !file.open(QIODevice::ReadOnly))
        return out;
    // Parsing with exceptions off turns broken JSON into a discarded value, which the object test
    // below rejects.
    const Json report = Json::parse(file.readAll().toStdString(), nullptr, false);
    if (!report.is_object() || !report.contains("stages") || !report["stages"].is_array())
        return out;
    for (const Json &stage : report["stages"]) {
        if (!stage.is_object())
            continue;
        const Json *number = member(stage, "stage");
        if (!number || !number->is_number_integer()
            || textOf(stage, "status", {}) != QLatin1String("no_record"))
            continue;
        const int id = number->get<int>();
        const CaptureBlock *block = captureBlock(id);
        // Records already known from worker events win over the report, and the first of two
        // entries for one stage wins. Stage numbers without a block are skipped.
        if (!block || known.count(id) || out.count(id))
            continue;
        std::optional<QString> evidence;
        if (const Json *e = member(stage, "evidence_path"); e && e->is_string())
            evidence = qstr(e->get<std::string>());
        out[id] = NoDataResult{block->taskStep, QStringLiteral("未获取到数据"),
            textOf(stage, "reason", QStringLiteral("税务系统未返回符合查询条件的数据。")),
            evidence};
    }
    return out;
}

// An unreadable file or one that is not a JSON object gives an empty object, so callers can search
// it as usual and find each required field missing.
Json TaskCaptureTabState::_readTaxpayerInfo(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return Json::object();
    const Json parsed = Json::parse(file.readAll().toStdString(), nullptr, false);
    if (!parsed.is_object())
        return Json::object();
    Json out = Json::object();
    for (const auto &item : parsed.items())
        out[item.key()] = textValue(item.value());
    return out;
}

void TaskCaptureTabState::_loadFiles()
{
    if (!captureDirectory_)
        return;
    QStringList listed;
    // Hidden files are listed too; only the worker's temporary names are left out.
    const QFileInfoList entries
        = QDir(*captureDirectory_).entryInfoList(QDir::Files | QDir::Hidden);
    for (const QFileInfo &entry : entries)
        if (!isWorkerTemporaryName(entry.fileName()))
            listed << QDir::toNativeSeparators(entry.absoluteFilePath());
    // Plain code-unit order does not depend on the system language, so the first match for the
    // taxpayer file below is the same on every machine.
    std::sort(listed.begin(), listed.end(), [](const QString &a, const QString &b) {
        return QString::compare(a, b, Qt::CaseSensitive) < 0;
    });
    const auto fromReport = _readNoDataFromReport(*captureDirectory_, noDataResults_);
    QString taxpayerFile;
    for (const QString &f : listed)
        if (captureBlock(0)->matchesFile(f)) {
            taxpayerFile = f;
            break;
        }
    const Json info = taxpayerFile.isEmpty() ? Json::object() : _readTaxpayerInfo(taxpayerFile);
    const bool complete = _isTaxpayerInfoComplete(info);

    files_ = listed;
    // emplace leaves an existing record untouched, so a load never replaces what an event
    // reported.
    for (const auto &[id, result] : fromReport)
        noDataResults_.emplace(id, result);
    taxpayerInfo_ = info;
    taxpayerFilePresent_ = !taxpayerFile.isEmpty();
    for (const CaptureBlock &b : captureBlocks()) {
        // A block with a no-data record is not marked completed, even if some file matches it.
        if (noDataResults_.count(b.id) || filesOfBlock(b.id).isEmpty())
            continue;
        // For block 0 a file is not enough; the required fields must be filled as well.
        if (b.id == 0 && !complete)
            continue;
        completedBlockIds_.insert(b.id);
    }
    notify();
}

void TaskCaptureTabState::_showTaxpayerManualInputDialog()
{
    if (!captureDirectory_) {
        toast(ToastKind::Error, kNoFolder);
        return;
    }
    if (!ui.askTaxpayerInfo)
        return;
    QPointer<TaskCaptureTabState> self(this);
    ui.askTaxpayerInfo(taxpayerInfo_, [self](std::optional<TaxpayerInput> input) {
        if (self && input)
            self->saveTaxpayerInput(*input);
    });
}

bool TaskCaptureTabState::saveTaxpayerInput(const TaxpayerInput &input)
{
    if (!captureDirectory_) {
        toast(ToastKind::Error, kNoFolder);
        return false;
    }
    // Starting from the profile already read keeps the keys that this method does not set.
    Json copy = taxpayerInfo_.is_object() ? taxpayerInfo_ : Json::object();
    copy["company_name"] = u8(input.companyName);
    copy["tax_no"] = u8(input.taxNo);
    copy["tax_rating"] = u8(input.taxRating);
    copy["industry"] = u8(input.industry);
    if (!copy.contains("business_scope"))
        copy["business_scope"] = nullptr;
    // Written whole or not at all: a failed write leaves the worker's file as it was.
    QSaveFile file(QDir(*captureDirectory_).filePath(kTaxpayerName));
    // The last argument keeps non-ASCII text as UTF-8 instead of escaping it.
    const QByteArray bytes = QByteArray::fromStdString(copy.dump(2, ' ', false));
    // A short write counts as a failure, and the target file is replaced only by commit.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        toast(ToastKind::Error,
            QStringLiteral("保存 taxpayer_info.json 失败：") + file.errorString());
        return false;
    }
    // A profile written where the run left none joins the listed files, so that
    // it is uploaded with them.
    if (!taxpayerFilePresent_)
        _loadFiles();
    // Must follow _loadFiles, which overwrites taxpayerInfo_ with what it reads back from the
    // folder.
    taxpayerInfo_ = copy;
    taxpayerFilePresent_ = true;
    completedBlockIds_.insert(0);
    notify();
    toast(ToastKind::Success, QStringLiteral("企业基础信息已补充完成，并写回 taxpayer_info.json"));
    return true;
}

// The folder is the text before the last separator of either kind, so C:\cap\note.bin gives
// C:\cap. A callback that is not set counts as a failed start and ends in the same toast.
void TaskCaptureTabState::_openFile(const QString &path)
{
    // Portal-named attachments could be programs: only the kinds the capture
    // writes are opened; anything else is shown in its folder.
    const bool started = isOpenableCaptureFile(path)
        ? (ui.openWithSystem && ui.openWithSystem(path))
        : (ui.openFolder
            && ui.openFolder(path.left(std::max(path.lastIndexOf(u'\\'), path.lastIndexOf(u'/')))));
    if (!started)
        toast(ToastKind::Error, QStringLiteral("无法启动系统关联的文件预览程序"));
}

} // namespace app
