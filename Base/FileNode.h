// The found-file node and the paged table that holds a partition's nodes.
// Nodes are plain data in zero-filled pages; a node owns its name, its child
// id array and its extra block (tagged blocks). The operations on the table
// live with the found-files model.
#pragma once

#include <array>
#include <cstdint>

#include "Base/PackedTime.h"

// Node flag bits.
enum FileNodeFlag : std::uint16_t {
    kNodeResident = 0x0001,   // data lies inside the node's FILE record at its start LBA (NTFS)
    kNodeInUse = 0x0008,      // kind bit 3
    kNodeFolder = 0x0010,     // kind bit 4
    kNodeKindMask = 0x0018,
    kNodeFragments = 0x0040,  // the extra block is a piece list {u64 LBA, u64 sectors}
};

// Node kinds (flag bits 3-4).
enum NodeKind : std::uint16_t {
    kKindDeletedFile = 0,
    kKindFile = 1,
    kKindDeletedFolder = 2,
    kKindFolder = 3,
};

constexpr std::uint32_t kRootNodeId = 5;
constexpr std::uint32_t kLostNodeId = 4;
constexpr std::uint32_t kMaxNodeId = 2000000;  // ids stay below this

struct CFileNode {
    std::uint32_t id;
    std::uint32_t parentId;
    std::uint32_t childCapacity;
    std::uint32_t childCount;
    std::uint32_t* childIds;     // tagged block, owned
    std::uint32_t fileCount;     // folder: files below it; MTS: bytes to skip in the first piece
    std::uint32_t startCluster;  // FAT/exFAT first cluster; NTFS run-list bytes; piece count
    std::uint64_t startLba;
    std::uint64_t size;          // folder: total of its files
    PackedTime ctime;
    PackedTime mtime;
    char16_t* name;              // zero-terminated UTF-16, tagged block, owned
    std::uint8_t* extra;         // NTFS mapping pairs or the piece list, owned
    std::uint8_t* preview;       // cached preview block (owned by the preview cache)
    std::uint8_t typeId;         // FileTypeId
    std::uint16_t flags;

    NodeKind kind() const { return static_cast<NodeKind>((flags & kNodeKindMask) >> 3); }
    void setKind(NodeKind k) { flags = static_cast<std::uint16_t>((flags & ~kNodeKindMask) | (k << 3)); }
    bool isFolder() const { return (flags & kNodeFolder) != 0; }
    bool inUse() const { return (flags & kNodeInUse) != 0; }
};

// Frees the node's name, child ids and extra block and clears every field.
void FreeFileNode(CFileNode* node);

// The 64 pages of a partition's nodes. Page 0 holds ids 0-1999, page 1
// 2000-9999, page 2 10000-49999, pages 3 on 100000 ids each from 50000.
struct NodePageTable {
    static constexpr std::size_t kPages = 64;
    std::array<CFileNode*, kPages> pages{};
    std::uint32_t nodeCount = 0;   // one more than the highest id stored
    std::uint32_t fileCount = 0;
    std::uint32_t classNodeBound = 0;

    // Frees every node and page; the table is empty afterwards.
    void freeAll();
};

// Where an id lives; false for ids of 2,000,000 and above.
bool NodePageIndex(std::uint32_t id, std::uint32_t& page, std::uint32_t& slot);
// Slots of a page by its tier.
std::uint32_t NodePageSlots(std::uint32_t page);
// A zeroed page of the page's tier.
CFileNode* AllocNodePage(std::uint32_t page);
