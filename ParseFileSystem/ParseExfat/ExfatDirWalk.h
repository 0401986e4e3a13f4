// Walks the directory tree of an exFAT volume into the record's node table.
// The walk keeps a queue instead of recursing and holds one directory buffer
// at a time. Live directories are all walked before any deleted one, and a
// deleted directory is read only when its first sector still looks like an
// exFAT directory and its clusters were not read as another directory: a
// cluster that a live folder took over never lists its files under a
// deleted folder, and reused data yields no invented entries.
//
// A live directory's FAT chain ends where it breaks (a free, bad or
// out-of-heap entry, a loop, a cluster another directory read, an end mark
// before the directory's length); the entries read before stay, and unless
// they ended there the loss is noted ("its cluster chain breaks after N
// clusters"). A chain that ran into a directory walked later gives that
// directory its entries back.
//
// A live folder is given up only when its first cluster is plainly not its
// own: another folder's (the root's, or one read before, that no chain ran
// into) or no folder's at all (no entry set and no end entry at its start),
// or none of the volume's clusters. In a volume's own parse the loss is
// noted with the folder's path.
//
// A live folder of the volume is read to its data length (its valid-data
// length aside) and past a damaged end entry: a type 0x00 slot with other
// bytes after it in its piece is a damaged entry, not the folder's end; the
// sets after it are read as any others.
//
// An entry set of a live folder that cannot be read whole (an odd entry
// among its name entries, an odd stream entry, a set cut short, a first
// entry of an odd type that its checksum does not prove a file entry)
// costs only what it held: with a sound stream entry its file or folder is kept under
// the name read before the damage, made safe ("_" for none); without one
// the folder's path is noted ("an entry could not be read"). Deleted sets,
// and sets in deleted or found folders, that cannot be read whole are
// passed over: reused slots leave them.
#pragma once

#include <cstdint>
#include <vector>

#include "Base/Bytes.h"
#include "Base/FileNode.h"
#include "Base/PartInfo.h"
#include "ParseFileSystem/ParseExfat/ExfatBoot.h"
#include "ParseFileSystem/ParseExfat/ExfatEntrySet.h"
#include "ParseFileSystem/ParseExfat/ExfatSectorSource.h"
#include "Platform/StatusWord.h"

namespace exfat {

// What a walk of a volume found doubtful, for the claims on its clusters.
struct ExfatWalkNotes {
    // A live folder lost entries: sectors it could not read, a broken
    // chain, a folder given up.
    bool foldersLost = false;
    // Live files and folders whose entry set's checksum fails (a set whose
    // first entry's type is odd aside: it is marked damaged): a field of it
    // is damaged, its lengths or first cluster maybe. The lengths as read.
    struct Unproved {
        std::uint32_t id;
        std::uint64_t validLength;
        std::uint64_t dataLength;
    };
    std::vector<Unproved> unproved;
    // Files found past a live folder's end entry, listed as deleted with
    // kNodeLiveData.
    std::vector<std::uint32_t> pastEnd;
};

// Reads the directory at `firstCluster` (FAT chain, at most `sizeLimit`
// bytes: kMaxDirBytes for the root folder) under `parentId`, then every
// directory below it. True when the directory itself was read: false when a
// stop was requested, the cluster is invalid or already visited, or nothing
// could be read. `notes` (may be null) takes what the walk found doubtful.
bool WalkExfatDir(const platform::StatusWord& runState, SectorSource& disk, CPartInfo& part,
                  std::uint32_t firstCluster, std::uint64_t sizeLimit, std::uint32_t parentId, bool link,
                  ExfatWalkNotes* notes = nullptr);

// Adds the entry sets of `entries` under `parentId` and walks the
// directories among them. With `link`, the first sector must be a
// directory's (IsExfatDirSector from slot 0, or with `rootSectorTest` also a
// root directory's first sector), else nothing is added and the answer is
// false; the directories walked below are tested the same way.
bool ParseExfatDirEntries(const platform::StatusWord& runState, SectorSource& disk, CPartInfo& part,
                          ByteView entries, std::uint32_t parentId, bool link, bool rootSectorTest = true);

// What a read of a directory's clusters met: the sectors the device could
// not give, whether an end entry ended the directory, and whether its first
// cluster was found to be no directory's.
struct DirRead {
    std::vector<bool> sectors;  // one per sector of the buffer read
    std::uint64_t count = 0;    // of them unreadable
    std::uint64_t firstLba = 0;
    bool ended = false;
    bool notDirectory = false;
};

// Which clusters of a directory are read only when they look like a directory's.
enum class DirClusterTest {
    // Every cluster given: the root folder (the volume's test saw its first
    // sector), a live folder's clusters after its first.
    None,
    // A live folder an entry names: its first sector, when it can be read,
    // must hold a sound entry set (odd entries beside it do not count) or
    // start with an end entry (an empty folder); otherwise nothing is read.
    First,
    // A deleted folder: each cluster's first sector must be a directory
    // sector (for the first cluster, its first readable one).
    Every,
};

// Where the read of a directory's clusters takes its entries to end.
enum class DirEnd {
    // At the first piece that holds an end entry: a deleted folder, a found
    // one (the clusters after an end may hold another's entries).
    AnyEndEntry,
    // At a piece whose last entry is all zeros, as the system ends a folder
    // in a cleared cluster: a type 0x00 with other bytes after it is a
    // damaged slot (a live folder of the volume whose entry set is not
    // proved by its checksum: its length may be damaged).
    CleanEnd,
    // As CleanEnd, but the folder is read on to its length when entries
    // follow the zeros (a live folder of the volume whose set's checksum
    // holds, the root): a sector a failing device gives as zeros would end
    // it. Past a clean end the next piece of its cluster is read, and the
    // first piece of each later cluster; one all zeros costs the rest of
    // its cluster no read, one of other data (no entry set at its first
    // entry that is not zeros) ends the folder, and one of entries takes
    // the zeros before it into the buffer, where they stand. Sectors that
    // cannot be read there count as zeros.
    ReadOn,
};

// Reads the given directory clusters one after another into `buffer`,
// entering each cluster's LBA in the visited list. Stops where `end` says
// (nothing after an end belongs to the directory), before a cluster another
// directory has claimed, and before a cluster that fails `test` (for the
// first cluster that means nothing is read, and nothing is entered). A
// sector the device cannot give becomes entries of no kind, which the walk
// passes over: its zeros would read as the directory's end, and the entries
// after it would be lost with it; such a sector does not decide a deleted
// cluster, its first readable one does. `read` (may be null) lists them and
// tells whether an end was met. False when a stop was requested or nothing
// was read.
bool ReadExfatDirClusters(const platform::StatusWord& runState, SectorSource& disk, const ExfatGeometry& geometry,
                          const std::vector<std::uint32_t>& clusters, DirClusterTest test,
                          std::vector<std::byte>& buffer, DirRead* read = nullptr,
                          DirEnd end = DirEnd::AnyEndEntry);

// Whether the set's data lies in the heap: its valid-data length not past
// its data length, and that not past what the heap holds from its first
// cluster (any of the heap's clusters for a FAT chain).
bool IsWithinExfatHeap(const ExfatEntrySet& set, const ExfatGeometry& geometry);

// Whether the stream entry read into `set` can be a file's or a folder's
// as it stands: a name length, a first cluster of the heap with its data
// within it, or no cluster and no data. What keeps a set whose name could
// not be read whole.
bool IsSoundExfatStream(const ExfatEntrySet& set, const ExfatGeometry& geometry);

// The node of one entry set: start LBA on the device (0 when the first
// cluster lies outside the heap), size the data length (the system reads
// a file to it, zeros past its valid-data length: a file whose valid-data
// length is below it keeps both in its extra block, NewExfatLengthsBlock),
// flags by kind, 0x40 for a FAT chain, and kNodeDamaged when the lengths
// are damaged (the valid-data length was cut to the data length, or the
// data length passes what the heap holds from the first cluster: the size
// is then the valid-data length) or an odd first entry was not proved a
// file entry (SetRead::OddPrimary). The name is a new tagged block the node
// owns.
CFileNode MakeExfatNode(const ExfatEntrySet& set, const ExfatGeometry& geometry, std::uint32_t parentId);

}  // namespace exfat
