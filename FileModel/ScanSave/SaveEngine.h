// The save engine: writes found files to a folder under free names with
// their recorded times, and walks found folder trees into folder trees on
// disk. One worker thread runs one SaveWorker, which holds one handle on the
// scanned device and one 4 MB buffer for all the files it writes.
//
// Nothing from the medium reaches a path unchecked: each name passes the one
// sanitiser, and every path must stay inside the folder the save began in.
// A file counts as written whole only when every byte of its size was read
// and written.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Base/DiskHandle.h"
#include "Base/FileNode.h"
#include "Base/PartInfo.h"
#include "Base/ProgressInfo.h"
#include "DiskScan/ContentCheck.h"
#include "DiskScan/ContentCheckPool.h"
#include "DiskScan/ContentStream.h"
#include "ParseFileSystem/DataRun.h"
#include "FileModel/ScanSave/SavePrefetch.h"
#include "ParseFileSystem/RunReader.h"
#include "Platform/StatusWord.h"

// What to do with a file whose device read fails.
enum ReadErrorChoice : std::uint32_t {
    kReadErrorEmptyFile = 0,   // empty the file
    kReadErrorKeepPart = 1,    // keep every byte before the first that could not be read
    kReadErrorCopyAll = 2,     // write zeros for what could not be read and go on
};

// The job block a starter hands its worker. The status word takes the
// values of ScanState: 0 running, 2 stop requested, 3 finished.
struct SaveJob {
    platform::StatusWord status{0};
    std::string targetFolder;
    std::uint32_t part = 0;
    std::uint32_t node = 0;
    std::uint32_t existsChoice = 0;  // carried from the settings; files always get a free name
    std::uint32_t readErrorChoice = kReadErrorEmptyFile;
    // Written by the worker before it ends: the file an open wrote (empty
    // when none), whether it was written whole; then `ended`.
    std::string writtenPath;
    bool whole = false;
    std::atomic<bool> ended{false};
};

// A copy of a node as the save walk needs it, taken while the model is
// locked; for a file its extents come with it.
struct SaveNode {
    std::uint32_t id = 0;
    NodeKind kind = kKindFile;
    CheckState check = kCheckNone;
    std::u16string name;
    std::uint64_t size = 0;
    std::uint64_t startLba = 0;
    PackedTime ctime = 0;
    PackedTime mtime = 0;
    bool resident = false;
    bool encrypted = false;  // NTFS: written as stored, still encrypted
    // The file system's record of the file is damaged (kNodeDamaged): what
    // it gives is written, but never counted whole.
    bool damaged = false;
    // The check its bytes get once written (None: a live entry of a volume
    // as it stands, or a type whose bytes prove nothing), and what a check
    // of them found so far: a file whose check fails is written all the
    // same (its first part may be what the user wants), never counted whole.
    ContentFormat contentFormat = ContentFormat::None;
    ContentCheck contentCheck = ContentCheck::Unchecked;
    // The cluster size of its volume (0: none known), for its check: padding
    // after the format's end proves the end only in the file's last cluster.
    std::uint64_t clusterBytes = 0;
    bool runsKnown = false;
    DataRunList runs;
    // The size of the volume that holds it, 0 when unknown: no file is larger.
    std::uint64_t volumeBytes = 0;

    bool isFolder() const { return kind == kKindFolder || kind == kKindDeletedFolder; }
};

// Fills a SaveNode from a node of `record` (its extents through GetNodeRuns).
SaveNode MakeSaveNode(const CPartInfo& record, const CFileNode& node);

// What the save walk reads of the found-files model.
class SaveSource {
public:
    virtual ~SaveSource() = default;
    // The node `id` of record `part`; nothing when it is missing or hidden.
    virtual std::optional<SaveNode> GetSaveNode(std::uint32_t part, std::uint32_t id) = 0;
    // The children of a folder, in the order they are saved.
    virtual bool GetSaveChildIds(std::uint32_t part, std::uint32_t id, std::vector<std::uint32_t>& ids) = 0;
    // What the check of a file's bytes found as the save wrote it (the
    // model marks the node); by default nothing is kept.
    virtual void NoteContentCheck(std::uint32_t part, std::uint32_t id, ContentCheck verdict) {
        (void)part;
        (void)id;
        (void)verdict;
    }
};

// A save source over records held by the caller (record i is part i).
class RecordSaveSource : public SaveSource {
public:
    explicit RecordSaveSource(std::vector<CPartInfo*> records) : records_(std::move(records)) {}
    std::optional<SaveNode> GetSaveNode(std::uint32_t part, std::uint32_t id) override;
    bool GetSaveChildIds(std::uint32_t part, std::uint32_t id, std::vector<std::uint32_t>& ids) override;
    void NoteContentCheck(std::uint32_t part, std::uint32_t id, ContentCheck verdict) override;

private:
    std::vector<CPartInfo*> records_;
};

// An output file open for writing; closed by its destructor.
struct UniqueFile {
    int fd = -1;
    std::string path;  // the path really created
    UniqueFile() = default;
    UniqueFile(const UniqueFile&) = delete;
    UniqueFile& operator=(const UniqueFile&) = delete;
    ~UniqueFile();
    void close();
};

// Creates `path`, or when a file or folder of that name exists the first
// free "name (n).ext" (n up to 1023, the extension lower-cased), always
// exclusively: an existing file is never opened or truncated. When the
// system refuses the name, its last component is repaired once and the
// whole try repeated. False when no free name could be created.
bool CreateUniqueFile(UniqueFile& file, const std::string& path);

// Turns every ":" of the text into a blank, but one at index 1 (a drive).
std::string ReplaceColons(std::string text);

// The save worker of one job.
class SaveWorker {
public:
    // `root` is the folder no path may leave; the device is that of the
    // current scan record.
    SaveWorker(SaveSource& source, platform::StatusWord& status, std::uint32_t readErrorChoice, std::string root);
    ~SaveWorker();
    SaveWorker(const SaveWorker&) = delete;
    SaveWorker& operator=(const SaveWorker&) = delete;

    // Saves entry `id` of record `part` below `folder`, a folder with its
    // subtree; with checkedOnly unticked entries are skipped. False when the
    // entry was skipped, could not be made, or the walk was stopped. The
    // content checks of the files written run beside the walk; each file is
    // counted (whole or not, onFileSaved, notWholePaths) in the order
    // written once its check is done, every one of them by the return.
    bool SaveEntry(const std::string& folder, std::uint32_t part, std::uint32_t id, bool checkedOnly);
    // SaveEntry for each of `ids` in turn until the walk ends; the reads
    // ahead run on from one entry into the next.
    void SaveEntries(const std::string& folder, std::uint32_t part, const std::vector<std::uint32_t>& ids,
                     bool checkedOnly);
    // Writes one file to `path` (or a free variant); true when written whole:
    // every byte read and written, from extents that hold no other file's
    // bytes, and a content check (made here on what was written, when its
    // node has none yet) that did not fail. `lastContentCheck` gets what
    // the check found.
    bool SaveFoundFile(const std::string& path, const SaveNode& node);

    // Copy a file's bytes (from its runs, or from its FILE record) to
    // `file`; true when it was written whole. Where bytes are lost (the
    // device cannot give a sector, the runs end before the size, the source
    // ends first), the read-error choice decides: the file is emptied, or it
    // keeps every byte before the first that was lost, or it is written to
    // its size with zeros for what was lost (for a size within
    // `volumeBytes`, the volume's size; 0 when unknown).
    bool CopyRunsToFile(UniqueFile& file, const DataRunList& runs, std::uint64_t fileSize,
                        std::uint64_t volumeBytes = 0);
    bool CopyResidentToFile(UniqueFile& file, const SaveNode& node);

    CProgressInfo progress;  // kind 3, the worker's own copy
    std::uint32_t filesWhole = 0;
    std::uint32_t filesFailed = 0;
    std::uint64_t bytesWhole = 0;   // the sizes of the files written whole
    std::uint32_t filesEncrypted = 0;  // files written as stored because they are encrypted
    bool targetFull = false;        // the target's file system is full: the walk ends
    std::string lastWrittenPath;    // the path of the last file created
    ContentCheck lastContentCheck = ContentCheck::Unchecked;  // of the last file SaveFoundFile wrote
    // The paths of the files not written whole (as created, or as meant when
    // none could be created), the first kMaxNamedNotWhole of them: a disk
    // failing all over must not fill the memory with names; filesFailed
    // counts them all.
    std::vector<std::string> notWholePaths;
    // Told of each file the walk saved or tried to save (by its node id),
    // with whether it was written whole: a caller that names what failed.
    std::function<void(std::uint32_t id, bool whole)> onFileSaved;

    bool stopped() const;
    bool ended() const { return stopped() || targetFull; }

private:
    bool openDevice();
    bool writeAll(UniqueFile& file, const std::byte* data, std::uint64_t length);
    // Moves past `length` bytes of a hole without writing them.
    bool skipHole(UniqueFile& file, std::uint64_t length);
    // Gives the file `length` bytes when it is shorter (it ended in a hole).
    bool setLength(UniqueFile& file, std::uint64_t length);
    void addDone(std::uint64_t bytes);
    // Starts the check of the file about to be copied, on a check worker fed
    // by the copy (stream_): a ZIP larger than the stream holds gets its
    // end, read first, ahead.
    void startCheck(const SaveNode& node);
    // Hands the bytes just copied (or a hole's zeros) to the check.
    void feedCheck(ByteView bytes);
    void feedCheckZeros(std::uint64_t bytes);

    // A file the walk wrote, counted once its check (if it has one) is done.
    struct WrittenFile {
        std::uint32_t part = 0;
        std::uint32_t id = 0;
        std::string path;        // as written, or as meant when it could not be made
        std::uint64_t size = 0;
        bool encrypted = false;
        bool wholeBytes = false; // whole but for its content check
        ContentCheck before = ContentCheck::Unchecked;  // its node's verdict when read
        // Its check's verdict, set by a check worker; Unchecked until then
        // when a check is due.
        std::shared_ptr<std::atomic<ContentCheck>> verdict;
        std::shared_ptr<std::atomic<bool>> done;
    };
    // Counts the written files whose checks are done, in order; with `all`,
    // waits for every check first.
    void countWritten(bool all);
    void countOne(const WrittenFile& f);

    SaveSource& source_;
    platform::StatusWord& status_;
    std::uint32_t readErrorChoice_;
    std::string root_;
    bool saveLevel(const std::string& folder, std::uint32_t part, std::uint32_t id, bool checkedOnly, int depth);

    // The read ahead's plan: the save's own walk over the same entries, run
    // ahead of it, handing the files it will read to the read ahead.
    void startPlan(std::uint32_t part, const std::vector<std::uint32_t>& ids, bool checkedOnly);
    // Plans on while the read ahead has few planned files left.
    void planAhead();
    struct PlanLevel {
        std::uint32_t id = 0;
        std::vector<std::uint32_t> children;
        std::size_t next = 0;
    };
    std::uint32_t planPart_ = 0;
    bool planChecked_ = false;
    std::vector<std::uint32_t> planRoots_;
    std::size_t planNextRoot_ = 0;
    std::vector<PlanLevel> planStack_;  // the folders being planned, the entry's own at the bottom

    CDiskHandle disk_;
    bool deviceTried_ = false;
    bool copyComplete_ = false;  // the last copy read and wrote every byte of the file's size
    bool deferCheck_ = false;    // SaveFoundFile leaves a due check to the walk (checkDue_)
    bool checkDue_ = false;      // the last file's check runs, its verdict counts
    std::shared_ptr<ContentStream> stream_;  // the check of the file being copied
    std::shared_ptr<std::atomic<ContentCheck>> checkVerdict_;
    std::shared_ptr<std::atomic<bool>> checkDone_;
    std::deque<WrittenFile> written_;  // written, not counted yet, in order
    std::unique_ptr<ContentCheckPool> checks_;  // made with the first check
    CRunReader reader_{disk_};  // the runs' bytes, compressed units expanded
    std::unique_ptr<SavePrefetch> prefetch_;  // made with the first folder
};

// ---- state of the application kept for the save operations ----

// Files not written whole named by one operation; the rest are only counted.
constexpr std::size_t kMaxNamedNotWhole = 500;

struct RecoveryCounters {
    std::uint64_t runBytes = 0;
    std::uint32_t runFiles = 0;
    std::uint64_t lastBytes = 0;
    std::uint32_t lastFiles = 0;     // files written whole in the last operation
    std::uint32_t lastFailed = 0;    // files of the last operation not written whole
    std::uint32_t lastEncrypted = 0; // files of the last operation written still encrypted
    bool lastTargetFull = false;     // the last operation ended on a full target
};
RecoveryCounters GetRecoveryCounters();
void ResetRecoveryCountersForTests();
// At the end of a worker: counts what it wrote whole, and keeps the names
// of the files it did not write whole.
void UpdateRecoveryCounters(const SaveWorker& worker);
// The paths of the files the last operation did not write whole, in the
// order written; at most kMaxNamedNotWhole of RecoveryCounters::lastFailed.
std::vector<std::string> GetLastNotWholeFiles();

// The folder the last save wrote into, and the record folders below it
// that the last recovery made (in record order).
std::string GetLastRecoveryFolder();
std::vector<std::string> GetLastRecordFolders();
void SetLastRecordFolders(std::vector<std::string> folders);

// The folder that receives the saved entries: `folder` itself when its last
// component already is the "SaveDir" value, else that value below it,
// created. Sets the last recovery folder.
std::string MakeSaveDir(const std::string& folder);

// "<tag> copy data: <done> / <total>     File num: <done> / <total>".
std::string FormatCopyReport(const CProgressInfo& progress);

// True when `folder` (or its nearest existing parent) lies on the device the
// record reads, or on a partition of that device: recovered data must never
// be written there. Image files are not devices: always false for them.
bool IsFolderOnSourceDevice(const std::string& folder, const CPartInfo& record);
