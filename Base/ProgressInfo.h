// How worker threads tell the windows how far they are: one process-wide
// progress record used as a one-slot mailbox. A writer deposits a whole
// record only while the slot is empty (kind 0); a dialog's timer takes it out
// and empties the slot. A writer keeps its own running copy, so a dropped
// deposit costs nothing: the next one carries the current totals.
//
// The same place runs operations under the one modal progress dialog (the
// job pattern): the dialog shows the deposits, its Stop button sets the
// job's status word to 2, and the worker's end sets 3.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

#include "Base/Messages.h"
#include "Platform/StatusWord.h"

enum ProgressKind : std::uint32_t {
    kProgressNone = 0,  // the slot is empty
    kProgressParse = 1,
    kProgressScan = 2,
    kProgressCopy = 3,
    kProgressPrepare = 4,  // reserved: never deposited
    kProgressPartSearch = 5,
    kProgressDeviceError = 6,  // reserved: never deposited
    kProgressLoadRecords = 7,
    kProgressSaveRecords = 8,
    kProgressHandleRecords = 9,  // reserved: never deposited
    kProgressSortNodes = 10,
    kProgressTexts = 11,
    kProgressVideoMatch = 12,
    kProgressMtsScan = 13,
    kProgressImaging = 14,
};

constexpr std::size_t kProgressText1Units = 64;
constexpr std::size_t kProgressText2Units = 128;
constexpr std::size_t kProgressNameUnits = 260;
constexpr std::size_t kProgressFsNameUnits = 128;

// Kind 1: file nodes the parsers added, by their in-use and folder flags.
struct ParseProgress {
    std::uint32_t filesFound, foldersFound, deletedFilesFound, deletedFoldersFound;
};
// Kind 2: the deep scan; then the structure sectors met, by kind.
struct ScanProgress {
    std::uint64_t sectorsToScan, sectorsHandled;
    std::uint32_t filesFound;
    std::uint32_t ebrSectors, ntfsBootSectors, fatBootSectors, exfatBootSectors;
    std::uint32_t ntfsFileRecords, fatDirSectors, ntfsIndexRecords, exfatDirSectors;
};
// Kind 3: recovering files.
struct CopyProgress {
    std::uint32_t totalFiles, filesDone;
    std::uint64_t totalBytes, bytesDone, currentSize, currentDone;
    char16_t currentName[kProgressNameUnits];
};
// Kind 5: searching volumes.
struct PartSearchProgress {
    std::uint32_t volumesFound;
    std::uint16_t letter;
    char16_t fsName[kProgressFsNameUnits];
    char16_t label[kProgressFsNameUnits];
};
// Kinds 7, 8, 10 and 12: so many done of so many.
struct CountProgress {
    std::uint32_t done, total;
};
// Kind 11: three texts.
struct TextProgress {
    char16_t text1[kProgressText1Units];
    char16_t text2[kProgressText2Units];
    char16_t text3[kProgressText2Units];
};
// Kind 13: the MTS video scan.
struct MtsScanProgress {
    std::uint64_t sectorsToScan, sectorsScanned;
    std::uint32_t fragmentsFound;
};
// Kind 14: imaging a device.
struct ImagingProgress {
    std::uint32_t chunksRead, chunksFailed, chunksTotal;
};

// The kind and a second word, then the fields of the kind. Plain data,
// copied whole; a new record is all zeros.
struct CProgressInfo {
    std::uint32_t kind = 0;
    std::uint32_t reserved = 0;
    union {
        std::byte raw[sizeof(TextProgress)]{};
        ParseProgress parse;
        ScanProgress scan;
        CopyProgress copy;
        PartSearchProgress partSearch;
        CountProgress count;
        TextProgress texts;
        MtsScanProgress mts;
        ImagingProgress imaging;
    };
};
static_assert(sizeof(CProgressInfo) == 8 + sizeof(TextProgress));

// Deposits a copy of `info` when the slot is empty; otherwise drops it.
void SetProgressInfo(const CProgressInfo& info);
// Deposits a kind-11 record of three texts, each cut to fit its field (63,
// 127 and 127 units and the terminator); an empty third text stays empty.
void PostProgressText(std::string_view text1, std::string_view text2, std::string_view text3);
// Copies the slot out without emptying it. Always true.
bool GetProgressInfo(CProgressInfo& out);
// A dialog's take: when the slot is full, copies it out, empties it and
// returns true; false (out untouched) when it is empty.
bool TakeProgressInfo(CProgressInfo& out);
// Empties the slot and zeroes the whole record.
void ClearProgressInfo();

// Creates the one progress dialog bound to `status` (parent 0 for none) and
// clears the record. False, record untouched, when a progress dialog exists.
bool OpenProgressDlg(platform::StatusWord& status, ViewHandle parent = 0);
// Runs the dialog until it closes itself, destroys it; true when the status is 3.
bool RunProgressDlg();

// The job pattern. Sets `status` to 0, opens the progress dialog, runs
// `worker` on a thread of its own and the dialog modally. When the worker
// returns with the status still 0 the status becomes 3 (a worker reports a
// failure by setting 2 itself; one that throws ends with 2). Returns whether
// the status ended as 3, and only once the worker has ended: a Stop closes
// the dialog at once, but whatever the worker uses lives until it stops.
// False without starting the worker when a progress dialog already exists.
bool RunProgressJob(platform::StatusWord& status, const std::function<void(platform::StatusWord&)>& worker,
                    ViewHandle parent = 0);
