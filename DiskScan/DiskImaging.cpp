#include "DiskScan/DiskImaging.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>

#include "Base/AppServices.h"
#include "Base/Bytes.h"
#include "Base/Config.h"
#include "Base/DiskHandle.h"
#include "Base/LangText.h"
#include "Base/ProgressInfo.h"
#include "Base/ReadRing.h"
#include "Base/TaggedMemory.h"
#include "Base/ThreadTrace.h"
#include "DiskScan/ChunkQueue.h"
#include "DiskScan/ScanSession.h"
#include "DiskScan/ScanThreads.h"

namespace {

using platform::StatusWord;

constexpr std::chrono::milliseconds kPauseWait{100};

// 0 or 1 become 2: the reader stops at its next chunk.
void stopScan(StatusWord& state) {
    std::int32_t v = state.load();
    while ((v == platform::kStatusRunning || v == platform::kStatusPaused) &&
           !state.compare_exchange_weak(v, platform::kStatusStopRequested)) {
    }
}

bool writeAt(int fd, const std::byte* data, std::uint64_t size, std::uint64_t offset) {
    while (size > 0) {
        const ssize_t n = ::pwrite(fd, data, size, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = ENOSPC;
            return false;
        }
        data += n;
        size -= static_cast<std::uint64_t>(n);
        offset += static_cast<std::uint64_t>(n);
    }
    return true;
}

void deposit(const ImagingTotals& totals) {
    CProgressInfo info;
    info.kind = kProgressImaging;
    info.imaging = {totals.chunksRead, totals.chunksFailed, totals.chunksTotal};
    SetProgressInfo(info);
}

// Why the image could not be written: a full target by name, as the user
// can mend it by choosing another place.
std::string writeFailure(int error) {
    if (error == ENOSPC || error == EDQUOT || error == EFBIG)
        return GetLangText("ImageTargetFull");
    return FillLangText(GetLangText("ImageWriteError"), {std::strerror(error)});
}

std::mutex lastMutex;
ImagingTotals lastTotals;

class ImageFile {
public:
    ~ImageFile() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    bool open(const std::string& path) {
        fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        return fd_ >= 0;
    }
    // False (errno set) when the writes could not be completed: a full or
    // failing disk may tell only when the data goes out.
    bool close() {
        const int fd = fd_;
        fd_ = -1;
        const bool synced = ::fsync(fd) == 0;
        const int syncError = errno;
        const bool closed = ::close(fd) == 0;
        if (!synced)
            errno = syncError;
        return synced && closed;
    }
    int fd() const { return fd_; }

private:
    int fd_ = -1;
};

}  // namespace

ImagingTotals ImagingTotalsFor(const CPartInfo& target) {
    ImagingTotals totals;
    totals.bytesTotal = target.sectorCount * kSectorBytes;
    if (target.sectorCount != 0) {
        const std::uint64_t first = chunkFloor(target.startLba);
        const std::uint64_t last = chunkFloor(target.startLba + target.sectorCount - 1);
        totals.chunksTotal = static_cast<std::uint32_t>((last - first) / kScanChunkSize + 1);
    }
    return totals;
}

ImagingTotals LastImagingTotals() {
    std::lock_guard lock(lastMutex);
    return lastTotals;
}

int DedeDidivHandThread(StatusWord& state) {
    ThreadTraceScope trace("DedeDidivHandThread");
    const CPartInfo part = GetScanPart();
    const std::string path = ClonePath();
    ImagingTotals totals = ImagingTotalsFor(part);
    deposit(totals);
    const std::uint64_t targetStart = part.startLba;
    const std::uint64_t targetEnd = part.startLba + part.sectorCount;
    // The image ends where the target ends: at the device's last byte when
    // the target reaches it, also inside a sector (an image file whose
    // length is not whole sectors), else at its last sector.
    std::uint64_t endBytes = targetEnd * kSectorBytes;
    if (CDiskHandle source; OpenDisk(part.openPath, source)) {
        if (source.size != 0 && source.size < endBytes && source.size > (targetEnd - 1) * kSectorBytes)
            endBytes = source.size;
        CloseDisk(source);
    }

    std::string failure;
    ImageFile image;
    if (path.empty())
        failure = GetLangText("ImageNoPath");
    else if (IsPathOnSourceDevice(path, part))
        failure = GetLangText("ImageOnSourceDevice");
    else if (!image.open(path))
        failure = FillLangText(GetLangText("ImageCreateError"), {std::strerror(errno)});

    if (failure.empty()) {
        std::unique_ptr<void, MemBlockDeleter> block(MemAlloc(kRingSlotSize, kRingTakeSite));
        const ByteView slot(static_cast<const std::byte*>(block.get()), kRingSlotSize);
        SetScanHandlerPhase(ScanThreadPhase::Working);
        for (;;) {
            // The state is read before the take: a reader that finished
            // after the take failed has put its last chunk already.
            const std::int32_t before = state.load();
            if (before == platform::kStatusStopRequested)
                break;
            if (before == platform::kStatusPaused) {
                SetScanHandlerPhase(ScanThreadPhase::Parked);
                state.waitWhile(platform::kStatusPaused, kPauseWait);
                continue;
            }
            SetScanHandlerPhase(ScanThreadPhase::Working);
            if (!TakeScanRingBlock(block.get())) {
                if (before == platform::kStatusFinished)
                    break;
                WaitScanRingBlock(state, before);
                continue;
            }
            const std::uint64_t lba = leAt<std::uint64_t>(slot, kRingSlotLbaOffset);
            const bool read = leAt<std::uint32_t>(slot, kRingSlotResultOffset) != 0;
            const std::uint64_t from = std::max(lba, targetStart);
            const std::uint64_t to = std::min(lba + kScanChunkSize, targetEnd);
            const std::uint64_t sectors = to > from ? to - from : 0;
            const std::uint64_t bytes = sectors * kSectorBytes;
            // Sectors the device could not give are zeros in the image; the
            // rest of their chunk is written as read. (The trailer counts the
            // whole chunk's: the part of a first chunk in front of a
            // partition is read but not written.)
            const std::uint64_t unread =
                read ? std::min<std::uint64_t>(leAt<std::uint32_t>(slot, kRingSlotUnreadOffset), sectors) : sectors;
            if (bytes != 0 &&
                !writeAt(image.fd(), slot.data() + (from - lba) * kSectorBytes, bytes, from * kSectorBytes)) {
                // The target's fault, not the source's: the totals keep
                // telling what the device gave, and the text says why the
                // image stops here.
                failure = writeFailure(errno);
                break;
            }
            if (unread == 0)
                ++totals.chunksRead;
            else
                ++totals.chunksFailed;
            totals.bytesRead += bytes - unread * kSectorBytes;
            totals.bytesFailed += unread * kSectorBytes;
            totals.sectorsUnread += unread;
            SetChunkState(lba, kChunkScanned);
            deposit(totals);
        }
        SetScanHandlerPhase(ScanThreadPhase::Idle);
        if (failure.empty() && state.load() == platform::kStatusFinished &&
            ::ftruncate(image.fd(), static_cast<off_t>(endBytes)) != 0)
            failure = writeFailure(errno);
        if (!image.close() && failure.empty())
            failure = writeFailure(errno);
    }
    if (!failure.empty())
        stopScan(state);
    deposit(totals);
    {
        std::lock_guard lock(lastMutex);
        lastTotals = totals;
    }

    EndScanSession(state.load());

    std::string text;
    if (!failure.empty())
        text = GetLangText("ImagingFailed") + "\n" + failure + "\n";
    else if (state.load() == platform::kStatusStopRequested)
        text = GetLangText("ImagingStopped") + "\n";
    else
        text = GetLangText("ImagingDone") + "\n";
    text += FormatCloneResult(totals) + "\n";
    if (failure.empty())
        text += FillLangText(GetLangText("ImagingNextStep"), {GetSoftCfg("ProName")}) + "\n";
    text += FillLangText(GetLangText("ImagePathLine"), {path});
    appServices().ShowMessageDlg(text, "", "");
    return 0;
}
