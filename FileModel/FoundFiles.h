// The found-files services that the engine calls upward through: the node
// table operations of this folder and the application's found-files model
// behind IFoundFileServices, the scan-state files, and the preview calls
// that reach the program's preview service.
#pragma once

#include "Base/FoundFileServices.h"

// Every member overrides IFoundFileServices, and the declaration adds no fields, so each call's
// work lies in the definitions behind these overrides rather than in state held by this class.
class FoundFiles : public IFoundFileServices {
public:
    // The node-table calls from here to ReadNodeFile each work on a CPartInfo passed by reference,
    // two of them for the clone and pick calls, and the calls that produce several partitions fill
    // a caller's vector of CPartInfo instead of returning one.
    std::uint32_t AddFileNode(CPartInfo& part, CFileNode& node, bool link) override;
    CFileNode* GetFileNode(CPartInfo& part, std::uint32_t id) override;
    void CopyFileNode(const CFileNode& from, CFileNode& to) override;
    void AddRootNodes(CPartInfo& part) override;
    std::uint32_t AddFolderNode(CPartInfo& part, NodeKind kind, std::uint32_t parentId, std::uint32_t id,
                                const std::u16string& name, bool link) override;
    std::uint32_t AddLostDirNode(CPartInfo& part, std::uint64_t cluster, std::uint64_t lba) override;
    void LinkFileNodes(CPartInfo& part, bool repair) override;
    bool GetChildNodes(CPartInfo& part, const CFileNode& node, std::vector<std::uint32_t>& ids,
                       bool foldersOnly) override;
    std::uint32_t CountFileNodes(CPartInfo& part) override;
    void CountFolderFiles(CPartInfo& part, const CFileNode& folder, std::uint64_t& files,
                          std::uint64_t& bytes) override;
    void CompactNodeTable(CPartInfo& part) override;
    void PackNodeRange(CPartInfo& part, std::uint32_t firstId, std::uint32_t endId) override;
    void MergeLostDirs(CPartInfo& part, const std::vector<LostDirEntry>& dirs) override;
    void MergeRecycleBinFolders(CPartInfo& part) override;
    CFileNode* GetTypeFolderNode(CPartInfo& part, std::uint32_t typeId) override;
    void GroupLostFiles(CPartInfo& part) override;
    void FreeNodeTable(CPartInfo& part) override;
    bool ClonePartInfo(CPartInfo& source, CPartInfo& destination) override;
    void PickAndRecycle(std::vector<CPartInfo>& results, CPartInfo& part, std::uint32_t recoveryMode) override;
    bool PickNodes(CPartInfo& source, CPartInfo& destination) override;
    void BuildLostAndRecycle(std::vector<CPartInfo>& results, std::uint32_t recoveryMode, CPartInfo& part) override;
    // Reads node data into the caller's buffer of bufferSize bytes starting at byteOffset, and
    // returns a byte count as a 64-bit value.
    std::uint64_t ReadNodeFile(std::uint8_t* buffer, std::uint64_t bufferSize, const CFileNode& node,
                               CPartInfo& part, std::uint64_t byteOffset) override;

    // The calls from here to NotifyViews are the model's side, taking status words of the same
    // type the model tests for a stop request.
    std::uint32_t ModelRecordCount() override;
    void Rebuild(platform::StatusWord* status) override;
    void Clear() override;
    void AddHandScanResults(platform::StatusWord* status, std::vector<CPartInfo>& results) override;
    void AddParsedPart(CPartInfo& part, platform::StatusWord* status) override;
    // The detail pointer is untyped here, so the callee alone decides how it is read.
    void AddFoundFile(std::uint32_t typeId, void* detail, std::uint64_t startLba, std::uint64_t size) override;
    void AddDeepScanResults(const std::vector<CSectorInfo>& infos) override;
    void AddFragmentResult(const CFileNode& node) override;
    bool GetPart(std::uint32_t index, CPartInfo& out) override;
    std::string GetPartTitle(const CPartInfo& part) override;
    void NotifyViews(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) override;

    // The scan-state calls report success as a bool, and AskUseSaveData hands a path back through
    // filePath by reference.
    bool StartSaveScanState() override;
    bool AskUseSaveData(const CPartInfo& part, std::string& filePath) override;
    bool LoadScanSaveData(platform::StatusWord* status, const std::string& filePath) override;
    void ClearPreviewCache() override;
    void ClearPreviewQueue() override;
};

// Installs the one process-wide instance as the services in force.
void InstallFoundFiles();
