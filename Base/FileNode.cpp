#include "Base/FileNode.h"

#include <cstring>

#include "Base/TaggedMemory.h"

void FreeFileNode(CFileNode* node) {
    if (!node)
        return;
    MemFree(node->name);
    MemFree(node->childIds);
    MemFree(node->extra);
    std::memset(static_cast<void*>(node), 0, sizeof *node);
}

bool NodePageIndex(std::uint32_t id, std::uint32_t& page, std::uint32_t& slot) {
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

std::uint32_t NodePageSlots(std::uint32_t page) {
    switch (page) {
    case 0: return 2000;
    case 1: return 8000;
    case 2: return 40000;
    default: return 100000;
    }
}

CFileNode* AllocNodePage(std::uint32_t page) {
    return static_cast<CFileNode*>(MemAlloc(std::uint64_t{NodePageSlots(page)} * sizeof(CFileNode), 40));
}

void NodePageTable::freeAll() {
    for (std::uint32_t p = 0; p < kPages; ++p) {
        CFileNode* nodes = pages[p];
        if (!nodes)
            continue;
        std::uint32_t slots = NodePageSlots(p);
        for (std::uint32_t s = 0; s < slots; ++s)
            if (nodes[s].name || nodes[s].childIds || nodes[s].extra)
                FreeFileNode(&nodes[s]);
        MemFree(nodes);
        pages[p] = nullptr;
    }
    nodeCount = 0;
    fileCount = 0;
    classNodeBound = 0;
}
