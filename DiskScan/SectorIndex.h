// The index of everything the deep scan found, cut into buckets of 16384
// sectors: a scanned block becomes one bucket, and an LBA is looked up
// inside its own bucket only. A bucket that was never set means its chunk
// was never processed; a processed chunk without finds has an empty bucket.
// Within a bucket the records are in increasing LBA order.
//
// The index owns its records and, through them, their detail blocks; what it
// hands out are copies. One lock guards it, so the shut-down may free it
// while a late handler still looks something up.
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <vector>

#include "Base/PartInfo.h"
#include "DiskScan/SectorInfo.h"
#include "Platform/StatusWord.h"

constexpr std::uint64_t kChunkSectors = 16384;

class CSectorIndex {
public:
    // Frees the old index and makes one bucket per 16384 sectors of a device
    // of `deviceSectorCount` sectors. False, with no index, for a count of 0.
    bool Alloc(std::uint64_t deviceSectorCount);
    // Drops every record (details go with their last copy) and the buckets.
    void Free();

    std::uint32_t BucketCount() const;
    // Records held, over all buckets.
    std::size_t RecordCount() const;
    // Whether the bucket of this number was set (its chunk was processed).
    bool BucketSet(std::uint64_t bucket) const;

    // Sets the bucket of `lba` to the records, in their order (an empty
    // vector too). A bucket outside the index is ignored.
    void InsertSectorInfos(std::uint64_t lba, std::vector<CSectorInfo> records);
    // Puts loaded records (in index order) into their buckets, a run of
    // records of one bucket at a time. Looks at `state` before each record:
    // on 2 it inserts what it has and answers false.
    bool InsertSectorInfoList(platform::StatusWord& state, std::vector<CSectorInfo> records);

    // A pending candidate came to its end: updates the record at its start
    // LBA, or inserts a structure record in LBA order (see the .cpp).
    void FinishPendingFile(const CSectorInfo& candidate);
    // Removes the FILE-record records with start <= LBA < start + length.
    void DropMftRecordInfos(std::uint64_t start, std::uint64_t length);

    // The record at exactly `lba`.
    bool FindSectorInfo(CSectorInfo& out, std::uint64_t lba) const;
    // The last record of the nearest non-empty bucket at or before `bucket`
    // (first record at or after, for FirstSectorInfoAfter); false when the
    // walk meets a bucket that was never set first, or runs out.
    // Records that `skip` accepts are passed over as if absent.
    bool LastSectorInfoBefore(CSectorInfo& out, std::uint64_t bucket, bool (*skip)(const CSectorInfo&) = nullptr) const;
    bool FirstSectorInfoAfter(CSectorInfo& out, std::uint64_t bucket, bool (*skip)(const CSectorInfo&) = nullptr) const;

    // Copies of the records in index order that pass `keep`.
    void Collect(std::vector<CSectorInfo>& out, const std::function<bool(const CSectorInfo&)>& keep) const;
    // Calls `visit` for each record in index order, under the index's lock
    // and without copying, until it answers false; false then. For a reader
    // of the whole index (a scan-state save) while nothing else uses it.
    bool ForEach(const std::function<bool(const CSectorInfo&)>& visit) const;

private:
    using Bucket = std::vector<CSectorInfo>;
    const Bucket* bucketAt(std::uint64_t bucket) const;

    mutable std::mutex mutex_;
    std::vector<std::unique_ptr<Bucket>> buckets_;  // null: never processed
};

// The index of the running (or last) scan.
CSectorIndex& SectorIndex();

// Frees the old index and allocates one for the device of the current scan
// record. A device of size 0 is told to the user ("DevSizeErr") and answers
// false: the scan does not start.
bool AllocSectorIndex();
void FreeSectorIndex();
// Drops the record's detail and zeroes the record.
void FreeSectorInfoDetail(CSectorInfo& record);

void InsertSectorInfos(std::uint64_t lba, std::vector<CSectorInfo> records);
bool InsertSectorInfoList(platform::StatusWord& state, std::vector<CSectorInfo> records);
void FinishPendingFile(const CSectorInfo& candidate);
// Copies type id, result and size of a finished candidate into the record,
// and its detail for office documents, MP3 and photos when it has one.
void UpdateSectorInfoFromFile(const CSectorInfo& candidate, CSectorInfo& record);
void DropMftRecordInfos(std::uint64_t start, std::uint64_t length);
bool FindSectorInfo(CSectorInfo& out, std::uint64_t lba);
bool LastSectorInfoBefore(CSectorInfo& out, std::uint64_t bucket, bool (*skip)(const CSectorInfo&) = nullptr);
bool FirstSectorInfoAfter(CSectorInfo& out, std::uint64_t bucket, bool (*skip)(const CSectorInfo&) = nullptr);

// Records in index order: structure kinds only (type id above 219) when
// asked, and only those inside the current scan record when asked.
void CollectSectorInfos(std::vector<CSectorInfo>& out, bool structuresOnly, bool insideCurrent);
void CollectSectorInfoList(std::list<CSectorInfo>& out, bool insideCurrent);
// Boot sectors (223, 226, 227, 230) inside the current scan record.
void CollectStructureInfos(std::vector<CSectorInfo>& out);
// Records with partition start <= LBA < start + count: every kind above 176,
// carved files only where the cluster-alignment test accepts their LBA.
void CollectAlignedFileInfos(const CPartInfo& partition, std::vector<CSectorInfo>& out);
