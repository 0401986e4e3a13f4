// The reconciliation of log records, journal deletions and the node table.
// Record numbers from the log and the journal are bounded before use, and
// every walk up a folder chain has a depth cap and a visited set.
#include "ParseFileSystem/ParseNtfs/LogReconcile.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "Base/FoundFileServices.h"
#include "Base/PathUtil.h"
#include "Base/TaggedMemory.h"
#include "ParseFileSystem/ParseNtfs/BootSector.h"
#include "ParseFileSystem/ParseNtfs/DataRuns.h"
#include "ParseFileSystem/ParseNtfs/NtfsLayout.h"

namespace ntfs {
namespace {

constexpr std::uint16_t kSiteMergedRuns = 2134;
constexpr std::uint16_t kSiteJournalWindow = 2135;

constexpr std::uint32_t kUsnDeleteReason = 0x200;
constexpr std::size_t kUsnPage = 4096;
constexpr std::size_t kUsnMinBytes = 63;
constexpr std::uint32_t kUsnMaxRecordBytes = 580;
constexpr std::uint32_t kUsnMaxNameBytes = 522;
constexpr std::uint32_t kUsnMaxRecordNumber = 0x800000;
constexpr std::uint32_t kUsnMaxSequence = 32;
// Folder chains of recovered nodes are at most this deep.
constexpr std::size_t kMaxFolderDepth = 256;
constexpr std::uint32_t kMaxMergedRunBytes = 1023;

CFileNode* nodeAt(CPartInfo& part, std::uint32_t id) { return foundFiles()->GetFileNode(part, id); }

bool sameName(const CFileNode& a, const CFileNode& b) { return a.name && b.name && NodeName(a) == NodeName(b); }

std::uint32_t runBytes(const CFileNode& n) {
    return n.extra ? std::min(n.startCluster, MemBlockSize(n.extra)) : 0;
}

std::uint8_t* copyBlock(const std::uint8_t* from, std::uint32_t size, std::uint16_t site) {
    auto* block = static_cast<std::uint8_t*>(MemAlloc(size, site));
    if (size)
        std::memcpy(block, from, size);
    return block;
}

// A copy of the node with blocks of its own (no children).
CFileNode copyNode(const CFileNode& n, bool withRuns) {
    CFileNode c = n;
    c.childIds = nullptr;
    c.childCount = c.childCapacity = 0;
    c.preview = nullptr;
    c.name = nullptr;
    c.extra = nullptr;
    c.startCluster = 0;
    if (n.name)
        SetNodeName(c, NodeName(n));
    if (withRuns && runBytes(n)) {
        c.extra = copyBlock(n.extra, runBytes(n), kSiteMergedRuns);
        c.startCluster = runBytes(n);
    }
    return c;
}

CLsnFileRec copyRecord(const CLsnFileRec& r) {
    CLsnFileRec c = r;
    c.node = copyNode(r.node, true);
    return c;
}

void freeRecord(CLsnFileRec& r) {
    MemFree(r.node.name);
    MemFree(r.node.extra);
    r.node.name = nullptr;
    r.node.extra = nullptr;
    r.node.startCluster = 0;
}

std::optional<std::uint32_t> sectorsPerCluster(const CPartInfo& part) {
    return RecordSectorsPerCluster(asBytes(part.bootSector.data(), part.bootSector.size()));
}

// The node's start LBA from its first extent; false when its run list
// gives none.
bool startAtFirstExtent(const CPartInfo& part, CFileNode& node) {
    DataRunList runs;
    if (!GetNtfsNodeRuns(part, node, runs))
        return false;
    for (const CDataRun& r : runs)
        if (!r.hole) {
            node.startLba = r.startLba;
            return true;
        }
    return false;
}

// The merged records of one record number: [begin, end) in `merged`.
std::pair<std::size_t, std::size_t> recordsOf(const CLogRecIndex& index, const std::vector<CLsnFileRec>& merged,
                                              std::uint32_t number) {
    std::uint32_t first = 0;
    if (!index.find(number, first) || first >= merged.size())
        return {0, 0};
    std::size_t end = first;
    while (end < merged.size() && merged[end].recordNumber == number)
        ++end;
    return {first, end};
}

// Whether merged record `r` gives a record in use today another name of
// the same life: the sequence number the log gave with the name is the
// one the volume gives the record now. A record freed and taken again has
// another, so an earlier file of the record is never taken for it.
bool isOldNameOfLiveRecord(CPartInfo& part, const CLsnFileRec& r, const LiveSequenceOf& live) {
    if (!live || r.sequence == 0)
        return false;
    const CFileNode* n = nodeAt(part, r.recordNumber);
    if (!n || !n->inUse() || sameName(*n, r.node))
        return false;
    const std::optional<std::uint16_t> sequence = live(r.recordNumber);
    return sequence && *sequence == r.sequence;
}

}  // namespace

// ---- the change journal ----

bool IsPlausibleFileRef(std::uint32_t low, std::uint32_t high, std::uint64_t mftRecords) {
    return (high & 0xFFFF) == 0 && (low <= kUsnMaxRecordNumber || low < mftRecords) && (high >> 16) <= kUsnMaxSequence;
}

namespace {

// Whether the table holds the deleted file or folder this deletion names:
// the parent fixes may take the deletion as the node's reference.
bool namesDeletedNode(CPartInfo& part, const CUsnDeleteRec& d) {
    const CFileNode* n = nodeAt(part, d.recordNumber);
    return n && (n->kind() == kKindDeletedFile || n->kind() == kKindDeletedFolder) && n->parentId == d.parent &&
           NodeName(*n) == d.name;
}

}  // namespace

bool ScanUsnRecords(ByteView data, CUsnJournal& out) {
    bool kept = false;
    std::size_t pos = 0;
    auto nextPage = [&] { pos = (pos / kUsnPage + 1) * kUsnPage; };
    while (pos < data.size() && data.size() - pos >= kUsnMinBytes && out.usns.size() < kMaxSortedRecords) {
        if (pos / kUsnPage != (pos + kUsnMinBytes - 1) / kUsnPage) {
            nextPage();  // journal records never cross a page
            continue;
        }
        const ByteView rec = data.subspan(pos);
        const std::uint32_t length = leAt<std::uint32_t>(rec, 0);
        const std::uint16_t nameBytes = leAt<std::uint16_t>(rec, 56);
        if (leAt<std::uint16_t>(rec, 4) != 2 || length < std::uint32_t{nameBytes} + 60 ||
            length > kUsnMaxRecordBytes || nameBytes >= kUsnMaxNameBytes || leAt<std::uint16_t>(rec, 58) != 60 ||
            !IsPlausibleFileRef(leAt<std::uint32_t>(rec, 8), leAt<std::uint32_t>(rec, 12), out.mftRecords) ||
            !IsPlausibleFileRef(leAt<std::uint32_t>(rec, 16), leAt<std::uint32_t>(rec, 20), out.mftRecords) ||
            length > rec.size()) {
            nextPage();
            continue;
        }
        const std::uint64_t usn = leAt<std::uint64_t>(rec, 24);
        // A repeat of the deletion before is dropped, as the sort would.
        if ((leAt<std::uint32_t>(rec, 40) & kUsnDeleteReason) && nameBytes >= 2 &&
            (out.usns.empty() || usn != out.usns.back())) {
            CUsnDeleteRec d;
            d.recordNumber = leAt<std::uint32_t>(rec, 8);
            d.parent = leAt<std::uint32_t>(rec, 16);
            d.usn = usn;
            std::u16string name(nameBytes / 2, u'\0');
            for (std::size_t i = 0; i < name.size(); ++i)
                name[i] = static_cast<char16_t>(leAt<std::uint16_t>(rec, 60 + 2 * i));
            d.name = DupSafeFileName(name, name.size());
            // The folder marking, in journal order (USN order on a sound
            // journal): a number met as a parent before, or a name without '.'.
            out.parents.insert(d.parent);
            d.folder = out.parents.erase(d.recordNumber) || d.name.find(u'.') == std::u16string::npos ? 1 : 0;
            out.usns.push_back(usn);
            if (!out.table || d.folder || namesDeletedNode(*out.table, d))
                out.named.push_back(std::move(d));
            kept = true;
        }
        pos += length;
    }
    return kept;
}

bool CollectUsnRecords(CPartInfo& part, CUsnJournal& out, std::uint64_t mftRecords) {
    out.table = &part;
    out.mftRecords = mftRecords;
    const CFileNode* journal = nullptr;
    for (std::uint32_t id = 1; id < part.nodes().nodeCount && !journal; ++id) {
        const CFileNode* n = nodeAt(part, id);
        if (n && n->id == id && NodeName(*n) == u"$UsnJrnl" && n->size > 1024)
            journal = n;
    }
    if (!journal)
        return false;
    // $J is sparse: its first gigabytes are often one hole. Windows lying
    // wholly in holes hold nothing and are passed over, not read.
    DataRunList runs;
    const bool haveRuns = !(journal->flags & kNodeResident) && GetNtfsNodeRuns(part, *journal, runs);
    auto allHole = [&](std::uint64_t from, std::uint64_t to) {
        if (!haveRuns)
            return false;
        std::uint64_t at = 0;
        for (const CDataRun& r : runs) {
            const std::uint64_t end = at + r.sectorCount * 512;
            if (!r.hole && end > from && at < to)
                return false;
            at = end;
        }
        return at >= to;
    };
    std::unique_ptr<std::uint8_t, MemBlockDeleter> buffer;
    bool kept = false;
    for (std::uint64_t offset = 0; offset < journal->size; offset += kUsnWindowBytes) {
        const std::uint64_t end = std::min(journal->size, offset + kUsnWindowBytes);
        if (allHole(offset, end))
            continue;
        if (!buffer)
            buffer.reset(static_cast<std::uint8_t*>(MemAlloc(kUsnWindowBytes, kSiteJournalWindow)));
        const std::uint64_t n = foundFiles()->ReadNodeFile(buffer.get(), kUsnWindowBytes, *journal, part, offset);
        if (n < kUsnPage ||
            !ScanUsnRecords(asBytes(buffer.get(), static_cast<std::size_t>(std::min(n, kUsnWindowBytes))), out))
            break;
        kept = true;
    }
    out.parents.clear();
    return kept;
}

void SortUsnRecords(CUsnJournal& journal) {
    std::vector<std::uint64_t>& usns = journal.usns;
    if (std::adjacent_find(usns.begin(), usns.end(), std::greater_equal<>()) == usns.end())
        return;  // in order, as a sound journal is
    std::sort(usns.begin(), usns.end());
    usns.erase(std::unique(usns.begin(), usns.end()), usns.end());
    std::vector<CUsnDeleteRec>& named = journal.named;
    std::stable_sort(named.begin(), named.end(),
                     [](const CUsnDeleteRec& a, const CUsnDeleteRec& b) { return a.usn < b.usn; });
    named.erase(std::unique(named.begin(), named.end(),
                            [](const CUsnDeleteRec& a, const CUsnDeleteRec& b) { return a.usn == b.usn; }),
                named.end());
}

void FreeUsnRecords(CUsnJournal& journal) {
    // Swapped with empty ones: assigning {} would keep their room.
    std::vector<std::uint64_t>().swap(journal.usns);
    std::vector<CUsnDeleteRec>().swap(journal.named);
    std::unordered_set<std::uint32_t>().swap(journal.parents);
}

void MatchUsnWithLog(CUsnJournal& usn, std::vector<CLsnFileRec>& records) {
    const std::vector<std::uint64_t>& usns = usn.usns;
    const std::vector<CUsnDeleteRec>& named = usn.named;
    std::vector<std::pair<std::size_t, CLsnFileRec>> inserts;  // before which log record
    std::size_t next = 0;
    std::size_t nextNamed = 0;
    for (std::size_t k = 0; k < records.size() && next < usns.size(); ++k) {
        const CLsnFileRec& r = records[k];
        if (r.kind != kLsnJournalRecord)
            continue;
        const std::size_t first = next;
        while (next < usns.size() && usns[next] <= r.usn)
            ++next;
        const std::uint64_t used = next - first;
        for (; nextNamed < named.size() && named[nextNamed].usn <= r.usn; ++nextNamed) {
            const CUsnDeleteRec& d = named[nextNamed];
            if (used == 0 || r.lsn < used || d.usn >= r.usn)
                continue;
            // Its place among all the deletions used up here sets its LSN.
            const auto at = std::lower_bound(usns.begin() + static_cast<std::ptrdiff_t>(first),
                                             usns.begin() + static_cast<std::ptrdiff_t>(next), d.usn);
            CLsnFileRec j;
            j.kind = kLsnJournalDelete;
            j.recordNumber = j.node.id = d.recordNumber;
            j.parent = j.node.parentId = d.parent;
            j.usn = d.usn;
            j.lsn = r.lsn - used + static_cast<std::uint64_t>(at - usns.begin() - static_cast<std::ptrdiff_t>(first));
            SetNodeName(j.node, d.name);
            j.node.setKind(d.folder ? kKindDeletedFolder : kKindDeletedFile);
            inserts.emplace_back(k, j);
        }
    }
    if (inserts.empty())
        return;
    // Spread out in place from the end: the log's records leave room behind
    // them, and a second vector of them would double the step's memory.
    std::size_t to = records.size() + inserts.size();
    std::size_t i = inserts.size();
    records.resize(to);
    for (std::size_t k = to - inserts.size(); k-- > 0;) {
        records[--to] = records[k];
        for (; i > 0 && inserts[i - 1].first == k; --i)
            records[--to] = inserts[i - 1].second;
    }
}

// ---- merging by record number ----

void SortLsnFileRecs(std::vector<CLsnFileRec>& records) {
    if (records.size() > kMaxSortedRecords) {
        std::vector<CLsnFileRec> rest(records.begin() + kMaxSortedRecords, records.end());
        FreeLsnFileRecs(rest);
        records.resize(kMaxSortedRecords);
    }
    // Sorted as places, then put in order in place: a sort of the records
    // themselves would take half as much room again for its buffer.
    std::vector<std::uint32_t> order(records.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = static_cast<std::uint32_t>(i);
    std::stable_sort(order.begin(), order.end(), [&](std::uint32_t x, std::uint32_t y) {
        const CLsnFileRec& a = records[x];
        const CLsnFileRec& b = records[y];
        return a.recordNumber != b.recordNumber ? a.recordNumber < b.recordNumber : a.lsn < b.lsn;
    });
    ReorderLsnFileRecs(records, order);
    // Records of the metadata up to the root tell of no user file.
    auto firstUser = std::find_if(records.begin(), records.end(),
                                  [](const CLsnFileRec& r) { return r.recordNumber > kRootNodeId; });
    std::vector<CLsnFileRec> metadata(records.begin(), firstUser);
    FreeLsnFileRecs(metadata);
    records.erase(records.begin(), firstUser);
}

namespace {

class MergedBuilder {
public:
    explicit MergedBuilder(std::vector<CLsnFileRec>& out) : out_(out) {}

    void BuildMergedRecords(std::span<CLsnFileRec> group) {
        start(group.front().recordNumber);
        bool indexSeen = false;
        for (CLsnFileRec& r : group) {
            switch (r.kind) {
            case kLsnJournalDelete: {
                CLsnFileRec c = copyRecord(r);
                c.journalFlag = 1;
                out_.push_back(c);
                continue;
            }
            case kLsnMftBitSet:
                if (work_.node.name)
                    FlushMergedRecord();  // the number was given out again
                break;
            case kLsnInitRecord:
                if (work_.node.name && sameName(work_.node, r.node)) {
                    if (!runBytes(work_.node))
                        ApplyLogRunList(r);
                } else {
                    if (work_.node.name)
                        FlushMergedRecord();
                    freeRecord(work_);
                    const std::uint32_t number = work_.recordNumber;
                    work_.node = copyNode(r.node, false);
                    work_.node.id = number;
                    work_.sequence = r.sequence;
                    work_.parent = r.node.parentId;
                    work_.nameSpace = 0;
                    runsFromBitmap_ = false;
                    ApplyLogRunList(r);
                }
                break;
            case kLsnIndexAdd:
            case kLsnIndexDelete:
                indexEntry(r, indexSeen);
                indexSeen = true;
                break;
            case kLsnTimes:
                takeTimes(r.node);
                break;
            case kLsnSize:
                work_.node.size = r.node.size;
                break;
            case kLsnMappingPairs:
                // The file's own mapping pairs stand over a run guessed from
                // the bitmap.
                if (runsFromBitmap_) {
                    MemFree(work_.node.extra);
                    work_.node.extra = nullptr;
                    work_.node.startCluster = 0;
                    runsFromBitmap_ = false;
                }
                ApplyLogRunList(r);
                break;
            case kLsnClustersSet:
            case kLsnClustersCleared:
                // One run from the bitmap only fills a record without runs:
                // a fragmented file keeps its logged mapping pairs.
                if (!runBytes(work_.node)) {
                    ApplyLogRunList(r);
                    runsFromBitmap_ = true;
                }
                break;
            case kLsnJournalRecord:
                work_.usn = r.usn;
                break;
            default:
                break;
            }
            work_.lsn = r.lsn;
        }
        if (work_.node.name)
            FlushMergedRecord();
        freeRecord(work_);
    }

private:
    void start(std::uint32_t number) {
        work_ = CLsnFileRec{};
        work_.recordNumber = number;
        work_.node.id = number;
        runsFromBitmap_ = false;
    }

    void takeTimes(const CFileNode& n) {
        constexpr PackedTime kApril1980 = 0xFFFFFF;
        if (n.ctime > kApril1980)
            work_.node.ctime = n.ctime;
        if (n.mtime > kApril1980)
            work_.node.mtime = n.mtime;
    }

    void indexEntry(const CLsnFileRec& r, bool indexSeen) {
        bool binName = false;
        if (!indexSeen) {
            work_.parent = r.node.parentId;
            work_.node.parentId = r.node.parentId;
        } else if (r.kind == kLsnIndexAdd && r.node.name && r.node.name[0] == u'$') {
            work_.extraParent = r.node.parentId;
            binName = true;
        }
        // The name the recycle bin gave the file ("$R...") is not its own:
        // the node at its own place keeps the name it had there, whatever
        // the name spaces (a Win32 "$R" name over a POSIX one).
        if (r.node.name && !binName) {
            const bool take = !work_.node.name || (!sameName(work_.node, r.node) && !(work_.nameSpace & 1) &&
                                                   (r.nameSpace & 1));
            if (take) {
                SetNodeName(work_.node, NodeName(r.node));
                work_.nameSpace = r.nameSpace;
                work_.sequence = r.sequence;  // the life whose name it is
            }
        }
        if (r.node.size)
            work_.node.size = r.node.size;
        work_.node.flags = static_cast<std::uint16_t>((work_.node.flags & ~kNodeKindMask) | (r.node.flags & kNodeKindMask));
        takeTimes(r.node);
    }

    void ApplyLogRunList(const CLsnFileRec& r) {
        const std::uint32_t length = runBytes(r.node);
        if (length) {
            const std::uint32_t at = r.attrOffset % 8;
            const std::uint32_t old = runBytes(work_.node);
            const std::uint32_t size = std::min(std::max(old, at + length), kMaxMergedRunBytes);
            auto* block = static_cast<std::uint8_t*>(MemAlloc(size, kSiteMergedRuns));
            if (old)
                std::memcpy(block, work_.node.extra, std::min(old, size));
            std::memcpy(block + at, r.node.extra, std::min(length, size - at));
            MemFree(work_.node.extra);
            work_.node.extra = block;
            work_.node.startCluster = size;
            work_.node.flags &= static_cast<std::uint16_t>(~kNodeCompressed);
        }
        if (r.node.startLba)
            work_.node.startLba = r.node.startLba;
    }

    void FlushMergedRecord() {
        std::optional<CLsnFileRec> second;
        if (work_.extraParent) {
            second = copyRecord(work_);
            second->parent = second->node.parentId = work_.extraParent;
            second->extraParent = 0;
        }
        EmitMergedRecord(work_);  // takes the blocks
        if (second)
            EmitMergedRecord(*second);
        start(work_.recordNumber);
    }

    // Every merged record is kept, also one that matches a node of the
    // table: the size and parent fixes read it, and only the adding of new
    // nodes passes it over.
    void EmitMergedRecord(const CLsnFileRec& r) { out_.push_back(r); }

    std::vector<CLsnFileRec>& out_;
    CLsnFileRec work_;
    bool runsFromBitmap_ = false;
};

}  // namespace

void CLogRecIndex::note(std::uint32_t number, std::uint32_t position) {
    if (first_.empty() || number > first_.back().first) {
        first_.emplace_back(number, position);  // the merge's order
        return;
    }
    auto it = std::lower_bound(first_.begin(), first_.end(), std::pair{number, std::uint32_t{0}});
    if (it != first_.end() && it->first == number)
        it->second = position;
    else
        first_.insert(it, {number, position});
}

bool CLogRecIndex::find(std::uint32_t number, std::uint32_t& position) const {
    auto it = std::lower_bound(first_.begin(), first_.end(), std::pair{number, std::uint32_t{0}});
    if (it == first_.end() || it->first != number)
        return false;
    position = it->second;
    return true;
}

namespace {

// The records of the next record number from `begin` on.
std::span<CLsnFileRec> TakeRecordGroup(std::vector<CLsnFileRec>& records, std::size_t begin) {
    std::size_t end = begin;
    while (end < records.size() && records[end].recordNumber == records[begin].recordNumber)
        ++end;
    return std::span(records).subspan(begin, end - begin);
}

}  // namespace

void MergeLogRecords(std::vector<CLsnFileRec>& records, CPartInfo& /*part*/, std::vector<CLsnFileRec>& merged,
                     CLogRecIndex& index) {
    SortLsnFileRecs(records);
    // Room for one merged record per log record, which the merge seldom
    // outgrows: taken as it is used, where growing by doubling would hold
    // the old and the new room at once.
    merged.reserve(merged.size() + records.size());
    MergedBuilder builder(merged);
    for (std::size_t begin = 0; begin < records.size();) {
        const std::span<CLsnFileRec> group = TakeRecordGroup(records, begin);
        const std::size_t end = begin + group.size();
        const std::size_t before = merged.size();
        builder.BuildMergedRecords(group);
        if (merged.size() > before)
            index.note(records[begin].recordNumber, static_cast<std::uint32_t>(before));
        begin = end;
    }
}

// ---- applying the merged records ----

void FixDeletedNodesFromLog(const CLogRecIndex& index, CPartInfo& part, std::vector<CLsnFileRec>& merged) {
    const std::uint32_t count = part.nodes().nodeCount;
    for (std::uint32_t id = kRootNodeId; id < count; ++id) {
        CFileNode* node = nodeAt(part, id);
        if (!node || node->kind() != kKindDeletedFile || node->size != 0)
            continue;
        auto [begin, end] = recordsOf(index, merged, id);
        std::uint64_t size = 0;
        const CLsnFileRec* runs = nullptr;
        for (std::size_t i = begin; i < end; ++i) {
            const CLsnFileRec& r = merged[i];
            if (!sameName(r.node, *node))
                continue;  // another file's life under the same number
            if (r.node.size)
                size = r.node.size;
            const std::uint32_t length = runBytes(r.node);
            if (length >= 1 && length <= kMaxMergedRunBytes)
                runs = &r;
        }
        if (!size)
            continue;
        node->size = size;
        if (runs) {
            MemFree(node->extra);
            node->extra = copyBlock(runs->node.extra, runBytes(runs->node), kSiteMergedRuns);
            node->startCluster = runBytes(runs->node);
            node->flags &= static_cast<std::uint16_t>(~(kNodeResident | kNodeCompressed));
            if (!startAtFirstExtent(part, *node))
                node->startLba = 0;
        }
    }
}

namespace {

// Folder resolution over the merged records: finds or makes the node that
// stands for a folder the log or the journal knows.
class FolderResolver {
public:
    FolderResolver(CPartInfo& part, std::vector<CLsnFileRec>& merged, const CLogRecIndex& index,
                   const LiveSequenceOf& live)
        : part_(part), merged_(merged), index_(index), live_(live) {}

    // `FindFolderRecord`: the first folder record later than `lsn`, else the
    // last folder record, else the first record.
    std::size_t FindFolderRecord(std::size_t begin, std::size_t end, std::uint64_t lsn) const {
        std::optional<std::size_t> last;
        for (std::size_t i = begin; i < end; ++i) {
            if (!merged_[i].node.isFolder())
                continue;
            if (merged_[i].lsn > lsn)
                return i;
            last = i;
        }
        return last.value_or(begin);
    }

    std::uint32_t ResolveParentFromLog(std::uint32_t parent, std::uint64_t lsn) {
        if (parent <= kRootNodeId)
            return parent;
        auto [begin, end] = recordsOf(index_, merged_, parent);
        if (begin == end)
            return parent;
        return EnsureFolderNode(FindFolderRecord(begin, end, lsn));
    }

    std::uint32_t ResolveParent(std::uint64_t lsn, std::uint32_t parent) {
        if (parent <= kRootNodeId)
            return parent;
        if (auto i = folderRecordFrom(parent, lsn))
            return EnsureFolderNode(*i);
        return existingFolder(parent) ? parent : kLostNodeId;
    }

    // The node for merged record `index`: the lost-files folder for a
    // record that is no folder, the node the table already holds, the one
    // made before, or a new deleted folder under its own resolved parent.
    // The chain of folders to make is walked upwards first and made from
    // the top down, so no node is ever linked under an unresolved number.
    std::uint32_t EnsureFolderNode(std::size_t index) {
        std::vector<std::size_t> pending;
        std::uint32_t parentId = kLostNodeId;
        std::size_t at = index;
        for (;;) {
            if (auto settled = settledNode(at)) {
                parentId = *settled;
                break;
            }
            if (pending.size() >= kMaxFolderDepth ||
                std::find(pending.begin(), pending.end(), at) != pending.end()) {
                parentId = kLostNodeId;  // a loop or a chain too deep: damage
                break;
            }
            pending.push_back(at);
            const CLsnFileRec& r = merged_[at];
            if (r.parent <= kRootNodeId) {
                parentId = r.parent;
                break;
            }
            auto up = folderRecordFrom(r.parent, r.lsn);
            if (!up) {
                parentId = existingFolder(r.parent) ? r.parent : kLostNodeId;
                break;
            }
            at = *up;
        }
        while (!pending.empty()) {
            CLsnFileRec& r = merged_[pending.back()];
            pending.pop_back();
            CFileNode node = copyNode(r.node, false);
            node.id = 0;
            node.parentId = parentId;
            node.startLba = 0;
            node.size = 0;
            node.setKind(kKindDeletedFolder);
            const std::uint32_t id = foundFiles()->AddFileNode(part_, node, true);
            r.createdNode = id ? id : kLostNodeId;
            parentId = r.createdNode;
        }
        return parentId;
    }

private:
    std::optional<std::uint32_t> settledNode(std::size_t index) const {
        const CLsnFileRec& r = merged_[index];
        if (!r.node.isFolder())
            return kLostNodeId;
        // The folder the table holds, also when renamed since.
        if (CFileNode* n = nodeAt(part_, r.recordNumber);
            n && (sameName(*n, r.node) || (n->isFolder() && isOldNameOfLiveRecord(part_, r, live_))))
            return r.recordNumber;
        if (r.createdNode)
            return r.createdNode;
        return std::nullopt;
    }

    // A merged folder record of `number` not older than `lsn`.
    std::optional<std::size_t> folderRecordFrom(std::uint32_t number, std::uint64_t lsn) const {
        auto [begin, end] = recordsOf(index_, merged_, number);
        for (std::size_t i = begin; i < end; ++i)
            if (merged_[i].node.isFolder() && merged_[i].lsn >= lsn)
                return i;
        return std::nullopt;
    }

    bool existingFolder(std::uint32_t id) const {
        const CFileNode* n = nodeAt(part_, id);
        return n && n->isFolder();
    }

    CPartInfo& part_;
    std::vector<CLsnFileRec>& merged_;
    const CLogRecIndex& index_;
    const LiveSequenceOf& live_;
};

// Whether the node lies under a top-level folder whose name begins with '$'.
bool IsUnderDollarFolder(CPartInfo& part, const CFileNode& node) {
    std::uint32_t id = node.parentId;
    for (std::size_t depth = 0; depth < kMaxFolderDepth && id != kRootNodeId; ++depth) {
        const CFileNode* p = nodeAt(part, id);
        if (!p || !p->isFolder() || p->parentId == id)
            return false;
        if (p->parentId == kRootNodeId)
            return p->name && p->name[0] == u'$';
        id = p->parentId;
    }
    return false;
}

std::optional<std::size_t> FindLogRecForNode(const CFileNode& node, const std::vector<CLsnFileRec>& merged,
                                             const CLogRecIndex& index) {
    auto [begin, end] = recordsOf(index, merged, node.id);
    for (std::size_t i = begin; i < end; ++i)
        if (merged[i].parent == node.parentId && sameName(merged[i].node, node))
            return i;
    return std::nullopt;
}

// The children of each folder by name, for the same-child test of the
// adding of recovered nodes: a folder of many files would otherwise be
// searched whole for each file added to it. Child lists only grow during the
// adding (new ids are appended), so each folder's list is indexed once and
// then only its new tail.
class ChildNames {
public:
    explicit ChildNames(CPartInfo& part) : part_(part) {}

    // `HasSameChild`: the parent holds a child of the node's name with the
    // same run-list bytes (any such child when the node has no run list).
    bool HasSameChild(std::uint32_t parentId, const CFileNode& node) {
        const CFileNode* parent = nodeAt(part_, parentId);
        if (!parent || !parent->childIds || !node.name)
            return false;
        Folder& f = folders_[parentId];
        if (f.indexed > parent->childCount)
            f = Folder{};  // the list was rebuilt: index it anew
        for (; f.indexed < parent->childCount; ++f.indexed) {
            const std::uint32_t id = parent->childIds[f.indexed];
            if (const CFileNode* c = nodeAt(part_, id); c && c->name)
                f.byName.emplace(std::u16string(NodeName(*c)), id);
        }
        const std::uint32_t length = runBytes(node);
        auto [first, last] = f.byName.equal_range(std::u16string(NodeName(node)));
        for (auto it = first; it != last; ++it) {
            const CFileNode* c = nodeAt(part_, it->second);
            if (!c || !sameName(*c, node))
                continue;
            if (!length || (runBytes(*c) == length && std::memcmp(c->extra, node.extra, length) == 0))
                return true;
        }
        return false;
    }

private:
    struct Folder {
        std::uint32_t indexed = 0;
        std::unordered_multimap<std::u16string, std::uint32_t> byName;
    };
    CPartInfo& part_;
    std::unordered_map<std::uint32_t, Folder> folders_;
};

std::uint64_t wholeClusterSectors(std::uint64_t size, std::uint32_t spc) {
    const std::uint64_t clusterBytes = std::uint64_t{spc} * 512;
    return (size / clusterBytes + (size % clusterBytes ? 1 : 0)) * spc;
}

std::optional<std::uint64_t> NeighbourStartLba(CPartInfo& part, std::uint32_t id, std::uint32_t spc) {
    const CFileNode* n = nodeAt(part, id);
    if (!n || n->isFolder() || (n->flags & kNodeResident) || n->startLba == 0)
        return std::nullopt;
    return n->startLba + wholeClusterSectors(n->size, spc);
}

std::optional<std::uint64_t> NeighbourExtentLba(CPartInfo& part, std::uint32_t id, std::uint64_t size,
                                                std::uint32_t spc) {
    const CFileNode* n = nodeAt(part, id);
    if (!n || n->isFolder() || (n->flags & kNodeResident) || n->startLba == 0)
        return std::nullopt;
    const std::uint64_t sectors = wholeClusterSectors(size, spc);
    return n->startLba > sectors ? n->startLba - sectors : 0;
}

// Gives a recovered node without runs its extent: a guessed one for data
// that lay in clusters. Data that was resident in the reused record is gone
// with it: such a node keeps no extent at all, so that its recovery fails
// plainly instead of copying what lies at some guessed place.
void FixRecordExtent(CPartInfo& part, CFileNode& node, std::uint32_t recordNumber) {
    const bool resident = node.flags & kNodeResident;
    node.flags &= static_cast<std::uint16_t>(~(kNodeResident | kNodeCompressed));
    if (resident && node.size < 1024) {
        MemFree(node.extra);
        node.extra = nullptr;
        node.startCluster = 0;
        node.startLba = 0;
        return;
    }
    if (!node.size || runBytes(node))
        return;
    node.startLba = EstimateStartLba(part, recordNumber, node.size);
    if (!SetNodeSingleRun(part, node))
        node.startLba = 0;
}

}  // namespace

std::uint64_t EstimateStartLba(CPartInfo& part, std::uint32_t recordNumber, std::uint64_t size) {
    const std::uint64_t fallback = part.startLba + 128;
    const auto spc = sectorsPerCluster(part);
    if (recordNumber < 20 || !spc)
        return fallback;
    for (std::uint32_t i = 1; i <= 15; ++i) {
        std::optional<std::uint64_t> start = NeighbourStartLba(part, recordNumber - i, *spc);
        if (!start)
            start = NeighbourExtentLba(part, recordNumber + i, size, *spc);
        if (start)
            return *start > part.startLba ? *start : fallback;
    }
    return fallback;
}

void FixParentsFromLog(CPartInfo& part, std::vector<CLsnFileRec>& merged, const CLogRecIndex& index,
                       const LiveSequenceOf& live) {
    FolderResolver resolver(part, merged, index, live);
    const std::uint32_t count = part.nodes().nodeCount;
    for (std::uint32_t id = kRootNodeId + 1; id < count; ++id) {
        CFileNode* node = nodeAt(part, id);
        if (!node || (node->kind() != kKindDeletedFile && node->kind() != kKindDeletedFolder) ||
            IsUnderDollarFolder(part, *node))
            continue;
        std::uint32_t parent = node->parentId;
        if (auto ref = FindLogRecForNode(*node, merged, index)) {
            parent = resolver.ResolveParentFromLog(node->parentId, merged[*ref].lsn);
        } else {
            const CFileNode* p = nodeAt(part, node->parentId);
            if (!p || !p->isFolder())
                parent = resolver.ResolveParentFromLog(node->parentId, 0);
        }
        if (parent != id && (node = nodeAt(part, id)))
            node->parentId = parent;
    }
}

void AddLogRecoveredNodes(std::vector<CLsnFileRec>& merged, CPartInfo& part, const CLogRecIndex& index,
                          const LiveSequenceOf& live) {
    foundFiles()->LinkFileNodes(part, false);
    FolderResolver resolver(part, merged, index, live);
    ChildNames children(part);
    for (std::size_t i = 0; i < merged.size(); ++i) {
        const CLsnFileRec& r = merged[i];
        if (r.node.isFolder() || r.journalFlag || !r.node.name)
            continue;
        if (const CFileNode* n = nodeAt(part, r.recordNumber); n && sameName(*n, r.node))
            continue;  // the walk found this life itself
        if (isOldNameOfLiveRecord(part, r, live))
            continue;  // ... under another name: its content is the live file's
        if (children.HasSameChild(r.parent, r.node))
            continue;
        CFileNode node = copyNode(r.node, true);
        if (runBytes(node)) {
            // Logged runs: the data left the record after its initialisation
            // (NTFS creates every file with an empty resident $DATA), and the
            // start is the first extent's, not a bitmap record's LBA within
            // the partition.
            node.flags &= static_cast<std::uint16_t>(~kNodeResident);
            if (!startAtFirstExtent(part, node))
                node.startLba = 0;
        } else {
            FixRecordExtent(part, node, r.recordNumber);
        }
        node.flags &= static_cast<std::uint16_t>(~(kNodeResident | kNodeInUse | kNodeFolder));
        const std::uint64_t lsn = r.lsn;
        const std::uint32_t parentNumber = r.parent;
        node.parentId = resolver.ResolveParent(lsn, parentNumber);  // may add folders to `merged`'s nodes
        if (node.parentId != parentNumber && children.HasSameChild(node.parentId, node)) {
            FreeFileNode(&node);
            continue;
        }
        node.id = 0;
        foundFiles()->AddFileNode(part, node, true);
    }
}

void ReconcileLogRecords(std::vector<CLsnFileRec>& records, CPartInfo& part, std::uint64_t mftRecords,
                         const LiveSequenceOf& live) {
    CUsnJournal usn;
    if (CollectUsnRecords(part, usn, mftRecords))
        SortUsnRecords(usn);
    ReconcileLogRecords(records, part, usn, live);
}

void ReconcileLogRecords(std::vector<CLsnFileRec>& records, CPartInfo& part, CUsnJournal& journal,
                         const LiveSequenceOf& live) {
    MatchUsnWithLog(journal, records);
    FreeUsnRecords(journal);  // before the merge, which needs the room
    CLogRecIndex index;
    std::vector<CLsnFileRec> merged;
    MergeLogRecords(records, part, merged, index);
    FreeLsnFileRecs(records);  // the merged records hold what they told
    std::vector<CLsnFileRec>().swap(records);
    FixDeletedNodesFromLog(index, part, merged);
    FixParentsFromLog(part, merged, index, live);
    AddLogRecoveredNodes(merged, part, index, live);
    FreeLsnFileRecs(merged);
}

}  // namespace ntfs
