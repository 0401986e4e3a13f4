// The counts of file nodes the parsers have found (files, folders, deleted
// files, deleted folders), shown while a volume is parsed. The scan session
// zeroes them at its start and end and publishes them to the progress display.
// And what the parses could not read from a failing device, named for the
// user as the folders and files it took.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Base/FileNode.h"
#include "Base/PartInfo.h"

struct ParseStatisticsSnapshot {
    std::uint32_t files = 0;
    std::uint32_t folders = 0;
    std::uint32_t deletedFiles = 0;
    std::uint32_t deletedFolders = 0;
};

// Counts a node by its kind (flag bits 3-4) and publishes the new counts.
void CountFoundNodeState(const CFileNode& node);

ParseStatisticsSnapshot GetParseStatistics();
void ResetParseStatistics();
// Called with the counts after every node (the progress display installs it;
// none by default). Must be cheap: it runs once per node.
void SetParseStatisticsPublisher(std::function<void(const ParseStatisticsSnapshot&)> publisher);

// What a parse could not read from a failing device. The parsers go on past
// it (a folder with the entries that could be read, the other records of a
// table) and note it here, for the run to tell the user what is missing.
// What broke in a structure when no failed read explains it; the window
// tells each kind in the interface language, with the loss's figures.
enum class BrokenKind : std::uint8_t {
    None,
    ChainBreaks,         // a folder's cluster chain: brokenCount clusters read before the break
    RunListImpossible,   // $MFT's own run list cannot be the table's, or a file's run list is damaged
    DataAttributeMissing,  // an NTFS file's record has no unnamed $DATA though its name gives it a size
    AttributesBreakOff,  // a FILE record's attributes do not run to their end marker
    RecordHeaderDamaged, // a FILE record's header fails its checks (its magic, first attribute,
                         // base reference or record number)
    UpdateSequenceFails, // a FILE record's sectors do not carry its update sequence (a torn write)
    NameUnreadable,      // a FILE record in use gives no name of its own
    ImageEnds,           // a volume cut by its image's end: brokenCount of its brokenTotal sectors held
    DiskEnds,            // the same on a block device
    FolderClusterTaken,      // a folder's first cluster is another folder's (the root's, or one read before;
                             // ownerPath, when known)
    FolderClusterNotFolder,  // a folder's first cluster holds no folder entries
    FolderClusterOutside,    // a folder's entry names cluster 0 or one past the volume's last as its first
    EntriesUnread,           // brokenCount entries of a folder could not be read (each a file or folder)
    ChainRunsInto,           // a folder's cluster chain runs into another folder's clusters after brokenCount
                             // of its own (ownerPath, when known)
    RootClusterOutside,      // the boot sector names no cluster of the volume as the root folder's
    EntriesReadAsZeros,      // a folder's entries go on after a stretch of zeros: those the zeros
                             // took are lost, the ones after them are read
    ChainPastEntryLimit,     // a FAT folder's chain runs on past the 65,536 entries a folder can hold,
                             // its entries still running there: those are read, the rest is not
    // A partition-table entry names a volume at `lba`, at or past the end of
    // the image (of the block device) of brokenTotal sectors: none of it is there.
    TableEntryPastImageEnd,
    TableEntryPastDiskEnd,
    // A folder (a record) that lies at or past the end of the image (of the
    // block device) that holds its volume: never read, not damaged.
    PastImageEnd,
    PastDiskEnd,
    // The volume's boot sector at `lba` is damaged (its boot region fails
    // its checksum, or its values can be no volume's); its backup at
    // brokenCount was sound and the volume was read by it. A notice:
    // nothing is missing.
    BootSectorFromBackup,
    // The volume's boot sector at `lba` is damaged and no sound backup of
    // it was found: it was read as it stands, and may list little of it.
    BootSectorDamaged,
    // A partition table's entry whose type byte (brokenCount) names no
    // volume (an extended or an empty entry) over the volume at `lba`, of
    // the file system ownerPath names: the entry was taken as that volume.
    // A notice: nothing is missing.
    TableEntryOddType,
};

struct ParseReadLoss {
    std::string what;            // "folder", "FILE record 82", "FAT", "$LogFile", ...
    std::uint32_t nodeId = 0;    // the node that misses what was lost (a folder's entries), 0 when none
    std::uint64_t lba = 0;       // the first sector lost
    std::uint64_t sectors = 0;   // sectors lost
    // Not empty when the structure itself broke rather than a read failing
    // ("its cluster chain breaks after 3 clusters"): what it held past that
    // point is lost though every sector read; `sectors` is then 0 and `lba`
    // where it broke.
    std::string broken;
    // The path from the volume's root, as the user knows it, of the folder
    // or file that was lost ("/" for the root folder); empty when the parse
    // could not tell it. Given by the parser, or made from `nodeId` when the
    // walk that noted it ends (ParseLossNaming). Initialised here so that a
    // note naming only the fields above stays complete.
    std::string path{};
    // The kind of `broken` and its figures, for the text in the interface
    // language (BrokenLoss fills all three and `broken`).
    BrokenKind brokenKind = BrokenKind::None;
    std::uint64_t brokenCount = 0;
    std::uint64_t brokenTotal = 0;
    // FolderClusterTaken, ChainRunsInto: the path of the folder whose
    // cluster it is ("/" for the root folder), empty when not known;
    // TableEntryOddType: the name of the volume's file system.
    std::string ownerPath{};
};

// The note of a structure that broke: `broken` in English (fsprobe's lines
// of detail) from the kind and its figures, `sectors` 0.
ParseReadLoss BrokenLoss(std::string what, std::uint32_t nodeId, std::uint64_t lba, BrokenKind kind,
                         std::uint64_t count = 0, std::uint64_t total = 0, std::string ownerPath = {});
// A note that tells of damage the parse made up for from a sound copy,
// with nothing missing (BootSectorFromBackup, TableEntryOddType): told as
// the losses are, but no loss. What a run counts as lost leaves it out.
bool IsParseNotice(const ParseReadLoss& loss);
// A table entry that names a volume past the device's end: the note's
// `broken` is a whole sentence, not what broke in the thing `what` names.
bool IsTableEntryPastEnd(const ParseReadLoss& loss);
// A loss whose `broken` is a whole sentence that names what was lost (a
// table entry past the end, the root folder's cluster outside the volume,
// a damaged boot sector; the notices).
bool IsWholeSentenceLoss(const ParseReadLoss& loss);
// What the device's end took: a volume it cuts (ImageEnds, DiskEnds), a
// table entry past it, a folder past it. No failing read, no loose cable
// behind it.
bool IsDeviceEndLoss(const ParseReadLoss& loss);
// A folder given up at its first cluster (FolderClusterTaken, ...NotFolder,
// ...Outside, RootClusterOutside, or past the device's end): all it held is
// lost, not only what lay past a break.
bool IsFolderGivenUp(const ParseReadLoss& loss);
// A loss of a volume's allocation bitmap ($Bitmap, the exFAT bitmap): no
// folder or record, so nothing is missing from the results; which of its
// clusters are in use is not known there.
bool IsBitmapLoss(const ParseReadLoss& loss);
// Whether sector `lba` of the record's device lies at or past that device's
// end (an image cut short, a disk copied in part; measured once per device,
// GetMediumEnd). False when the end cannot be measured.
bool LiesPastDeviceEnd(const CPartInfo& part, std::uint64_t lba);
// The note of the folder `nodeId` (what `what` names) whose first sector,
// `lba` of the record's device, lies at or past that device's end (an image
// cut short, a disk copied in part): PastImageEnd or PastDiskEnd, the path
// named when the walk ends. Nothing when that sector is there or the end
// cannot be measured. Each file system asks it where it gives up a folder,
// before its other tests: the zeros a read past the end gives would pass
// for an empty folder, or for no folder at all.
std::optional<ParseReadLoss> PastDeviceEndLoss(const CPartInfo& part, std::string what, std::uint32_t nodeId,
                                               std::uint64_t lba);
void NoteParseReadLoss(const ParseReadLoss& loss);
// The losses noted since the last call, oldest first; the list is emptied.
std::vector<ParseReadLoss> TakeParseReadLosses();

// The path of node `id` from the volume's root in the record's node table
// ("/Documents/Work Notes", "/" for the root folder), UTF-8; led by "…"
// when its parents do not reach the root within 256 folders, empty when
// there is no such node.
std::string NodePathInVolume(const CPartInfo& part, std::uint32_t id);

// While it lives, the losses this thread notes are held back; when it ends
// (or at Finish, whichever comes first) each that names a node and no path
// gets that node's path in `part`, and they join the list in the order they
// were noted. A walk of a volume's folders keeps one for its walk: a loss
// is named while the node ids it was noted with still hold (the model
// renumbers them later), whoever noted it. Nested ones hand theirs to the
// one outside.
class ParseLossNaming {
public:
    explicit ParseLossNaming(const CPartInfo& part);
    ~ParseLossNaming();
    ParseLossNaming(const ParseLossNaming&) = delete;
    ParseLossNaming& operator=(const ParseLossNaming&) = delete;
    void Finish();

private:
    friend void NoteParseReadLoss(const ParseReadLoss& loss);
    const CPartInfo& part_;
    ParseLossNaming* outer_;
    std::vector<ParseReadLoss> held_;
    bool finished_ = false;
};

// How a loss is named to the user, in the interface language: "folder
// /Documents/Work Notes", "the root folder", "file /Photos/plage 1.png",
// "FILE record 82", "the file allocation table", with what broke after it
// ("folder /big: its cluster chain breaks after 3 clusters").
std::string ParseReadLossName(const ParseReadLoss& loss);
// How many losses the text below names before it says how many more.
constexpr std::size_t kShownParseReadLosses = 10;
// What the user is told of the losses (each once): that the image (the
// disk) ends before a volume's end when one was cut or a table entry lies
// past the end ("ParseImageCut", "ParseDiskCut"); that part of an
// allocation bitmap could not be read, and what that costs
// ("ParseBitmapUnread"); of the other losses, how many sectors of the
// folders and records could not be read ("ParseReadLost"), or that some of
// them are damaged when every such loss is a structure that broke; then
// the first kShownParseReadLosses by name (each name once) and how many
// more, a line each; then each notice (IsParseNotice) once, a sentence a
// line.
// Empty when there are none. The window's box, the unattended run's
// message line and fsprobe all tell this text.
std::string ParseReadLossText(const std::vector<ParseReadLoss>& losses);

// At the end of a scan or a parse: tells the user in one box what the
// file systems' folders and records lost (ParseReadLossText, with
// "MaybeUsbPoorContact" when the scan target is a USB or removable disk),
// each loss once however often it was parsed; the list is emptied. A
// `lead` (the scan's own read errors) opens the same box, so that a sector
// is told once: what the scan could not read, then what that cost. Returns
// the sectors told of as the parses' losses; no box when there is nothing
// to tell. Notices are told but not counted among the losses.
std::uint64_t ReportParseReadLosses(const std::string& lead = {});
// The losses ReportParseReadLosses has told of since the process began, the
// notices left out (a
// run that must say whether anything was lost compares two readings).
std::uint64_t ReportedParseReadLosses();
// The losses the last ReportParseReadLosses told of, each once, oldest
// first: for a run without a window to tell them its own way.
std::vector<ParseReadLoss> LastReportedParseReadLosses();
