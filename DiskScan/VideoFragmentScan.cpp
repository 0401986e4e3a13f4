// The MP4/MOV fragment scan's handler and block scan.
#include "DiskScan/VideoFragmentScan.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include "Base/AppServices.h"
#include "Base/Config.h"
#include "Base/FileTypeId.h"
#include "Base/FoundFileServices.h"
#include "Base/ReadRing.h"
#include "Base/TaggedMemory.h"
#include "Base/TextUtil.h"
#include "Base/ThreadTrace.h"
#include "DiskScan/ChunkQueue.h"
#include "DiskScan/DeepScanParam.h"
#include "DiskScan/FileTypeCatalog.h"
#include "DiskScan/JpegMarkers.h"
#include "DiskScan/PendingFiles.h"
#include "DiskScan/ReadWindow.h"
#include "DiskScan/ScanSession.h"
#include "DiskScan/ScanStatistics.h"
#include "DiskScan/ScanSteps.h"
#include "DiskScan/ScanThreads.h"
#include "DiskScan/SectorIndex.h"
#include "DiskScan/TypeNames.h"
#include "DiskScan/ValidatorDispatch.h"
#include "DiskScan/Validators/SampleChains.h"
#include "DiskScan/Validators/VideoLists.h"
#include "DiskScan/VideoReassembly.h"
#include "Platform/Clock.h"

namespace {

using platform::StatusWord;

// Allocation tag passed to MemAlloc for this handler's ring slot.
constexpr std::uint16_t kFragmentSlotSite = 1217;
// Pause before the reassembly starts, taken only while the main window is open.
constexpr std::uint32_t kResultsDelayMs = 500;
// The 512-byte sectors in one ring chunk; each scanned block adds this many to the handled-sector
// count.
constexpr std::uint64_t kBlockSectors = kRingChunkBytes / 512;

// Big-endian read of four bytes, the byte order of MP4 box sizes and types; the caller must have
// four readable bytes at p.
inline std::uint32_t be32At(const std::uint8_t* p) {
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

// Packs the first byte highest, so fourCc("moov") equals be32At over the bytes 'm','o','o','v' on
// the disk.
inline std::uint32_t fourCc(const char (&t)[5]) {
    return std::uint32_t(std::uint8_t(t[0])) << 24 | std::uint32_t(std::uint8_t(t[1])) << 16 |
           std::uint32_t(std::uint8_t(t[2])) << 8 | std::uint8_t(t[3]);
}

const std::uint32_t kFtyp = fourCc("ftyp");
const std::uint32_t kMoov = fourCc("moov");
const std::uint32_t kMdat = fourCc("mdat");

// The photo type whose header starts here, or 0.
int pictureTypeAt(const std::uint8_t* p) {
    // JPEG: the FF-D8-FF prefix counts only when the fourth byte is a marker that may open the
    // first segment.
    if (p[0] == jpeg::kMarkerPrefix && p[1] == jpeg::kSoi && p[2] == jpeg::kMarkerPrefix)
        return jpeg::IsFirstSegmentMarker(p[3]) ? FileTypeId::Jpeg : 0;
    // Four four-byte byte-order headers, all reported as Tiff.
    if ((p[0] == 'I' && p[1] == 'I' && p[2] == '*' && p[3] == 0) ||
        (p[0] == 'M' && p[1] == 'M' && p[2] == 0 && p[3] == '*') ||
        (p[0] == 'I' && p[1] == 'I' && p[2] == 'R' && p[3] == 'O') ||
        (p[0] == 'I' && p[1] == 'I' && p[2] == 'U' && p[3] == 0))
        return FileTypeId::Tiff;
    return 0;
}

// The validator gets the scanned range's end through scanEndLba, so it never asks for sectors past
// it.
CFoundFileInfo candidateAt(int typeId, std::uint64_t lba, const FragmentScanContext& ctx) {
    CFoundFileInfo info;
    info.typeId = typeId;
    info.startLba = lba;
    info.scanEndLba = ctx.scanEndLba;
    return info;
}

// A sector count of zero means no known end; otherwise start 2048 with 1000 sectors gives 3048,
// the first sector past the range.
std::uint64_t scanEndOf(const CPartInfo& part) {
    return part.sectorCount > 0 ? part.startLba + part.sectorCount : ~std::uint64_t{0};
}

}  // namespace

// Flag indices 0 to 3 feed sampleSize, sample01, sample02 and sample20 in that order.
FragmentSwitches FragmentSwitches::Loaded() {
    FragmentSwitches s;
    s.sampleSize = VideoSampleFlags[0].load() != 0;
    s.sample01 = VideoSampleFlags[1].load() != 0;
    s.sample02 = VideoSampleFlags[2].load() != 0;
    s.sample20 = VideoSampleFlags[3].load() != 0;
    return s;
}

// ---- the thread ----

int VideoFragmentScanHandThread(StatusWord& state) {
    ThreadTraceScope trace("VideoFragmentScanHandThread");
    VideoFragmentScanWorker(state);
    AskSaveScanData();
    EndScanSession(state.load());
    // Only a worker that ended with the reading finished leads to the reassembly; a stop returns
    // here.
    if (state.load() != platform::kStatusFinished)
        return 0;
    IAppServices& app = appServices();
    // The state goes back to running while the reassembly works and returns to finished at the
    // end.
    state = platform::kStatusRunning;
    app.SendMainMessage(WM_SCANHAND_START, 0, 0);
    // As the file scan's handler: a pause for the window alone.
    if (app.MainWindowOpen())
        platform::sleepMs(kResultsDelayMs);
    std::vector<CPartInfo> results;
    if (ReassembleVideos(results)) {
        if (IFoundFileServices* files = foundFiles())
            files->AddHandScanResults(&state, results);
    }
    app.SendMainMessage(WM_SCANHAND_END, 0, 0);
    // Moves the state from running to finished once the results are handed over.
    platform::moveStatus(state, platform::kStatusRunning, platform::kStatusFinished);
    return 0;
}

void VideoFragmentScanWorker(StatusWord& state) {
    const CPartInfo part = GetScanPart();
    CProgressInfo stats = NewScanStatistics();
    ProcessSectorInfo(stats, part);
    PublishScanStatistics(stats);

    FragmentScanContext ctx;
    ctx.switches = FragmentSwitches::Loaded();
    ctx.scanEndLba = scanEndOf(part);
    ctx.showWhileScanning = GetDeepScanParam().ShowWhileScanning != 0;

    // MemBlockDeleter frees the slot on every return path.
    std::unique_ptr<void, MemBlockDeleter> slot(MemAlloc(kRingSlotSize, kFragmentSlotSite));
    const ByteView slotBytes(static_cast<const std::byte*>(slot.get()), kRingSlotSize);
    CDiskHandle disk;
    // With no image handle, settling cannot read any candidate, so every one still pending ends
    // Invalid.
    const CDiskHandle* ownDisk = OpenPartImage(part, disk) ? &disk : nullptr;
    bool readingEnded = false;
    SetScanHandlerPhase(ScanThreadPhase::Working);
    // A stop request leaves the loop without settling the pending candidates.
    while (state.load() != platform::kStatusStopRequested) {
        // Read before the take: the reader sets 3 only after its last put.
        const std::int32_t seen = state.load();
        // While paused the handler parks and waits, then checks the state again.
        if (seen == platform::kStatusPaused) {
            SetScanHandlerPhase(ScanThreadPhase::Parked);
            WaitScanRingBlock(state, seen);
            continue;
        }
        SetScanHandlerPhase(ScanThreadPhase::Working);
        // Blocks still in the ring are taken and scanned even after the reader has finished.
        if (TakeScanRingBlock(slot.get())) {
            ScanFragmentWindow(slotBytes, ctx, stats);
            continue;
        }
        // The reading ended only when the ring is empty and finished was seen before this take.
        if (seen == platform::kStatusFinished) {
            readingEnded = true;
            break;
        }
        WaitScanRingBlock(state, seen);
    }
    // Settling runs only after a normal end, never after a stop.
    if (readingEnded)
        SettlePendingVideoCandidates(part, ownDisk);
    SetScanHandlerPhase(ScanThreadPhase::Idle);
    CloseDisk(disk);
}

// ---- one block ----

int ScanFragmentWindow(ByteView slot, const FragmentScanContext& ctx, CProgressInfo& stats) {
    // A short slot or a zero result word (a failed read) yields 0, with no records and no
    // statistics change.
    if (slot.size() < kRingSlotSize || leAt<std::uint32_t>(slot, kRingSlotResultOffset) == 0)
        return 0;
    // The trailer after the data holds the block's first LBA.
    const std::uint64_t firstLba = leAt<std::uint64_t>(slot, kRingSlotLbaOffset);
    const ByteView block = slot.first(kRingChunkBytes);
    // The raw pointer covers the whole slot: at the last offset 0x7FFFFC, the type read at p + 4
    // reaches byte 0x800003, inside the trailer.
    const auto* d = reinterpret_cast<const std::uint8_t*>(slot.data());
    const FragmentSwitches& sw = ctx.switches;

    std::vector<CSectorInfo> records;
    std::vector<std::uint32_t> lists[3];  // 0x20/0x24/0x28 words, length fields of 2, start codes
    for (std::uint32_t off = 0; off <= kFragmentLastOffset; ++off) {
        const std::uint8_t* p = d + off;
        // Photo headers are looked for only at sector starts, for example at offsets 0, 512 and
        // 1024.
        if (off % 512 == 0 && pictureTypeAt(p) != 0)
            MatchPictureHeader(off, firstLba, slot, ctx, records);
        const std::uint32_t word = be32At(p);
        // A zero size word can start no box of interest, so the type read is skipped.
        if (word != 0) {
            const std::uint32_t type = be32At(p + 4);
            if (type == kFtyp || type == kMoov || type == kMdat)
                ScanAtomHeaders(off, slot, firstLba, ctx, records, stats);
        }
        // The 0x20/0x24/0x28 words are taken only at 4-aligned offsets; the other two patterns are
        // taken at every byte.
        if (sw.sample20 && off % 4 == 0 && (word == 0x20 || word == 0x24 || word == 0x28))
            lists[0].push_back(off);
        if (sw.sample02 && word == 2)
            lists[1].push_back(off);
        if (sw.sample01 && p[0] == 0 && p[1] == 0 && p[2] == 1)
            lists[2].push_back(off);
    }
    // One sample-range record per block, at its first LBA.
    if (sw.sampleSize)
        AddAvcRangeRecord(firstLba, ctx, records);
    AddSampleListRecords(firstLba, lists, records);
    // As the file scan: a priority range changes the reading order, not
    // what the candidates waiting across its edges get.
    ResolvePendingStep(block, firstLba);
    // The index keeps a bucket's records in LBA order; the block-wide
    // records (first LBA) were made last.
    std::stable_sort(records.begin(), records.end(),
                     [](const CSectorInfo& a, const CSectorInfo& b) { return a.lba < b.lba; });
    // When showing while scanning, the records are copied into the index because
    // AddFragmentScanFiles reads them afterwards; otherwise they are moved.
    if (ctx.showWhileScanning) {
        InsertSectorInfos(firstLba, records);
        AddFragmentScanFiles(records);
    } else {
        InsertSectorInfos(firstLba, std::move(records));
    }
    ResolvePendingAheadStep(firstLba);
    // Marks the block scanned only after its records are in the index.
    SetChunkState(firstLba, kChunkScanned);
    stats.scan.sectorsHandled += kBlockSectors;
    PublishScanStatistics(stats);
    return 1;
}

void MatchPictureHeader(std::uint32_t offset, std::uint64_t firstLba, ByteView slot, const FragmentScanContext& ctx,
                        std::vector<CSectorInfo>& records) {
    // The header is tested again here, so a call at an offset with no photo header adds nothing.
    const int type = pictureTypeAt(reinterpret_cast<const std::uint8_t*>(slot.data()) + offset);
    if (type == 0)
        return;
    // The candidate's sector is the block's first LBA plus whole sectors: offset 0x1400 gives
    // firstLba + 10.
    CFoundFileInfo info = candidateAt(type, firstLba + offset / 512, ctx);
    // The validator sees only the block's data, not the trailer; one that needs more bytes is
    // queued as pending.
    ValidateFoundFile(slot.first(kRingChunkBytes), info, firstLba);
    if (info.result == ValidateResult::NeedMore)
        AddPendingFile(info);
    CSectorInfo r = recordOf(info);
    // The index record keeps no detail for photos.
    r.detail.reset();
    records.push_back(std::move(r));
}

void ScanAtomHeaders(std::uint32_t offset, ByteView slot, std::uint64_t firstLba, const FragmentScanContext& ctx,
                     std::vector<CSectorInfo>& records, CProgressInfo& stats) {
    // Sixteen bytes are needed so that a 64-bit size after the type can be read.
    if (std::uint64_t{offset} + 16 > slot.size())
        return;
    const auto* p = reinterpret_cast<const std::uint8_t*>(slot.data()) + offset;
    const std::uint32_t size = be32At(p);
    const std::uint32_t type = be32At(p + 4);
    if (size == 0)
        return;
    const std::uint64_t lba = firstLba + offset / 512;
    // An ftyp counts only at a sector start and up to kMaxFtypBoxSize bytes; its size is kept so
    // the reassembly can compare it with a moov's offset in the same sector.
    if (offset % 512 == 0 && size <= kMaxFtypBoxSize && type == kFtyp) {
        CSectorInfo r;
        r.typeId = kVideoFtyp;
        r.lba = lba;
        r.size = size;
        records.push_back(std::move(r));
        ++stats.scan.filesFound;
    } else if (size < kMaxMoovBoxSize && type == kMoov) {
        AddMoovRecord(offset, slot.first(kRingChunkBytes), firstLba, ctx, records);
    } else if (type == kMdat) {
        auto* detail = static_cast<CMdatDetail*>(MemAlloc(sizeof(CMdatDetail), kMdatDetailSite));
        // The mdat's position is an absolute device byte: firstLba * 512 + offset.
        detail->position = firstLba * 512 + offset;
        detail->boxSize = size;
        // A size of 1 means the real size is the 64-bit value at bytes 8 to 15.
        if (size == 1) {
            std::uint64_t large = 0;
            for (int i = 0; i < 8; ++i)
                large = large << 8 | p[8 + i];
            detail->boxSize = large;
        }
        CSectorInfo r;
        r.typeId = kVideoMdat;
        r.result = static_cast<std::uint8_t>(ValidateResult::Found);
        r.lba = lba;
        // From here the record owns the detail.
        r.detail = AdoptTaggedDetail(detail);
        records.push_back(std::move(r));
    }
}

void AddMoovRecord(std::uint32_t offset, ByteView block, std::uint64_t firstLba, const FragmentScanContext& ctx,
                   std::vector<CSectorInfo>& records) {
    CFoundFileInfo info = candidateAt(kVideoMoov, firstLba + offset / 512, ctx);
    // The moov's byte within its starting sector lets the validator find the box.
    info.readOffset = offset % 512;
    info.readLength = 0;
    ValidateFoundFile(block, info, firstLba);
    if (info.result == ValidateResult::NeedMore)
        AddPendingFile(info);
    CSectorInfo r = recordOf(info);
    // The record keeps no size for a moov.
    r.size = 0;
    records.push_back(std::move(r));
}

void AddAvcRangeRecord(std::uint64_t firstLba, const FragmentScanContext& ctx, std::vector<CSectorInfo>& records) {
    CFoundFileInfo info = candidateAt(kVideoSampleRange, firstLba, ctx);
    info.readOffset = 0;
    info.readLength = validators::kSampleRangeBytes;
    // Always queued as pending; the index record stays Invalid, and the pending validation settles
    // the range.
    info.result = ValidateResult::NeedMore;
    info.firstNeededLba = firstLba;
    // The range asks for kSampleRangeSectors sectors from the block's first LBA onward.
    info.lastNeededLba = firstLba + validators::kSampleRangeSectors;
    AddPendingFile(info);
    CSectorInfo r;
    r.typeId = kVideoSampleRange;
    r.result = static_cast<std::uint8_t>(ValidateResult::Invalid);
    r.lba = firstLba;
    records.push_back(std::move(r));
}

void AddSampleListRecords(std::uint64_t firstLba, const std::vector<std::uint32_t> (&lists)[3],
                          std::vector<CSectorInfo>& records) {
    // List index 0, 1 and 2 map to kinds 204, 205 and 206.
    constexpr std::uint8_t kKinds[3] = {kVideoPattern20, kVideoPattern02, kVideoPattern01};
    for (int i = 0; i < 3; ++i) {
        if (lists[i].empty())
            continue;
        // The array starts null and is made by AppendOffsetList; the record releases it through
        // ReleaseVideoListArray.
        CVideoListArray* array = nullptr;
        AppendOffsetList(array, MakeSampleOffsetList(lists[i], 1));
        CSectorInfo r;
        r.typeId = kKinds[i];
        r.result = static_cast<std::uint8_t>(ValidateResult::Found);
        r.lba = firstLba;
        r.detail = AdoptDetail(array, validators::ReleaseVideoListArray);
        records.push_back(std::move(r));
    }
}

void AddFragmentScanFiles(const std::vector<CSectorInfo>& records) {
    IFoundFileServices* files = foundFiles();
    if (!files)
        return;
    for (const CSectorInfo& r : records) {
        // Only Found moovs and photos are shown; a moov also needs its detail.
        if (r.result != static_cast<std::uint8_t>(ValidateResult::Found))
            continue;
        const bool moov = r.typeId == kVideoMoov;
        if (!moov && !IsPhotoType(r.typeId))
            continue;
        CFileNode node;
        std::memset(static_cast<void*>(&node), 0, sizeof node);
        node.startLba = r.lba;
        node.flags = kNodeInUse;
        if (moov) {
            const auto* detail = r.detailAs<CMoovDetail>();
            if (!detail)
                continue;
            node.typeId = FileTypeId::Mov;
            node.parentId = 67;
            node.ctime = node.mtime = WidenPackedTime(detail->creationTime);
            const CVideoListArray* a = detail->samples;
            // The size is the last offset of the last offset list, taken only when both the array
            // and that list are non-empty; otherwise it stays 0 from the memset.
            if (a && a->count > 0 && a->lists()[a->count - 1]->count > 0) {
                const CVideoOffsetList* last = a->lists()[a->count - 1];
                node.size = last->offsets()[last->count - 1];
            }
            SetNodeName(node, utf8ToUtf16(MakeVideoFileName(r.lba, node.ctime)));
        } else {
            node.typeId = r.typeId;
            node.parentId = r.typeId;
            node.size = r.size;
            SetNodeName(node, PhotoNodeName(r.lba, r.typeId));
        }
        files->AddFragmentResult(node);
        MemFree(node.name);
    }
}

// ---- the end of the reading ----

void SettlePendingVideoCandidates(const CPartInfo& part, const CDiskHandle* disk) {
    // Copying and then clearing lets each waiting candidate be settled once here.
    std::vector<CFoundFileInfo> waiting = PendingFilesCopy();
    ClearPendingFiles();
    const std::uint64_t end = scanEndOf(part);
    std::vector<std::byte> buffer;
    for (CFoundFileInfo& info : waiting) {
        // The candidate's end is clamped to the partition's end.
        info.scanEndLba = std::min(info.scanEndLba, end);
        // The bytes from the candidate's start up to the scanned range's end
        // or the read window's reach, whichever comes first.
        const std::uint64_t from = info.startLba;
        // The read is capped at the window's reach: a start of 1000 with an end of 1200 reads 200
        // sectors, or fewer if the window is smaller.
        const std::uint64_t sectors = std::min<std::uint64_t>(kWindowChunks * kWindowChunkSectors,
                                                              info.scanEndLba > from ? info.scanEndLba - from : 0);
        bool read = false;
        if (disk && sectors > 0) {
            buffer.assign(sectors * 512, std::byte{0});
            SectorRead got;
            // A short read that stopped at the end of data still counts when it returned some real
            // bytes.
            read = ReadSectors(*disk, buffer, from, sectors, got) || (got.endOfData() && got.realBytes > 0);
        }
        ValidateResult result = ValidateResult::Invalid;
        if (read) {
            // The sectors held are all there will be: what lies past them reads as zeros.
            info.scanEndLba = std::min(info.scanEndLba, from + sectors);
            result = ValidateFoundFile(buffer, info, from);
            // The validator may run up to five times in all while it keeps answering NeedMore over
            // the same buffer.
            for (int again = 0; again < 4 && result == ValidateResult::NeedMore; ++again)
                result = ValidateFoundFile(buffer, info, from);
        }
        // Any result other than Found, including one never read, becomes Invalid before the
        // candidate is recorded and finished.
        if (result != ValidateResult::Found)
            info.result = ValidateResult::Invalid;
        AddCompleteFoundFile(info);
        FinishPendingCandidate(info);
    }
}
