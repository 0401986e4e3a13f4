#include "DiskScan/ScanSteps.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "Base/DiskHandle.h"
#include "Base/TaggedMemory.h"
#include "DiskScan/ChunkQueue.h"
#include "DiskScan/PendingFiles.h"
#include "DiskScan/ReadWindow.h"
#include "DiskScan/ScanContentChecks.h"
#include "DiskScan/SectorIndex.h"
#include "DiskScan/SignatureMatcher.h"
#include "DiskScan/StructureSectors.h"
#include "DiskScan/ValidatorDispatch.h"
#include "ParseFileSystem/ParseFat/FatDirSector.h"
#include "ParseFileSystem/ParseNtfs/FoundRecord.h"

namespace {

constexpr std::uint16_t kSectorCopySite = 218;

SectorDetail sectorCopy(ByteView sector) {
    void* block = MemAlloc(kSectorBytes, kSectorCopySite);
    std::memcpy(block, sector.data(), std::min(sector.size(), kSectorBytes));
    return AdoptTaggedDetail(block);
}

void releaseFileRecordSummary(void* p) {
    std::unique_ptr<ntfs::CFoundFileRecInfo> info(static_cast<ntfs::CFoundFileRecInfo*>(p));
    ntfs::FreeFoundFileRecInfo(*info);
}

}  // namespace

CSectorInfo recordOf(const CFoundFileInfo& info) {
    CSectorInfo r;
    r.typeId = static_cast<std::uint8_t>(info.typeId);
    r.result = static_cast<std::uint8_t>(info.result);
    r.lba = info.startLba;
    r.size = info.size;
    r.detail = info.detail;
    return r;
}

SectorDetail AdoptFileRecordSummary(std::unique_ptr<ntfs::CFoundFileRecInfo> info) {
    return AdoptDetail(info.release(), releaseFileRecordSummary);
}

SignatureOutcome SignatureStep(const ScanSectorContext& ctx, CSectorInfo& record) {
    int type = kSectorNone;
    if (!MatchSectorSignature(ctx.sector, type, ctx.lba))
        return SignatureOutcome::None;
    CFoundFileInfo info;
    info.typeId = type;
    info.startLba = ctx.lba;
    // Validators read past the end of the scanned range as zeros rather than
    // wait for sectors the scan never reads.
    if (ctx.scanPart && ctx.scanPart->sectorCount > 0)
        info.scanEndLba = ctx.scanPart->startLba + ctx.scanPart->sectorCount;
    const ValidateResult result = ValidateFoundFile(ctx.block, info, ctx.blockLba);
    if (result == ValidateResult::NeedMore)
        AddPendingFile(info);
    else if (result == ValidateResult::Found)
        OfferScanContentCheck(info, ctx.block, ctx.blockLba);
    // A structure whose validator waits for later chunks (an exFAT directory
    // run that goes on past this chunk, a FAT) is kept like a carved file:
    // counted now, its result and summary filled in when it is settled.
    const bool pendingStructure = result == ValidateResult::NeedMore && info.typeId >= 0 &&
                                  IsStructureKind(static_cast<std::uint32_t>(info.typeId));
    if (result != ValidateResult::Found && !pendingStructure &&
        (info.typeId < 0 || info.typeId > kLastCarvedTypeId))
        return SignatureOutcome::Dropped;
    record = recordOf(info);
    return SignatureOutcome::Kept;
}

std::uint8_t StructureStep(const ScanSectorContext& ctx, std::vector<CSectorInfo>& records) {
    std::uint8_t kind = kSectorNone;
    if (!ClassifyStructureSector(ctx.sector, kind, ctx.lba))
        return kSectorNone;
    const ScanHooks& hooks = scanHooks();
    if (kind == kSectorFileRecord && hooks.fileRecordInKnownMftRun && hooks.fileRecordInKnownMftRun(ctx))
        return kSectorNone;  // its $MFT is known: the volume's own walk reads it
    AddStructureSectorInfo(kind, ctx, records);
    return kind;
}

void AddStructureSectorInfo(std::uint8_t kind, const ScanSectorContext& ctx, std::vector<CSectorInfo>& records) {
    CSectorInfo r;
    r.typeId = kind;
    r.lba = ctx.lba;
    const ScanHooks& hooks = scanHooks();
    switch (kind) {
    case kSectorMbr:
    case kSectorEbr:
    case kSectorNtfsBoot:
    case kSectorFat16Boot:
    case kSectorFat32Boot:
    case kSectorExfatBoot:
        r.detail = sectorCopy(ctx.sector);
        break;
    case kSectorFileRecord: {
        auto info = std::make_unique<ntfs::CFoundFileRecInfo>();
        const ByteView rest = ctx.block.subspan(std::size_t{ctx.sectorIndex} * kSectorBytes);
        static const CDiskHandle noDisk;  // a record cut at the block's end then stays unread
        if (!ntfs::ReadFoundFileRecord(ctx.disk ? *ctx.disk : noDisk, ctx.lba, ctx.sectorIndex, rest, *info)) {
            ntfs::FreeFoundFileRecInfo(*info);
            return;
        }
        r.detail = AdoptFileRecordSummary(std::move(info));
        break;
    }
    case kSectorIndexRecord: {
        std::uint32_t parent = 0;
        if (!ntfs::GetIndxParentRef(ctx.block.subspan(std::size_t{ctx.sectorIndex} * kSectorBytes), parent))
            return;
        r.detailValue = parent;
        break;
    }
    case kSectorFatDir: {
        auto info = std::make_unique<fat::CFatDirSectorInfo>();
        if (!fat::AnalyseFatDirSector(ctx.sector, *info))
            return;
        r.detail = std::shared_ptr<fat::CFatDirSectorInfo>(std::move(info));
        break;
    }
    case kSectorGptHeader:
        if (hooks.queueGptPartitionStarts)
            hooks.queueGptPartitionStarts(ctx);
        break;
    default:
        return;
    }
    records.push_back(std::move(r));
}

void QueueGptPartitionStarts(const ScanSectorContext& ctx) {
    constexpr std::uint64_t kEntriesLba = 2;
    constexpr std::size_t kEntryBytes = 128;
    constexpr std::size_t kEntries = 16;
    CDiskHandle own;
    const CDiskHandle* disk = ctx.disk;
    if (!disk) {
        if (!ctx.scanPart || !OpenDisk(ctx.scanPart->openPath, own))
            return;
        disk = &own;
    }
    std::vector<std::byte> entries(kEntries * kEntryBytes);
    if (ReadSectors(*disk, entries, kEntriesLba, entries.size() / kSectorBytes))
        for (std::size_t i = 0; i < kEntries; ++i)
            if (const auto first = leAt<std::uint64_t>(ByteView(entries), i * kEntryBytes + 32); first != 0)
                QueueScanChunk(first);
    if (disk == &own)
        CloseDisk(own);
}

void FinishPendingCandidate(const CFoundFileInfo& info) { FinishPendingFile(recordOf(info)); }

bool ReadScanChunkAgain(const CDiskHandle& disk, std::vector<std::byte>& buffer, std::uint64_t lba) {
    constexpr std::uint32_t kHalf = kWindowChunkSectors / 2;
    buffer.resize(kWindowChunkBytes);
    const std::span<std::byte> all(buffer);
    bool got = false;
    for (std::uint32_t half = 0; half < 2; ++half) {
        const std::uint64_t from = lba + half * kHalf;
        const std::span<std::byte> bytes = all.subspan(half * kHalf * 512, kHalf * 512);
        SectorRead read;
        if (ReadSectors(disk, bytes, from, kHalf, read)) {
            got = true;
            continue;
        }
        const std::uint64_t there = from <= disk.lastLba ? std::min<std::uint64_t>(kHalf, disk.lastLba - from + 1) : 0;
        if (read.realBytes > 0 || (!read.unread.empty() && read.unread.count < there))
            got = true;
        // A device that stopped answering is not asked for the other half:
        // that would cost another wait. Its bytes are zeros.
        if (read.error == kReadErrorDeviceGone || read.error == kReadErrorIncomplete ||
            read.error == kReadErrorInvalidHandle) {
            if (half == 0)
                std::fill(all.begin() + kHalf * 512, all.end(), std::byte{0});
            break;
        }
    }
    return got;
}

namespace {

// Chunks read again for the pending candidates, on a handle opened when the
// first one is wanted: that happens only where the scan read out of order.
class ChunkRereads {
public:
    ChunkRereads() = default;
    ChunkRereads(const ChunkRereads&) = delete;
    ChunkRereads& operator=(const ChunkRereads&) = delete;
    ~ChunkRereads() {
        if (open_)
            CloseDisk(disk_);
    }
    // Reads the chunk again and offers it to the pending candidates; false
    // when it could not be read.
    bool Resolve(std::uint64_t lba) {
        if (!open_) {
            if (tried_)
                return false;
            tried_ = true;
            if (!OpenPartImage(GetScanPart(), disk_))
                return false;
            open_ = true;
        }
        if (!ReadScanChunkAgain(disk_, buffer_, lba))
            return false;
        ResolvePendingFiles(buffer_, lba);
        return true;
    }

private:
    CDiskHandle disk_;
    bool open_ = false;
    bool tried_ = false;
    std::vector<std::byte> buffer_;
};

// A chunk of the range the scan has been through: the reader does not hand it out again.
bool scannedAlready(const CScanChunks& chunks, std::uint64_t lba) {
    return !chunks.RangeEmpty() && lba >= chunks.RangeStart() && lba <= chunks.RangeEnd() &&
           chunks.State(lba) == kChunkScanned;
}

}  // namespace

void ResolvePendingStep(ByteView block, std::uint64_t blockLba) {
    const CScanChunks& chunks = ScanChunks();
    if (!IsChunkNeededByPending(blockLba, !chunks.TakenOutOfOrder(blockLba)))
        return;
    // The chunks before this one that its candidates need as well, when the
    // window lost them: the scan read them ahead of their turn.
    if (const auto first = FirstSectorNeededWith(blockLba); first && chunkFloor(*first) < blockLba) {
        const std::uint64_t reach = (kWindowChunks - 1) * kScanChunkSize;
        const std::uint64_t from = std::max(chunkFloor(*first), blockLba > reach ? blockLba - reach : 0);
        const CReadWindow& window = ReadWindow();
        const bool held = window.ChunkCount() > 0 && window.EndLba() + 1 == blockLba && window.StartLba() <= from;
        if (!held) {
            std::uint64_t lo = blockLba;
            while (lo > from && scannedAlready(chunks, lo - kScanChunkSize))
                lo -= kScanChunkSize;
            ChunkRereads again;
            for (std::uint64_t lba = lo; lba < blockLba; lba += kScanChunkSize)
                if (!again.Resolve(lba))
                    break;
        }
    }
    ResolvePendingFiles(block, blockLba);
}

void ResolvePendingAheadStep(std::uint64_t blockLba) {
    const CScanChunks& chunks = ScanChunks();
    const bool inOrder = !chunks.TakenOutOfOrder(blockLba);
    ChunkRereads again;
    for (std::uint64_t lba = blockLba + kScanChunkSize; lba > blockLba && scannedAlready(chunks, lba);
         lba += kScanChunkSize)
        if (!IsChunkNeededByPending(lba, inOrder) || !again.Resolve(lba))
            break;
}
