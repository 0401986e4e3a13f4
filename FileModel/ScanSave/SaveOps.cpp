// Saving, recovering and opening found files: the operations and their
// workers.
#include "FileModel/ScanSave/SaveOps.h"

#include <algorithm>
#include <filesystem>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

#include "Base/AppServices.h"
#include "Base/Config.h"
#include "Base/DiskHandle.h"
#include "Base/LangText.h"
#include "Base/PathUtil.h"
#include "Base/Report.h"
#include "Base/SizeText.h"
#include "Base/TextUtil.h"
#include "Base/ThreadTrace.h"
#include "DiskScan/ScanSession.h"
#include "FileModel/ContentCheckService.h"
#include "Platform/Folders.h"

namespace fs = std::filesystem;

namespace {

// The report event codes this file sends: at the start of a recovery of the ticked files, at the
// end of a save, for read failures met during a save, and for each quick save or quick open,
// including the end of a quick open.
constexpr std::uint32_t kEventRecoveryStarted = 2;
constexpr std::uint32_t kEventCopyFinished = 3;
constexpr std::uint32_t kEventReadErrors = 24;
constexpr std::uint32_t kEventQuick = 28;

// The range is half open. With base B and count N, part B+N-1 is a class part and B+N is not.
// Class parts are counted and listed through the model's class-folder calls instead of the plain
// ones.
bool isClassPart(PartId part) { return part >= kClassPartBase && part < kClassPartBase + kClassRecordCount; }

// An empty text from GetLangText is taken as having no translation, and the English fallback is
// used instead.
std::string langOr(const char* key, const char* fallback) {
    std::string text = GetLangText(key);
    return text.empty() ? fallback : text;
}

void tellUser(const std::string& text) { appServices().ShowMessageDlg(text, "", ""); }

// Every name from the medium passes SanitizePathPart and then loses every colon, so "a:b" becomes
// "a b". Unlike ReplaceColons, this keeps no colon at index 1.
std::string nameOf(const std::string& name) {
    std::string text = SanitizePathPart(name);
    std::replace(text.begin(), text.end(), ':', ' ');
    return text;
}

// A record's folder: its title, spaced as a shell types it.
std::string recordFolderName(const std::string& title) {
    // Sanitising can leave nothing of a non-empty title, so an empty result becomes "_" rather
    // than a folder with an empty name.
    std::string name = nameOf(title);
    SingleSpaced(name);
    return name.empty() ? "_" : name;
}

// ---- workers a Stop left running ----

std::mutex gWorkersMutex;
// A worker still running when the process ends (its device read hangs) is
// left to the end of the process rather than ending it with terminate().
struct StoppedWorkers : std::list<std::pair<std::thread, std::shared_ptr<SaveJob>>> {
    // Destroying a joinable std::thread calls std::terminate. Detaching here lets a worker that
    // never ended outlive the static list at process end.
    ~StoppedWorkers() {
        for (auto& [thread, job] : *this)
            if (thread.joinable())
                thread.detach();
    }
};
// Guarded by gWorkersMutex. Each entry is a worker whose job was not finished when its dialog
// closed, kept with its job so the job block stays alive while the worker writes to it.
StoppedWorkers gWorkers;

// The caller holds gWorkersMutex. Only workers whose job has set `ended` are joined, and finishJob
// sets it as the last step of its work, so join waits only briefly. Workers still running stay
// listed.
void joinEnded() {
    for (auto it = gWorkers.begin(); it != gWorkers.end();) {
        if (it->second->ended.load()) {
            it->first.join();
            it = gWorkers.erase(it);
        } else {
            ++it;
        }
    }
}

// Opens the progress dialog for the job, starts the worker and runs the
// dialog; true when the worker finished. A stopped job stays with its
// worker, which is joined once it has ended.
bool runJob(const std::shared_ptr<SaveJob>& job, ViewHandle parent, void (*worker)(std::shared_ptr<SaveJob>)) {
    IAppServices& app = appServices();
    // If the dialog cannot be opened, no thread is started.
    if (!app.OpenProgressDlg(job->status, parent))
        return false;
    // The thread holds its own shared_ptr to the job, so the job lives as long as either the
    // worker or the caller needs it.
    std::thread thread(worker, job);
    app.RunProgressDlg();
    // RunProgressDlg returns once the dialog closes. Only a status of kStatusFinished counts as
    // done; a stop or a closed dialog leaves the worker running.
    const bool finished = job->status.load() == platform::kStatusFinished;
    if (finished) {
        thread.join();
        return true;
    }
    // An unfinished worker may be blocked in a device read, so it is parked in gWorkers instead of
    // joined here. Earlier parked workers that have ended since are reaped first.
    std::lock_guard lock(gWorkersMutex);
    joinEnded();
    gWorkers.emplace_back(std::move(thread), job);
    return false;
}

void finishJob(SaveJob& job, const SaveWorker& worker, std::uint32_t event) {
    // The report and the recovery counters are written before the status moves to finished. A
    // runJob that sees kStatusFinished, and a ShowRecoveryEnd after it, therefore read complete
    // counts.
    SendReportEvent(event, FormatCopyReport(worker.progress), true);
    UpdateRecoveryCounters(worker);
    platform::moveStatus(job.status, platform::kStatusRunning, platform::kStatusFinished);
    // `ended` is set after all the worker's writes, so joinEnded and WaitSaveWorkers reap only a
    // worker whose work is done.
    job.ended.store(true);
    platform::notifyStatusWaiters();  // WaitSaveWorkers
}

void setTotals(SaveWorker& worker, const FileTotals& totals) {
    // copy.totalFiles is 32 bits, so the count is clamped: 5,000,000,000 files shows as
    // 4294967295. The byte total is kept whole.
    worker.progress.copy.totalFiles = static_cast<std::uint32_t>(std::min<std::uint64_t>(totals.files, UINT32_MAX));
    worker.progress.copy.totalBytes = totals.bytes;
    SetProgressInfo(worker.progress);
}

bool scanUnderway(IAppServices& app) {
    const std::int32_t state = app.ScanState().load();
    // A paused scan counts as underway too, so the same limits apply to it.
    return state == platform::kStatusRunning || state == platform::kStatusPaused;
}

// While a scan is underway: whether `operation` may run now. Deleted FAT32
// files involved, or the configuration asking so, make it wait for the
// scan's end; the user is told why.
bool allowedBeforeScanEnd(bool fatDeletedInvolved, const std::string& operation) {
    // The FAT32 case is tested first, so its own message is shown even when MustScanEnd is also
    // set.
    if (fatDeletedInvolved) {
        tellUser(FillLangText(GetLangText("FatDelFileMustScanEnd"), {operation}));
        return false;
    }
    // Only the exact value "1" makes the operation wait.
    if (GetSoftCfg("MustScanEnd") == "1") {
        tellUser(FillLangText(GetLangText("MustScanEndToHand"), {operation}));
        return false;
    }
    return true;
}

// Runs a save begun by `start` with the read-error counts cleared and the
// scan clock paused, then shows how it ended; what `start` returned.
template <class Start>
bool runSave(IAppServices& app, ViewHandle parent, Start start) {
    // Zeroing both counts makes ShowRecoveryEnd report only the read failures of this save.
    OtherReads = 0;
    OtherReadFails = 0;
    // A scan the user paused stays paused after the save.
    const bool pausedHere = app.PauseScanClock();
    const bool ok = start();
    if (pausedHere)
        app.ResumeScanClock();
    if (ok)
        ShowRecoveryEnd(parent);
    else
        tellUser(GetLangText("RecoverTerminat"));
    return ok;
}

FileTotals countEntry(CFoundFileModel& model, PartId part, std::uint32_t id) {
    // These totals size the progress dialog and the settings dialog; class parts are counted
    // through their class folders.
    FileTotals totals;
    if (isClassPart(part))
        model.CountClassFolder(part, id, totals);
    else
        model.CountFolder(part, id, totals);
    return totals;
}

// ---- temporary copies ----

struct TempCopy {
    // A file written for opening, kept with its size so CleanTempCopies can weigh what still stays
    // on disk.
    std::string path;
    std::uint64_t size = 0;
};
// Guards gTempCopies, which the quick-open worker appends to while the UI thread cleans it.
std::mutex gTempMutex;
std::vector<TempCopy> gTempCopies;

}  // namespace

// ---- the model as a save source ----

std::optional<SaveNode> ModelSaveSource::GetSaveNode(std::uint32_t part, std::uint32_t id) {
    // The rivals whose verdicts decide the file's sectors are read without
    // the model's lock: the window and the previews go on meanwhile.
    std::optional<FoundRivalReads> reads;
    std::uint64_t generation = 0;
    // First step, under the model's lock: the rivals to check and the model's generation are read.
    // CheckFoundRivals then runs without the lock.
    model_.WithNodeAndGeneration(part, id, [&](CPartInfo& record, CFileNode& node, std::uint64_t g) {
        reads = FoundRivalsToCheck(record, node);
        generation = g;
    });
    if (reads) {
        // A stop flag that stays false, so the rival checks run to their end.
        const std::atomic<bool> never{false};
        for (const auto& [rival, verdict] : CheckFoundRivals(*reads, never))
            model_.WithNodeAt(generation, part, rival, [&](CPartInfo&, CFileNode& n) {
                if (n.contentCheck() == ContentCheck::Unchecked)
                    n.setContentCheck(verdict);
            });
    }
    std::optional<SaveNode> out;
    // The node is read again after the rivals' verdicts are stored, so MakeSaveNode sees them.
    // `out` stays empty when WithNode does not reach the node.
    model_.WithNode(part, id, [&](CPartInfo& record, CFileNode& node) { out = MakeSaveNode(record, node); });
    return out;
}

void ModelSaveSource::NoteContentCheck(std::uint32_t part, std::uint32_t id, ContentCheck verdict) {
    model_.WithNode(part, id, [&](CPartInfo&, CFileNode& node) { node.setContentCheck(verdict); });
    // Every verdict is stored, but only a Damaged one also posts PostContentReady.
    if (verdict == ContentCheck::Damaged)
        model_.PostContentReady(part, id);
}

bool ModelSaveSource::GetSaveChildIds(std::uint32_t part, std::uint32_t id, std::vector<std::uint32_t>& ids) {
    // The list is cleared first, so a failing call leaves no stale ids. Class parts pass the id
    // before the part.
    ids.clear();
    if (isClassPart(part))
        return model_.GetClassChildIds(id, part, ids, false);
    return model_.GetChildIds(part, id, ids, false);
}

// ---- checks ----

bool CheckSaveAllowed(PartId part, std::uint32_t nodeId, const std::string& operation) {
    IAppServices& app = appServices();
    // With no scan underway, every save and open is allowed.
    if (!scanUnderway(app))
        return true;
    CFoundFileModel& model = foundFileModel();
    CPartInfo record;
    bool have = false;
    if (isClassPart(part)) {
        // A class part has no record of its own; the record comes from its class link's partIndex.
        // When no record is read, the FAT32 rule does not apply.
        if (auto link = model.GetClassLink(part, nodeId, false))
            have = model.GetPart(link->partIndex, record);
    } else {
        have = model.GetPart(part, record);
    }
    const bool fatDeleted =
        have && !app.UnattendedActive() && record.fileSysType == kFsFat32 && record.pickState == 2;
    return allowedBeforeScanEnd(fatDeleted, operation);
}

bool CheckRecoverAllowed(const std::string& operation) {
    IAppServices& app = appServices();
    if (!scanUnderway(app))
        return true;
    // Any checked FAT-deleted part makes a recovery of the ticked files wait while the scan runs.
    const bool fatDeleted = !app.UnattendedActive() && foundFileModel().HasCheckedFatDelPart();
    return allowedBeforeScanEnd(fatDeleted, operation);
}

bool CheckTargetFolder(const std::string& folder) {
    // An empty folder gives false with no message. A folder on the source device gives a message
    // and false. Any other folder gives true.
    if (folder.empty() || !IsFolderOnSourceDevice(folder, GetScanPart()))
        return !folder.empty();
    tellUser(langOr("SaveDirInRecoverPart", "The folder lies on the disk being recovered: choose another disk."));
    return false;
}

// ---- the end of a save ----

std::string RecoveryEndText() {
    const RecoveryCounters c = GetRecoveryCounters();
    // Each part tries the translated count text first and falls back to English when that is
    // empty. The lines for failures, a full target and encrypted files are added only when their
    // counts are nonzero or the flag is set.
    std::string text = CountLangText(c.lastFiles, LangKey("RecoverTotalInfo"), {FormatByteSize(c.lastBytes)});
    if (text.empty())
        text = EnglishCount(c.lastFiles, "file") + " recovered (" + FormatByteSize(c.lastBytes) + ").";
    if (c.lastFailed) {
        std::string fail = CountLangText(c.lastFailed, LangKey("RecoverFailInfo"));
        text += "\n" + (fail.empty() ? EnglishCount(c.lastFailed, "file") + " could not be recovered whole." : fail);
    }
    if (c.lastTargetFull)
        text += "\n" + langOr("RecoverTargetFull", "The target folder is full: the recovery ended early.");
    if (c.lastEncrypted) {
        std::string encrypted = CountLangText(c.lastEncrypted, LangKey("RecoverEncryptedInfo"));
        text += "\n" + (encrypted.empty() ? EnglishCount(c.lastEncrypted, "file") +
                                                 (c.lastEncrypted == 1 ? " is encrypted: it was recovered as stored and stays encrypted."
                                                                       : " are encrypted: they were recovered as stored and stay encrypted.")
                                           : encrypted);
    }
    return text;
}

void ShowRecoveryEnd(ViewHandle parent) {
    // Counts read failures since runSave zeroed them. The report event carries failures over
    // reads.
    const std::uint32_t fails = OtherReadFails.load();
    if (fails) {
        std::string text = CountLangText(fails, LangKey("RecoverEncountErr"));
        // A hint about poor USB contact is added only when MayHavePoorContact holds for the
        // scanned record.
        if (MayHavePoorContact(GetScanPart()))
            text += "\n" + GetLangText("MaybeUsbPoorContact");
        tellUser(text);
        SendReportEvent(kEventReadErrors,
                        "Disk scan error: " + std::to_string(fails) + " / " + std::to_string(OtherReads.load()), true);
    }
    appServices().ShowRecoveryEndDlg(RecoveryEndText(), parent);
}

// ---- saving the current entry ----

void SaveCurrFileThread(std::shared_ptr<SaveJob> job) {
    ThreadTraceScope trace("SaveCurrFileThread");
    CFoundFileModel& model = foundFileModel();
    // The hold on the records lasts the thread's whole run, through counting, saving and
    // finishJob.
    auto hold = model.HoldRecords();
    const FileTotals totals = countEntry(model, job->part, job->node);
    // MakeSaveDir also sets the last recovery folder. The folder it gives is the worker's root, so
    // no saved path may leave it.
    const std::string folder = MakeSaveDir(job->targetFolder);
    ModelSaveSource source(model);
    SaveWorker worker(source, job->status, job->readErrorChoice, folder);
    setTotals(worker, totals);
    // checkedOnly is false, so the entry and its whole subtree are saved whether ticked or not.
    worker.SaveEntry(folder, job->part, job->node, false);
    finishJob(*job, worker, kEventCopyFinished);
}

bool StartSaveCurrFile(const std::string& folder, PartId part, std::uint32_t nodeId, std::uint32_t existsChoice,
                       std::uint32_t readErrorChoice, ViewHandle parent) {
    auto job = std::make_shared<SaveJob>();
    job->targetFolder = folder;
    job->part = part;
    job->node = nodeId;
    // existsChoice is stored on the job, but the worker is given only readErrorChoice.
    job->existsChoice = existsChoice;
    job->readErrorChoice = readErrorChoice;
    return runJob(job, parent, &SaveCurrFileThread);
}

bool SaveCurrentFiles(PartId part, std::uint32_t nodeId, ViewHandle parent) {
    IAppServices& app = appServices();
    if (!CheckSaveAllowed(part, nodeId, GetLangText("Recover")))
        return false;
    CFoundFileModel& model = foundFileModel();
    // The steps run in this order: permission, the node still present, totals for the settings
    // dialog, the settings, the target folder, and only then the save.
    if (!model.GetNode(part, nodeId))
        return false;
    const FileTotals totals = countEntry(model, part, nodeId);
    SaveSettings settings;
    if (!app.RunSaveParamDlg(totals.files, totals.bytes, parent, settings) || !CheckTargetFolder(settings.folder))
        return false;
    SendReportEvent(kEventQuick, "Quick save file", true);
    return runSave(app, parent, [&] {
        return StartSaveCurrFile(settings.folder, part, nodeId, settings.existsChoice, settings.readErrorChoice,
                                 parent);
    });
}

// ---- recovering the ticked files ----

void SaveAllToDirThread(std::shared_ptr<SaveJob> job) {
    ThreadTraceScope trace("SaveAllToDirThread");
    CFoundFileModel& model = foundFileModel();
    auto hold = model.HoldRecords();
    std::vector<std::uint32_t> parts;
    // Two passes over the checked records: this one only sums CountCheckedFiles for the progress
    // totals, and the second saves.
    model.GetCheckedParts(parts);
    FileTotals totals;
    std::vector<std::uint32_t> ids;
    for (std::uint32_t part : parts) {
        model.GetCheckedRootChildren(part, ids);
        for (std::uint32_t id : ids) {
            FileTotals t;
            model.CountCheckedFiles(part, id, t);
            totals.files += t.files;
            totals.bytes += t.bytes;
        }
    }
    const std::string saveFolder = MakeSaveDir(job->targetFolder);
    ModelSaveSource source(model);
    SaveWorker worker(source, job->status, job->readErrorChoice, saveFolder);
    setTotals(worker, totals);
    std::vector<std::string> recordFolders;
    for (std::uint32_t part : parts) {
        // A stop or a full target ends the walk before the next record.
        if (worker.ended())
            break;
        // Each record in a folder of its own, named by its title; a record
        // without one saves into the save folder itself.
        std::string folder = saveFolder;
        std::string title;
        if (model.HasRoot(part) && model.GetPartTitle(part, title) && !title.empty()) {
            folder = JoinPath(saveFolder, recordFolderName(title));
            MakeFolder(folder);
        }
        // Each record reached adds one folder, the save folder itself when it has no title, so the
        // list stays in record order.
        recordFolders.push_back(folder);
        model.GetCheckedRootChildren(part, ids);
        // checkedOnly is true, so only ticked entries below each root child are saved.
        worker.SaveEntries(folder, part, ids, true);
    }
    SetLastRecordFolders(std::move(recordFolders));
    finishJob(*job, worker, kEventCopyFinished);
}

bool StartSaveAllToDir(const std::string& folder, std::uint32_t existsChoice, std::uint32_t readErrorChoice) {
    auto job = std::make_shared<SaveJob>();
    job->targetFolder = folder;
    job->existsChoice = existsChoice;
    job->readErrorChoice = readErrorChoice;
    return runJob(job, 0, &SaveAllToDirThread);
}

bool RecoverSelectedFiles(std::uint32_t fileCount, std::uint64_t byteTotal) {
    IAppServices& app = appServices();
    if (!CheckRecoverAllowed(GetLangText("Recover")))
        return false;
    CFoundFileModel& model = foundFileModel();
    // Tick states of folders are refreshed from kCarvedRecordIndex on, before GetCheckedParts
    // reads them.
    for (std::uint32_t i = kCarvedRecordIndex; i < model.RecordCount(); ++i) {
        CheckState state = kCheckNone;
        model.UpdateFolderChecks(i, kRootNodeId, state);
    }
    std::vector<std::uint32_t> parts;
    if (!model.GetCheckedParts(parts)) {
        tellUser(GetLangText("SelRecoverFile"));
        return false;
    }
    SaveSettings settings;
    if (!app.RunSaveParamDlg(fileCount, byteTotal, 0, settings) || !CheckTargetFolder(settings.folder))
        return false;
    SendReportEvent(kEventRecoveryStarted, "", true);
    // What runSave returns is not used: true means the recovery was begun.
    runSave(app, 0,
            [&] { return StartSaveAllToDir(settings.folder, settings.existsChoice, settings.readErrorChoice); });
    return true;
}

// ---- opening through a temporary copy ----

std::string TempCopyFolder() { return JoinPath(platform::dataFolder(), "DataRecoveryTemp"); }

void AddTempCopy(const std::string& path, std::uint64_t size) {
    std::lock_guard lock(gTempMutex);
    // The size is kept for CleanTempCopies' byte limit.
    gTempCopies.push_back({path, size});
}

std::size_t TempCopyCount() {
    std::lock_guard lock(gTempMutex);
    return gTempCopies.size();
}

void ClearTempCopiesForTests() {
    std::lock_guard lock(gTempMutex);
    gTempCopies.clear();
}

bool CleanTempCopies() {
    std::size_t held = 0;
    std::uint64_t heldBytes = 0;
    {
        std::lock_guard lock(gTempMutex);
        // A copy already gone, tested with symlink_status so a link is not followed, or one
        // removed now, is dropped from the list. Each other copy, still open for instance, stays
        // listed and is counted.
        std::erase_if(gTempCopies, [&](const TempCopy& copy) {
            std::error_code ec;
            if (!fs::exists(fs::symlink_status(copy.path, ec)) || fs::remove(copy.path, ec))
                return true;
            ++held;
            heldBytes += copy.size;
            return false;
        });
    }
    // Opening goes on only when what stays is within both limits, on count and on bytes.
    if (held <= kMaxHeldTempCopies && heldBytes <= kMaxHeldTempBytes)
        return true;
    tellUser(GetLangText("CloseTempFileToOpenNew"));
    return false;
}

void QuickOpenFileThread(std::shared_ptr<SaveJob> job) {
    ThreadTraceScope trace("QuickOpenFileThread");
    CFoundFileModel& model = foundFileModel();
    auto hold = model.HoldRecords();
    ModelSaveSource source(model);
    // The root is the temp folder itself; MakeSaveDir is not used here.
    SaveWorker worker(source, job->status, job->readErrorChoice, job->targetFolder);
    setTotals(worker, countEntry(model, job->part, job->node));
    SendReportEvent(kEventQuick, "Quick open file", true);
    std::optional<SaveNode> node = source.GetSaveNode(job->part, job->node);
    if (node && !node->isFolder()) {
        // The node's name is sanitised before joining. SaveFoundFile may choose a free variant, so
        // lastWrittenPath holds the name really created.
        job->whole = worker.SaveFoundFile(JoinPath(job->targetFolder, nameOf(utf16ToUtf8(node->name))), *node);
        // The verdict is stored on the model only when the check changed it from the node's own.
        if (worker.lastContentCheck != node->contentCheck)
            source.NoteContentCheck(job->part, job->node, worker.lastContentCheck);
        job->writtenPath = worker.lastWrittenPath;
        // Every copy created is registered for cleaning, whole or not.
        if (!worker.lastWrittenPath.empty())
            AddTempCopy(worker.lastWrittenPath, node->size);
    }
    finishJob(*job, worker, kEventQuick);
}

bool OpenFoundFile(PartId part, std::uint32_t nodeId, ViewHandle parent) {
    IAppServices& app = appServices();
    if (!CheckSaveAllowed(part, nodeId, GetLangText("Open")))
        return false;
    std::optional<NodeInfo> node = foundFileModel().GetNode(part, nodeId);
    // A folder has nothing to open.
    if (!node || node->isFolder())
        return false;
    std::string folder = TempCopyFolder();
    if (!CheckTargetFolder(folder))
        return false;
    std::error_code ec;
    // Only the last folder level is created.
    if (!fs::is_directory(folder, ec) && !fs::create_directory(folder, ec))
        return false;
    if (!CleanTempCopies())
        return false;
    auto job = std::make_shared<SaveJob>();
    job->targetFolder = folder;
    job->part = part;
    job->node = nodeId;
    // kReadErrorEmptyFile: a file with a read failure is emptied, never counted whole, and so
    // never opened.
    job->existsChoice = 1;
    job->readErrorChoice = kReadErrorEmptyFile;
    const bool pausedHere = app.PauseScanClock();
    // runJob gives true only when the worker reached kStatusFinished.
    const bool finished = runJob(job, parent, &QuickOpenFileThread);
    if (pausedHere)
        app.ResumeScanClock();
    // Only a copy written whole is opened, under the name it really got.
    if (!finished || !job->whole || job->writtenPath.empty())
        return false;
    app.OpenWithDesktop(job->writtenPath);
    return true;
}

bool WaitSaveWorkers(std::chrono::milliseconds limit) {
    // Returns true once every parked worker has been joined, and false when the limit passes
    // first.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        // The jobs are held here, so that the wait can look at their flags
        // without the list's lock; each worker's end wakes it.
        std::vector<std::shared_ptr<SaveJob>> running;
        {
            std::lock_guard lock(gWorkersMutex);
            joinEnded();
            if (gWorkers.empty())
                return true;
            for (const auto& entry : gWorkers)
                running.push_back(entry.second);
        }
        // The time left is computed fresh on each round, so repeated wake-ups never wait past the
        // deadline.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left <= std::chrono::milliseconds::zero())
            return false;
        // Woken by notifyStatusWaiters in finishJob. When every job of the snapshot has ended, the
        // loop goes round again to join them under the lock.
        platform::waitForStatus(left, [&] {
            return std::all_of(running.begin(), running.end(), [](const auto& job) { return job->ended.load(); });
        });
    }
}
