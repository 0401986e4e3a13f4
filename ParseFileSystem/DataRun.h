// One extent of a found file, as every file system hands it to the readers.
#pragma once

#include <cstdint>
#include <limits>
#include <vector>

// Why a run's sectors may be another file's, or its bytes not the file's.
enum class ContestReason : std::uint8_t {
    // Another file or the volume's own structures hold them as well (two
    // live files' chains cross, a deleted file's clusters were taken again).
    Shared,
    // A deleted file's: the allocation bitmap over them could not be read,
    // and a record or folder that could tell who holds them now was lost.
    BitmapUnread,
    // A live file's: the allocation bitmap of a volume that was cleanly
    // unmounted calls them free, so its record points where it should not.
    MarkedFree,
    // A hole of an NTFS file whose content is not in its data stream: the
    // system keeps it compressed in a stream of its own (its reparse point
    // says so), and the hole reads as zeros in its place.
    KeptCompressed,
    // The same for a cloud file: what the hole stands for is stored online,
    // not on this disk.
    StoredOnline,
    // The same for a file whose reparse point (of any other kind: a
    // deduplicated file, a placeholder of a projected folder) leaves its
    // data without a cluster while its size is not 0: its content is kept
    // by whatever the point names.
    KeptElsewhere,
};

struct CDataRun {
    std::int64_t clusterDelta = 0;   // NTFS: offset from the previous run's first cluster
    std::uint64_t clusterCount = 0;  // NTFS: clusters in the run
    std::uint64_t startLba = 0;      // first sector on the device (partition start included)
    std::uint64_t sectorCount = 0;
    // A hole: no clusters on the device. It reads as zeros (NTFS sparse runs,
    // and runs whose place cannot be computed).
    bool hole = false;
    // The runs of a compressed stream (NTFS LZNT1): the 512-byte sectors of
    // one compression unit, the same in every run of the list; 0 for data
    // stored as it reads. Such a list is read through CRunReader, which
    // expands each unit.
    std::uint32_t compressionUnitSectors = 0;
    // Bytes at the start of the run's first sector that are not the file's
    // (a rebuilt camera stream whose first packet lies inside its sector);
    // below 512. Stored runs only.
    std::uint32_t headSkipBytes = 0;
    // The run's place is a guess, not read from the file system: a live
    // file whose cluster chain was lost with its FAT is looked for in the
    // free clusters; or the file's own entry contradicts itself (an exFAT
    // valid-data length past its data length). Its bytes may be another
    // file's, so a copy through such a run is never whole.
    bool guessed = false;
    // The run's sectors may be another file's (contestedBy says why): its
    // bytes may be another's, so a copy through such a run is never whole
    // either.
    bool contested = false;
    ContestReason contestedBy = ContestReason::Shared;
    // The file's bytes from this offset on read as zeros, whatever the runs
    // hold there: an NTFS stream's initialized size, past which the system
    // gives zeros (a preallocated download, database or virtual disk, whose
    // clusters may still hold a deleted file's bytes). The same in every
    // run of the list; no such offset by default.
    std::uint64_t zeroFromByte = std::numeric_limits<std::uint64_t>::max();
};

using DataRunList = std::vector<CDataRun>;

// Whether any run of the list is a guess.
inline bool AnyRunGuessed(const DataRunList& runs) {
    for (const CDataRun& r : runs)
        if (r.guessed)
            return true;
    return false;
}

// Whether any run of the list may hold another file's bytes: a guess, or
// sectors another claimant holds too. A copy through such a list is never whole.
inline bool AnyRunUntrusted(const DataRunList& runs) {
    for (const CDataRun& r : runs)
        if (r.guessed || r.contested)
            return true;
    return false;
}
