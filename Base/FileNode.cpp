/*
 * Manages the memory of node records: file node names, child id arrays and extra blocks, class
 * node child ids, and the zeroed pages that hold them. One template per operation serves both node
 * kinds, since both structs begin with the same child fields. Freeing a node zeroes it, and the
 * null name left behind marks the slot empty.
 */
#include "Base/FileNode.h"

#include <algorithm>
#include <cstring>

#include "Base/TaggedMemory.h"
#include "Base/TextUtil.h"

namespace {

constexpr std::uint16_t kSiteNodePage = 40;
constexpr std::uint16_t kSiteClassPage = 41;
constexpr std::uint16_t kSiteNodeName = 42;
constexpr std::uint16_t kSiteChildIds = 43;

template <class Node>
std::uint32_t addChild(Node& node, std::uint32_t id) {
    // A node with no array gets 8 fresh entries, and its count restarts at 0, so any count it held
    // before is dropped.
    if (node.childCapacity == 0 || !node.childIds) {
        MemFree(node.childIds);
        node.childCapacity = 8;
        node.childCount = 0;
        node.childIds = static_cast<std::uint32_t*>(MemAlloc(8 * sizeof(std::uint32_t), kSiteChildIds));
    } else if (node.childCount >= node.childCapacity) {
        // From 8 the capacity grows by half, 8 to 12 to 18 to 27. The entries are copied to the
        // new block before the old one is freed.
        std::uint32_t grown = node.childCapacity <= 4 ? node.childCapacity + 2
                                                      : node.childCapacity + node.childCapacity / 2;
        auto* ids = static_cast<std::uint32_t*>(MemAlloc(std::uint64_t{grown} * sizeof(std::uint32_t), kSiteChildIds));
        std::copy_n(node.childIds, node.childCapacity, ids);
        MemFree(node.childIds);
        node.childIds = ids;
        // Pins the count to the old capacity, the number of entries copied.
        node.childCount = node.childCapacity;
        node.childCapacity = grown;
    }
    node.childIds[node.childCount] = id;
    return node.childCount++;
}

template <class Node>
void removeChild(Node& node, std::uint32_t id) {
    if (!node.childIds)
        return;
    // Clamping to the capacity keeps the search inside the array. Later entries shift down one so
    // order is kept, and only the first match is removed.
    std::uint32_t count = std::min(node.childCount, node.childCapacity);
    std::uint32_t* end = node.childIds + count;
    std::uint32_t* at = std::find(node.childIds, end, id);
    if (at == end)
        return;
    std::copy(at + 1, end, at);
    node.childCount = count - 1;
}

template <class Node>
Node* allocPage(std::uint32_t page, std::uint16_t site) {
    return static_cast<Node*>(MemAlloc(std::uint64_t{NodePageSlots(page)} * sizeof(Node), site));
}

}  // namespace

std::u16string_view NodeName(const CFileNode& node) {
    if (!node.name)
        return {};
    // A name is a zero-filled tagged block: its terminator lies inside it.
    std::size_t max = MemBlockSize(node.name) / sizeof(char16_t);
    // Searching no further than the block's size keeps a name without terminator from running past
    // its block.
    const char16_t* end = std::find(node.name, node.name + max, u'\0');
    return {node.name, static_cast<std::size_t>(end - node.name)};
}

void FreeFileNode(CFileNode* node) {
    if (!node)
        return;
    MemFree(node->name);
    MemFree(node->childIds);
    MemFree(node->extra);
    // Zeroing nulls the name, marking the slot empty. The preview pointer is cleared but not
    // freed, since the preview cache owns it.
    std::memset(static_cast<void*>(node), 0, sizeof *node);
}

void ClearClassNode(CClassNode* node) {
    if (!node)
        return;
    MemFree(node->childIds);
    std::memset(static_cast<void*>(node), 0, sizeof *node);
}

void InitNamedNode(CFileNode& node, std::uint32_t parentId, std::u16string_view name, NodeKind kind) {
    // Cleared first so that SetNodeName frees a null name rather than whatever the record held.
    std::memset(static_cast<void*>(&node), 0, sizeof node);
    SetNodeName(node, name);
    node.parentId = parentId;
    node.setKind(kind);
}

void SetNodeName(CFileNode& node, std::u16string_view name) {
    // One unit more than the text: the block comes zeroed, so that unit is the terminator. The
    // copy is made before the old name is freed, so a view into the old name still reads live
    // memory.
    auto* copy = static_cast<char16_t*>(MemAlloc((name.size() + 1) * sizeof(char16_t), kSiteNodeName));
    std::copy(name.begin(), name.end(), copy);
    MemFree(node.name);
    node.name = copy;
}

std::uint32_t AddChildId(CFileNode& node, std::uint32_t id) { return addChild(node, id); }
std::uint32_t AddChildId(CClassNode& node, std::uint32_t id) { return addChild(node, id); }
void RemoveChildId(CFileNode& node, std::uint32_t id) { removeChild(node, id); }
void RemoveChildId(CClassNode& node, std::uint32_t id) { removeChild(node, id); }

bool IsRecycleBinNode(const CFileNode& node) {
    static constexpr std::u16string_view kRecycle = u"$RECYCLE.BIN";
    std::u16string_view name = NodeName(node);
    // Lengths are compared first, so the case-blind compare of 12 units matches only the whole
    // name.
    return name.size() == kRecycle.size() && CompareNoCaseN(name.data(), kRecycle.data(), kRecycle.size()) == 0;
}

std::uint32_t NodePageSlots(std::uint32_t page) {
    switch (page) {
    // These sizes match NodePageIndex: 2000, 8000 and 40000 slots reach id 50000, then each later
    // page takes 100000.
    case 0: return 2000;
    case 1: return 8000;
    case 2: return 40000;
    default: return 100000;
    }
}

CFileNode* AllocNodePage(std::uint32_t page) { return allocPage<CFileNode>(page, kSiteNodePage); }
CClassNode* AllocClassNodePage(std::uint32_t page) { return allocPage<CClassNode>(page, kSiteClassPage); }

void NodePageTable::freePages() {
    for (std::uint32_t p = 0; p < kPages; ++p) {
        if (CFileNode* nodes = pages[p]) {
            std::uint32_t slots = NodePageSlots(p);
            for (std::uint32_t s = 0; s < slots; ++s)
                if (nodes[s].name || nodes[s].childIds || nodes[s].extra)
                    FreeFileNode(&nodes[s]);
            MemFree(nodes);
            pages[p] = nullptr;
        }
        if (CClassNode* nodes = classPages[p]) {
            std::uint32_t slots = NodePageSlots(p);
            for (std::uint32_t s = 0; s < slots; ++s)
                if (nodes[s].childIds)
                    ClearClassNode(&nodes[s]);
            MemFree(nodes);
            classPages[p] = nullptr;
        }
    }
}

void NodePageTable::freeAll() {
    freePages();
    nodeCount = 0;
    fileCount = 0;
    classNodeBound = 0;
}
