#include "ParseFileSystem/ParseFat/Fat32StartBytes.h"

#include <algorithm>

#include "Base/Arith.h"
#include "Base/FoundFileServices.h"
#include "ParseFileSystem/FileFormatProbe.h"
#include "ParseFileSystem/ParseFat/Fat32StartCluster.h"
#include "ParseFileSystem/ParseFat/FatNodeRuns.h"

namespace fat {
namespace {

// Sectors read at a time for a check.
constexpr std::uint32_t kCheckChunkSectors = 256;
// Claims of the same first cluster looked through for one that is not the
// file's own entry listed again, at most: past them the clusters count as
// claimed.
constexpr std::size_t kMaxSameStartClaims = 64;

// A file's bytes along its runs, as far as a bound of the parse allows.
class RunBytes final : public FileBytes {
public:
    RunBytes(SectorSource& disk, const DataRunList& runs, std::uint64_t size, std::uint64_t& spent)
        : disk_(disk), runs_(runs), size_(size), spent_(spent) {}

    std::optional<ByteView> Read(std::uint64_t offset, std::size_t want) override {
        out_.clear();
        if (offset >= size_)
            return ByteView{};
        const std::uint64_t end = offset + std::min<std::uint64_t>(want, size_ - offset);
        for (std::uint64_t at = offset; at < end;) {
            if (at < chunkStart_ || at >= chunkStart_ + chunk_.size()) {
                const std::optional<bool> got = fill(at);
                if (!got)
                    return std::nullopt;
                if (!*got)
                    break;  // its runs end first: the bytes end here
            }
            const std::uint64_t from = at - chunkStart_;
            const std::uint64_t take = std::min<std::uint64_t>(end - at, chunk_.size() - from);
            out_.insert(out_.end(), chunk_.begin() + static_cast<std::ptrdiff_t>(from),
                        chunk_.begin() + static_cast<std::ptrdiff_t>(from + take));
            at += take;
        }
        return asBytes(out_.data(), out_.size());
    }
    std::uint64_t Size() const override { return size_; }

private:
    // Reads the sectors from the one holding byte `at` on, within its run;
    // false past the runs, nothing when the read fails or the bound is
    // spent.
    std::optional<bool> fill(std::uint64_t at) {
        std::uint64_t sector = at / 512;
        for (const CDataRun& r : runs_) {
            if (sector >= r.sectorCount) {
                sector -= r.sectorCount;
                continue;
            }
            if (r.hole)
                return std::nullopt;
            const std::uint64_t left = ceilDiv(size_, 512) - at / 512;
            const auto count = static_cast<std::uint32_t>(
                std::min<std::uint64_t>({r.sectorCount - sector, kCheckChunkSectors, left}));
            const std::uint64_t bytes = std::uint64_t{count} * 512;
            if (count == 0 || spent_ + bytes > kMaxStartCheckBytes)
                return std::nullopt;
            spent_ += bytes;
            chunk_.assign(bytes, 0);
            chunkStart_ = at / 512 * 512;
            if (!disk_.readSectors(chunk_.data(), r.startLba + sector, count)) {
                chunk_.clear();
                return std::nullopt;
            }
            return true;
        }
        return false;
    }

    SectorSource& disk_;
    const DataRunList& runs_;
    std::uint64_t size_;
    std::uint64_t& spent_;
    std::vector<std::uint8_t> chunk_;
    std::uint64_t chunkStart_ = 0;
    std::vector<std::uint8_t> out_;
};

bool contains(const std::vector<std::uint32_t>& list, std::uint32_t c) {
    return std::find(list.begin(), list.end(), c) != list.end();
}

}  // namespace

bool WantCandidateHeads(const CFileNode& node) {
    FileFormatProbe* probe = fileFormatProbe();
    return probe && probe->HasContentCheck(node.typeId);
}

void NoteCandidateHead(CandidateHeads& heads, const CFileNode& node, std::uint32_t cluster,
                       const std::uint8_t* sector) {
    FileFormatProbe* probe = fileFormatProbe();
    if (!sector || !probe)
        heads.unread = true;
    else if (probe->OpensFileOfType(node.typeId, asBytes(sector, 512)))
        heads.opening.push_back(cluster);
}

StartByBytes::StartByBytes(CPartInfo& part, const FatGeometry& g, SectorSource* disk)
    : part_(part), g_(g), disk_(disk) {}

std::optional<std::uint32_t> StartByBytes::Confirm(CFileNode& node, const std::vector<std::uint32_t>& candidates,
                                                   const CandidateHeads& heads) {
    const std::uint32_t stored = node.startCluster;
    if (!heads.looked)
        return contains(candidates, stored) && storedStartKept(node) ? std::optional(stored) : std::nullopt;
    // One candidate opens a file of its type and every other was seen not
    // to: its check decides.
    if (heads.opening.size() == 1 && !heads.unread) {
        const std::uint32_t c = heads.opening.front();
        switch (check(node, c)) {
        case ContentCheck::Sound:
            node.setContentCheck(ContentCheck::Sound);
            return c;
        case ContentCheck::Damaged:
            return std::nullopt;
        default:
            // A check that cannot decide is none.
            return c == stored && storedStartKept(node) ? std::optional(stored) : std::nullopt;
        }
    }
    // Several open a file of its type: the stored start among them holds
    // where the volume keeps high words and nobody else claims it, unless
    // its own bytes fail.
    if (contains(heads.opening, stored) && storedStartKept(node)) {
        const ContentCheck verdict = check(node, stored);
        if (verdict == ContentCheck::Damaged)
            return std::nullopt;
        if (verdict == ContentCheck::Sound)
            node.setContentCheck(ContentCheck::Sound);
        return stored;
    }
    return std::nullopt;
}

bool StartByBytes::storedStartKept(const CFileNode& node) {
    return DeletedEntriesKeepHighWord(part_) && g_.isDataCluster(node.startCluster) && !othersClaim(node);
}

bool StartByBytes::sameEntry(const CFileNode& node, std::uint32_t otherId) {
    const CFileNode* other = FindFileNode(part_.nodes(), otherId);
    return other && other->startCluster == node.startCluster && other->size == node.size &&
           other->mtime == node.mtime && NodeName(*other) == NodeName(node);
}

bool StartByBytes::othersClaim(const CFileNode& node) {
    const std::uint64_t clusterBytes = g_.clusterBytes();
    if (!claimsBuilt_) {
        claimsBuilt_ = true;
        const NodePageTable& table = part_.nodes();
        // Each deleted file from its stored start on, as if in one piece; a
        // deleted folder by its first cluster.
        for (std::uint32_t id = kRootNodeId + 1; id < table.nodeCount; ++id) {
            const CFileNode* n = FindFileNode(table, id);
            const bool file = n && n->kind() == kKindDeletedFile && n->size != 0;
            if (!n || (!file && n->kind() != kKindDeletedFolder) || (n->flags & kNodeLiveData) ||
                !g_.isDataCluster(n->startCluster))
                continue;
            const std::uint64_t clusters = file ? ceilDiv(n->size, clusterBytes) : 1;
            const std::uint64_t last = std::min<std::uint64_t>(n->startCluster + clusters - 1, g_.maxCluster());
            claims_.push_back({n->startCluster, last, id});
        }
        std::sort(claims_.begin(), claims_.end(), [](const Claim& a, const Claim& b) { return a.first < b.first; });
        std::uint64_t reach = 0;
        for (const Claim& c : claims_)
            reachUpTo_.push_back(reach = std::max(reach, c.last));
    }
    const std::uint64_t first = node.startCluster;
    const std::uint64_t last = first + std::max<std::uint64_t>(1, ceilDiv(node.size, clusterBytes)) - 1;
    const auto at = std::lower_bound(claims_.begin(), claims_.end(), first,
                                     [](const Claim& c, std::uint64_t v) { return c.first < v; });
    const auto index = static_cast<std::size_t>(at - claims_.begin());
    if (index > 0 && reachUpTo_[index - 1] >= first)
        return true;  // a file that begins before it runs into its clusters
    std::size_t looked = 0;
    for (auto it = at; it != claims_.end() && it->first <= last; ++it) {
        if (++looked > kMaxSameStartClaims)
            return true;
        if (it->id == node.id || (it->first == first && sameEntry(node, it->id)))
            continue;
        return true;
    }
    return false;
}

ContentCheck StartByBytes::check(const CFileNode& node, std::uint32_t cluster) {
    FileFormatProbe* probe = fileFormatProbe();
    if (!probe || !disk_ || node.size == 0 || node.size > kMaxStartCheckFileBytes ||
        part_.tables->startCheckBytes >= kMaxStartCheckBytes)
        return ContentCheck::Undecided;
    CFileNode at = node;
    at.startCluster = cluster;
    at.flags &= static_cast<std::uint16_t>(~kNodeStartGuessed);
    DataRunList runs;
    if (!GetFatNodeRuns(part_, runs, at))
        return ContentCheck::Undecided;
    RunBytes bytes(*disk_, runs, node.size, part_.tables->startCheckBytes);
    return probe->CheckContent(node.typeId, bytes, g_.clusterBytes());
}

}  // namespace fat
