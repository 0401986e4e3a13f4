// The operations that copy found files out of the scanned device: saving
// the entry under the cursor, recovering every ticked file, and opening a
// file through a temporary copy. Each runs one worker thread under the
// modal progress dialog; the worker reads the found-files model under its
// lock and holds the model's records for its whole walk.
//
// All of them run on the UI thread (or a tool's main thread) and talk to
// the user through appServices().
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Base/Messages.h"
#include "FileModel/FoundFileModel.h"
#include "FileModel/ScanSave/SaveEngine.h"

// A save source over the found-files model: every node is copied under the
// model's lock; a classification PartId resolves to the real node, and in
// the filter-result view only shown nodes exist.
class ModelSaveSource : public SaveSource {
public:
    explicit ModelSaveSource(CFoundFileModel& model) : model_(model) {}
    std::optional<SaveNode> GetSaveNode(std::uint32_t part, std::uint32_t id) override;
    bool GetSaveChildIds(std::uint32_t part, std::uint32_t id, std::vector<std::uint32_t>& ids) override;
    // Marks the node, and tells the views of a failed check as of a new thumbnail.
    void NoteContentCheck(std::uint32_t part, std::uint32_t id, ContentCheck verdict) override;

private:
    CFoundFileModel& model_;
};

// Refuse an open, save or recovery while the running scan must end first
// (a FAT32 record of deleted files, or the "MustScanEnd" setting); the user
// is told why. `operation` is the language text naming it.
bool CheckSaveAllowed(PartId part, std::uint32_t nodeId, const std::string& operation);
bool CheckRecoverAllowed(const std::string& operation);
// Refuses a target folder on the device the current scan record reads
// (telling the user "SaveDirInRecoverPart").
bool CheckTargetFolder(const std::string& folder);

// The end of a save: the read-error message when reads failed, then the
// end-of-recovery dialog with RecoveryEndText().
void ShowRecoveryEnd(ViewHandle parent);
// Counts only the files written whole, and states those that were not.
std::string RecoveryEndText();

// ---- saving the current entry ----
bool SaveCurrentFiles(PartId part, std::uint32_t nodeId, ViewHandle parent);
bool StartSaveCurrFile(const std::string& folder, PartId part, std::uint32_t nodeId, std::uint32_t existsChoice,
                       std::uint32_t readErrorChoice, ViewHandle parent);
void SaveCurrFileThread(std::shared_ptr<SaveJob> job);

// ---- recovering the ticked files ----
// `fileCount` and `byteTotal` are what the results page shows for the
// selection. False when refused or cancelled; true once the copy ran.
bool RecoverSelectedFiles(std::uint32_t fileCount, std::uint64_t byteTotal);
bool StartSaveAllToDir(const std::string& folder, std::uint32_t existsChoice, std::uint32_t readErrorChoice);
void SaveAllToDirThread(std::shared_ptr<SaveJob> job);

// ---- opening through a temporary copy ----
// At most this many copies still held, holding at most this many bytes,
// before a new open is refused.
constexpr std::size_t kMaxHeldTempCopies = 10;
constexpr std::uint64_t kMaxHeldTempBytes = 0x20000000;

// True when the copy was written whole and the desktop was asked to open it.
bool OpenFoundFile(PartId part, std::uint32_t nodeId, ViewHandle parent);
void QuickOpenFileThread(std::shared_ptr<SaveJob> job);
// The folder of the temporary copies, below the data folder.
std::string TempCopyFolder();
// Deletes the earlier copies; false (the user told) when too many or too
// large ones could not be deleted.
bool CleanTempCopies();
void AddTempCopy(const std::string& path, std::uint64_t size);
std::size_t TempCopyCount();
void ClearTempCopiesForTests();

// Joins workers that a Stop left running; true when none is left after
// `limit` (shut-down and tests).
bool WaitSaveWorkers(std::chrono::milliseconds limit);
