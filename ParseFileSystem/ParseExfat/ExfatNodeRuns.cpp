#include "ParseFileSystem/ParseExfat/ExfatNodeRuns.h"

#include "Base/Bytes.h"
#include "Base/TaggedMemory.h"
#include "ParseFileSystem/ParseExfat/ExfatBoot.h"
#include "ParseFileSystem/ParseExfat/ExfatChain.h"
#include "ParseFileSystem/RunReader.h"

namespace exfat {
namespace {

constexpr std::uint16_t kLengthsSite = 344;

}  // namespace

std::uint8_t* NewExfatLengthsBlock(std::uint64_t validLength, std::uint64_t dataLength) {
    auto* block = static_cast<std::uint8_t*>(MemAlloc(kExfatLengthsBytes, kLengthsSite));
    for (unsigned i = 0; i < 8; ++i) {
        block[i] = static_cast<std::uint8_t>(validLength >> (8 * i));
        block[8 + i] = static_cast<std::uint8_t>(dataLength >> (8 * i));
    }
    return block;
}

std::optional<std::uint64_t> ExfatValidLengthOf(const CFileNode& node) {
    if (!node.extra || node.isFolder() || MemBlockSize(node.extra) != kExfatLengthsBytes)
        return std::nullopt;
    const ByteView block = asBytes(node.extra, kExfatLengthsBytes);
    const std::uint64_t valid = leAt<std::uint64_t>(block, 0);
    if (leAt<std::uint64_t>(block, 8) != node.size || valid >= node.size)
        return std::nullopt;
    return valid;
}

void ZeroPastExfatValidLength(DataRunList& runs, const CPartInfo& part, const CFileNode& node) {
    if (auto valid = ExfatValidLengthOf(node))
        ZeroRunsPast(runs, *valid, ExfatGeometryOf(part).sectorsPerCluster());
}

bool GetExfatNodeRuns(DataRunList& all, const CPartInfo& part, const CFileNode& node, bool zerosPastValidLength) {
    DataRunList runs;
    ExfatGeometry g = ExfatGeometryOf(part);
    ByteView fat(reinterpret_cast<const std::byte*>(part.tables->fat), part.tables->fatSize);
    std::vector<ClusterExtent> extents;
    bool fatChain = (node.flags & kNodeFragments) != 0;
    // A deleted node that keeps a live entry's data follows its chain as a live one does.
    const bool deleted = node.kind() == kKindDeletedFile && !(node.flags & kNodeLiveData);
    ByteView bitmap(reinterpret_cast<const std::byte*>(part.tables->second), part.tables->secondSize);
    // A chained file without a FAT that reaches it is taken as contiguous:
    // a guess. So is the place of a file whose entry gave impossible
    // lengths: the entry is damaged.
    const bool guessed = (fatChain && fat.size() / 4 <= node.startCluster) || (node.flags & kNodeDamaged) != 0;
    if (fatChain && deleted && !bitmap.empty()) {
        // Its chain is a guess: free clusters only, never a live file's.
        GetExfatDeletedClusterList(g, fat, bitmap, node.startCluster, node.size, extents);
        if (extents.empty())
            return false;
    } else if (!GetExfatClusterList(g, fat, part.tables->secondSize, node.startCluster, node.size, fatChain, extents,
                                    deleted ? ChainBreak::RunsOn : ChainBreak::Ends)) {
        return false;
    }
    for (const ClusterExtent& e : extents) {
        std::uint64_t lba = g.clusterToLba(e.first);
        std::uint64_t sectors = std::uint64_t{e.count} << g.clusterShift;
        if (!runs.empty() && runs.back().startLba + runs.back().sectorCount == lba) {
            runs.back().sectorCount += sectors;
            continue;
        }
        runs.push_back(CDataRun{0, 0, lba, sectors});
        runs.back().guessed = guessed;
    }
    if (runs.empty())
        return false;
    if (zerosPastValidLength)
        ZeroPastExfatValidLength(runs, part, node);
    all.insert(all.end(), runs.begin(), runs.end());
    return true;
}

}  // namespace exfat
