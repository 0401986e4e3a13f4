#include "App/UnattendedQueue.h"

#include <sys/stat.h>
#include <unistd.h>

#include "Base/AppServices.h"
#include "Base/DeviceList.h"
#include "Base/DiskHandle.h"
#include "Base/LangText.h"
#include "Base/PartInfo.h"
#include "Base/PathUtil.h"
#include "Base/SizeText.h"
#include "Base/ThreadTrace.h"
#include "CkCtrl/DevPlaces.h"
#include "FileModel/FoundFileModel.h"
#include "FileModel/RecordSummary.h"
#include "FileModel/ScanSave/SaveOps.h"
#include "ParseFileSystem/ParseStatistics.h"

bool CUnattendedQueue::FindWork() {
    const bool drivesWaiting = !firstQueue.empty() || !secondQueue.empty();
    if (drivesWaiting) {
        // Volumes are looked up in the device lists: nothing is taken before
        // they are built, and the queue keeps its order.
        // Once they are built, a volume that is not in them is skipped (an
        // empty list included) and the next tick goes on.
        if (!DeviceInfoReady.load())
            return false;
        return NextDrive();
    }
    return NextImage();
}

bool CUnattendedQueue::NextDrive() {
    if (firstQueue.empty() && secondQueue.empty())
        return false;
    const bool second = firstQueue.empty();
    std::deque<std::string>& queue = second ? secondQueue : firstQueue;
    const std::string mountPoint = queue.front();
    queue.pop_front();
    for (const CPartInfo& r : GetPartListCopy()) {
        if (r.deviceKind != kDevVolume || !r.mounted || r.volumePath != mountPoint)
            continue;
        CPartInfo record = r;
        record.recoveryMode = second ? kRecoverDeleted : kRecoverWholeDevice;
        target_ = record;
        targetPath_ = mountPoint;
        source_ = second ? Source::Second : Source::First;
        return true;
    }
    Skip(mountPoint, "no mounted volume");
    return false;
}

namespace {

// Why a path of that file mode is no disk-image file, as the `skipped` line
// says it; empty for a regular file. The run takes image files only: a disk
// is scanned from the window.
std::string NotAnImageReason(mode_t mode) {
    if (S_ISREG(mode))
        return {};
    if (S_ISBLK(mode) || S_ISCHR(mode))
        return "a device, not a disk-image file";
    if (S_ISDIR(mode))
        return "a folder, not a disk-image file";
    return "not a disk-image file";
}

}  // namespace

bool CUnattendedQueue::NextImage() {
    if (images.empty())
        return false;
    lastImage = images.front();
    images.pop_front();
    TraceText("Hand image: " + lastImage);
    struct stat st {};
    // A device is only looked at, never opened.
    std::string refused = ::stat(lastImage.c_str(), &st) != 0 ? "Open file failed!" : NotAnImageReason(st.st_mode);
    if (refused.empty() && ::access(lastImage.c_str(), R_OK) != 0)
        refused = "Open file failed!";
    if (!refused.empty()) {
        TraceText(refused);
        Skip(lastImage, refused);
        return false;
    }
    const std::uint64_t length = static_cast<std::uint64_t>(st.st_size);
    if (length < kMinUnattendedImageBytes) {
        TraceText("File too small!");
        Skip(lastImage, "File too small!");
        return false;
    }
    CPartInfo record;
    FillImageRecord(lastImage, lastImage, length, record);
    record.recoveryMode = kRecoverWholeDevice;
    target_ = record;
    targetPath_ = lastImage;
    source_ = Source::Image;
    return true;
}

std::optional<CPartInfo> CUnattendedQueue::TakeTarget() {
    std::optional<CPartInfo> target = std::move(target_);
    target_.reset();
    return target;
}

void CUnattendedQueue::SetTarget(const CPartInfo& record, const std::string& path) {
    target_ = record;
    targetPath_ = path;
    source_ = Source::None;
}

void CUnattendedQueue::Requeue() {
    switch (source_) {
    case Source::First: firstQueue.push_front(targetPath_); break;
    case Source::Second: secondQueue.push_front(targetPath_); break;
    case Source::Image: images.push_front(targetPath_); break;
    case Source::None: break;
    }
    target_.reset();
    source_ = Source::None;
    state = kUnattendedIdle;
}

void CUnattendedQueue::ClearSwitches() {
    unattendedMode = false;
    allRecords = false;
    includeCarved = false;
}

void CUnattendedQueue::Reset() {
    firstQueue.clear();
    secondQueue.clear();
    images.clear();
    lastImage.clear();
    target_.reset();
    targetPath_.clear();
    source_ = Source::None;
    state = kUnattendedIdle;
    failures = 0;
    damaged = 0;
    scanned = 0;
    parseLossesBefore_ = ReportedParseReadLosses();
    recoveryPending_ = false;
    recoveryRan_ = false;
    recoveryFiles_ = 0;
}

std::string CUnattendedQueue::TargetName() const {
    std::string path = targetPath_;
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    const std::size_t slash = path.rfind('/');
    std::string last = slash == std::string::npos ? path : path.substr(slash + 1);
    if (last.empty())
        last = "root";  // the mount point "/"
    return SanitizePathPart(last);
}

void CUnattendedQueue::StartRecovery() {
    CFoundFileModel& model = foundFileModel();
    model.SelectAll();
    std::uint64_t bytes = 0;
    recoveryFiles_ = 0;
    model.CountAllChecked(bytes, recoveryFiles_);
    // The save question is answered by the run with the target's folder;
    // the progress dialog keeps this call until the copy has ended.
    recoveryRan_ = RecoverSelectedFiles(1, 1);
    recoveryPending_ = true;
}

void CUnattendedQueue::FinishRecovery() {
    recoveryPending_ = false;
    const RecoveryCounters c = GetRecoveryCounters();
    bool whole = true;
    if (recoveryRan_) {
        for (const std::string& folder : GetLastRecordFolders())
            Print("folder\t" + folder);
        Print("recovered\t" + EnglishCount(c.lastFiles, "file") + "\t" + FormatByteSize(c.lastBytes));
        if (c.lastFailed)
            Print("failed\t" + EnglishCount(c.lastFailed, "file") + " not written whole");
        // Each of them by its path (the first ones of a disk failing all
        // over: the line above counts them all).
        for (const std::string& path : GetLastNotWholeFiles())
            Print("damaged\t" + path);
        if (c.lastTargetFull)
            Print("failed\tthe target is full");
        // The run fails when the copy itself could not go on; files the
        // medium could not give whole, or sectors it could not give to the
        // scan, the parses or the copy, leave it damaged.
        whole = !c.lastTargetFull;
        if (whole && (c.lastFailed || ScanSectorReadFails.load() || OtherReadFails.load() ||
                      ReportedParseReadLosses() != parseLossesBefore_))
            ++damaged;
    } else {
        Print("recovered\t0 files\t" + FormatByteSize(0));
        // Refused or cancelled with files to save: they were not written.
        whole = recoveryFiles_ == 0;
        if (!whole)
            Print("failed\t" + EnglishCount(recoveryFiles_, "file") + " not written whole");
    }
    if (!whole)
        ++failures;
    parseLossesBefore_ = ReportedParseReadLosses();
}

void CUnattendedQueue::Print(const std::string& line) {
    if (print)
        print(line);
}

void CUnattendedQueue::Skip(const std::string& path, const std::string& reason) {
    ++failures;
    parseLossesBefore_ = ReportedParseReadLosses();
    Print("skipped\t" + path + "\t" + reason);
}

CUnattendedQueue& UnattendedQueue() {
    static CUnattendedQueue queue;
    return queue;
}

int UnattendedStep(int& action) {
    CUnattendedQueue& q = UnattendedQueue();
    switch (q.state.load()) {
    case kUnattendedIdle:
        if (!q.FindWork())
            return 0;
        action = 0;
        q.state = kUnattendedScanning;
        return 1;
    case kUnattendedScanDone: {
        action = 3;
        if (appServices().ScanState().load() == platform::kStatusFinished) {
            ++q.scanned;
            if (q.print) {
                q.print("target\t" + q.TargetPath());
                CFoundFileModel& model = foundFileModel();
                const std::uint32_t count = model.RecordCount();
                for (std::uint32_t i = 0; i < count; ++i) {
                    CPartInfo record;
                    // Slots of the model that this scan left empty are no results.
                    if (model.GetPart(i, record) && (record.fileSysType != kFsNone || record.sectorCount != 0))
                        q.print("record\t" + RecordSummaryLine(record));
                }
            }
            q.state = kUnattendedRecovering;
            q.StartRecovery();
            return 1;
        }
        q.Skip(q.TargetPath(), "scan stopped");
        q.state = kUnattendedIdle;
        return 1;
    }
    case kUnattendedRecovering:
        // Ticks that come while the recovery's progress dialog runs find
        // nothing pending yet.
        if (q.RecoveryPending() && WaitSaveWorkers(std::chrono::milliseconds(0))) {
            q.FinishRecovery();
            q.state = kUnattendedIdle;
        }
        return 0;
    default: return 0;
    }
}
