#include "tests/ParseFileSystem/ParseExfat/FakeNodeTable.h"

#include <algorithm>

#include "Base/TaggedMemory.h"
#include "Base/TextUtil.h"

namespace exfat_test {

FakeNodeTable::FakeNodeTable() { setFoundFiles(this); }

FakeNodeTable::~FakeNodeTable() {
    setFoundFiles(nullptr);
    for (auto& [id, n] : nodes_)
        MemFree(n.name);
}

CFileNode* FakeNodeTable::GetFileNode(CPartInfo&, std::uint32_t id) {
    auto it = nodes_.find(id);
    return it == nodes_.end() ? nullptr : &it->second;
}

void FakeNodeTable::AddRootNodes(CPartInfo& part) {
    for (std::uint32_t id : {kLostNodeId, kRootNodeId}) {
        CFileNode n{};
        n.id = id;
        n.parentId = kRootNodeId;
        n.setKind(id == kRootNodeId ? kKindFolder : kKindDeletedFolder);
        auto* name = static_cast<char16_t*>(MemAlloc(4, 1));
        name[0] = id == kRootNodeId ? u'.' : u'L';
        n.name = name;
        AddFileNode(part, n, false);
    }
}

std::uint32_t FakeNodeTable::AddFileNode(CPartInfo& part, CFileNode& node, bool) {
    std::uint32_t id = node.id != 0 ? node.id : std::max<std::uint32_t>(part.nodes().nodeCount, 6);
    if (id >= idLimit_) {
        MemFree(node.name);
        node.name = nullptr;
        return 0;
    }
    node.id = id;
    auto [it, fresh] = nodes_.try_emplace(id, node);
    if (!fresh) {
        MemFree(it->second.name);
        it->second = node;
    }
    part.nodes().nodeCount = std::max(part.nodes().nodeCount, id + 1);
    if (onAdd_)
        onAdd_(node);
    return id;
}

std::string FakeNodeTable::pathOf(const CFileNode& node) const {
    std::string path = utf16ToUtf8(node.name);
    std::uint32_t parent = node.parentId;
    for (std::size_t steps = 0; parent != kRootNodeId && steps < nodes_.size(); ++steps) {
        auto it = nodes_.find(parent);
        if (it == nodes_.end())
            return "?/" + path;
        path = utf16ToUtf8(it->second.name) + "/" + path;
        parent = it->second.parentId;
    }
    return path;
}

std::vector<ListedNode> FakeNodeTable::list() const {
    std::vector<ListedNode> out;
    for (const auto& [id, n] : nodes_) {
        if (id == kRootNodeId || id == kLostNodeId)
            continue;
        out.push_back({pathOf(n), n.kind(), n.size, n.startLba, n.startCluster, n.ctime, n.mtime, n.flags});
    }
    std::sort(out.begin(), out.end(), [](const ListedNode& a, const ListedNode& b) { return a.path < b.path; });
    return out;
}

std::vector<ListedNode> FakeNodeTable::nodes() const {
    std::vector<ListedNode> out;
    for (const auto& [id, n] : nodes_)
        out.push_back({{}, n.kind(), n.size, n.startLba, n.startCluster, n.ctime, n.mtime, n.flags});
    return out;
}

const ListedNode* FakeNodeTable::find(const std::string& path) const {
    static thread_local std::vector<ListedNode> listed;
    listed = list();
    for (const ListedNode& n : listed)
        if (n.path == path)
            return &n;
    return nullptr;
}

}  // namespace exfat_test
