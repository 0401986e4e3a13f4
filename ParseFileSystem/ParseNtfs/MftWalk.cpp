// The walk over every FILE record of the $MFT, and the whole partition parse.
#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "Base/FoundFileServices.h"
#include "Base/LangText.h"
#include "Base/ProgressInfo.h"
#include "Base/TaggedMemory.h"
#include "Base/TextUtil.h"
#include "ParseFileSystem/ParseNtfs/DataRuns.h"
#include "ParseFileSystem/ParseNtfs/FileRecord.h"
#include "ParseFileSystem/ParseNtfs/LostRecordNames.h"
#include "ParseFileSystem/ParseNtfs/Mft.h"
#include "ParseFileSystem/ParseNtfs/NtfsClaims.h"
#include "ParseFileSystem/ParseNtfs/NtfsLayout.h"
#include "ParseFileSystem/ParseNtfs/NtfsLog.h"
#include "ParseFileSystem/ParseNtfs/RecordMerge.h"
#include "ParseFileSystem/ParseNtfs/ScanLinks.h"
#include "ParseFileSystem/ParseStatistics.h"

namespace ntfs {
namespace {

constexpr std::uint16_t kSiteMftBuffer = 2110;

// A FILE record that neither the device nor $MFTMirr could give.
struct LostMftRecord {
    std::uint64_t number = 0;
    std::uint64_t lba = 0;      // its first sector lost
    std::uint64_t sectors = 0;  // of its sectors
};

// A record read whole that gave no node though it should have: its header
// failed its checks, or it is in use and its attributes give no usable
// name. A folder's index may still name it.
struct SuspectRecord {
    std::uint64_t number = 0;
    std::uint64_t lba = 0;
    HeaderFault fault = HeaderFault::None;
    bool inUse = false;
    // Its bytes are no FILE record's (neither its magic nor its update
    // sequence is one): told only when an index names it, as what the
    // index says, its bytes passed over.
    bool unreadable = false;
};

// The most records of that kind a walk keeps to ask the indexes about: a
// table overwritten by other data holds no more files to name than that.
constexpr std::size_t kMaxUnreadableRecords = 1u << 16;

bool allZero(ByteView bytes) {
    return std::all_of(bytes.begin(), bytes.end(), [](std::byte b) { return b == std::byte{0}; });
}

// Records below this are the file system's own (16-23 are kept free for
// $MFT's extension records, some in use without a name).
constexpr std::uint64_t kFirstNamedRecord = 24;

// What broke in a record that was read anyway, as the user is told it.
BrokenKind brokenKindOf(HeaderFault fault, ByteView record) {
    switch (fault) {
    case HeaderFault::None: break;
    case HeaderFault::UpdateSequence: return BrokenKind::UpdateSequenceFails;
    default: return BrokenKind::RecordHeaderDamaged;
    }
    return AttributesRunToTheirEnd(record) ? BrokenKind::NameUnreadable : BrokenKind::AttributesBreakOff;
}

// Names each record that lies past the device's end (an image cut short) by
// the path a folder's index still gives it. One that no index read names
// may never have been used; the volume's own note tells that the device
// ends early.
void notePastEndRecords(const platform::StatusWord& runState, const CDiskHandle& disk, const CPartInfo& part,
                        const DataRunList& mftRuns, const std::vector<LostMftRecord>& past) {
    if (past.empty())
        return;
    std::vector<std::uint64_t> numbers;
    for (const LostMftRecord& r : past)
        numbers.push_back(r.number);
    const std::unordered_map<std::uint64_t, LostRecordName> names = NameLostRecords(runState, disk, part, mftRuns, numbers);
    for (const LostMftRecord& r : past) {
        const auto it = names.find(r.number);
        if (it == names.end())
            continue;
        std::optional<ParseReadLoss> loss =
            PastDeviceEndLoss(part, it->second.folder ? "folder" : "FILE record " + std::to_string(r.number), 0, r.lba);
        if (!loss)
            continue;
        loss->path = it->second.path;
        NoteParseReadLoss(*loss);
    }
}


// What the loss of a damaged record tells first.
BrokenKind damageKind(const RecordDamage& damage) {
    if (damage.attributesBreakOff)
        return BrokenKind::AttributesBreakOff;
    return damage.runListDamaged ? BrokenKind::RunListImpossible : BrokenKind::DataAttributeMissing;
}

// Notes a record that gave a node but is damaged: named by the node's path
// once the walk's folders are linked; a folder as a folder, as a lost
// record is.
void noteDamagedNode(const CFileNode& node, std::uint64_t number, std::uint64_t lba, BrokenKind kind) {
    NoteParseReadLoss(
        BrokenLoss(node.isFolder() ? "folder" : "FILE record " + std::to_string(number), node.id, lba, kind));
}

// Whether a record that gave no node is a file or folder that should have:
// its header failed, or it is a base record in use past the file system's
// own whose name could not be taken (and was not refused as a metadata
// file).
bool wantsItsName(ByteView record, std::uint64_t number, HeaderFault fault, const ParseSettings& settings) {
    if (fault != HeaderFault::None)
        return true;
    const bool inUse = (leAt<std::uint16_t>(record, kRecFlagsOffset) & kRecFlagInUse) != 0;
    return inUse && !IsExtensionRecord(record) && number >= kFirstNamedRecord &&
           !(settings.hideMetaFiles && number < kFirstUserRecord);
}

// Where the walk reads a record again to give what a folder's index says
// of it: the $MFT's extents and the parse options.
struct MftWalkTail {
    const platform::StatusWord& runState;
    const CDiskHandle& disk;
    CPartInfo& part;
    const DataRunList& mftRuns;
    const ParseOptions& options;
    MftNodeStore& store;

    // A node from what an index says of record `number` and the bytes of
    // its record (zeros when they could not be read or its attributes
    // cannot be found): a folder always, a file when its $DATA is there.
    bool nodeFromIndex(const LostRecordName& name, std::uint64_t number, ByteView record, std::uint64_t lba) {
        ParseOptions indexed = options;
        indexed.place = static_cast<std::uint32_t>(number);
        indexed.damagedHeader = false;
        indexed.indexed = &name.indexed;
        indexed.extensions = nullptr;
        CFileNode node{};
        if (!ParseFileRecord(part, record, node, indexed))
            return false;
        store.Store(node, lba);
        return true;
    }

    // Tells each record the walk lost or could not make a node of, by the
    // path a folder's index still gives it when one does ("file
    // /Photos/plage 1.png"; a folder as "folder ..."), else by its number;
    // and lists what an index names of them: a folder with its name and
    // place, so that its files stay under it; a file whose record was read
    // and holds its $DATA, marked damaged.
    void tell(const std::vector<LostMftRecord>& lost, const std::vector<SuspectRecord>& suspects) {
        std::vector<std::uint64_t> numbers;
        for (const LostMftRecord& r : lost)
            numbers.push_back(r.number);
        for (const SuspectRecord& r : suspects)
            numbers.push_back(r.number);
        const std::unordered_map<std::uint64_t, LostRecordName> names =
            NameLostRecords(runState, disk, part, mftRuns, numbers);
        const std::array<std::byte, kRecordBytes> zeros{};
        for (const LostMftRecord& r : lost) {
            ParseReadLoss loss{"FILE record " + std::to_string(r.number), 0, r.lba, r.sectors, {}};
            if (auto it = names.find(r.number); it != names.end()) {
                loss.path = it->second.path;
                if (it->second.folder) {
                    loss.what = "folder";
                    (void)nodeFromIndex(it->second, r.number, zeros, r.lba);
                }
            }
            NoteParseReadLoss(loss);
        }
        std::array<std::byte, kRecordBytes> record{};
        for (const SuspectRecord& r : suspects) {
            auto it = names.find(r.number);
            // Nobody names a deleted record, nor one the file system keeps
            // in use without a name: told only when its header failed.
            if (it == names.end() && (!r.inUse || r.fault == HeaderFault::None || r.unreadable))
                continue;
            std::vector<bool> holds;
            if (!ReadMftRecords(1, record, disk, r.lba, nullptr, &holds))
                record.fill(std::byte{0});
            const BrokenKind kind = brokenKindOf(r.fault, record);
            ParseReadLoss loss = BrokenLoss("FILE record " + std::to_string(r.number), 0, r.lba, kind);
            if (it != names.end()) {
                const ByteView bytes =
                    r.fault == HeaderFault::FirstAttribute || r.unreadable ? ByteView(zeros) : ByteView(record);
                if (nodeFromIndex(it->second, r.number, bytes, r.lba)) {
                    // Named by the node's path once the folders are linked.
                    loss.nodeId = static_cast<std::uint32_t>(r.number);
                } else {
                    loss.path = it->second.path;
                }
                if (it->second.folder)
                    loss.what = "folder";
            }
            NoteParseReadLoss(loss);
        }
        store.Finish();
    }
};
}  // namespace

void MftNodeStore::add(CFileNode& node, bool count) {
    CFileNode copy = node;  // the table takes over the blocks; keep what the counter needs
    std::uint32_t id = foundFiles()->AddFileNode(part_, node, false);
    if (id == 0) {
        FreeFileNode(&node);
        return;
    }
    if (count && countNode_) {
        copy.name = nullptr;
        copy.extra = nullptr;
        copy.id = id;
        countNode_(copy);
    }
}

void MftNodeStore::Store(CFileNode& node, std::uint64_t recordLba) {
    if (node.flags & kNodeResident) {
        // Unless the parse found the data in an extension record.
        if (node.startLba == 0)
            node.startLba = recordLba;
    } else if (!node.isFolder()) {
        DataRunList extents;
        if (GetNtfsNodeRuns(part_, node, extents))
            node.startLba = extents.front().startLba;
    }
    if (node.id == kRecAttrDef) {
        node.id = 0;
        setAside_.push_back(node);
        return;
    }
    add(node, true);
}

void MftNodeStore::Finish() {
    for (CFileNode& node : setAside_)
        add(node, false);
    setAside_.clear();
}

bool WalkMft(platform::StatusWord& runState, const CDiskHandle& disk, CPartInfo& part, const DataRunList& runs,
             NtfsRecordClaims* claims) {
    std::unique_ptr<void, MemBlockDeleter> block(MemAlloc(std::uint64_t{kStepSectors} * kSectorBytes, kSiteMftBuffer));
    std::span<std::byte> buffer(static_cast<std::byte*>(block.get()), std::size_t{kStepSectors} * kSectorBytes);
    const ParseSettings settings = CurrentParseSettings();
    MftRecordSource extensions(disk, part, runs);
    ParseOptions options;
    options.hideMetaFiles = settings.hideMetaFiles;
    options.extensions = &extensions;
    RecordDamage damage;
    options.damage = &damage;
    MftNodeStore store(part, CurrentScanHooks().countNode);
    std::vector<LostMftRecord> lost, pastEnd;
    std::vector<SuspectRecord> suspects;
    std::size_t unreadable = 0;  // suspects that are no FILE records
    bool stopped = false;
    // $MFTMirr, looked for when a record cannot be read or fails its header
    // checks: it holds copies of the first records ($MFT, $MFTMirr,
    // $LogFile, $Volume...).
    std::optional<DataRunList> mirror;
    std::array<std::byte, kRecordBytes> copy{};
    bool copyHolds = false;
    auto readCopy = [&](std::uint64_t number) {
        if (!mirror) {
            mirror.emplace();
            if (!GetMftMirrRuns(disk, part, *mirror))
                mirror->clear();
        }
        const std::uint64_t copyLba = MftRecordLba(*mirror, number);
        std::vector<bool> holds;
        // The copy of this record: its header's number, or a FILE record
        // whose header has none.
        const bool read = copyLba != 0 && ReadMftRecords(1, copy, disk, copyLba, nullptr, &holds) &&
                          (HeaderRecordNumber(copy) ? *HeaderRecordNumber(copy) == number : IsFileRecord(copy));
        copyHolds = read && holds[0];
        return read;
    };

    std::uint64_t runStart = 0;  // sectors of the $MFT's data before this run
    const std::uint64_t tableEnd = std::uint64_t{kMaxRecordNumber} * kRecordSectors;
    std::vector<bool> sequenceHolds;
    for (const CDataRun& run : runs) {
        if (stopped || (stopped = platform::stopRequested(runState)) || runStart >= tableEnd)
            break;
        const std::uint64_t firstSector = runStart;
        runStart += run.sectorCount;
        if (run.hole)
            continue;
        // Records past the highest number a node can take are never stored.
        const std::uint64_t sectors = std::min(run.sectorCount, tableEnd - firstSector);
        for (std::uint64_t done = 0; done < sectors;) {
            if ((stopped = platform::stopRequested(runState)))
                break;
            std::uint32_t step = static_cast<std::uint32_t>(std::min<std::uint64_t>(kStepSectors, sectors - done));
            std::uint64_t stepLba = run.startLba + done;
            std::uint32_t records = step / kRecordSectors;
            UnreadSectors unread;
            (void)ReadMftRecords(records, buffer, disk, stepLba, &unread, &sequenceHolds);
            // Records past the device's end (an image cut short) read as zeros.
            const bool stepCut = step != 0 && LiesPastDeviceEnd(part, stepLba + step - 1);
            for (std::uint32_t i = 0; i < records; ++i) {
                CFileNode node{};
                const std::uint64_t recordLba = stepLba + std::uint64_t{i} * kRecordSectors;
                const std::uint64_t number = (firstSector + done) / kRecordSectors + i;
                ByteView rec = ByteView(buffer).subspan(std::size_t{i} * kRecordBytes, kRecordBytes);
                if (stepCut && LiesPastDeviceEnd(part, recordLba + kRecordSectors - 1)) {
                    pastEnd.push_back(
                        {number, LiesPastDeviceEnd(part, recordLba) ? recordLba : recordLba + kRecordSectors - 1, 0});
                    if (claims)
                        claims->AddLost();
                    continue;
                }
                bool holds = sequenceHolds[i];
                if (const std::uint64_t unreadSectors = unread.countIn(recordLba, kRecordSectors); unreadSectors != 0) {
                    // A record the device cannot give: its copy in $MFTMirr
                    // when that holds it, else it is skipped and the rest of
                    // the table read.
                    if (!readCopy(number)) {
                        const std::uint64_t firstLost = unread.contains(recordLba) ? recordLba : recordLba + 1;
                        lost.push_back({number, firstLost, unreadSectors});
                        if (claims)
                            claims->AddLost();
                        continue;
                    }
                    rec = ByteView(copy);
                    holds = copyHolds;
                } else if (number == kRecMft && IsFileRecord(rec) && !TableRecordRuns(rec, part, kRecMft, nullptr) &&
                           readCopy(number)) {
                    // $MFT's own run list is impossible (the parse tells
                    // it): its node comes from the sound copy.
                    rec = ByteView(copy);
                    holds = copyHolds;
                } else if (MayBeFileRecord(rec, holds) && CheckRecordHeader(rec, number, holds) != HeaderFault::None &&
                           readCopy(number) && copyHolds && CheckRecordHeader(copy, number, true) == HeaderFault::None) {
                    // One of the first records, damaged: its sound copy.
                    rec = ByteView(copy);
                    holds = true;
                }
                if (claims)
                    claims->Add(rec, number);
                if (!MayBeFileRecord(rec, holds)) {
                    // Not a record unused (zeros) but bytes that are none:
                    // a folder's index may still name the file it was.
                    if (unreadable < kMaxUnreadableRecords && !allZero(rec)) {
                        suspects.push_back({number, recordLba, HeaderFault::Magic, false, true});
                        ++unreadable;
                    }
                    continue;
                }
                // The record keeps its place whatever number its header
                // gives; one whose header fails is read as far as its
                // attributes go, and marked.
                const HeaderFault fault = CheckRecordHeader(rec, number, holds);
                options.place = static_cast<std::uint32_t>(number);
                options.damagedHeader = fault != HeaderFault::None;
                if (fault == HeaderFault::FirstAttribute || !ParseFileRecord(part, rec, node, options)) {
                    if (wantsItsName(rec, number, fault, settings))
                        suspects.push_back({number, recordLba, fault,
                                            (leAt<std::uint16_t>(rec, kRecFlagsOffset) & kRecFlagInUse) != 0});
                    continue;
                }
                if (fault != HeaderFault::None || (node.flags & kNodeDamaged))
                    noteDamagedNode(node, number, recordLba,
                                    fault != HeaderFault::None ? brokenKindOf(fault, rec)
                                                               : damageKind(damage));
                store.Store(node, recordLba);
            }
            done += step;
        }
    }
    store.Finish();
    MftWalkTail{runState, disk, part, runs, options, store}.tell(lost, suspects);
    notePastEndRecords(runState, disk, part, runs, pastEnd);
    return !stopped;
}

bool ParseNtfsPart(platform::StatusWord& runState, CPartInfo& part) {
    if (!CurrentParseSettings().parseFileSystems)
        return false;
    ParseLossNaming naming(part);
    CPartInfo device = part;
    if (device.openPath.empty())
        device.openPath = GetScanPart().openPath;
    CDiskHandle disk;
    if (!OpenPartImage(device, disk))
        return false;
    struct Closer {
        CDiskHandle& d;
        ~Closer() { CloseDisk(d); }
    } closer{disk};

    DataRunList mftRuns;
    MftRecordLoss loss;
    const bool found = GetMftRuns(disk, part, mftRuns, &loss);
    // A run list that cannot be $MFT's is damage to tell, even when the
    // other copy gave the extents.
    if (loss.impossibleInMft)
        NoteParseReadLoss(BrokenLoss("$MFT record 0", 0, *loss.impossibleInMft, BrokenKind::RunListImpossible));
    if (loss.impossibleInMirror)
        NoteParseReadLoss(
            BrokenLoss("$MFT record 0 in $MFTMirr", 0, *loss.impossibleInMirror, BrokenKind::RunListImpossible));
    if (!found) {
        // Both copies of $MFT's own record on bad sectors: the whole volume
        // is missing from the results, which the run must tell.
        for (const SectorRange& r : loss.unread.runs)
            NoteParseReadLoss({"$MFT record 0", 0, r.lba, r.sectors, {}});
        return false;
    }
    NtfsRecordClaims claims(part);
    if (!WalkMft(runState, disk, part, mftRuns, &claims) || part.nodes().nodeCount == 0)
        return false;
    AddMftRuns(mftRuns);
    DataRunList mirrorRuns;
    if (GetMftMirrRuns(disk, part, mirrorRuns))
        AddMftRuns(mirrorRuns);
    if (platform::stopRequested(runState))
        return false;

    ParseNtfsLsn(runState, part, disk, mftRuns);

    IFoundFileServices* files = foundFiles();
    files->AddRootNodes(part);
    files->LinkFileNodes(part, true);
    PostProgressText(GetLangText("WaitScanData"), GetLangText("RebuildDir"), "");
    naming.Finish();  // while the nodes keep their record numbers
    files->CompactNodeTable(part);
    claims.Finish(disk, part, runState);
    return true;
}

}  // namespace ntfs
