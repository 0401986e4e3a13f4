#include "ParseFileSystem/ParseExfat/ExfatDirWalk.h"

#include <algorithm>
#include <deque>
#include <new>

#include "Base/FoundFileServices.h"
#include "Base/TaggedMemory.h"
#include "ParseFileSystem/ParseExfat/ExfatChain.h"
#include "ParseFileSystem/ParseExfat/ExfatEntries.h"
#include "ParseFileSystem/ParseExfat/ExfatVisitedDirs.h"
#include "ParseFileSystem/ParseStatistics.h"

namespace exfat {
namespace {

constexpr std::uint16_t kNameSite = 343;
// Directories are read in pieces of this many sectors, so that a small
// directory in a large cluster costs one small read.
constexpr std::uint32_t kPieceSectors = 8;
// What an unreadable directory sector's entries become: not in use, and of
// no kind the walk reads (no end, no file, stream or name entry).
constexpr std::uint8_t kUnreadableEntryType = 0x01;

bool holdsEndEntry(ByteView bytes) {
    for (std::size_t slot = 0; slot < bytes.size() / kEntrySize; ++slot)
        if (entryType(bytes, slot) == kTypeEnd)
            return true;
    return false;
}

struct PendingDir {
    std::uint32_t firstCluster;
    std::uint64_t sizeLimit;
    std::uint32_t nodeId;
    bool contiguous;
};

class DirWalker {
public:
    DirWalker(const platform::StatusWord& runState, SectorSource& disk, CPartInfo& part, bool link,
              bool rootSectorTest)
        : runState_(runState), disk_(disk), part_(part), geometry_(ExfatGeometryOf(part)), link_(link),
          rootSectorTest_(rootSectorTest), naming_(part) {}

    // One directory: read its clusters and add its entries. False when not read.
    bool walk(const PendingDir& dir, bool deleted) {
        if (platform::stopRequested(runState_) || !geometry_.validCluster(dir.firstCluster))
            return false;
        if (IsExfatVisitedDir(geometry_.clusterToLba(dir.firstCluster)))
            return false;
        ByteView fat(reinterpret_cast<const std::byte*>(part_.tables->fat), part_.tables->fatSize);
        std::vector<std::uint32_t> clusters =
            GetExfatChain(geometry_, fat, dir.firstCluster, dir.sizeLimit, dir.contiguous);
        DirUnread unread;
        if (!ReadExfatDirClusters(runState_, disk_, geometry_, clusters, deleted, buffer_, &unread))
            return false;
        ByteView bytes(buffer_.data(), buffer_.size());
        if (link_ && !firstSectorPasses(bytes, unread.sectors))
            return false;
        if (unread.count != 0)
            NoteParseReadLoss({"folder", dir.nodeId, unread.firstLba, unread.count, {}});
        add(bytes, dir.nodeId, deleted);
        return true;
    }

    // The directory's first sector, or when the device could not give it its
    // first one that could be read; one of which nothing could be read is
    // taken as what its parent names it.
    bool firstSectorPasses(ByteView bytes, const std::vector<bool>& unreadable = {}) const {
        if (bytes.size() < kSectorSize)
            return false;
        std::size_t first = 0;
        while (first < unreadable.size() && unreadable[first])
            ++first;
        if ((first + 1) * kSectorSize > bytes.size())
            return true;
        ByteView sector = bytes.subspan(first * kSectorSize, kSectorSize);
        return (first == 0 && rootSectorTest_ && IsExfatRootSector(sector)) || IsExfatDirSector(0, sector);
    }

    // Adds the entry sets as nodes under `parentId`; queues their directories.
    void add(ByteView bytes, std::uint32_t parentId, bool deletedBranch) {
        ForEachExfatEntrySet(bytes, [&](const ExfatEntrySet& set) {
            if (platform::stopRequested(runState_))
                return false;
            CFileNode node = MakeExfatNode(set, geometry_, parentId);
            std::uint16_t flags = node.flags;
            std::uint32_t id = foundFiles()->AddFileNode(part_, node, link_);
            if (id == 0) {
                full_ = true;  // the node table is full: nothing more can be shown
                return false;
            }
            CFileNode counted{};
            counted.flags = flags;
            CountFoundNodeState(counted);
            if (set.directory && set.validLength != 0 && geometry_.validCluster(set.firstCluster)) {
                PendingDir sub{set.firstCluster, set.validLength, id, set.contiguous};
                (set.deleted || deletedBranch ? deleted_ : live_).push_back(sub);
            }
            return true;
        });
    }

    // Walks every queued directory: all live ones first, then the deleted ones.
    void drain() {
        while (!full_ && !platform::stopRequested(runState_)) {
            if (!live_.empty()) {
                PendingDir d = live_.front();
                live_.pop_front();
                walk(d, false);
            } else if (!deleted_.empty()) {
                PendingDir d = deleted_.front();
                deleted_.pop_front();
                walk(d, true);
            } else {
                break;
            }
        }
    }

private:
    const platform::StatusWord& runState_;
    SectorSource& disk_;
    CPartInfo& part_;
    ExfatGeometry geometry_;
    bool link_;
    bool rootSectorTest_;
    // A folder that lost a sector is named by its path when the walk ends.
    ParseLossNaming naming_;
    bool full_ = false;
    std::deque<PendingDir> live_;
    std::deque<PendingDir> deleted_;
    std::vector<std::byte> buffer_;
};

}  // namespace

CFileNode MakeExfatNode(const ExfatEntrySet& set, const ExfatGeometry& geometry, std::uint32_t parentId) {
    CFileNode node{};
    node.parentId = parentId;
    node.startCluster = set.firstCluster;
    node.startLba = geometry.validCluster(set.firstCluster) ? geometry.clusterToLba(set.firstCluster) : 0;
    node.size = set.validLength;
    node.ctime = set.ctime;
    node.mtime = set.mtime;
    NodeKind kind = set.directory ? (set.deleted ? kKindDeletedFolder : kKindFolder)
                                  : (set.deleted ? kKindDeletedFile : kKindFile);
    node.setKind(kind);
    if (!set.contiguous)
        node.flags |= kNodeFragments;
    auto* name = static_cast<char16_t*>(MemAlloc((set.name.size() + 1) * sizeof(char16_t), kNameSite));
    std::copy(set.name.begin(), set.name.end(), name);
    name[set.name.size()] = 0;
    node.name = name;
    return node;
}

bool ReadExfatDirClusters(const platform::StatusWord& runState, SectorSource& disk, const ExfatGeometry& g,
                          const std::vector<std::uint32_t>& clusters, bool deleted, std::vector<std::byte>& buffer,
                          DirUnread* unreadOut) {
    buffer.clear();
    DirUnread ownUnread;
    DirUnread& lost = unreadOut ? *unreadOut : ownUnread;
    lost = DirUnread{};
    const std::uint32_t spc = g.sectorsPerCluster();
    for (std::size_t i = 0; i < clusters.size(); ++i) {
        std::uint64_t lba = g.clusterToLba(clusters[i]);
        if (i > 0 && IsExfatVisitedDir(lba))
            break;  // another directory read this cluster first
        bool ended = false;
        for (std::uint32_t done = 0; done < spc && !ended;) {
            if (platform::stopRequested(runState))
                return false;
            std::uint32_t n = std::min(kPieceSectors, spc - done);
            std::size_t old = buffer.size();
            try {
                buffer.resize(old + std::size_t{n} * kSectorSize);
            } catch (const std::bad_alloc&) {
                buffer.resize(old);
                return !buffer.empty();
            }
            UnreadSectors unread;
            disk.readListingUnread(lba + done, n, buffer.data() + old, unread);
            MutableByteView piece(buffer.data() + old, std::size_t{n} * kSectorSize);
            std::uint32_t firstRead = 0;  // the piece's first sector that could be read
            while (firstRead < n && unread.contains(lba + done + firstRead))
                ++firstRead;
            if (done == 0 && deleted &&
                (firstRead == n || !IsExfatDirSector(0, piece.subspan(std::size_t{firstRead} * kSectorSize,
                                                                      kSectorSize))) &&
                !(i > 0 && firstRead == 0 && entryType(piece, 0) == kTypeEnd)) {
                buffer.resize(old);
                return !buffer.empty();
            }
            if (done == 0)
                AddExfatVisitedDir(lba, spc);
            for (std::uint32_t k = 0; k < n; ++k) {
                const bool bad = unread.contains(lba + done + k);
                lost.sectors.push_back(bad);
                if (!bad)
                    continue;
                if (lost.count++ == 0)
                    lost.firstLba = lba + done + k;
                for (std::size_t slot = 0; slot < kEntriesPerSector; ++slot)
                    piece[std::size_t{k} * kSectorSize + slot * kEntrySize] = std::byte{kUnreadableEntryType};
            }
            ended = holdsEndEntry(piece);
            done += n;
        }
        if (ended)
            break;
    }
    return !buffer.empty();
}

bool WalkExfatDir(const platform::StatusWord& runState, SectorSource& disk, CPartInfo& part,
                  std::uint32_t firstCluster, std::uint64_t sizeLimit, std::uint32_t parentId, bool link) {
    DirWalker walker(runState, disk, part, link, true);
    bool read = walker.walk({firstCluster, sizeLimit, parentId, false}, false);
    walker.drain();
    return read;
}

bool ParseExfatDirEntries(const platform::StatusWord& runState, SectorSource& disk, CPartInfo& part,
                          ByteView entries, std::uint32_t parentId, bool link, bool rootSectorTest) {
    DirWalker walker(runState, disk, part, link, rootSectorTest);
    if (link && !walker.firstSectorPasses(entries))
        return false;
    walker.add(entries, parentId, false);
    walker.drain();
    return true;
}

}  // namespace exfat
