// The found-file node, the classification node and the paged table that holds
// either kind for one partition record. Nodes are plain data in zero-filled
// pages; a file node owns its name, its child id array and its extra block
// (tagged blocks), a class node its child id array. The table operations
// live with the found-files model; what needs no table is here, so that the
// parsers can fill nodes directly.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "Base/PackedTime.h"

// Node flag bits.
enum FileNodeFlag : std::uint16_t {
    kNodeResident = 0x0001,      // data lies inside the node's FILE record at its start LBA (NTFS)
    kNodeCheckMask = 0x0006,     // CheckState, bits 1-2
    kNodeInUse = 0x0008,         // kind bit 3
    kNodeFolder = 0x0010,        // kind bit 4
    kNodeKindMask = 0x0018,
    kNodeShown = 0x0020,         // passes the file filter (or holds a file that does)
    kNodeFragments = 0x0040,     // a video rebuilt from fragments: the extra block is its piece
                                 // list {u64 LBA, u64 sectors}, startCluster the piece count
    kNodeContentMask = 0x0180,   // ContentState, bits 7-8
    kNodeCompressed = 0x0200,    // NTFS: the data is LZNT1-compressed; the run-list block holds
                                 // after its mapping pairs one byte, log2 of the unit's clusters
    kNodeEncrypted = 0x0400,     // NTFS: the data is encrypted; it is recovered as stored
    kNodeRecycleRestored = 0x0800,  // a recycle-bin "$R" entry already copied to its former places
    kNodeLiveData = 0x1000,      // shown as deleted, but a copy of a live entry: its data is still
                                 // allocated (FAT: follow the chain, do not guess the freed clusters)
    kNodeReadLost = 0x2000,      // the preview worker read the file and part of it could not be
                                 // read (a sector the medium did not give, or its extents ended
                                 // first); set only once a read found it, never guessed
    kNodeDamaged = 0x4000,       // what the file system holds of the node is damaged (an NTFS FILE
                                 // record whose attributes do not run to their end; exFAT lengths
                                 // that are impossible: a valid-data length past the data length,
                                 // the size then cut to the latter, or a data length past what the
                                 // heap holds): its size and extents cannot be trusted, so a copy
                                 // of it is never whole
    kNodeStartGuessed = 0x8000,  // FAT32: a deleted entry's start cluster was taken from the entries
                                 // near it, confirmed by nothing on the medium: its runs are a
                                 // guess and may hold another file's bytes, so a copy of it is
                                 // never whole
};

// Node kinds (flag bits 3-4).
enum NodeKind : std::uint16_t {
    kKindDeletedFile = 0,
    kKindFile = 1,
    kKindDeletedFolder = 2,
    kKindFolder = 3,
};

// Tick state of a node in the views (flag bits 1-2).
enum CheckState : std::uint16_t {
    kCheckNone = 0,
    kCheckOn = 1,
    kCheckPartly = 2,  // a folder whose children are ticked in part
};

// What the preview knows of a node's content (flag bits 7-8).
enum ContentState : std::uint16_t {
    kContentUnknown = 0,
    kContentNothing = 1,  // looked at, nothing to show
    kContentQueued = 2,
    kContentCached = 3,   // a thumbnail or text excerpt is cached
};

// What a found file's own format says of its bytes (DiskScan/ContentCheck.h):
// a carved file, a deleted one or one of a lost or rebuilt volume may hold
// another file's bytes that its extents cannot show. Kept in the top two
// bits of the node's extentMark.
enum class ContentCheck : std::uint8_t {
    Unchecked = 0,  // not looked at (yet), or a file whose bytes need no check
    Sound = 1,      // its format's check passed
    Damaged = 2,    // its format's check failed: it is never whole
    Undecided = 3,  // checked, but the check could not decide (a variant it does not read)
};
constexpr std::uint8_t kExtentMarkBits = 0x3F;  // extentMark's bits that hold the views' mark

constexpr std::uint32_t kLostNodeId = 4;
constexpr std::uint32_t kRootNodeId = 5;
constexpr std::uint32_t kMaxNodeId = 2000000;  // ids stay below this

struct CFileNode {
    std::uint32_t id;
    std::uint32_t parentId;      // the root is its own parent
    std::uint32_t childCapacity;
    std::uint32_t childCount;
    std::uint32_t* childIds;     // tagged block, owned
    std::uint32_t fileCount;     // folder: files below it; MTS: bytes to skip in the first piece
    std::uint32_t startCluster;  // FAT/exFAT first cluster; NTFS run-list bytes; piece count
    std::uint64_t startLba;
    std::uint64_t size;          // folder: total of its files
    PackedTime ctime;
    PackedTime mtime;
    char16_t* name;              // zero-terminated UTF-16, tagged block, owned; null: empty slot
    std::uint8_t* extra;         // NTFS mapping pairs or the piece list, tagged block, owned
    std::uint8_t* preview;       // cached preview payload (owned by the preview cache)
    std::uint8_t typeId;         // FileTypeId
    // A cache of the found-files model (FileModel/NodeMarks.h): what the
    // views' mark of the file was judged from its extents (its low six
    // bits; the top two are its ContentCheck), and the version of the
    // lost-sector notes it was judged at (0: not judged yet). Both sit where
    // the record would otherwise pad.
    std::uint8_t extentMark;
    std::uint16_t flags;
    std::uint32_t extentMarkVersion;

    NodeKind kind() const { return static_cast<NodeKind>((flags & kNodeKindMask) >> 3); }
    void setKind(NodeKind k) { flags = static_cast<std::uint16_t>((flags & ~kNodeKindMask) | (k << 3)); }
    bool isFolder() const { return (flags & kNodeFolder) != 0; }
    bool inUse() const { return (flags & kNodeInUse) != 0; }
    CheckState checkState() const { return static_cast<CheckState>((flags & kNodeCheckMask) >> 1); }
    void setCheckState(CheckState s) {
        flags = static_cast<std::uint16_t>((flags & ~kNodeCheckMask) | ((s & 3) << 1));
    }
    ContentState contentState() const { return static_cast<ContentState>((flags & kNodeContentMask) >> 7); }
    void setContentState(ContentState s) {
        flags = static_cast<std::uint16_t>((flags & ~kNodeContentMask) | ((s & 3) << 7));
    }
    ContentCheck contentCheck() const { return static_cast<ContentCheck>(extentMark >> 6); }
    void setContentCheck(ContentCheck c) {
        extentMark = static_cast<std::uint8_t>((extentMark & kExtentMarkBits) | (static_cast<std::uint8_t>(c) << 6));
    }
    // The views' cached mark, without the content check.
    std::uint8_t cachedMark() const { return extentMark & kExtentMarkBits; }
    void setCachedMark(std::uint8_t mark) {
        extentMark = static_cast<std::uint8_t>((extentMark & ~kExtentMarkBits) | (mark & kExtentMarkBits));
    }
};
// Two million of them fill 23 pages; every byte here is 2 MB there. The
// times took 8 bytes more when they outgrew 32 bits (dates after 2043).
static_assert(sizeof(CFileNode) <= 96, "keep the node compact");

// A node of the classification records: it stands for node `nodeId` of the
// model's record `partIndex`. Its first five fields match CFileNode's.
struct CClassNode {
    std::uint32_t id;
    std::uint32_t parentId;
    std::uint32_t childCapacity;
    std::uint32_t childCount;
    std::uint32_t* childIds;  // tagged block, owned
    std::uint32_t partIndex;
    std::uint32_t nodeId;
};

// The node's name up to its terminator (empty for a node without one).
std::u16string_view NodeName(const CFileNode& node);

// Frees the node's name, child ids and extra block and clears every field
// (the slot becomes empty). Null is ignored.
void FreeFileNode(CFileNode* node);
// Frees a class node's child ids and clears it.
void ClearClassNode(CClassNode* node);

// Clears the record (without freeing: it holds nothing yet) and gives it a
// copy of the name, id 0, the parent and the kind.
void InitNamedNode(CFileNode& node, std::uint32_t parentId, std::u16string_view name, NodeKind kind);
// Replaces the node's name by a copy of the text.
void SetNodeName(CFileNode& node, std::u16string_view name);

// Appends an id to the node's children; the array starts at 8 entries and
// grows by 2 while small, else by half. Returns the index of the new entry.
std::uint32_t AddChildId(CFileNode& node, std::uint32_t id);
std::uint32_t AddChildId(CClassNode& node, std::uint32_t id);
// Removes the first entry equal to the id (the capacity stays).
void RemoveChildId(CFileNode& node, std::uint32_t id);
void RemoveChildId(CClassNode& node, std::uint32_t id);

// True for a node named "$RECYCLE.BIN" in any ASCII letter case.
bool IsRecycleBinNode(const CFileNode& node);

// The pages of a partition's nodes. Page 0 holds ids 0-1999, page 1
// 2000-9999, page 2 10000-49999, pages 3 on 100000 ids each from 50000.
// A table holds file nodes (pages) or class nodes (classPages), never both.
struct NodePageTable {
    static constexpr std::size_t kPages = 64;
    std::array<CFileNode*, kPages> pages{};
    std::array<CClassNode*, kPages> classPages{};
    std::uint32_t nodeCount = 0;   // one more than the highest id stored, or a reserved bound
    std::uint32_t fileCount = 0;   // files added with linking
    std::uint32_t classNodeBound = 0;

    // Frees every node and page; the table is empty afterwards.
    void freeAll();
    // Frees every node and page but keeps the counts.
    void freePages();
};

// Where an id lives; false for ids of 2,000,000 and above.
inline bool NodePageIndex(std::uint32_t id, std::uint32_t& page, std::uint32_t& slot) {
    if (id >= kMaxNodeId)
        return false;
    if (id < 2000) {
        page = 0;
        slot = id;
    } else if (id < 10000) {
        page = 1;
        slot = id - 2000;
    } else if (id < 50000) {
        page = 2;
        slot = id - 10000;
    } else {
        page = 3 + (id - 50000) / 100000;
        slot = (id - 50000) % 100000;
    }
    return true;
}
// The file node of `id` in the table: one that was stored there (its id
// and name set), else null.
inline const CFileNode* FindFileNode(const NodePageTable& table, std::uint32_t id) {
    std::uint32_t page = 0, slot = 0;
    if (id >= table.nodeCount || !NodePageIndex(id, page, slot) || !table.pages[page])
        return nullptr;
    const CFileNode& node = table.pages[page][slot];
    return node.id == id && node.name ? &node : nullptr;
}
// Slots of a page by its tier.
std::uint32_t NodePageSlots(std::uint32_t page);
// A zeroed page of the page's tier.
CFileNode* AllocNodePage(std::uint32_t page);
CClassNode* AllocClassNodePage(std::uint32_t page);
