// What the engine (parsers, scan, post-scan passes) needs of the found-files
// subsystem: the node-table operations on a record, the found-files model,
// the scan-state files and the preview cache. The found-files subsystem
// implements it and installs it at start-up; tests install doubles.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Base/FileNode.h"
#include "Base/PartInfo.h"
#include "Platform/StatusWord.h"

struct CSectorInfo;  // the scan's sector-index record

// One entry of the lost-directory merge: a folder found at an LBA.
struct LostDirEntry {
    std::uint64_t lba;
    std::uint32_t folderId;
};

class IFoundFileServices {
public:
    virtual ~IFoundFileServices() = default;

    // ---- node table of one record ----
    // Stores a copy of the node (the table takes over its name, child list and
    // extra block, stored or not: the caller's record owns nothing afterwards).
    // Id 0 means the next free id. With link, the node joins its parent's
    // children and a file's size is added up the parent chain.
    // Returns the id, or 0 when refused.
    virtual std::uint32_t AddFileNode(CPartInfo& part, CFileNode& node, bool link) = 0;
    virtual CFileNode* GetFileNode(CPartInfo& part, std::uint32_t id) = 0;
    virtual void CopyFileNode(const CFileNode& from, CFileNode& to) = 0;
    virtual void AddRootNodes(CPartInfo& part) = 0;
    // A fresh folder with a copy of the name (id 0: the next id); the id, or 0.
    virtual std::uint32_t AddFolderNode(CPartInfo& part, NodeKind kind, std::uint32_t parentId, std::uint32_t id,
                                        const std::u16string& name, bool link) = 0;
    virtual std::uint32_t AddLostDirNode(CPartInfo& part, std::uint64_t cluster, std::uint64_t lba) = 0;
    virtual void LinkFileNodes(CPartInfo& part, bool repair) = 0;
    virtual bool GetChildNodes(CPartInfo& part, const CFileNode& node, std::vector<std::uint32_t>& ids,
                               bool foldersOnly) = 0;
    virtual std::uint32_t CountFileNodes(CPartInfo& part) = 0;
    virtual void CountFolderFiles(CPartInfo& part, const CFileNode& folder, std::uint64_t& files,
                                  std::uint64_t& bytes) = 0;
    virtual void CompactNodeTable(CPartInfo& part) = 0;
    virtual void PackNodeRange(CPartInfo& part, std::uint32_t firstId, std::uint32_t endId) = 0;
    virtual void MergeLostDirs(CPartInfo& part, const std::vector<LostDirEntry>& dirs) = 0;
    virtual void MergeRecycleBinFolders(CPartInfo& part) = 0;
    virtual CFileNode* GetTypeFolderNode(CPartInfo& part, std::uint32_t typeId) = 0;
    virtual void GroupLostFiles(CPartInfo& part) = 0;
    virtual void FreeNodeTable(CPartInfo& part) = 0;
    // A deep copy with tables of its own (the source is compacted first);
    // false, destination untouched, when the source holds no nodes.
    virtual bool ClonePartInfo(CPartInfo& source, CPartInfo& destination) = 0;
    virtual void PickAndRecycle(std::vector<CPartInfo>& results, CPartInfo& part, std::uint32_t recoveryMode) = 0;
    // Splits the source into its existing files (kept in it) and a new
    // record of its deleted files; false, nothing made, with "NoPickFile"
    // set or when the source has no nodes.
    virtual bool PickNodes(CPartInfo& source, CPartInfo& destination) = 0;
    virtual void BuildLostAndRecycle(std::vector<CPartInfo>& results, std::uint32_t recoveryMode,
                                     CPartInfo& part) = 0;
    // Reads up to 64 MB of a node's data from the byte offset; bytes read.
    virtual std::uint64_t ReadNodeFile(std::uint8_t* buffer, std::uint64_t bufferSize, const CFileNode& node,
                                       CPartInfo& part, std::uint64_t byteOffset) = 0;

    // ---- the found-files model ----
    virtual std::uint32_t ModelRecordCount() = 0;
    virtual void Rebuild(platform::StatusWord* status) = 0;
    virtual void Clear() = 0;
    virtual void AddHandScanResults(platform::StatusWord* status, std::vector<CPartInfo>& results) = 0;
    virtual void AddParsedPart(CPartInfo& part, platform::StatusWord* status) = 0;
    virtual void AddFoundFile(std::uint32_t typeId, void* detail, std::uint64_t startLba, std::uint64_t size) = 0;
    virtual void AddDeepScanResults(const std::vector<CSectorInfo>& infos) = 0;
    virtual void AddFragmentResult(const CFileNode& node) = 0;
    virtual bool GetPart(std::uint32_t index, CPartInfo& out) = 0;
    virtual std::string GetPartTitle(const CPartInfo& part) = 0;
    // Sends a view message to every registered view, synchronously.
    virtual void NotifyViews(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) = 0;

    // ---- scan-state files and preview ----
    virtual bool StartSaveScanState() = 0;
    virtual bool AskUseSaveData(const CPartInfo& part, std::string& filePath) = 0;
    virtual bool LoadScanSaveData(platform::StatusWord* status, const std::string& filePath) = 0;
    virtual void ClearPreviewCache() = 0;
    virtual void ClearPreviewQueue() = 0;
};

// The services in force; null until the found-files subsystem installs them.
IFoundFileServices* foundFiles();
void setFoundFiles(IFoundFileServices* services);
