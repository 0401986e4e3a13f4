// A small node table behind the found-files services, for the parser tests:
// it stores the nodes the parser adds and answers lookups, and lists them by
// path.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "Base/FoundFileServices.h"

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
};

// Installs itself while alive. Only the node-table operations the parser
// calls do anything; the rest answer 0.
class FakeNodeTable : public IFoundFileServices {
public:
    FakeNodeTable();
    ~FakeNodeTable() override;

    // Ids from this one on are refused (0), as a full table refuses them.
    void setIdLimit(std::uint32_t limit) { idLimit_ = limit; }
    // Called after every stored node.
    void onAdd(std::function<void(const CFileNode&)> hook) { onAdd_ = std::move(hook); }

    // Every named node but the root and the lost-files folder, sorted by path.
    std::vector<ListedNode> list() const;
    // The same without paths or order (cheap for deep trees).
    std::vector<ListedNode> nodes() const;
    const ListedNode* find(const std::string& path) const;
    std::size_t size() const { return nodes_.size(); }

    std::uint32_t AddFileNode(CPartInfo& part, CFileNode& node, bool link) override;
    CFileNode* GetFileNode(CPartInfo& part, std::uint32_t id) override;
    void AddRootNodes(CPartInfo& part) override;
    void LinkFileNodes(CPartInfo&, bool) override { ++linkCalls; }
    void MergeRecycleBinFolders(CPartInfo&) override { ++mergeCalls; }
    int linkCalls = 0;
    int mergeCalls = 0;

    void CopyFileNode(const CFileNode&, CFileNode&) override {}
    void AddFolderNode(CPartInfo&, std::uint32_t, std::uint32_t, const std::u16string&, NodeKind) override {}
    std::uint32_t AddLostDirNode(CPartInfo&, std::uint64_t, std::uint64_t) override { return 0; }
    bool GetChildNodes(CPartInfo&, const CFileNode&, std::vector<std::uint32_t>&, bool) override { return false; }
    std::uint32_t CountFileNodes(CPartInfo&) override { return 0; }
    void CountFolderFiles(CPartInfo&, const CFileNode&, std::uint64_t&, std::uint64_t&) override {}
    void CompactNodeTable(CPartInfo&) override {}
    void PackNodeRange(CPartInfo&, std::uint32_t, std::uint32_t) override {}
    void MergeLostDirs(CPartInfo&, const std::vector<LostDirEntry>&) override {}
    CFileNode* GetTypeFolderNode(CPartInfo&, std::uint32_t) override { return nullptr; }
    void GroupLostFiles(CPartInfo&) override {}
    void FreeNodeTable(CPartInfo&) override {}
    CPartInfo ClonePartInfo(const CPartInfo& part) override { return part; }
    void PickAndRecycle(std::vector<CPartInfo>&, CPartInfo&, std::uint32_t) override {}
    void BuildLostAndRecycle(std::vector<CPartInfo>&, std::uint32_t, CPartInfo&) override {}
    std::uint64_t ReadNodeFile(std::uint8_t*, std::uint64_t, const CFileNode&, CPartInfo&, std::uint64_t) override {
        return 0;
    }
    std::uint32_t ModelRecordCount() override { return 0; }
    void Rebuild(platform::StatusWord*) override {}
    void Clear() override {}
    void AddHandScanResults(platform::StatusWord*, std::vector<CPartInfo>&) override {}
    void AddParsedPart(CPartInfo&, platform::StatusWord*) override {}
    void AddFoundFile(std::uint32_t, void*, std::uint64_t, std::uint64_t) override {}
    void AddDeepScanResults(const std::vector<CSectorInfo>&) override {}
    void AddFragmentResult(const CFileNode&) override {}
    bool GetPart(std::uint32_t, CPartInfo&) override { return false; }
    std::string GetPartTitle(const CPartInfo&) override { return {}; }
    bool StartSaveScanState() override { return false; }
    bool AskUseSaveData(const CPartInfo&, std::string&) override { return false; }
    bool LoadScanSaveData(platform::StatusWord*, const std::string&) override { return false; }
    void ClearPreviewCache() override {}
    void ClearPreviewQueue() override {}

private:
    std::string pathOf(const CFileNode& node) const;

    std::map<std::uint32_t, CFileNode> nodes_;
    std::uint32_t idLimit_ = kMaxNodeId;
    std::function<void(const CFileNode&)> onAdd_;
};

}  // namespace exfat_test
