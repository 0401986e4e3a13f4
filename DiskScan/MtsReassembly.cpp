// The MTS reassembly: run chains, pieces, names.
#include "DiskScan/MtsReassembly.h"

#include <cstdio>
#include <cstring>

#include "Base/FoundFileServices.h"
#include "Base/LangText.h"
#include "Base/ProgressInfo.h"
#include "Base/TaggedMemory.h"
#include "Base/TextUtil.h"
#include "Base/ThreadTrace.h"
#include "DiskScan/FindFilePart.h"
#include "DiskScan/MtsFragmentScan.h"
#include "DiskScan/SectorIndex.h"
#include "DiskScan/VideoReassembly.h"
#include "DiskScan/Validators/MtsPackets.h"

namespace {

// Tag handed to MemAlloc for the piece list that BuildMtsFragList allocates for each node.
constexpr std::uint16_t kMtsPieceListSite = 1222;
// A chain longer than this is a damaged scan state, not a recording.
constexpr std::size_t kMaxChainPieces = 1u << 20;

// What a counter stands for in the lookup keys: an id not seen reads as a
// counter 0 both at a run's start and after a run's end; the exact rule
// (MtsRunFollows) then tells the cases apart.
std::int32_t startKey(std::int32_t first) { return first < 0 ? 0 : first; }
// The counter expected after `last`, wrapping from 15 to 0: last 3 gives 4 and last 15 gives 0. An
// unseen id (negative) also gives 0, the same key startKey gives it, so lookups can over-match and
// MtsRunFollows does the exact check.
std::int32_t nextKey(std::int32_t last) { return last < 0 ? 0 : (last + 1) % 16; }

// Puts one 4-bit key per id into the result, with the first id in the highest nibble used. With
// four ids, counters {0,5,15,-1} through nextKey give the nibbles 1,6,0,0, so the key is 0x1600.
std::uint16_t packKey(const std::int32_t (&counters)[kMtsPidCount], std::int32_t (*key)(std::int32_t)) {
    std::uint16_t k = 0;
    for (int i = 0; i < kMtsPidCount; ++i)
        k = static_cast<std::uint16_t>(k << 4 | (key(counters[i]) & 0x0F));
    return k;
}

// `format` must take exactly one unsigned long long, and snprintf cuts the text at 39 characters.
std::string hexText(const char* format, std::uint64_t value) {
    char buf[40];
    std::snprintf(buf, sizeof buf, format, static_cast<unsigned long long>(value));
    return buf;
}

}  // namespace

// ---- the partition ----

bool ReassembleMtsVideos(std::vector<CPartInfo>& results) {
    // The partition is pushed even when there are no found-file services or no runs, so the caller
    // always gets a "VideoFile" part and true.
    CPartInfo part = MakeVideoFilePart();
    if (foundFiles()) {
        std::vector<CSectorInfo> records;
        // Only run records that carry a detail are kept, because MatchMtsFragments reads each
        // one's CMtsRunInfo through detailAs.
        SectorIndex().Collect(records, [](const CSectorInfo& r) {
            return (r.typeId == kMtsStartRun || r.typeId == kMtsContinuationRun) && r.detail;
        });
        MatchMtsFragments(records, part);
    }
    results.push_back(part);
    return true;
}

void MatchMtsFragments(const std::vector<CSectorInfo>& records, CPartInfo& part) {
    IFoundFileServices* services = foundFiles();
    if (!services || records.empty())
        return;
    std::vector<const CMtsRunInfo*> runs;
    runs.reserve(records.size());
    for (const CSectorInfo& r : records)
        runs.push_back(r.detailAs<CMtsRunInfo>());
    const CPartInfo scanPart = GetScanPart();
    // When the scan part reports no sector count, the bound is the largest value, so
    // BuildMtsFragList then rejects only empty or reversed runs.
    const std::uint64_t deviceEnd = scanPart.deviceSectorCount > 0 ? scanPart.deviceSectorCount : ~std::uint64_t{0};
    MtsRunPool pool(runs);
    std::deque<std::uint32_t> chain;
    std::vector<const CMtsRunInfo*> chained;
    // Each pass takes at least its start run out of the pool, so there are at most as many passes
    // as runs.
    while (PickMtsRunStart(chain, pool)) {
        ChainMtsRuns(pool, chain);
        chained.clear();
        for (std::uint32_t i : chain)
            chained.push_back(&pool.Run(i));
        CFileNode node;
        // A failed build and a file of 1 MB or less both go to FreeFileNode. The node was zeroed
        // first, so a failed build leaves no piece list.
        if (BuildMtsFragList(node, chained, deviceEnd) && node.size > kMtsMinFileBytes) {
            // Without an "mts" type folder in the part, the node hangs under the lost-files node
            // instead.
            if (!services->GetTypeFolderNode(part, kMtsTypeId))
                node.parentId = kLostNodeId;
            services->AddFileNode(part, node, true);
        } else {
            FreeFileNode(&node);
        }
        for (const CMtsRunInfo* run : chained)
            TraceText(LogMtsRecord(*run));
        TraceText(std::string(72, '-') + " \n");
    }
}

// ---- chaining ----

bool MtsRunFollows(const CMtsRunInfo& earlier, const CMtsRunInfo& later) {
    // Example: if A ends at {3,15,-1} and B starts at {4,0,0}, then 4 follows 3 and 0 follows 15.
    // The third id, unseen by A, starts at 0 in B, so B follows A. A first counter of 2 for that
    // id would fail.
    for (int i = 0; i < kMtsPidCount; ++i) {
        const std::int32_t last = earlier.lastCounter[i];
        const std::int32_t first = later.firstCounter[i];
        if (first < 0) {
            if (last >= 0)
                return false;  // the id stopped: no recording drops a stream mid-way
            continue;
        }
        if (first != nextKey(last))
            return false;
    }
    return true;
}

// Indices go in ascending record order. Because the sets are ordered, every lookup below yields
// the lowest record index first.
MtsRunPool::MtsRunPool(std::vector<const CMtsRunInfo*> runs) : runs_(std::move(runs)) {
    for (std::uint32_t i = 0; i < runs_.size(); ++i) {
        const CMtsRunInfo& r = *runs_[i];
        remaining_.insert(remaining_.end(), i);
        // The fourth id is not looked at for a start.
        if (r.firstCounter[0] == 0 && r.firstCounter[1] == 0 && r.firstCounter[2] == 0)
            startable_.insert(startable_.end(), i);
        byFirst_[packKey(r.firstCounter, startKey)].insert(i);
        byNext_[packKey(r.lastCounter, nextKey)].insert(i);
    }
}

// For the before side, only runs whose end leads to the chain's first counters are tried. For the
// after side, the scan stops at any index not below the before-side pick, so the lowest index wins
// and a tie goes to the front.
std::int64_t MtsRunPool::NextMove(std::uint32_t chainFirst, std::uint32_t chainLast, bool& before) const {
    std::int64_t best = -1;
    // Runs that would go before the chain end where its first run starts.
    if (auto it = byNext_.find(packKey(runs_[chainFirst]->firstCounter, startKey)); it != byNext_.end()) {
        for (std::uint32_t i : it->second) {
            if (MtsRunFollows(*runs_[i], *runs_[chainFirst])) {
                best = i;
                before = true;
                break;
            }
        }
    }
    if (auto it = byFirst_.find(packKey(runs_[chainLast]->lastCounter, nextKey)); it != byFirst_.end()) {
        for (std::uint32_t i : it->second) {
            if (best >= 0 && i >= best)
                break;
            if (MtsRunFollows(*runs_[chainLast], *runs_[i])) {
                best = i;
                before = false;
                break;
            }
        }
    }
    return best;
}

// Taking an index twice does nothing the second time, so the lookup sets are only edited for runs
// still in the pool.
void MtsRunPool::Take(std::uint32_t i) {
    if (remaining_.erase(i) == 0)
        return;
    startable_.erase(i);
    const CMtsRunInfo& r = *runs_[i];
    byFirst_[packKey(r.firstCounter, startKey)].erase(i);
    byNext_[packKey(r.lastCounter, nextKey)].erase(i);
}

// The pool must not be empty, since begin() of remaining_ is dereferenced.
std::uint32_t MtsRunPool::FirstStart() const {
    return startable_.empty() ? *remaining_.begin() : *startable_.begin();
}

bool PickMtsRunStart(std::deque<std::uint32_t>& chain, MtsRunPool& pool) {
    // The chain is cleared even when no run is left and false is returned.
    chain.clear();
    if (pool.Empty())
        return false;
    const std::uint32_t first = pool.FirstStart();
    pool.Take(first);
    chain.push_back(first);
    return true;
}

void ChainMtsRuns(MtsRunPool& pool, std::deque<std::uint32_t>& chain) {
    // Growth stops when no remaining run fits either end, when the pool runs out, or when the
    // chain reaches kMaxChainPieces.
    while (!chain.empty() && !pool.Empty() && chain.size() < kMaxChainPieces) {
        bool before = false;
        const std::int64_t next = pool.NextMove(chain.front(), chain.back(), before);
        if (next < 0)
            return;
        const auto i = static_cast<std::uint32_t>(next);
        pool.Take(i);
        if (before)
            chain.push_front(i);
        else
            chain.push_back(i);
    }
}

// ---- the node ----

bool BuildMtsFragList(CFileNode& node, const std::vector<const CMtsRunInfo*>& chain, std::uint64_t deviceEndLba) {
    std::memset(static_cast<void*>(&node), 0, sizeof node);
    if (chain.empty() || chain.size() > kMaxChainPieces)
        return false;
    std::uint64_t sectors = 0;
    for (const CMtsRunInfo* run : chain) {
        // A scan state read from a file may hold anything.
        if (run->runEndLba <= run->runStartLba || run->runEndLba > deviceEndLba)
            return false;
        sectors += run->runEndLba - run->runStartLba;
    }
    const std::uint32_t shift = chain.front()->shift;
    // `shift` is the number of bytes skipped at the start of the first piece. Example: pieces of
    // 100 and 50 sectors with a shift of 188 give 150*512-188 = 76612 bytes. A file that is all
    // shift is rejected.
    if (sectors * 512 <= shift)
        return false;
    node.parentId = kMtsTypeId;
    node.typeId = kMtsTypeId;
    // Here startCluster carries the piece count and fileCount carries the shift.
    node.startCluster = static_cast<std::uint32_t>(chain.size());
    node.startLba = 0;
    node.size = sectors * 512 - shift;
    node.fileCount = shift;
    node.flags = kNodeInUse | kNodeFragments;
    // Each piece takes 16 bytes: the start LBA, then the sector count, each as 8 bytes with the
    // low byte first. LBA 0x1234 is stored as 34 12 00 00 00 00 00 00.
    auto* extra = static_cast<std::uint8_t*>(MemAlloc(16 * chain.size(), kMtsPieceListSite));
    std::string trace = "FileFrag(LBA,Size): ";
    for (std::size_t i = 0; i < chain.size(); ++i) {
        const std::uint64_t lba = chain[i]->runStartLba;
        const std::uint64_t count = chain[i]->runEndLba - lba;
        for (int b = 0; b < 8; ++b) {
            extra[16 * i + b] = static_cast<std::uint8_t>(lba >> (8 * b));
            extra[16 * i + 8 + b] = static_cast<std::uint8_t>(count >> (8 * b));
        }
        // The trace prints only the low 32 bits of each piece's start LBA and end LBA.
        trace += hexText("[0x%llx,", lba & 0xFFFFFFFF) + hexText("0x%llx]", chain[i]->runEndLba & 0xFFFFFFFF);
    }
    TraceText(trace + "\n");
    node.extra = extra;
    SetNodeName(node, utf8ToUtf16(MtsFileName(chain.front()->runStartLba)));
    return true;
}

// Prints the start LBA and shift with the first counters, then the end LBA and goodBytes with the
// last counters. Unseen ids print as -1.
std::string LogMtsRecord(const CMtsRunInfo& run) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "lba: %llu   offset: %u     ", static_cast<unsigned long long>(run.runStartLba),
                  run.shift);
    std::string text = buf;
    for (std::int32_t c : run.firstCounter)
        text += std::to_string(c) + " ";
    text += "     ";
    std::snprintf(buf, sizeof buf, "lba: %llu   offset: %u   ", static_cast<unsigned long long>(run.runEndLba),
                  run.goodBytes);
    text += buf;
    for (std::int32_t c : run.lastCounter)
        text += std::to_string(c) + " ";
    return text;
}

// For example, LBA 6699 (0x1A2B) gives "0x1A2B.mts".
std::string MtsFileName(std::uint64_t lba) { return hexText("0x%llX.mts", lba); }
