/*
 * Keeps the deep scan's per-sector records in one process-wide index of buckets. Each bucket holds
 * the records of one chunk of kChunkSectors sectors, or is null when nothing was recorded there,
 * and the merging and inserting calls keep a bucket in LBA order. The scan fills the index a chunk
 * at a time through InsertSectorInfos and a loaded save fills it through InsertSectorInfoList;
 * later stages patch it with FinishPendingFile or DropMftRecordInfos, and readers find, walk or
 * copy records. One mutex guards every member call, and Free, InsertSectorInfos and
 * DropMftRecordInfos move what they discard out so it is destroyed after the lock is dropped.
 */
#include "DiskScan/SectorIndex.h"

#include <algorithm>
#include <iterator>

#include "Base/AppServices.h"
#include "Base/FileTypeId.h"
#include "Base/LangText.h"
#include "Base/TaggedMemory.h"
#include "DiskScan/DeepScanParam.h"
#include "DiskScan/FileTypeCatalog.h"
#include "DiskScan/ScanHooks.h"
#include "DiskScan/VideoFragmentScan.h"

// Wraps a tagged block so that its release frees it with MemFree; a null block gives an empty
// detail.
SectorDetail AdoptTaggedDetail(void* taggedBlock) {
    if (!taggedBlock)
        return {};
    return SectorDetail(taggedBlock, [](void* block) { MemFree(block); });
}

// Like AdoptTaggedDetail but with a caller-given release; a null block gives an empty detail with
// no release attached.
SectorDetail AdoptDetail(void* block, void (*release)(void*)) {
    if (!block)
        return {};
    return SectorDetail(block, release);
}

namespace {

// A device whose size is unknown (or absurd) gets no index: the buckets
// alone would not fit in memory.
constexpr std::uint64_t kMaxIndexedSectors = kUnknownSectorCount - 1;

// The types whose candidate detail replaces a record's detail in UpdateSectorInfoFromFile: the
// listed office formats, MP3 and any photo type.
bool takesCandidateDetail(int typeId) {
    switch (typeId) {
    case FileTypeId::Doc: case FileTypeId::Docx: case FileTypeId::Xlsx:  // office documents
    case FileTypeId::Xls: case FileTypeId::Pptx: case FileTypeId::Ppt:
    case FileTypeId::Mp3:
        return true;
    default:
        return IsPhotoType(typeId);
    }
}

}  // namespace

// Drops any earlier index, then makes one null bucket per chunk, rounding up: were kChunkSectors
// 256, 1000 sectors would give (1000 + 255) / 256 = 4 buckets. Zero sectors, or more than
// kMaxIndexedSectors, leaves the index empty and returns false.
bool CSectorIndex::Alloc(std::uint64_t deviceSectorCount) {
    std::lock_guard lock(mutex_);
    buckets_.clear();
    if (deviceSectorCount == 0 || deviceSectorCount > kMaxIndexedSectors)
        return false;
    buckets_.resize((deviceSectorCount + kChunkSectors - 1) / kChunkSectors);
    return true;
}

// Swapping the buckets out under the lock and letting `old` die after it keeps other callers from
// waiting while every detail is released.
void CSectorIndex::Free() {
    std::vector<std::unique_ptr<Bucket>> old;
    {
        std::lock_guard lock(mutex_);
        old.swap(buckets_);
    }
    // The details go here, outside the lock.
}

std::uint32_t CSectorIndex::BucketCount() const {
    std::lock_guard lock(mutex_);
    return static_cast<std::uint32_t>(buckets_.size());
}

// Walks every bucket under the lock, so the cost grows with the number of buckets.
std::size_t CSectorIndex::RecordCount() const {
    std::lock_guard lock(mutex_);
    std::size_t n = 0;
    for (const auto& b : buckets_)
        if (b)
            n += b->size();
    return n;
}

bool CSectorIndex::BucketSet(std::uint64_t bucket) const {
    std::lock_guard lock(mutex_);
    return bucketAt(bucket) != nullptr;
}

// The caller holds mutex_. An index past the end and an empty bucket both give null.
const CSectorIndex::Bucket* CSectorIndex::bucketAt(std::uint64_t bucket) const {
    return bucket < buckets_.size() ? buckets_[bucket].get() : nullptr;
}

// Replaces the whole bucket that holds `lba` with `records` as given, so earlier records of that
// chunk are dropped, not merged. An LBA past the last bucket discards the new records. The bucket
// is built before the lock is taken and the old one is destroyed after it is released.
void CSectorIndex::InsertSectorInfos(std::uint64_t lba, std::vector<CSectorInfo> records) {
    auto bucket = std::make_unique<Bucket>(std::move(records));
    std::unique_ptr<Bucket> old;
    {
        std::lock_guard lock(mutex_);
        const std::uint64_t n = lba / kChunkSectors;
        if (n >= buckets_.size())
            return;
        old = std::move(buckets_[n]);
        buckets_[n] = std::move(bucket);
    }
}

// Splits the records into runs that fall in the same bucket and merges each run into its bucket.
// std::merge is stable, so records already in the bucket stay ahead of new ones with the same LBA.
// Runs for a bucket past the end are discarded.
bool CSectorIndex::InsertSectorInfoList(platform::StatusWord& state, std::vector<CSectorInfo> records) {
    std::lock_guard lock(mutex_);
    std::vector<CSectorInfo> group;
    std::uint64_t groupBucket = 0;
    // A group joins what an earlier group of the same bucket put there, in
    // LBA order: a damaged save with its records out of order loses nothing.
    auto flush = [&] {
        if (group.empty() || groupBucket >= buckets_.size()) {
            group.clear();
            return;
        }
        auto& slot = buckets_[groupBucket];
        if (!slot) {
            slot = std::make_unique<Bucket>(std::move(group));
        } else {
            Bucket merged;
            merged.reserve(slot->size() + group.size());
            std::merge(std::make_move_iterator(slot->begin()), std::make_move_iterator(slot->end()),
                       std::make_move_iterator(group.begin()), std::make_move_iterator(group.end()),
                       std::back_inserter(merged),
                       [](const CSectorInfo& a, const CSectorInfo& b) { return a.lba < b.lba; });
            *slot = std::move(merged);
        }
        group.clear();
    };
    for (CSectorInfo& record : records) {
        // On a stop request the run gathered so far is still stored before false is returned; the
        // records after it are not indexed.
        if (state.load() == platform::kStatusStopRequested) {
            flush();
            return false;
        }
        const std::uint64_t bucket = record.lba / kChunkSectors;
        if (!group.empty() && bucket != groupBucket)
            flush();
        groupBucket = bucket;
        group.push_back(std::move(record));
    }
    flush();
    return true;
}

// Updates the record at the candidate's LBA: moov and sample-range candidates replace only result
// and detail, and the others go through UpdateSectorInfoFromFile. Without a match only a structure
// kind is added, placed before the first record with a higher LBA so the bucket stays in order. A
// null or out-of-range bucket gets nothing.
void CSectorIndex::FinishPendingFile(const CSectorInfo& candidate) {
    std::lock_guard lock(mutex_);
    const std::uint64_t n = candidate.lba / kChunkSectors;
    if (n >= buckets_.size() || !buckets_[n])
        return;
    Bucket& bucket = *buckets_[n];
    for (CSectorInfo& record : bucket) {
        if (record.lba != candidate.lba)
            continue;
        // Video records share LBAs with each other and with photos: they
        // are matched by type as well.
        if ((IsVideoRecordKind(record.typeId) || IsVideoRecordKind(candidate.typeId)) &&
            record.typeId != candidate.typeId)
            continue;
        if (candidate.typeId == kVideoMoov || candidate.typeId == kVideoSampleRange) {
            record.result = candidate.result;
            record.detail = candidate.detail;  // the record's old detail goes with its last copy
        } else {
            UpdateSectorInfoFromFile(candidate, record);
        }
        return;
    }
    if (!IsStructureKind(candidate.typeId))
        return;
    CSectorInfo added;
    added.typeId = candidate.typeId;
    added.result = candidate.result;
    added.lba = candidate.lba;
    added.size = candidate.size;
    added.detail = candidate.detail;  // an exFAT run's summary
    auto at = std::find_if(bucket.begin(), bucket.end(),
                           [&](const CSectorInfo& r) { return r.lba > candidate.lba; });
    bucket.insert(at, std::move(added));
}

// Removes the file records whose LBA lies in [start, start + length) from the buckets that range
// touches; when the sum would overflow, the end is clamped to UINT64_MAX. For example, start 10
// with length 5 removes file records at LBAs 10 to 14. A bucket left empty becomes null.
void CSectorIndex::DropMftRecordInfos(std::uint64_t start, std::uint64_t length) {
    std::vector<CSectorInfo> dropped;  // their details go after the lock
    std::lock_guard lock(mutex_);
    if (buckets_.empty())
        return;
    const std::uint64_t end = length > UINT64_MAX - start ? UINT64_MAX : start + length;
    const std::uint64_t last = std::min<std::uint64_t>(end / kChunkSectors, buckets_.size() - 1);
    for (std::uint64_t n = start / kChunkSectors; n <= last; ++n) {
        auto& slot = buckets_[n];
        if (!slot)
            continue;
        // stable_partition keeps the remaining records in their order.
        auto keep = std::stable_partition(slot->begin(), slot->end(), [&](const CSectorInfo& r) {
            return !(r.typeId == kSectorFileRecord && r.lba >= start && r.lba < end);
        });
        std::move(keep, slot->end(), std::back_inserter(dropped));
        slot->erase(keep, slot->end());
        if (slot->empty())
            slot.reset();
    }
}

// A linear search of one bucket; the first record at `lba` is copied out.
bool CSectorIndex::FindSectorInfo(CSectorInfo& out, std::uint64_t lba) const {
    std::lock_guard lock(mutex_);
    const Bucket* bucket = bucketAt(lba / kChunkSectors);
    if (!bucket)
        return false;
    for (const CSectorInfo& r : *bucket) {
        if (r.lba == lba) {
            out = r;
            return true;
        }
    }
    return false;
}

// Walks from `bucket` itself down to bucket 0, each bucket back to front, and returns the first
// record that `skip` does not reject. It ends with false at the first null bucket, so it never
// crosses a chunk with no records.
bool CSectorIndex::LastSectorInfoBefore(CSectorInfo& out, std::uint64_t bucket,
                                        bool (*skip)(const CSectorInfo&)) const {
    std::lock_guard lock(mutex_);
    if (bucket >= buckets_.size())
        return false;
    // Counting n down from bucket + 1 visits bucket through 0 without unsigned wraparound.
    for (std::uint64_t n = bucket + 1; n-- > 0;) {
        const Bucket* b = buckets_[n].get();
        if (!b)
            return false;
        for (auto it = b->rbegin(); it != b->rend(); ++it) {
            if (!skip || !skip(*it)) {
                out = *it;
                return true;
            }
        }
    }
    return false;
}

// The same walk upward from `bucket`, front to back; it ends at the first null bucket or at the
// end.
bool CSectorIndex::FirstSectorInfoAfter(CSectorInfo& out, std::uint64_t bucket,
                                        bool (*skip)(const CSectorInfo&)) const {
    std::lock_guard lock(mutex_);
    for (std::uint64_t n = bucket; n < buckets_.size(); ++n) {
        const Bucket* b = buckets_[n].get();
        if (!b)
            return false;
        for (const CSectorInfo& r : *b) {
            if (!skip || !skip(r)) {
                out = r;
                return true;
            }
        }
    }
    return false;
}

// Copies the records `keep` accepts, or all of them when `keep` is empty, in bucket order into a
// cleared `out`. The copies are made under the lock.
void CSectorIndex::Collect(std::vector<CSectorInfo>& out,
                           const std::function<bool(const CSectorInfo&)>& keep) const {
    out.clear();
    std::lock_guard lock(mutex_);
    for (const auto& b : buckets_) {
        if (!b)
            continue;
        for (const CSectorInfo& r : *b)
            if (!keep || keep(r))
                out.push_back(r);
    }
}

// `visit` runs under the non-recursive lock, so it must not call back into the index. Returns
// false as soon as `visit` does.
bool CSectorIndex::ForEach(const std::function<bool(const CSectorInfo&)>& visit) const {
    std::lock_guard lock(mutex_);
    for (const auto& b : buckets_) {
        if (!b)
            continue;
        for (const CSectorInfo& r : *b)
            if (!visit(r))
                return false;
    }
    return true;
}

CSectorIndex& SectorIndex() {
    static CSectorIndex index;
    return index;
}

// Frees the old index before sizing the new one from the scan partition's device sector count, so
// a failure leaves no index and the user sees the DevSizeErr text.
bool AllocSectorIndex() {
    FreeSectorIndex();
    const CPartInfo part = GetScanPart();
    if (SectorIndex().Alloc(part.deviceSectorCount))
        return true;
    appServices().ShowMessageDlg(GetLangText("DevSizeErr"), "", "");
    return false;
}

void FreeSectorIndex() { SectorIndex().Free(); }

// Resetting to a default record drops the detail together with every other field.
void FreeSectorInfoDetail(CSectorInfo& record) { record = CSectorInfo{}; }

void InsertSectorInfos(std::uint64_t lba, std::vector<CSectorInfo> records) {
    SectorIndex().InsertSectorInfos(lba, std::move(records));
}

bool InsertSectorInfoList(platform::StatusWord& state, std::vector<CSectorInfo> records) {
    return SectorIndex().InsertSectorInfoList(state, std::move(records));
}

void FinishPendingFile(const CSectorInfo& candidate) { SectorIndex().FinishPendingFile(candidate); }

// Type, result and size always come from the candidate. The detail comes over only when the
// candidate has one and its type is a takesCandidateDetail type or a structure kind; otherwise the
// record keeps its own.
void UpdateSectorInfoFromFile(const CSectorInfo& candidate, CSectorInfo& record) {
    record.typeId = candidate.typeId;
    record.result = candidate.result;
    record.size = candidate.size;
    if (candidate.detail && (takesCandidateDetail(candidate.typeId) || IsStructureKind(candidate.typeId)))
        record.detail = candidate.detail;
}

void DropMftRecordInfos(std::uint64_t start, std::uint64_t length) {
    SectorIndex().DropMftRecordInfos(start, length);
}

bool FindSectorInfo(CSectorInfo& out, std::uint64_t lba) { return SectorIndex().FindSectorInfo(out, lba); }

bool LastSectorInfoBefore(CSectorInfo& out, std::uint64_t bucket, bool (*skip)(const CSectorInfo&)) {
    return SectorIndex().LastSectorInfoBefore(out, bucket, skip);
}

bool FirstSectorInfoAfter(CSectorInfo& out, std::uint64_t bucket, bool (*skip)(const CSectorInfo&)) {
    return SectorIndex().FirstSectorInfoAfter(out, bucket, skip);
}

namespace {

// Checking lba >= startLba first lets the subtraction replace startLba + sectorCount, which could
// overflow. For example, start 2048 with count 100 accepts 2048 to 2147.
bool insidePart(const CPartInfo& part, std::uint64_t lba) {
    return lba >= part.startLba && lba - part.startLba < part.sectorCount;
}

}  // namespace

// Each flag narrows the copy; with both false every record is copied.
void CollectSectorInfos(std::vector<CSectorInfo>& out, bool structuresOnly, bool insideCurrent) {
    const CPartInfo part = GetScanPart();
    SectorIndex().Collect(out, [&](const CSectorInfo& r) {
        return (!structuresOnly || r.typeId > 219) && (!insideCurrent || insidePart(part, r.lba));
    });
}

// The same records as CollectSectorInfos without the structures filter, moved into a list.
void CollectSectorInfoList(std::list<CSectorInfo>& out, bool insideCurrent) {
    std::vector<CSectorInfo> v;
    CollectSectorInfos(v, false, insideCurrent);
    out.assign(std::make_move_iterator(v.begin()), std::make_move_iterator(v.end()));
}

// Keeps only the NTFS, FAT16, FAT32 and exFAT boot records inside the scan partition.
void CollectStructureInfos(std::vector<CSectorInfo>& out) {
    const CPartInfo part = GetScanPart();
    SectorIndex().Collect(out, [&](const CSectorInfo& r) {
        const bool boot = r.typeId == kSectorNtfsBoot || r.typeId == kSectorFat16Boot || r.typeId == kSectorFat32Boot ||
                          r.typeId == kSectorExfatBoot;
        return boot && insidePart(part, r.lba);
    });
}

// Keeps records inside `partition`. Types above kLastCarvedTypeId always pass; the others pass
// when no alignment hook is set or the hook accepts the LBA, with the AlignFileStarts option given
// as the hook's third argument.
void CollectAlignedFileInfos(const CPartInfo& partition, std::vector<CSectorInfo>& out) {
    const bool test = IsOptionOn(GetDeepScanParam().AlignFileStarts);
    const auto& aligned = scanHooks().isClusterAlignedLba;
    SectorIndex().Collect(out, [&](const CSectorInfo& r) {
        if (r.lba < partition.startLba || r.lba - partition.startLba >= partition.sectorCount)
            return false;
        if (r.typeId > kLastCarvedTypeId)
            return true;
        return !aligned || aligned(partition, r.lba, test);
    });
}
