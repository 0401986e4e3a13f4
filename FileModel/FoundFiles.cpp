/*
 * Implements the FoundFiles interface object. Most of its methods forward to free functions of the
 * node-table, picking, reading, scan-save and preview modules. Those calls act on the CPartInfo
 * they are given, and this file takes no lock for them. The model methods go to the application's
 * CFoundFileModel from foundFileModel(), which takes its own lock. InstallFoundFiles creates one
 * static instance and registers it with setFoundFiles, so other code reaches these operations
 * through that pointer.
 */
#include "FileModel/FoundFiles.h"

#include "FileModel/ContentCheckService.h"

#include "FileModel/FoundFileModel.h"
#include "FileModel/NodeTable.h"
#include "FileModel/Picking.h"
#include "FileModel/Preview/PreviewWorker.h"
#include "FileModel/ScanSave/ReadFoundFile.h"
#include "FileModel/ScanSave/ScanSaveData.h"
#include "FileModel/ScanSave/ScanSaveOps.h"
#include "FileModel/TypeFolders.h"

// The `::` qualifier selects the free function of the same name. An unqualified call would resolve
// to this member and recurse. Every forwarding method below relies on the same rule.
std::uint32_t FoundFiles::AddFileNode(CPartInfo& part, CFileNode& node, bool link) {
    return ::AddFileNode(part, node, link);
}
CFileNode* FoundFiles::GetFileNode(CPartInfo& part, std::uint32_t id) { return ::GetFileNode(part, id); }
void FoundFiles::CopyFileNode(const CFileNode& from, CFileNode& to) { ::CopyFileNode(from, to); }
void FoundFiles::AddRootNodes(CPartInfo& part) { ::AddRootNodes(part); }
std::uint32_t FoundFiles::AddFolderNode(CPartInfo& part, NodeKind kind, std::uint32_t parentId, std::uint32_t id,
                                        const std::u16string& name, bool link) {
    return ::AddFolderNode(part, kind, parentId, id, name, link);
}
std::uint32_t FoundFiles::AddLostDirNode(CPartInfo& part, std::uint64_t cluster, std::uint64_t lba) {
    return ::AddLostDirNode(part, cluster, lba);
}
void FoundFiles::LinkFileNodes(CPartInfo& part, bool repair) { ::LinkFileNodes(part, repair); }
bool FoundFiles::GetChildNodes(CPartInfo& part, const CFileNode& node, std::vector<std::uint32_t>& ids,
                               bool foldersOnly) {
    return ::GetChildNodes(part, node, ids, foldersOnly);
}
std::uint32_t FoundFiles::CountFileNodes(CPartInfo& part) { return ::CountFileNodes(part); }
void FoundFiles::CountFolderFiles(CPartInfo& part, const CFileNode& folder, std::uint64_t& files,
                                  std::uint64_t& bytes) {
    ::CountFolderFiles(part, folder.id, files, bytes);
}
void FoundFiles::CompactNodeTable(CPartInfo& part) { ::CompactNodeTable(part); }
void FoundFiles::PackNodeRange(CPartInfo& part, std::uint32_t firstId, std::uint32_t endId) {
    ::PackNodeRange(part, firstId, endId);
}
void FoundFiles::MergeLostDirs(CPartInfo& part, const std::vector<LostDirEntry>& dirs) { ::MergeLostDirs(part, dirs); }
void FoundFiles::MergeRecycleBinFolders(CPartInfo& part) { ::MergeRecycleBinFolders(part); }
CFileNode* FoundFiles::GetTypeFolderNode(CPartInfo& part, std::uint32_t typeId) {
    return ::GetTypeFolderNode(part, typeId);
}
void FoundFiles::GroupLostFiles(CPartInfo& part) { ::GroupLostFiles(part); }
void FoundFiles::FreeNodeTable(CPartInfo& part) { ::FreeNodeTable(part); }
bool FoundFiles::ClonePartInfo(CPartInfo& source, CPartInfo& destination) {
    return ::ClonePartInfo(source, destination);
}
void FoundFiles::PickAndRecycle(std::vector<CPartInfo>& results, CPartInfo& part, std::uint32_t recoveryMode) {
    ::PickAndRecycle(results, part, recoveryMode);
}
bool FoundFiles::PickNodes(CPartInfo& source, CPartInfo& destination) { return ::PickNodes(source, destination); }
void FoundFiles::BuildLostAndRecycle(std::vector<CPartInfo>& results, std::uint32_t recoveryMode, CPartInfo& part) {
    ::BuildLostAndRecycle(results, recoveryMode, part);
}
std::uint64_t FoundFiles::ReadNodeFile(std::uint8_t* buffer, std::uint64_t bufferSize, const CFileNode& node,
                                       CPartInfo& part, std::uint64_t byteOffset) {
    // A null buffer returns 0 without reading anything.
    if (!buffer)
        return 0;
    // The raw buffer and its size are viewed as a span of std::byte for the reader, starting at
    // byteOffset in the file's data.
    return ::ReadNodeFile(std::span(reinterpret_cast<std::byte*>(buffer), static_cast<std::size_t>(bufferSize)), node,
                          part, byteOffset);
}

std::uint32_t FoundFiles::ModelRecordCount() { return foundFileModel().RecordCount(); }
void FoundFiles::Rebuild(platform::StatusWord* status) { foundFileModel().Rebuild(status, true); }
void FoundFiles::Clear() { foundFileModel().Clear(); }
void FoundFiles::AddHandScanResults(platform::StatusWord* status, std::vector<CPartInfo>& results) {
    // Runs on the caller's thread, on the results, before the model takes its records gate and
    // lock for the merge.
    ShareCarvedContentChecks(results);
    foundFileModel().AddHandScanResults(status, results);
}
void FoundFiles::AddParsedPart(CPartInfo& part, platform::StatusWord* status) {
    // Always passes notify as true, so the views hear of each parsed partition. Rebuild below does
    // the same.
    foundFileModel().AddParsedPart(part, status, true);
}
void FoundFiles::AddFoundFile(std::uint32_t typeId, void* detail, std::uint64_t startLba, std::uint64_t size) {
    foundFileModel().AddFoundFile(typeId, detail, startLba, size);
}
void FoundFiles::AddDeepScanResults(const std::vector<CSectorInfo>& infos) {
    foundFileModel().AddDeepScanResults(infos);
}
void FoundFiles::AddFragmentResult(const CFileNode& node) { foundFileModel().AddFragmentResult(node); }
bool FoundFiles::GetPart(std::uint32_t index, CPartInfo& out) { return foundFileModel().GetPart(index, out); }
std::string FoundFiles::GetPartTitle(const CPartInfo& part) { return foundFileModel().RecordTitle(part); }
void FoundFiles::NotifyViews(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) {
    // A sender of 0 means every live view receives the message.
    foundFileModel().NotifyViews(0, message, wParam, lParam);
}

bool FoundFiles::StartSaveScanState() { return ::StartSaveScanState(); }
bool FoundFiles::AskUseSaveData(const CPartInfo& part, std::string& filePath) {
    return ::AskUseSaveData(part, filePath);
}
bool FoundFiles::LoadScanSaveData(platform::StatusWord* status, const std::string& filePath) {
    // A null status is replaced by a local word set to kStatusRunning, so the loader always has a
    // word to read. Nothing outside this call can change that local word during the load.
    platform::StatusWord running{platform::kStatusRunning};
    return ::LoadScanSaveData(status ? *status : running, filePath);
}

void FoundFiles::ClearPreviewCache() { ::ClearPreviewCache(); }
void FoundFiles::ClearPreviewQueue() { ::ClearPreviewQueue(); }

void InstallFoundFiles() {
    // The local static lives for the whole program; each call registers the same pointer.
    static FoundFiles instance;
    setFoundFiles(&instance);
}
