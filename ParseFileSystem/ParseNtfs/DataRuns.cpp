/*
 * Decodes NTFS mapping pairs into run lists and places them on the disk. decodeRuns does the byte
 * decoding that MappingPairsToRuns and CheckRunList share, and RunsToSectors turns relative
 * cluster deltas into absolute LBAs. GetNtfsNodeRuns combines these with the node's run-list
 * block, in which the pairs may be followed by a compression-unit byte, the initialized and
 * recorded sizes, and a reparse tag, each told apart by the block's size. EncodeSingleRun and
 * SetNodeSingleRun go the other way and write one run as a node's new block.
 */
#include "ParseFileSystem/ParseNtfs/DataRuns.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "Base/Arith.h"
#include "Base/TaggedMemory.h"
#include "ParseFileSystem/ParseNtfs/BootSector.h"
#include "ParseFileSystem/ParseNtfs/FileRecord.h"
#include "ParseFileSystem/RunReader.h"

namespace ntfs {
namespace {

constexpr std::uint16_t kSiteRunList = 2101;
// NTFS counts a volume's clusters in 32 bits.
constexpr std::uint64_t kMaxRunClusters = 0xFFFFFFFFu;

// Bytes a value needs as a signed little-endian number (0 for 0).
unsigned bytesNeeded(std::uint64_t v) {
    unsigned n = 0;
    while (n < 8 && (v >> (8 * n)) != 0)
        ++n;
    // For 0x80 the loop stops at n = 1, but that byte would read back as -128, so a zero byte is
    // added and the result is 2; 0x7F stays at 1.
    if (n > 0 && n < 9 && ((v >> (8 * (n - 1))) & 0x80) != 0)
        ++n;  // keep the value positive when read back sign-extended
    return n;
}

}  // namespace

namespace {

// How a decode ended.
enum class RunsEnd { EndByte, BytesEnd, Damaged };

// Decodes runs until the end byte, the end of `bytes` or a damaged run;
// `soundBytes` gets the bytes of the runs decoded.
RunsEnd decodeRuns(ByteView bytes, DataRunList& runs, std::size_t& soundBytes) {
    runs.clear();
    soundBytes = 0;
    std::size_t pos = 0;
    // Each run is a header byte whose low nibble counts length bytes and high nibble counts offset
    // bytes, then those bytes little-endian: header 0x21 followed by 0x18 0x34 0x56 gives 0x18
    // clusters at offset 0x5634.
    while (pos < bytes.size()) {
        std::uint8_t header = std::to_integer<std::uint8_t>(bytes[pos]);
        if (header == 0)
            return RunsEnd::EndByte;
        unsigned lenBytes = std::min<unsigned>(header & 0x0F, 8);
        unsigned offBytes = std::min<unsigned>(header >> 4, 8);
        // pos is below the size here, so the subtraction cannot wrap.
        if (bytes.size() - pos - 1 < std::size_t{lenBytes} + offBytes)
            return RunsEnd::Damaged;  // the run's bytes would pass the attribute's end
        ++pos;
        std::uint64_t length = 0;
        for (unsigned i = 0; i < lenBytes; ++i)
            length |= std::uint64_t{std::to_integer<std::uint8_t>(bytes[pos + i])} << (8 * i);
        pos += lenBytes;
        std::uint64_t offset = 0;
        for (unsigned i = 0; i < offBytes; ++i)
            offset |= std::uint64_t{std::to_integer<std::uint8_t>(bytes[pos + i])} << (8 * i);
        // The offset is relative to the previous run's cluster: bytes 0xF0 0xFF have the top bit
        // set and become -16. Eight offset bytes already fill the value.
        if (offBytes > 0 && offBytes < 8 && (offset >> (8 * offBytes - 1)) & 1)
            offset |= ~std::uint64_t{0} << (8 * offBytes);  // sign-extend
        pos += offBytes;
        // The runs decoded before this damaged one stay in `runs`.
        if (length == 0 || length > kMaxRunClusters)
            return RunsEnd::Damaged;
        CDataRun run;
        run.clusterDelta = static_cast<std::int64_t>(offset);
        run.clusterCount = length;
        // A run with no offset bytes has no clusters on disk.
        run.hole = offBytes == 0;
        runs.push_back(run);
        soundBytes = pos;
    }
    // The bytes ran out without the zero end byte.
    return RunsEnd::BytesEnd;
}

}  // namespace

// How the decode ended is ignored, so a list cut short by damage still yields its leading runs;
// the result is true whenever at least one run was decoded.
bool MappingPairsToRuns(ByteView bytes, DataRunList& runs) {
    std::size_t soundBytes = 0;
    (void)decodeRuns(bytes, runs, soundBytes);
    return !runs.empty();
}

RunListCheck CheckRunList(ByteView bytes, std::uint64_t volumeClusters) {
    RunListCheck check;
    DataRunList runs;
    const RunsEnd end = decodeRuns(bytes, runs, check.soundBytes);
    // Pairs that simply run out count as damaged too.
    check.damaged = end != RunsEnd::EndByte;
    // The runs before the first one outside the volume.
    std::int64_t lcn = 0;
    std::size_t pos = 0;
    // decodeRuns returns only the runs, so each header is read again to find where its run starts;
    // `pos` then marks the first run that leaves the volume.
    for (const CDataRun& r : runs) {
        const std::uint8_t header = std::to_integer<std::uint8_t>(bytes[pos]);
        const std::size_t runBytes = 1 + std::min<unsigned>(header & 0x0F, 8) + std::min<unsigned>(header >> 4, 8);
        if (!r.hole) {
            // Example: in a 1000-cluster volume, a run at cluster 990 of 20 clusters reaches past
            // the end, so soundBytes stops just before its header.
            const bool outside = __builtin_add_overflow(lcn, r.clusterDelta, &lcn) || lcn < 0 ||
                                 static_cast<std::uint64_t>(lcn) >= volumeClusters ||
                                 r.clusterCount > volumeClusters - static_cast<std::uint64_t>(lcn);
            if (outside) {
                check.soundBytes = pos;
                check.damaged = true;
                break;
            }
        }
        pos += runBytes;
    }
    return check;
}

// A boot copy without a real NTFS boot sector, such as the one MakeFoundBootCopy writes, gives no
// bound, so every cluster counts as inside.
std::uint64_t VolumeClusters(const CPartInfo& part) {
    auto g = ReadNtfsGeometry(asBytes(part.bootSector.data(), part.bootSector.size()));
    if (!g || g->sectorsPerCluster == 0)
        return std::numeric_limits<std::uint64_t>::max();
    return g->totalSectors / g->sectorsPerCluster;
}

bool RunsInsideVolume(const DataRunList& runs, std::uint64_t volumeClusters) {
    std::int64_t lcn = 0;
    for (const CDataRun& r : runs) {
        // Holes leave lcn alone, because each delta is counted from the last run that has
        // clusters.
        if (r.hole)
            continue;
        if (__builtin_add_overflow(lcn, r.clusterDelta, &lcn) || lcn < 0)
            return false;
        const auto first = static_cast<std::uint64_t>(lcn);
        if (first >= volumeClusters || r.clusterCount > volumeClusters - first)
            return false;
    }
    return true;
}

bool RunListFitsAttribute(const DataRunList& runs, const NonResidentHeader& header, const NtfsGeometry& volume) {
    if (volume.sectorsPerCluster == 0)
        return false;
    const std::uint64_t volumeClusters = volume.totalSectors / volume.sectorsPerCluster;
    // The VCNs the header claims; an empty attribute's last VCN is its first
    // minus one, and the count wraps to 0.
    const std::uint64_t claimed = header.lastVcn - header.firstVcn + 1;
    std::uint64_t clusters = 0;
    // Each count is checked against the volume before it is summed, and an overflowing sum also
    // fails.
    for (const CDataRun& r : runs)
        if (r.clusterCount > volumeClusters || __builtin_add_overflow(clusters, r.clusterCount, &clusters))
            return false;
    // Example: runs of 4 and 6 clusters fit only a header whose VCNs run from 0 to 9.
    if (clusters != claimed || !RunsInsideVolume(runs, volumeClusters))
        return false;
    // Only the first piece of an attribute carries its sizes.
    if (header.firstVcn == 0 &&
        (header.dataSize > header.allocatedSize || claimed > header.allocatedSize / volume.clusterBytes()))
        return false;
    return true;
}

void RunsToSectors(DataRunList& runs, std::uint64_t partStartLba, std::uint32_t sectorsPerCluster) {
    std::int64_t cluster = 0;
    bool placeKnown = true;
    for (CDataRun& r : runs) {
        r.sectorCount = r.clusterCount * sectorsPerCluster;  // counts are below 2^32, spc at most 1024
        if (r.hole) {
            r.startLba = 0;
            continue;
        }
        // Once the running cluster has overflowed, every later delta builds on a wrong value, so
        // no later run gets a place either.
        if (__builtin_add_overflow(cluster, r.clusterDelta, &cluster))
            placeKnown = false;
        std::optional<std::uint64_t> lba;
        if (placeKnown && cluster >= 0)
            lba = clusterToLba(partStartLba, static_cast<std::uint64_t>(cluster), sectorsPerCluster);
        if (lba) {
            r.startLba = *lba;
        } else {
            // A run whose LBA cannot be computed is turned into a hole at LBA 0 rather than being
            // given a wrong place.
            r.startLba = 0;
            r.hole = true;
        }
    }
}

namespace {

std::optional<std::uint32_t> partSectorsPerCluster(const CPartInfo& part) {
    return RecordSectorsPerCluster(asBytes(part.bootSector.data(), part.bootSector.size()));
}

// Where the node's run-list block keeps what follows its pairs
// (`pairsLength` bytes) and its unit: the sizes and the reparse tag, each
// told apart by the block's size.
struct BlockTail {
    std::optional<std::uint64_t> sizesAt;
    std::optional<std::uint64_t> tagAt;
};
// A compressed node's unit byte sits right after the pairs, so its tail starts one byte later. The
// length of what remains picks the layout: sizes only, tag only, or sizes followed by the tag in
// the block's last bytes. Any other length yields neither.
BlockTail blockTail(const CFileNode& node, std::uint32_t pairsLength) {
    const std::uint64_t at = std::uint64_t{pairsLength} + ((node.flags & kNodeCompressed) ? 1 : 0);
    const std::uint32_t blockBytes = MemBlockSize(node.extra);
    BlockTail tail;
    if (blockBytes < at)
        return tail;
    const std::uint64_t rest = blockBytes - at;
    if (rest == kInitializedSizesBytes || rest == kInitializedSizesBytes + kReparseTagBytes)
        tail.sizesAt = at;
    if (rest == kReparseTagBytes || rest == kInitializedSizesBytes + kReparseTagBytes)
        tail.tagAt = blockBytes - kReparseTagBytes;
    return tail;
}

// The initialized size the node's run-list block keeps after its pairs
// (`pairsLength` bytes), when it is below the node's size.
std::optional<std::uint64_t> initializedSizeOf(const CFileNode& node, std::uint32_t pairsLength) {
    const std::optional<std::uint64_t> sizesAt = blockTail(node, pairsLength).sizesAt;
    if (!sizesAt)
        return std::nullopt;
    const std::uint64_t at = *sizesAt;
    const std::uint32_t blockBytes = MemBlockSize(node.extra);
    const ByteView block = asBytes(node.extra, blockBytes);
    // The initialized size is followed by the size it was recorded against; an initialized size at
    // or above the node's size leaves nothing to zero.
    const std::uint64_t initialized = leAt<std::uint64_t>(block, at);
    // A size the log analysis changed since makes the pair stale.
    if (leAt<std::uint64_t>(block, at + 8) != node.size || initialized >= node.size)
        return std::nullopt;
    return initialized;
}

}  // namespace

bool RunsToSectors(DataRunList& runs, const CPartInfo& part) {
    auto spc = partSectorsPerCluster(part);
    if (!spc)
        return false;
    // When no sectors per cluster can be found, the runs stay as decoded and the result is false.
    RunsToSectors(runs, part.startLba, *spc);
    return true;
}

void CutRunsAtVolumeEnd(DataRunList& runs, const CPartInfo& part) {
    // Only NTFS records with a known, non-zero length whose end fits in 64 bits are cut. Example:
    // a volume at 2048 with 1000 sectors ends at 3048, so a run at 3000 of 64 sectors is dropped,
    // and every run after it goes too.
    if (part.fileSysType != kFsNtfs || part.sectorCount == 0 || part.sectorCount == kUnknownSectorCount ||
        part.sectorCount > std::numeric_limits<std::uint64_t>::max() - part.startLba)
        return;
    const std::uint64_t volumeEnd = part.startLba + part.sectorCount;
    auto past = std::find_if(runs.begin(), runs.end(), [&](const CDataRun& r) {
        return !r.hole && (r.startLba >= volumeEnd || r.sectorCount > volumeEnd - r.startLba);
    });
    runs.erase(past, runs.end());
}

bool GetNtfsNodeRuns(const CPartInfo& part, const CFileNode& node, DataRunList& runs) {
    runs.clear();
    // For these nodes startCluster holds the byte length of the pairs in `extra` rather than a
    // cluster; nodes flagged as fragments get no runs here.
    if (!node.extra || node.startCluster == 0 || (node.flags & kNodeFragments))
        return false;
    // The length is clamped to the block, so a larger value reads no further than the allocation.
    std::uint32_t length = std::min(node.startCluster, MemBlockSize(node.extra));
    if (!MappingPairsToRuns(asBytes(node.extra, length), runs))
        return false;
    // As the record gives them: the initialized size and the volume's end
    // below change runs, not where the data lies.
    const bool holdsClusters = std::any_of(runs.begin(), runs.end(), [](const CDataRun& r) { return !r.hole; });
    if (!RunsToSectors(runs, part)) {
        // On failure the runs are cleared, so the caller sees none.
        runs.clear();
        return false;
    }
    CutRunsAtVolumeEnd(runs, part);
    // A compressed node keeps its unit (log2 of clusters) after the pairs.
    if ((node.flags & kNodeCompressed) && MemBlockSize(node.extra) > length && !runs.empty()) {
        std::uint8_t unit = node.extra[length];
        auto spc = partSectorsPerCluster(part);
        // Example: unit 4 with 8 sectors per cluster gives 16 × 8 = 128 sectors; units above 16,
        // or results over kMaxCompressionUnitSectors, set nothing.
        std::uint64_t unitSectors = spc && unit <= 16 ? (std::uint64_t{1} << unit) * *spc : 0;
        if (unitSectors != 0 && unitSectors <= kMaxCompressionUnitSectors)
            for (CDataRun& r : runs)
                r.compressionUnitSectors = static_cast<std::uint32_t>(unitSectors);
    }
    if (auto initialized = initializedSizeOf(node, length); initialized && !runs.empty())
        ZeroRunsPast(runs, *initialized, *partSectorsPerCluster(part));
    if (const std::optional<std::uint64_t> tagAt = blockTail(node, length).tagAt) {
        const std::uint32_t tag = leAt<std::uint32_t>(asBytes(node.extra, MemBlockSize(node.extra)), *tagAt);
        // Only holes are marked, and only when the tag says the content is kept elsewhere.
        if (const std::optional<ContestReason> why = ContentElsewhere(tag, holdsClusters)) {
            std::uint64_t at = 0;  // the file's sector where the run begins
            for (CDataRun& r : runs) {
                // In compressed data a unit stored in fewer clusters ends in
                // a hole: only a unit that is all hole is missing.
                const std::uint64_t unit = std::max<std::uint64_t>(r.compressionUnitSectors, 1);
                const std::uint64_t firstUnit = ceilDiv(at, unit) * unit;
                // Example with 16-sector units: a hole from file sector 20 of 30 sectors covers
                // units 32 to 47 whole, since 48 ≤ 50, so it is marked if sector 32 lies inside
                // the file; a hole of 12 sectors there is not marked. Uncompressed data has
                // one-sector units.
                if (r.hole && firstUnit + unit <= at + r.sectorCount && firstUnit * kSectorBytes < node.size) {
                    r.contested = true;
                    r.contestedBy = *why;
                }
                at += r.sectorCount;
            }
        }
    }
    return true;
}

std::optional<ContestReason> ContentElsewhere(std::uint32_t reparseTag, bool dataHoldsClusters) {
    constexpr std::uint32_t kTagWof = 0x80000017;
    // The cloud files' tag and its sixteen kinds (0x9000001A, 0x9000101A ... 0x9000F01A).
    constexpr std::uint32_t kTagCloud = 0x9000001A, kCloudKindMask = 0x0000F000;
    // The WOF and cloud tags mark the content as elsewhere whatever the runs hold; any other
    // non-zero tag does so only when no run holds clusters.
    if (reparseTag == kTagWof)
        return ContestReason::KeptCompressed;
    if ((reparseTag & ~kCloudKindMask) == kTagCloud)
        return ContestReason::StoredOnline;
    if (reparseTag != 0 && !dataHoldsClusters)
        return ContestReason::KeptElsewhere;
    return std::nullopt;
}

void SetNodeReparseTag(CFileNode& node, std::uint32_t reparseTag) {
    // A zero tag or a node without a run list is left alone, and so is a block whose tail already
    // carries a tag.
    if (reparseTag == 0 || !node.extra || node.startCluster == 0)
        return;
    const std::uint32_t size = MemBlockSize(node.extra);
    if (blockTail(node, std::min(node.startCluster, size)).tagAt)
        return;
    // The tag is appended after the existing bytes, so blockTail finds it from the grown size; the
    // old block is freed only after it has been copied.
    auto* block = static_cast<std::uint8_t*>(MemAlloc(size + kReparseTagBytes, kSiteRunList));
    std::memcpy(block, node.extra, size);
    writeLe(std::as_writable_bytes(std::span(block, size + kReparseTagBytes)), size, reparseTag);
    MemFree(node.extra);
    node.extra = block;
}

bool EncodeSingleRun(std::uint32_t sectorsPerCluster, std::uint64_t partStartLba, std::uint64_t runLba,
                     std::uint64_t byteSize, std::uint8_t (&out)[16], std::uint32_t& length) {
    std::memset(out, 0, sizeof out);
    length = 0;
    if (sectorsPerCluster == 0 || runLba < partStartLba || byteSize == 0)
        return false;
    std::uint64_t distance = runLba - partStartLba;
    // runLba must fall on a cluster boundary of the volume.
    if (distance % sectorsPerCluster != 0)
        return false;
    std::uint64_t lcn = distance / sectorsPerCluster;
    std::uint64_t clusterBytes = std::uint64_t{sectorsPerCluster} * 512;
    // Example: 10000 bytes with 8 sectors per cluster (4096 bytes) need 3 clusters; a runLba 800
    // sectors past the start is cluster 100, so the header is 0x11 and the bytes are 0x11 0x03
    // 0x64.
    std::uint64_t clusters = byteSize / clusterBytes + (byteSize % clusterBytes != 0 ? 1 : 0);
    unsigned lenBytes = bytesNeeded(clusters);
    unsigned lcnBytes = bytesNeeded(lcn);
    unsigned total = 1 + lenBytes + lcnBytes;
    // A run of 16 bytes or more would leave no room for the zero end byte inside 16.
    if (total >= 16)
        return false;
    out[0] = static_cast<std::uint8_t>(lcnBytes * 16 + lenBytes);
    for (unsigned i = 0; i < lenBytes; ++i)
        out[1 + i] = static_cast<std::uint8_t>(i < 8 ? clusters >> (8 * i) : 0);
    for (unsigned i = 0; i < lcnBytes; ++i)
        out[1 + lenBytes + i] = static_cast<std::uint8_t>(i < 8 ? lcn >> (8 * i) : 0);
    // The output is zero-padded to 8 or 16 bytes, and the zero after the run is the end byte that
    // decodeRuns stops at. The 3-byte example gives 8.
    length = total < 8 ? 8 : 16;
    return true;
}

bool SetNodeSingleRun(const CPartInfo& part, CFileNode& node) {
    auto spc = partSectorsPerCluster(part);
    if (!spc)
        return false;
    std::uint8_t bytes[16];
    std::uint32_t length = 0;
    if (!EncodeSingleRun(*spc, part.startLba, node.startLba, node.size, bytes, length))
        return false;
    auto* block = static_cast<std::uint8_t*>(MemAlloc(length, kSiteRunList));
    std::memcpy(block, bytes, length);
    // The new block holds only the padded pairs, so any sizes or tag kept after the old pairs are
    // dropped along with it.
    MemFree(node.extra);
    node.extra = block;
    // startCluster now holds the pairs' length, which is how GetNtfsNodeRuns reads it.
    node.startCluster = length;
    node.flags &= static_cast<std::uint16_t>(~kNodeCompressed);  // one plain run now
    return true;
}

}  // namespace ntfs
