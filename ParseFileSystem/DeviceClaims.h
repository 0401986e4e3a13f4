// What the live files of the parsed volumes on one device hold, for the
// files found there without a live entry: the carved files, and the files
// of volumes rebuilt or found lost. A camera card filled to its last
// cluster puts a new photo's pieces into the holes deleted photos left, so
// a carved photo runs from a new one's first piece on into the clusters of
// another live photo; a volume formatted over an old one wrote its files
// over the old one's. Such a found file reads bytes that are not its own:
// it is never counted whole. The one exception is the file that starts
// where it starts: a carved copy of a live file, or a lost volume's entry
// of the file the live entry names. A carved find that begins inside a
// live file's run is a part of that file (a script that quotes markup, a
// picture kept inside a document): it ends where the run ends.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Base/PartInfo.h"
#include "ParseFileSystem/ClusterClaims.h"
#include "ParseFileSystem/DataRun.h"

class DeviceFileClaims {
public:
    // A stretch of sectors that one run of one live file holds, or several
    // claimants at once (shared). Sorted, disjoint; 16 bytes each, as many
    // as the volumes' live files have runs.
    struct Held {
        std::uint64_t first = 0;
        std::uint32_t sectors = 0;  // a longer stretch is held in pieces
        std::uint32_t owner : 28 = 0;  // the live file's number in the claims
        std::uint32_t flags : 4 = 0;
        std::uint64_t end() const { return first + sectors; }
    };
    static constexpr std::uint32_t kShared = 1;     // two claimants or more hold it
    static constexpr std::uint32_t kFileStart = 2;  // it begins at its file's first sector
    static constexpr std::uint32_t kOnlyRun = 4;    // its file's one run, whole
    // Its file is whole by its volume's word: its extents hold its size,
    // none guessed, none another claimant's or free by the bitmap.
    static constexpr std::uint32_t kWholeFile = 8;
    static constexpr std::uint32_t kNoOwner = (1u << 28) - 1;

    // Marks contested (Shared) the runs of a carved file (the pieces of a
    // rebuilt video, or one run from its start over its size) that hold a
    // live file's sectors other than as a part of it. A run that lies
    // inside one run of a live file reads that file's bytes as they lie: a
    // carved copy of it from its start, or a picture kept whole inside a
    // document, is left alone; every run of the carved file must lie in the
    // same live file then. A run that begins inside a live file's run and
    // goes on past its end does not: unless it is the copy of a file of one
    // run from its first sector, followed by sectors no claimant holds.
    void MarkCarvedRuns(DataRunList& runs) const;
    // Marks contested (Shared) the runs of a file with an entry of its own
    // (a lost or rebuilt volume's) that hold sectors a live file or the
    // volumes' own structures hold, other than the live file whose first
    // sector is its first sector.
    void MarkEntryRuns(DataRunList& runs) const;

    // Where a carved find over the sectors [first, end) ends as a part of a
    // live file: the end of the live file's run it begins inside, when it
    // begins past that file's first sector, runs on past the run's end, and
    // the file is whole by its volume's word (a run one field of a damaged
    // record moved over a deleted file's start gives no such end: the
    // volume's own checks name that file). Else none: a find inside the run
    // keeps the end its own format gave it, a copy from the file's first
    // sector or a find from sectors no live file holds is held against the
    // claims as it is (MarkCarvedRuns).
    std::optional<std::uint64_t> PartOfLiveFileEnd(std::uint64_t first, std::uint64_t end) const;

    // The live file a carved find whose first sector is `lba` lies in, when
    // its volume names that file whole and no other claimant holds the
    // sector: whether the find starts at the file's first sector, whether
    // the file lies in that one run, and the file's size (0: not known).
    struct LiveFileAt {
        bool fileStart = false;
        bool oneRun = false;
        std::uint64_t size = 0;
    };
    std::optional<LiveFileAt> WholeLiveFileAt(std::uint64_t lba) const;

    // Whether the sectors [first, end) lie inside one run of one live file:
    // a volume there is that file's content (a virtual disk's), not an old
    // volume the live ones were written over.
    bool InsideOneRun(std::uint64_t first, std::uint64_t end) const;

    const std::vector<Held>& held() const { return held_; }
    const std::vector<LbaExtent>& claimed() const { return claimed_; }

private:
    friend class DeviceFileClaimsBuilder;
    // The stretch holding the LBA, or null.
    const Held* heldAt(std::uint64_t lba) const;
    // Whether a claimant holds any sector of [first, end).
    bool claimedIn(std::uint64_t first, std::uint64_t end) const;

    std::vector<Held> held_;
    // Each live file's size in bytes, by its number (0: not known).
    std::vector<std::uint64_t> sizes_;
    // Every sector a claimant of the volumes holds (live files, folders,
    // the volumes' structures), merged.
    std::vector<LbaExtent> claimed_;
};

// Gathers the live files' runs and the volumes' claims, then sorts them once.
class DeviceFileClaimsBuilder {
public:
    // Every sector the volume's claimants hold. A volume whose claims ran
    // past their bound holds its whole extent, shared.
    void AddVolume(const ClusterClaims& claims, std::uint64_t startLba, std::uint64_t sectorCount);
    // One live file's runs, in file order; holes and guessed runs are no
    // claim. Runs that go on where the one before ended are one run.
    // `whole`: its volume names it whole (kWholeFile); `size`: its bytes.
    void AddFile(const DataRunList& runs, bool whole = false, std::uint64_t size = 0);
    std::shared_ptr<const DeviceFileClaims> Finish();

private:
    struct Run {
        std::uint64_t first;
        std::uint64_t end;
        std::uint32_t owner;
        std::uint32_t flags;
    };
    void hold(std::uint64_t first, std::uint64_t end, std::uint32_t owner, std::uint32_t flags);
    std::vector<Run> runs_;
    std::vector<LbaExtent> claimed_;
    std::vector<DeviceFileClaims::Held> held_;
    std::vector<std::uint64_t> sizes_;
    std::uint32_t files_ = 0;
};

// The claims of the live files of the parsed volumes (NTFS, FAT, exFAT)
// among `records` that lie on the device at `openPath`, and those volumes'
// own claims: each volume once (its records share their claims), and none
// that overlaps a volume listed before it (an old volume whose boot sector
// survived inside the new one: its files are found files). Built before
// records without named files are dropped, so that no live file is missed.
struct DeviceClaimsShare {
    std::shared_ptr<const DeviceFileClaims> claims;  // null: no volume qualifies
    std::vector<std::shared_ptr<const ClusterClaims>> owners;
};
DeviceClaimsShare BuildDeviceFileClaims(const std::vector<CPartInfo>& records, const std::string& openPath);
// Gives the claims to every record on the device at `openPath` whose files
// are found files there: the carved files, the volumes rebuilt or found
// lost, and the parsed volumes the build left out; but not to a volume that
// lies inside one run of a live file (a virtual disk file's own volume).
void AttachDeviceFileClaims(std::vector<CPartInfo>& records, const std::string& openPath,
                            const DeviceClaimsShare& share);
