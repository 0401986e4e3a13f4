// Merges what the log (NtfsLog.h) and the change journal ($UsnJrnl's $J)
// tell of each MFT record number into the node table: sizes and extents
// for deleted files the walk found empty, better parents for deleted
// nodes, and new nodes for deleted files whose FILE records were reused,
// with the folders they lived in. Node ids are still record numbers here;
// new nodes are appended after the highest one.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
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

// The change journal's deletions as the merge needs them. A journal holds
// millions, and the merge asks few of them for more than their place among
// the log's records: the folders (the parents it resolves) and the deleted
// files the node table holds under the same number, parent and name (the
// parent fixes' references). So every deletion keeps its USN, whose count
// between two logged journal records sets the LSNs of those put in between,
// and only those few keep the rest (8 bytes a deletion instead of a record
// with its name).
struct CUsnJournal {
    std::vector<std::uint64_t> usns;    // every deletion kept, in journal order, then by USN
    std::vector<CUsnDeleteRec> named;   // the ones the merge can ask for, in the same order

    // While collecting. The table whose deleted nodes a deletion may name;
    // null: every deletion keeps its name.
    CPartInfo* table = nullptr;
    // Record numbers up to this are plausible (at least 0x800000).
    std::uint64_t mftRecords = 0;
    // The folder marking, done as the deletions are read: the parents met.
    std::unordered_set<std::uint32_t> parents;
};

// Where the merged records of each record number begin: the numbers in
// ascending order, as the merge meets them, searched by halving.
class CLogRecIndex {
public:
    void note(std::uint32_t number, std::uint32_t position);
    bool find(std::uint32_t number, std::uint32_t& position) const;

private:
    std::vector<std::pair<std::uint32_t, std::uint32_t>> first_;
};

// Journal and log records beyond these counts are dropped before sorting.
constexpr std::size_t kMaxSortedRecords = 4493897;
// The journal is read in windows of this size.
constexpr std::uint64_t kUsnWindowBytes = 0x4000000;

// The sequence number of a record the node table holds in use, as the
// volume tells it (LostRecordNames.h: LiveSequences); nullopt when it
// cannot be told for sure. A name the log gives a record in use under
// other names, with that record's sequence number, is the file's own old
// name (Windows' format names record 9 "$Quota" before it makes it
// "$Secure"; a file renamed), not a file of its own. Without it every such
// name is taken for an earlier file of the record.
using LiveSequenceOf = std::function<std::optional<std::uint16_t>(std::uint32_t number)>;

// The whole merge; `records` are the log's records, freed and emptied once
// merged. `mftRecords`: the records the MFT holds, which bounds the
// journal's plausible record numbers.
void ReconcileLogRecords(std::vector<CLsnFileRec>& records, CPartInfo& part, std::uint64_t mftRecords = 0,
                         const LiveSequenceOf& live = {});
// The same with the journal's deletions read and sorted before (the step
// reads them before the log, whose records then need the room); freed here.
void ReconcileLogRecords(std::vector<CLsnFileRec>& records, CPartInfo& part, CUsnJournal& journal,
                         const LiveSequenceOf& live = {});

// Reads the deletions of the change journal into `out` (whose table and
// bound are set here). True when any was kept.
bool CollectUsnRecords(CPartInfo& part, CUsnJournal& out, std::uint64_t mftRecords = 0);
// Walks one window of $J; true when a deletion was kept. Each is marked a
// folder when its number was met as a parent before or its name has no
// '.'. At most kMaxSortedRecords deletions are kept: the sort drops the rest.
bool ScanUsnRecords(ByteView data, CUsnJournal& out);
// A file reference's halves: record number at most 0x800000, or below the
// MFT's record count when that is larger; sequence at most 32.
bool IsPlausibleFileRef(std::uint32_t low, std::uint32_t high, std::uint64_t mftRecords = 0);
// Sorts by USN and drops a deletion whose USN is not above the one before.
void SortUsnRecords(CUsnJournal& journal);
void FreeUsnRecords(CUsnJournal& journal);
// Puts the journal's named deletions among the log records, before the
// logged journal record that follows them.
void MatchUsnWithLog(CUsnJournal& usn, std::vector<CLsnFileRec>& records);

// Turns the records, grouped by record number, into merged records. Every
// merged record is kept, also one the walk found itself: the size, run and
// parent fixes read them; only the adding of new nodes passes them over.
void MergeLogRecords(std::vector<CLsnFileRec>& records, CPartInfo& part, std::vector<CLsnFileRec>& merged,
                     CLogRecIndex& index);
void SortLsnFileRecs(std::vector<CLsnFileRec>& records);

void FixDeletedNodesFromLog(const CLogRecIndex& index, CPartInfo& part, std::vector<CLsnFileRec>& merged);
void FixParentsFromLog(CPartInfo& part, std::vector<CLsnFileRec>& merged, const CLogRecIndex& index,
                       const LiveSequenceOf& live = {});
void AddLogRecoveredNodes(std::vector<CLsnFileRec>& merged, CPartInfo& part, const CLogRecIndex& index,
                          const LiveSequenceOf& live = {});

// Where a recovered file of `sectors`-rounded size probably starts: after
// the data of a record just before it, or before that of one just after.
std::uint64_t EstimateStartLba(CPartInfo& part, std::uint32_t recordNumber, std::uint64_t size);

}  // namespace ntfs
