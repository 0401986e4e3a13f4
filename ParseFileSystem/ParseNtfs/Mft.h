// The master file table: finding its extents (from $MFT's own record, or
// from the $MFTMirr copy when that record is damaged), reading its records,
// and walking every record into the partition record's node table.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "Base/Bytes.h"
#include "Base/DiskHandle.h"
#include "Base/PartInfo.h"
#include "ParseFileSystem/DataRun.h"
#include "Platform/StatusWord.h"

namespace ntfs {

class NtfsRecordClaims;

// Reads 2 × count sectors at `lba` into `buffer` (at least count × 1024
// bytes) and fixes up each 1024-byte record. False when a sector could not
// be read: it is zeros, which spoil its record's fix-up, and `unread` (may be
// null) lists it; the other records are read. `sequenceHolds` (may be null)
// gets, for each record, whether its update sequence held (ApplyFixup).
bool ReadMftRecords(std::uint32_t count, std::span<std::byte> buffer, const CDiskHandle& disk, std::uint64_t lba,
                    UnreadSectors* unread = nullptr, std::vector<bool>* sequenceHolds = nullptr);

// Whether the $MFT that the boot sector names is there: at least 17 of its
// first 64 records carry their own record numbers.
bool CheckNtfsDbr(const CDiskHandle& disk, ByteView bootSector, std::uint64_t partStartLba);

// Decodes the first $INDEX_ALLOCATION of the FILE record at `lba` into
// cluster runs.
bool ReadIndexAllocationRuns(const CDiskHandle& disk, DataRunList& runs, std::uint64_t lba);

// Whether the fixed-up FILE record `number` (0: $MFT, 1: $MFTMirr) gives its
// file's extents: its first $DATA is non-resident, its run list fits the
// attribute and the volume (RunListFitsAttribute), has no hole, and starts
// at the cluster the boot sector names for the file. A list that does not
// is impossible for that file: walked, it would read what is not the table.
// When it does, `runs` (may be null) gets the extents with their LBAs.
bool TableRecordRuns(ByteView record, const CPartInfo& part, std::uint32_t number, DataRunList* runs);

// What kept $MFT's own record from giving the extents.
struct MftRecordLoss {
    // The sectors of its two copies that could not be read, when neither
    // gave the extents.
    UnreadSectors unread;
    // The LBA of each copy that was read but whose run list is impossible
    // (TableRecordRuns): damage to tell even when the other copy gave them.
    std::optional<std::uint64_t> impossibleInMft;
    std::optional<std::uint64_t> impossibleInMirror;
};

// The extents of $MFT: record 0 in $MFT, or in $MFTMirr when that cannot be
// read or its run list is impossible; with the pieces its extension records
// hold when it has an attribute list (kept only when they too fit the
// volume and the allocated size). `loss` (may be null) says what was wrong
// with the copies.
bool GetMftRuns(const CDiskHandle& disk, const CPartInfo& part, DataRunList& runs, MftRecordLoss* loss = nullptr);
// The extents of $MFTMirr: record 1, first in $MFT and then in $MFTMirr.
bool GetMftMirrRuns(const CDiskHandle& disk, const CPartInfo& part, DataRunList& runs);

// LBA of FILE record `number` within the $MFT extents; 0 when they end before it.
std::uint64_t MftRecordLba(const DataRunList& mftRuns, std::uint64_t number);

// Stores the nodes parsed from FILE records into a record's node table at
// their record numbers: a node whose data is resident starts at its FILE
// record, any other file at its first extent. $MFT and $AttrDef are stored
// after the highest record number by Finish, so that id 4 stays free for
// the lost-files folder. `countNode` (may be empty) counts each stored node.
class MftNodeStore {
public:
    MftNodeStore(CPartInfo& part, std::function<void(const CFileNode&)> countNode)
        : part_(part), countNode_(std::move(countNode)) {}
    // Takes over the node's blocks, stored or not.
    void Store(CFileNode& node, std::uint64_t recordLba);
    void Finish();

private:
    void add(CFileNode& node, bool count);

    CPartInfo& part_;
    std::function<void(const CFileNode&)> countNode_;
    std::vector<CFileNode> setAside_;
};

// Parses every FILE record of the extents into the node table at its record
// number, up to the highest number a node can take. $MFT and $AttrDef are
// stored after the highest record number, so that id 4 stays free for the
// lost-files folder. A record that cannot be read, and $MFT's own record
// when its run list is impossible, is taken from $MFTMirr when that holds
// it. A record whose attributes do not run to their end is told as
// damage. False when stopped (the run state became 2); the nodes stored by
// then stay. Each record that could not be read is noted as a read loss,
// by the path a readable folder index still gives it ("file /a/b.txt"), else
// by its number ("FILE record N"). Each record read is handed to `claims`
// (may be null) as well.
bool WalkMft(platform::StatusWord& runState, const CDiskHandle& disk, CPartInfo& part, const DataRunList& runs,
             NtfsRecordClaims* claims = nullptr);

// The whole parse of an NTFS partition into the record's node table: the
// walk, the log analysis, the root and lost-files folders, the tree and the
// claims on the volume's clusters.
// False when parsing is switched off, the device cannot be opened, no $MFT
// is found, nothing was stored, or it was stopped.
bool ParseNtfsPart(platform::StatusWord& runState, CPartInfo& part);

}  // namespace ntfs
