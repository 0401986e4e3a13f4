// Merges what the log (NtfsLog.h) and the change journal ($UsnJrnl's $J)
// tell of each MFT record number into the node table: sizes and extents
// for deleted files the walk found empty, better parents for deleted
// nodes, and new nodes for deleted files whose FILE records were reused,
// with the folders they lived in. Node ids are still record numbers here;
// new nodes are appended after the highest one.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Base/Bytes.h"
#include "Base/PartInfo.h"
#include "ParseFileSystem/ParseNtfs/NtfsLog.h"

namespace ntfs {

// One deleted file from the change journal.
struct CUsnDeleteRec {
    std::uint32_t recordNumber = 0;
    std::uint32_t parent = 0;
    std::uint64_t usn = 0;
    std::uint32_t folder = 0;
    std::u16string name;  // made safe
};

// Where the merged records of each record number below 1,048,576 begin.
class CLogRecIndex {
public:
    static constexpr std::uint32_t kNumbers = 1u << 20;
    CLogRecIndex() : first_(kNumbers, 0), has_(kNumbers, 0) {}
    void note(std::uint32_t number, std::uint32_t position) {
        if (number < kNumbers) {
            first_[number] = position;
            has_[number] = 1;
        }
    }
    bool find(std::uint32_t number, std::uint32_t& position) const {
        if (number >= kNumbers || !has_[number])
            return false;
        position = first_[number];
        return true;
    }

private:
    std::vector<std::uint32_t> first_;
    std::vector<std::uint8_t> has_;
};

// Journal and log records beyond these counts are dropped before sorting.
constexpr std::size_t kMaxSortedRecords = 4493897;
// The journal is read in windows of this size.
constexpr std::uint64_t kUsnWindowBytes = 0x4000000;

// The whole merge; `records` are the log's records, reordered and added to.
void ReconcileLogRecords(std::vector<CLsnFileRec>& records, CPartInfo& part);

// Reads the deletions of the change journal. True when any was kept.
bool CollectUsnRecords(CPartInfo& part, std::vector<CUsnDeleteRec>& out);
// Walks one window of $J; true when a deletion was kept.
bool ScanUsnRecords(ByteView data, std::vector<CUsnDeleteRec>& out);
// A file reference's halves: record number at most 0x800000, sequence at most 32.
bool IsPlausibleFileRef(std::uint32_t low, std::uint32_t high);
void SortUsnRecords(std::vector<CUsnDeleteRec>& records);
void FreeUsnRecords(std::vector<CUsnDeleteRec>& records);
void MarkUsnFolders(std::vector<CUsnDeleteRec>& records);
// Puts the journal's deletions among the log records, before the logged
// journal record that follows them.
void MatchUsnWithLog(std::vector<CUsnDeleteRec>& usn, std::vector<CLsnFileRec>& records);

// Turns the records, grouped by record number, into merged records. Every
// merged record is kept, also one the walk found itself: the size, run and
// parent fixes read them; only the adding of new nodes passes them over.
void MergeLogRecords(std::vector<CLsnFileRec>& records, CPartInfo& part, std::vector<CLsnFileRec>& merged,
                     CLogRecIndex& index);
void SortLsnFileRecs(std::vector<CLsnFileRec>& records);

void FixDeletedNodesFromLog(const CLogRecIndex& index, CPartInfo& part, std::vector<CLsnFileRec>& merged);
void FixParentsFromLog(CPartInfo& part, std::vector<CLsnFileRec>& merged, const CLogRecIndex& index);
void AddLogRecoveredNodes(std::vector<CLsnFileRec>& merged, CPartInfo& part, const CLogRecIndex& index);

// Where a recovered file of `sectors`-rounded size probably starts: after
// the data of a record just before it, or before that of one just after.
std::uint64_t EstimateStartLba(CPartInfo& part, std::uint32_t recordNumber, std::uint64_t size);

}  // namespace ntfs
