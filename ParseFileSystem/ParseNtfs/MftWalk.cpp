// The walk over every FILE record of the $MFT, and the whole partition parse.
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

// Notes each record the walk lost, by the path a folder's index still gives
// it when one does ("file /Photos/plage 1.png"; a folder as "folder ..."),
// else by its number.
void noteLostRecords(const platform::StatusWord& runState, const CDiskHandle& disk, const CPartInfo& part,
                     const DataRunList& mftRuns, const std::vector<LostMftRecord>& lost) {
    std::vector<std::uint64_t> numbers;
    for (const LostMftRecord& r : lost)
        numbers.push_back(r.number);
    const std::unordered_map<std::uint64_t, LostRecordName> names = NameLostRecords(runState, disk, part, mftRuns, numbers);
    for (const LostMftRecord& r : lost) {
        ParseReadLoss loss{"FILE record " + std::to_string(r.number), 0, r.lba, r.sectors, {}};
        if (auto it = names.find(r.number); it != names.end()) {
            loss.path = it->second.path;
            if (it->second.folder)
                loss.what = "folder";
        }
        NoteParseReadLoss(loss);
    }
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
    bool stopped = false;
    // $MFTMirr, looked for when a record cannot be read: it holds copies of
    // the first records ($MFT, $MFTMirr, $LogFile, $Volume...).
    std::optional<DataRunList> mirror;
    std::array<std::byte, kRecordBytes> copy{};
    auto readCopy = [&](std::uint64_t number) {
        if (!mirror) {
            mirror.emplace();
            if (!GetMftMirrRuns(disk, part, *mirror))
                mirror->clear();
        }
        const std::uint64_t copyLba = MftRecordLba(*mirror, number);
        return copyLba != 0 && ReadMftRecords(1, copy, disk, copyLba) &&
               leAt<std::uint32_t>(ByteView(copy), kRecNumberOffset) == number;
    };

    std::uint64_t runStart = 0;  // sectors of the $MFT's data before this run
    const std::uint64_t tableEnd = std::uint64_t{kMaxRecordNumber} * kRecordSectors;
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
            (void)ReadMftRecords(records, buffer, disk, stepLba, &unread);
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
                } else if (number == kRecMft && IsFileRecord(rec) && !TableRecordRuns(rec, part, kRecMft, nullptr) &&
                           readCopy(number)) {
                    // $MFT's own run list is impossible (the parse tells
                    // it): its node comes from the sound copy.
                    rec = ByteView(copy);
                }
                if (claims)
                    claims->Add(rec);
                if (!ParseFileRecord(part, rec, node, options))
                    continue;
                // Named by its path once the walk's folders are linked; a
                // folder as a folder, as a lost record is.
                if (node.flags & kNodeDamaged)
                    NoteParseReadLoss(BrokenLoss(node.isFolder() ? "folder" : "FILE record " + std::to_string(number),
                                                 node.id, recordLba, damageKind(damage)));
                store.Store(node, recordLba);
            }
            done += step;
        }
    }
    store.Finish();
    noteLostRecords(runState, disk, part, runs, lost);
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

    std::uint64_t mftSectors = 0;
    for (const CDataRun& run : mftRuns)
        mftSectors += run.sectorCount;
    ParseNtfsLsn(runState, part, disk, mftSectors / kRecordSectors);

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
