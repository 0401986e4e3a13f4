// The volumes the user sees while a deep scan runs: the disk's existing
// partitions before the first chunk, every NTFS, FAT32 or exFAT volume
// whose boot sector the scan meets, and NTFS volumes rebuilt from runs of
// chunks full of FILE records once such a run is complete. A resumed scan
// replays its loaded volumes and carved files the same way. Beside it the
// steering of whole-device scans: the chunks a found boot sector points at
// are read next.
//
// Each volume goes into the model once per session (RememberVolumeLba).
// Everything but the existing partitions runs on the handler thread.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "Base/Bytes.h"
#include "Base/PartInfo.h"
#include "DiskScan/SectorInfo.h"
#include "Platform/StatusWord.h"

struct ScanHooks;
struct PostScanSteps;

// ---- FILE-record chunks ----

// One scanned chunk that held FILE records, with copies of them (their
// summaries shared with the index, so none goes while the list holds it).
struct FileRecordChunk {
    std::uint64_t chunkLba = 0;
    std::uint32_t fileRecordCount = 0;
    std::vector<CSectorInfo> records;
};

// The chunks of FILE records not yet handed on, in LBA order. Emptied at
// the start and the end of every scan session.
class CFileRecordChunkList {
public:
    void Clear();
    // Copies the block's FILE records into an entry for its chunk (one
    // already there for that chunk is replaced).
    void Remember(std::uint32_t fileRecordCount, const std::vector<CSectorInfo>& records, std::uint64_t chunkLba);
    // The run of entries at consecutive chunks ending just before the
    // chunk of `lba` / starting just after it: its records, in chunk order,
    // when it is complete (the chunk on its far side lies outside the scan
    // range or the chunk map, or is scanned); its entries then leave the
    // list. False, the list unchanged, when there is none or it waits.
    bool CollectRunEndingBefore(std::uint64_t lba, std::vector<CSectorInfo>& out);
    bool CollectRunStartingAfter(std::uint64_t lba, std::vector<CSectorInfo>& out);
    std::size_t Size() const;

private:
    bool takeRun(std::size_t first, std::size_t last, std::vector<CSectorInfo>& out);

    mutable std::mutex lock_;
    std::vector<FileRecordChunk> chunks_;  // ascending chunk LBA
};

CFileRecordChunkList& FileRecordChunkList();
void RememberFileRecordChunk(std::uint32_t fileRecordCount, const std::vector<CSectorInfo>& records,
                             std::uint64_t chunkLba);
bool CollectRunEndingBefore(std::uint64_t lba, std::vector<CSectorInfo>& out);
bool CollectRunStartingAfter(std::uint64_t lba, std::vector<CSectorInfo>& out);

// The records that lie in no known $MFT run; true when any is left.
bool FilterFileRecords(const std::vector<CSectorInfo>& records, std::vector<CSectorInfo>& out);

// Rebuilds NTFS volumes from the records and adds them to the model, unless
// the model holds more than 10 records and there are fewer than 1024 FILE
// records, more than 20 and fewer than 10240, or more than 49 records; at
// most 50 minus the model's records.
void AddPartsFromSectorInfos(const std::vector<CSectorInfo>& records, platform::StatusWord& state);

// Per block (ShowWhileScanning and SmartScan on): a block with FILE
// records is remembered; one without ends the runs beside it.
void CollectFoundParts(std::uint32_t fileRecordCount, platform::StatusWord& state, std::uint64_t blockLba,
                       std::vector<CSectorInfo>& records);

// ---- volumes of boot sectors ----

// An NTFS, FAT32 or exFAT boot sector (primary or backup) met while
// scanning: its volume is parsed and added to the model, split into its
// existing and deleted files. True when it was handled (also when the
// volume was added before).
bool AddFoundVolumeWhileScanning(platform::StatusWord& state, ByteView sector, std::uint64_t lba,
                                 std::uint8_t kind);

// Per block of a whole-device scan: around each NTFS, FAT16 or FAT32 boot
// sector, the chunk before it and the chunks where its volume ends (and for
// an NTFS backup, where its volume begins) are read next.
void QueueFollowUpChunks(const std::vector<CSectorInfo>& records);

// ---- existing partitions ----

// The partitions of the scanned device (or the target itself when no
// listed volume belongs to it) parsed, each through AddParsedRealPart with
// the recovery mode of `current`; those whose start was remembered are left.
void ReloadRealPartInfo(std::vector<CPartInfo>& out, platform::StatusWord& state, const CPartInfo& current);
void ReloadRealPartInfo(std::vector<CPartInfo>& out, platform::StatusWord& state);
// Before reading (ShowWhileScanning on): the existing partitions into the
// model, then the replay of a loaded scan.
void AddRealPartInfo(platform::StatusWord& state);
// The loaded scan's carved files, shown by runs of consecutive chunks (in
// recovery modes 2 and 5 only those of chunks with free clusters).
void ReplayFoundFiles();
// The loaded scan's boot sectors as volumes, and its stray FILE records.
void ReplayStructureInfos(platform::StatusWord& state);

// Installs the scan hooks and post-scan steps of this file and of the NTFS
// rebuild (NtfsRebuild.h).
void InstallFoundVolumes(ScanHooks& hooks, PostScanSteps& steps);
