#include "App/UnattendedQueue.h"

#include <sys/stat.h>
#include <unistd.h>

#include "Base/AppServices.h"
#include "Base/DeviceList.h"
#include "Base/ThreadTrace.h"
#include "CkCtrl/DevPlaces.h"
#include "FileModel/FoundFileModel.h"
#include "FileModel/RecordSummary.h"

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
        record.recoveryMode = second ? 2 : 1;
        target_ = record;
        targetPath_ = mountPoint;
        source_ = second ? Source::Second : Source::First;
        return true;
    }
    Skip(mountPoint, "no mounted volume");
    return false;
}

bool CUnattendedQueue::NextImage() {
    if (images.empty())
        return false;
    lastImage = images.front();
    images.pop_front();
    TraceText("Hand image: " + lastImage);
    struct stat st {};
    if (::stat(lastImage.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || ::access(lastImage.c_str(), R_OK) != 0) {
        TraceText("Open file failed!");
        Skip(lastImage, "Open file failed!");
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
    record.recoveryMode = 1;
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
    scanned = 0;
}

void CUnattendedQueue::Print(const std::string& line) {
    if (print)
        print(line);
}

void CUnattendedQueue::Skip(const std::string& path, const std::string& reason) {
    ++failures;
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
        } else {
            q.Skip(q.TargetPath(), "scan stopped");
        }
        q.state = kUnattendedIdle;
        return 1;
    }
    default: return 0;
    }
}
