#include "ParseFileSystem/ParseExfat/ExfatDirWalk.h"

#include <algorithm>
#include <deque>
#include <new>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "Base/Arith.h"
#include "Base/FoundFileServices.h"
#include "Base/LangText.h"
#include "Base/PathUtil.h"
#include "Base/TaggedMemory.h"
#include "ParseFileSystem/ParseExfat/ExfatChain.h"
#include "ParseFileSystem/ParseExfat/ExfatEntries.h"
#include "ParseFileSystem/ParseExfat/ExfatNodeRuns.h"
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

// Whether the piece ends the directory as the system writes one: an end
// entry with nothing but zeros after it, which leaves the piece's last
// entry all zeros. A type 0x00 with other bytes after it is a damaged slot.
bool holdsCleanEnd(ByteView piece) {
    return piece.size() >= kEntrySize && IsExfatCleanEnd(piece, piece.size() / kEntrySize - 1);
}

// An empty folder's first entry: an end entry, all zeros as a new
// folder's cluster is written (data that only starts with a zero byte is no
// folder).
bool isEmptyDirStart(ByteView bytes) {
    return bytes.size() >= kEntrySize && AllZero(bytes.first(kEntrySize));
}

// Whether the sector holds a sound entry set: a file entry, its stream
// entry, then name entries as its secondary count says (or to the sector's
// end), or a stream entry whose name length needs no more name entries than
// the file entry counts (its name entries may be odd); or a set whose first
// entry's type is damaged and whose checksum holds. An odd entry beside or
// in it (a type this reader does not know, a flipped bit) costs only what
// that entry held; data written over a folder's first sector holds no such
// set.
bool holdsEntrySet(ByteView sector) {
    for (std::size_t slot = 0; slot + 2 < kEntriesPerSector; ++slot) {
        if (!isStreamType(entryType(sector, slot + 1)))
            continue;
        if (!isFileType(entryType(sector, slot))) {
            if (ExfatSetChecksumHolds(sector, slot))
                return true;
            continue;
        }
        const std::size_t secondaries = leAt<std::uint8_t>(sector, slot * kEntrySize + kSecondaryCountOffset);
        const std::size_t nameChars = leAt<std::uint8_t>(sector, (slot + 1) * kEntrySize + kNameLengthOffset);
        if (nameChars != 0 && secondaries >= 1 + ceilDiv(nameChars, kNameCharsPerEntry))
            return true;
        std::size_t k = 2;
        while (k <= secondaries && slot + k < kEntriesPerSector && isNameType(entryType(sector, slot + k)))
            ++k;
        if (k > 2 && (k > secondaries || slot + k == kEntriesPerSector))
            return true;
    }
    return false;
}

// Whether a piece read past a folder's end starts with its entries: its
// first sector that is not all zeros, from its first entry that is not,
// holds an entry set or the rest of one. Other data (a file's clusters a
// damaged chain leads to) ends the folder.
bool startsWithEntries(ByteView piece) {
    for (std::size_t at = 0; at + kSectorSize <= piece.size(); at += kSectorSize) {
        ByteView sector = piece.subspan(at, kSectorSize);
        for (std::uint32_t slot = 0; slot < kEntriesPerSector; ++slot)
            if (!AllZero(sector.subspan(slot * kEntrySize, kEntrySize)))
                return IsExfatDirSector(slot, sector) || holdsEntrySet(sector);
    }
    return false;
}

struct PendingDir {
    std::uint32_t firstCluster;
    std::uint64_t sizeLimit;
    std::uint32_t nodeId;
    bool contiguous;
    bool named = true;  // an entry names it (false for the folder a walk starts from)
    // Its entry set's checksum holds (or no entry names it): its length
    // can be trusted to read on past zeros.
    bool proved = true;
};

// A name as the folder's other names are told apart: ASCII letters folded.
std::u16string foldedName(const std::u16string& name) {
    std::u16string folded = name;
    for (char16_t& c : folded)
        if (c >= u'a' && c <= u'z')
            c = static_cast<char16_t>(c - u'a' + u'A');
    return folded;
}

// A live directory's clusters as far as they were read (index 0 its first),
// and whether its entries ended in them.
struct ReadChain {
    std::vector<std::uint32_t> clusters;
    bool ended = false;
};

// A cluster a live directory's chain read after its first: whose, at which
// index of its chain, and the nodes whose file entries stand in it.
struct Continuation {
    std::uint32_t owner = 0;
    std::size_t index = 0;
    std::vector<std::uint32_t> nodeIds;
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
        // A live folder an entry names, in a volume's own parse: given up,
        // and told, when its first cluster is not its own.
        const bool told = !deleted && !link_ && dir.named;
        // One past the device's end was never there to read: its zeros
        // would pass for an empty folder.
        if (told) {
            if (std::optional<ParseReadLoss> past =
                    PastDeviceEndLoss(part_, "folder", dir.nodeId, geometry_.clusterToLba(dir.firstCluster))) {
                tellLoss(*past);
                return false;
            }
        }
        ReadChain done;  // its clusters another directory's chain read first
        if (IsExfatVisitedDir(geometry_.clusterToLba(dir.firstCluster)) && (deleted || !takeOver(dir, done))) {
            if (told)
                noteLost(dir, BrokenKind::FolderClusterTaken);
            return false;
        }
        ByteView fat(reinterpret_cast<const std::byte*>(part_.tables->fat), part_.tables->fatSize);
        bool broken = false;
        std::vector<std::uint32_t> clusters = GetExfatChain(geometry_, fat, dir.firstCluster, dir.sizeLimit,
                                                            dir.contiguous,
                                                            deleted ? ChainBreak::RunsOn : ChainBreak::Ends, &broken);
        const std::size_t from = done.clusters.size();
        if (!deleted) {
            // A live chain that runs into a cluster another directory read
            // is broken there: those entries are that directory's.
            for (std::size_t i = std::max<std::size_t>(from, 1); i < clusters.size(); ++i)
                if (IsExfatVisitedDir(geometry_.clusterToLba(clusters[i]))) {
                    clusters.resize(i);
                    broken = true;
                    break;
                }
        }
        if (done.ended || clusters.size() <= from) {
            if (from == 0)
                return false;
            keep(dir.nodeId, std::move(done));
            return true;
        }
        clusters.erase(clusters.begin(), clusters.begin() + static_cast<std::ptrdiff_t>(from));
        DirRead read;
        const DirClusterTest test = deleted ? DirClusterTest::Every
                                            : (told && from == 0 ? DirClusterTest::First : DirClusterTest::None);
        // A live folder of the volume is read past a damaged end entry, and
        // on to its length past zeros when that length can be trusted.
        const DirEnd end = deleted || link_ ? DirEnd::AnyEndEntry : dir.proved ? DirEnd::ReadOn : DirEnd::CleanEnd;
        if (!ReadExfatDirClusters(runState_, disk_, geometry_, clusters, test, buffer_, &read, end)) {
            if (read.notDirectory)
                noteLost(dir, BrokenKind::FolderClusterNotFolder);
            if (from != 0)
                keep(dir.nodeId, std::move(done));
            return from != 0;
        }
        ByteView bytes(buffer_.data(), buffer_.size());
        if (from == 0 && link_ && !firstSectorPasses(bytes, read.sectors))
            return false;
        if (read.count != 0) {
            const ParseReadLoss loss{"folder", dir.nodeId, read.firstLba, read.count, {}};
            if (deleted)
                NoteParseReadLoss(loss);  // told, but no live folder lost entries
            else
                tellLoss(loss);
        }
        if (deleted) {
            add(bytes, dir.nodeId, true);
            return true;
        }
        const std::size_t readClusters =
            std::min<std::size_t>(clusters.size(), ceilDiv(buffer_.size(), geometry_.clusterBytes()));
        done.clusters.insert(done.clusters.end(), clusters.begin(),
                             clusters.begin() + static_cast<std::ptrdiff_t>(readClusters));
        done.ended = read.ended;
        // Entries that ended before the break lost nothing.
        if (broken && !read.ended)
            noteBroken(dir.nodeId, done.clusters);
        for (std::size_t i = std::max<std::size_t>(from, 1); i < done.clusters.size(); ++i)
            continued_[done.clusters[i]] = Continuation{dir.nodeId, i, {}};
        add(bytes, dir.nodeId, false, &done.clusters, from);
        keep(dir.nodeId, std::move(done));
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

    // Adds the entry sets as nodes under `parentId`; queues their
    // directories. `chain` (a live directory's clusters, the bytes read from
    // index `from` on) notes which node stands in which cluster.
    //
    // In a live folder of the volume, sets found past its end entry are
    // what the system left there, listed as deleted ones are: a copy of a
    // live set (an implementation that moved the folder's entries and did
    // not clear the cluster) would otherwise be a second live file over the
    // first one's clusters. They keep their data (kNodeLiveData) unless the
    // claims find it a live file's. A set past zeros of a sector or more is
    // the folder's own (the zeros are damage), unless it names a file the
    // folder already holds live; when a sound one is found the folder is
    // told ("part of its entries read as zeros"), and the sets the zeros
    // cut with it.
    void add(ByteView bytes, std::uint32_t parentId, bool deletedBranch,
             const std::vector<std::uint32_t>* chain = nullptr, std::size_t from = 0) {
        // The chain index of the cluster that holds byte `offset`, and the LBA of that byte's sector.
        auto indexOf = [&](std::size_t offset) {
            return from + static_cast<std::size_t>(offset / geometry_.clusterBytes());
        };
        auto lbaOf = [&](std::size_t offset) -> std::uint64_t {
            const std::size_t index = indexOf(offset);
            return chain && index < chain->size() ? geometry_.clusterToLba((*chain)[index]) +
                                                        offset % geometry_.clusterBytes() / kSectorSize
                                                  : 0;
        };
        std::uint64_t unread = 0, unreadLba = 0;
        std::uint64_t zeroCut = 0, zeroCutLba = 0;  // sets cut by zeros, told with them unless sound ones follow
        std::optional<std::size_t> zerosHid;         // where the zeros stand that hid sound entries
        std::unordered_set<std::u16string> liveNames;
        // Past a damaged end entry only in a live folder of the volume:
        // elsewhere the clusters after an end may hold another's entries.
        const bool pastDamagedEnd = !deletedBranch && !link_;
        ForEachExfatEntrySet(bytes, [&](const ExfatEntrySet& read) {
            if (platform::stopRequested(runState_))
                return false;
            // A set whose file entry lay in a sector the device could not
            // give: told with that sector, its kind and times unknown.
            if (read.oddPrimary && read.oddType == kUnreadableEntryType)
                return true;
            const bool live = !read.deleted && !deletedBranch && !link_;
            const bool stale = live && (read.pastEnd || (read.pastZeros && liveNames.count(foldedName(read.name)) != 0));
            std::optional<ExfatEntrySet> changed;
            if (read.read != SetRead::Whole) {
                // A set not read whole is passed over in a deleted folder,
                // in a found one and as a deleted set: reused slots leave
                // such sets. A live set of a live folder of the volume is
                // kept when its stream entry is sound (its data is whole),
                // under the name read before the damage, made safe ("_"
                // for none); else it is told by its folder's path.
                if (!live || stale)
                    return true;
                if (read.read == SetRead::NoStream || !IsSoundExfatStream(read, geometry_)) {
                    // A set cut by a sector the device could not give is
                    // told with that sector.
                    if (read.cutByZeros) {
                        if (zeroCut++ == 0)
                            zeroCutLba = lbaOf(read.offset);
                    } else if (read.oddType != kUnreadableEntryType && unread++ == 0) {
                        unreadLba = lbaOf(read.offset);
                    }
                    return true;
                }
                changed = read;
                changed->name = SanitizeNodeName(read.name);
            }
            if (stale) {
                if (!changed)
                    changed = read;
                changed->deleted = true;
            } else if (live) {
                liveNames.insert(foldedName(read.name));
                if (read.pastZeros && read.read == SetRead::Whole && read.checksumHolds && !zerosHid)
                    zerosHid = read.zerosAt;
            }
            const ExfatEntrySet& set = changed ? *changed : read;
            CFileNode node = MakeExfatNode(set, geometry_, parentId);
            if (stale && !set.directory)
                node.flags |= kNodeLiveData;
            std::uint16_t flags = node.flags;
            std::uint32_t id = foundFiles()->AddFileNode(part_, node, link_);
            if (id == 0) {
                full_ = true;  // the node table is full: nothing more can be shown
                return false;
            }
            if (stale && !set.directory)
                notes_.pastEnd.push_back(id);
            else if (live && !set.checksumHolds && set.read != SetRead::OddPrimary)
                notes_.unproved.push_back({id, set.validLengthRead, set.dataLength});
            if (chain) {
                const std::size_t index = indexOf(set.offset);
                if (index >= 1 && index < chain->size())
                    continued_[(*chain)[index]].nodeIds.push_back(id);
            }
            CFileNode counted{};
            counted.flags = flags;
            CountFoundNodeState(counted);
            // A folder's entries lie in its whole allocation, whatever its
            // valid-data length says.
            if (set.directory && set.dataLength != 0) {
                if (geometry_.validCluster(set.firstCluster)) {
                    PendingDir sub{set.firstCluster, set.dataLength, id, set.contiguous, true,
                                   set.checksumHolds && set.read == SetRead::Whole};
                    (set.deleted || deletedBranch ? deleted_ : live_).push_back(sub);
                } else if (!set.deleted && !deletedBranch && !link_) {
                    // A live folder with entries whose first cluster is
                    // none of the volume's: nothing of it can be read.
                    tellLoss(BrokenLoss("folder", id, 0, BrokenKind::FolderClusterOutside));
                }
            }
            return true;
        }, pastDamagedEnd);
        if (zerosHid) {
            tellLoss(BrokenLoss("folder", parentId, lbaOf(*zerosHid), BrokenKind::EntriesReadAsZeros));
        } else if (zeroCut != 0) {
            if (unread == 0)
                unreadLba = zeroCutLba;
            unread += zeroCut;
        }
        if (unread != 0)
            tellLoss(BrokenLoss("folder", parentId, unreadLba, BrokenKind::EntriesUnread, unread));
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

    // What the walk found doubtful, for the claims.
    ExfatWalkNotes& notes() {
        notes_.foldersLost = foldersLost_;
        return notes_;
    }

private:
    // A live folder lost entries: told, and remembered for the notes.
    void tellLoss(const ParseReadLoss& loss) {
        foldersLost_ = true;
        NoteParseReadLoss(loss);
    }

    void noteBroken(std::uint32_t nodeId, const std::vector<std::uint32_t>& clusters) {
        tellLoss(BrokenLoss("folder", nodeId, geometry_.clusterToLba(clusters.back()), BrokenKind::ChainBreaks,
                            clusters.size()));
    }

    // A folder given up: its first cluster is not its own.
    void noteLost(const PendingDir& dir, BrokenKind kind) {
        tellLoss(BrokenLoss("folder", dir.nodeId, geometry_.clusterToLba(dir.firstCluster), kind));
    }

    void keep(std::uint32_t nodeId, ReadChain&& chain) {
        if (chain.clusters.size() > 1)
            chains_[nodeId] = std::move(chain);
    }

    // A live directory whose first cluster another live directory's chain
    // read as its own continuation: that chain ran into this directory (an
    // entry names a first cluster, the FAT only leads on from one), so the
    // entries read from there on are this directory's, and the other
    // directory's chain is broken where it left its own clusters. Their
    // nodes move here; `done` takes the clusters. Only while the nodes are
    // not linked yet (the parse of a known volume): a linked node's parent
    // holds it in its child list. Never when the entries to move hold this
    // directory's own entry or one of its parents': it would hold itself.
    bool takeOver(const PendingDir& dir, ReadChain& done) {
        auto it = continued_.find(dir.firstCluster);
        if (link_ || it == continued_.end())
            return false;
        const std::uint32_t owner = it->second.owner;
        const std::size_t index = it->second.index;
        auto chain = chains_.find(owner);
        if (owner == dir.nodeId || chain == chains_.end() || index == 0 || index >= chain->second.clusters.size())
            return false;
        ReadChain& theirs = chain->second;
        done.clusters.assign(theirs.clusters.begin() + static_cast<std::ptrdiff_t>(index), theirs.clusters.end());
        if (holdsParentOf(dir.nodeId, done.clusters)) {
            done.clusters.clear();
            return false;
        }
        done.ended = theirs.ended;
        theirs.clusters.resize(index);
        theirs.ended = false;
        noteBroken(owner, theirs.clusters);
        if (theirs.clusters.size() <= 1)
            chains_.erase(chain);
        for (std::size_t k = 0; k < done.clusters.size(); ++k) {
            Continuation& c = continued_[done.clusters[k]];
            for (std::uint32_t id : c.nodeIds)
                if (CFileNode* n = foundFiles()->GetFileNode(part_, id))
                    n->parentId = dir.nodeId;
            c.owner = dir.nodeId;
            c.index = k;
        }
        continued_.erase(dir.firstCluster);  // a first cluster: nothing can take it over
        return true;
    }

    // Whether the entries standing in `clusters` include node `id` or one
    // of the folders above it.
    bool holdsParentOf(std::uint32_t id, const std::vector<std::uint32_t>& clusters) const {
        std::unordered_set<std::uint32_t> held;
        for (std::uint32_t cluster : clusters)
            if (auto c = continued_.find(cluster); c != continued_.end())
                held.insert(c->second.nodeIds.begin(), c->second.nodeIds.end());
        // The way up to the root passes each node once at most: bounded by the table.
        for (std::uint32_t depth = 0; id != kRootNodeId && depth < part_.nodes().nodeCount; ++depth) {
            if (held.count(id) != 0)
                return true;
            const CFileNode* n = foundFiles()->GetFileNode(part_, id);
            if (!n || n->parentId == id)
                break;
            id = n->parentId;
        }
        return false;
    }

    const platform::StatusWord& runState_;
    SectorSource& disk_;
    CPartInfo& part_;
    ExfatGeometry geometry_;
    bool link_;
    bool rootSectorTest_;
    // A folder that lost a sector is named by its path when the walk ends.
    ParseLossNaming naming_;
    bool full_ = false;
    bool foldersLost_ = false;
    ExfatWalkNotes notes_;
    std::deque<PendingDir> live_;
    std::deque<PendingDir> deleted_;
    std::vector<std::byte> buffer_;
    // Of the live directories read, those of more than one cluster by node
    // id, and the clusters they read after their first.
    std::unordered_map<std::uint32_t, ReadChain> chains_;
    std::unordered_map<std::uint32_t, Continuation> continued_;
};

}  // namespace

bool IsWithinExfatHeap(const ExfatEntrySet& set, const ExfatGeometry& geometry) {
    // Clusters from the first to the heap's end, or for a chain any of the heap's.
    const std::uint64_t heapClusters = set.contiguous ? geometry.clustersToHeapEnd(set.firstCluster)
                                                      : geometry.clusterCount;
    return !set.lengthCut && set.dataLength <= heapClusters * geometry.clusterBytes();
}

bool IsSoundExfatStream(const ExfatEntrySet& set, const ExfatGeometry& geometry) {
    if (set.nameLength == 0)
        return false;
    if (set.firstCluster == 0)
        return set.dataLength == 0 && !set.lengthCut;
    return geometry.validCluster(set.firstCluster) && IsWithinExfatHeap(set, geometry);
}

CFileNode MakeExfatNode(const ExfatEntrySet& set, const ExfatGeometry& geometry, std::uint32_t parentId) {
    CFileNode node{};
    node.parentId = parentId;
    node.startCluster = set.firstCluster;
    node.startLba = geometry.validCluster(set.firstCluster) ? geometry.clusterToLba(set.firstCluster) : 0;
    // The system reads a file to its data length, zeros past its valid-data
    // length; lengths the heap cannot hold are damage, the valid one kept.
    const bool lengthsSound = IsWithinExfatHeap(set, geometry);
    node.size = lengthsSound ? set.dataLength : set.validLength;
    if (lengthsSound && !set.directory && set.validLength < set.dataLength)
        node.extra = NewExfatLengthsBlock(set.validLength, set.dataLength);
    node.ctime = set.ctime;
    node.mtime = set.mtime;
    NodeKind kind = set.directory ? (set.deleted ? kKindDeletedFolder : kKindFolder)
                                  : (set.deleted ? kKindDeletedFile : kKindFile);
    node.setKind(kind);
    if (!set.contiguous)
        node.flags |= kNodeFragments;
    // An odd first entry its checksum did not prove a file entry: the set
    // may be damaged beyond its type byte.
    if (!lengthsSound || set.read == SetRead::OddPrimary)
        node.flags |= kNodeDamaged;
    auto* name = static_cast<char16_t*>(MemAlloc((set.name.size() + 1) * sizeof(char16_t), kNameSite));
    std::copy(set.name.begin(), set.name.end(), name);
    name[set.name.size()] = 0;
    node.name = name;
    return node;
}

bool ReadExfatDirClusters(const platform::StatusWord& runState, SectorSource& disk, const ExfatGeometry& g,
                          const std::vector<std::uint32_t>& clusters, DirClusterTest test,
                          std::vector<std::byte>& buffer, DirRead* readOut, DirEnd end) {
    buffer.clear();
    DirRead ownRead;
    DirRead& lost = readOut ? *readOut : ownRead;
    lost = DirRead{};
    const std::uint32_t spc = g.sectorsPerCluster();
    // Past a clean end (DirEnd::ReadOn): the bytes of zeros met since, not
    // put in the buffer unless entries follow them.
    bool probing = false;
    std::uint64_t zeros = 0;
    bool ended = false;
    for (std::size_t i = 0; i < clusters.size() && !ended; ++i) {
        std::uint64_t lba = g.clusterToLba(clusters[i]);
        if (i > 0 && IsExfatVisitedDir(lba))
            break;  // another directory read this cluster first
        bool entered = false;  // the cluster is in the visited list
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
            if (done == 0 && test == DirClusterTest::Every &&
                (firstRead == n || !IsExfatDirSector(0, piece.subspan(std::size_t{firstRead} * kSectorSize,
                                                                      kSectorSize))) &&
                !(i > 0 && firstRead == 0 && entryType(piece, 0) == kTypeEnd)) {
                buffer.resize(old);
                return !buffer.empty();
            }
            // The folder's first sector holds an entry set or, empty, ends
            // at once; otherwise the folder is not here. One that cannot be
            // read is told as such.
            if (i == 0 && done == 0 && test == DirClusterTest::First && firstRead == 0 &&
                !IsExfatDirSector(0, piece.first(kSectorSize)) && !holdsEntrySet(piece.first(kSectorSize)) &&
                !isEmptyDirStart(piece)) {
                buffer.resize(old);
                lost.notDirectory = true;
                return false;
            }
            const bool resumed = probing;
            if (probing) {
                // Past the end, a sector that cannot be read tells nothing:
                // it is taken as zeros.
                for (std::uint32_t k = 0; k < n; ++k)
                    if (unread.contains(lba + done + k))
                        std::fill_n(piece.begin() + std::size_t{k} * kSectorSize, kSectorSize, std::byte{0});
                if (AllZero(piece)) {
                    // Entries that zeros hid follow them at once: the rest
                    // of a cluster that starts as zeros here is not read.
                    buffer.resize(old);
                    zeros += std::uint64_t{spc - done} * kSectorSize;
                    break;
                }
                if (!startsWithEntries(piece)) {
                    buffer.resize(old);  // other data: the folder ended
                    ended = true;
                    break;
                }
                // Entries follow the zeros: they are the folder's, where
                // they stand in it.
                std::vector<std::byte> kept(piece.begin(), piece.end());
                buffer.resize(old);
                try {
                    buffer.resize(old + zeros);
                    buffer.insert(buffer.end(), kept.begin(), kept.end());
                    lost.sectors.resize(buffer.size() / kSectorSize - n, false);
                } catch (const std::bad_alloc&) {
                    buffer.resize(old);
                    return !buffer.empty();
                }
                piece = MutableByteView(buffer.data() + buffer.size() - kept.size(), kept.size());
                zeros = 0;
                probing = false;
            }
            if (!entered) {
                AddExfatVisitedDir(lba, spc);
                entered = true;
            }
            for (std::uint32_t k = 0; k < n; ++k) {
                const bool bad = !resumed && unread.contains(lba + done + k);
                lost.sectors.push_back(bad);
                if (!bad)
                    continue;
                if (lost.count++ == 0)
                    lost.firstLba = lba + done + k;
                for (std::size_t slot = 0; slot < kEntriesPerSector; ++slot)
                    piece[std::size_t{k} * kSectorSize + slot * kEntrySize] = std::byte{kUnreadableEntryType};
            }
            if (end == DirEnd::ReadOn)
                probing = holdsCleanEnd(piece);
            else
                ended = end == DirEnd::CleanEnd ? holdsCleanEnd(piece) : holdsEndEntry(piece);
            done += n;
        }
    }
    lost.ended = ended || probing;
    return !buffer.empty();
}

bool WalkExfatDir(const platform::StatusWord& runState, SectorSource& disk, CPartInfo& part,
                  std::uint32_t firstCluster, std::uint64_t sizeLimit, std::uint32_t parentId, bool link,
                  ExfatWalkNotes* notes) {
    DirWalker walker(runState, disk, part, link, true);
    bool read = walker.walk({firstCluster, sizeLimit, parentId, false, false}, false);
    walker.drain();
    if (notes)
        *notes = std::move(walker.notes());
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
