// The program's node table, installed for the parser tests, with two hooks a
// test needs (a lower id limit, a call after every stored node) and a
// listing of a record's nodes by path.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "FileModel/FoundFiles.h"

namespace exfat_test {

struct ListedNode {
    std::string path;  // from the root, "/" separated
    NodeKind kind;
    std::uint64_t size;
    std::uint64_t startLba;
    std::uint32_t startCluster;
    PackedTime ctime;
    PackedTime mtime;
    std::uint16_t flags;
    std::uint8_t typeId;
    std::uint32_t id;
};

// Installs itself while alive.
class NodeTableUnderTest : public FoundFiles {
public:
    NodeTableUnderTest() { setFoundFiles(this); }
    ~NodeTableUnderTest() override { setFoundFiles(nullptr); }

    // Ids from this one on are refused (0), as a full table refuses them.
    void setIdLimit(std::uint32_t limit) { idLimit_ = limit; }
    // Called after every stored node.
    void onAdd(std::function<void()> hook) { onAdd_ = std::move(hook); }
    std::uint32_t stored() const { return stored_; }

    std::uint32_t AddFileNode(CPartInfo& part, CFileNode& node, bool link) override;

private:
    std::uint32_t idLimit_ = kMaxNodeId;
    std::uint32_t stored_ = 0;
    std::function<void()> onAdd_;
};

// Every named node of the record but the root and the lost-files folder;
// sorted by path unless `withPaths` is false (then paths are empty: cheap
// for deep trees).
std::vector<ListedNode> listNodes(CPartInfo& part, bool withPaths = true);
// The node at `path`, if listed.
bool findNode(CPartInfo& part, const std::string& path, ListedNode& out);

}  // namespace exfat_test
