/*
 * Gathers what file-system parses could not read, and the counts of the nodes they found, and
 * turns the losses into the text of a message. While a ParseLossNaming lives on the thread, noted
 * losses are held in it until Finish gives them node paths; they then pass to the enclosing naming
 * or to the shared list. Without a naming, NoteParseReadLoss adds them to the shared list
 * directly. ReportParseReadLosses takes that list, drops repeats, builds the text through
 * ParseReadLossText and ParseReadLossName, keeps what it told and shows it. Node counts live in
 * four atomics, and each counted node publishes a fresh snapshot through the installed publisher.
 */
#include "ParseFileSystem/ParseStatistics.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <set>
#include <string_view>
#include <tuple>
#include <utility>

#include "Base/AppServices.h"
#include "Base/Arith.h"
#include "Base/DiskHandle.h"
#include "Base/LangText.h"
#include "Base/LostSectors.h"
#include "Base/PartInfo.h"
#include "Base/SizeText.h"
#include "Base/TextUtil.h"

namespace {

// One counter per node kind, indexed by CFileNode::kind(); GetParseStatistics reads them by the
// deleted-file, file, deleted-folder and folder kind constants.
std::atomic<std::uint32_t> counts[4];
// Guards publisher. CountFoundNodeState calls the publisher while holding this non-recursive
// mutex, so a publisher that calls SetParseStatisticsPublisher or CountFoundNodeState would
// deadlock.
std::mutex publisherLock;
std::function<void(const ParseStatisticsSnapshot&)> publisher;

// Bounded: a dying disk may fail everywhere, and the list only has to tell.
constexpr std::size_t kMaxLosses = 10000;
// Guards losses and reported; reportedLosses is atomic and is read without it.
std::mutex lossLock;
std::vector<ParseReadLoss> losses;
// Running total of the non-notice losses over every report; nothing in this file resets it.
std::atomic<std::uint64_t> reportedLosses{0};
std::vector<ParseReadLoss> reported;  // what the last report told of

// The naming of the walk running on this thread, if any.
thread_local ParseLossNaming* naming = nullptr;

// Folders a path names at most: a damaged table's parents may run in a
// circle, and a name that long tells the user nothing more.
constexpr std::uint32_t kMaxPathDepth = 256;

// Null when the record has no tables, so no path can be built for a record without them.
const CFileNode* nodeAt(const CPartInfo& part, std::uint32_t id) {
    return part.tables ? FindFileNode(part.nodes(), id) : nullptr;
}

// Once kMaxLosses are held, further losses are dropped rather than older ones pushed out, so the
// earliest losses stay.
void addLosses(std::vector<ParseReadLoss>&& more) {
    std::lock_guard guard(lossLock);
    for (ParseReadLoss& loss : more)
        if (losses.size() < kMaxLosses)
            losses.push_back(std::move(loss));
}

// The loss's FILE record number ("FILE record 82" gives "82"), empty for
// any other loss.
std::string recordNumberOf(const ParseReadLoss& loss) {
    constexpr std::string_view kRecord = "FILE record ";
    // compare is nonzero also when what is shorter than the prefix, so short or empty names give
    // an empty number.
    if (loss.what.compare(0, kRecord.size(), kRecord) != 0)
        return {};
    return loss.what.substr(kRecord.size());
}

// A type byte as partition tools print it: "0x05".
std::string hexByte(std::uint64_t value) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    // Only the low byte is printed: 0x1A5 gives "0xA5".
    return std::string("0x") + kDigits[(value >> 4) & 0xF] + kDigits[value & 0xF];
}

}  // namespace

// With an unfinished naming on this thread, the loss is held for it (at most kMaxLosses) so that
// Finish can fill in its path. Otherwise it goes straight to the shared list with whatever path it
// carries.
void NoteParseReadLoss(const ParseReadLoss& loss) {
    if (naming && !naming->finished_) {
        if (naming->held_.size() < kMaxLosses)
            naming->held_.push_back(loss);
        return;
    }
    addLosses({loss});
}

// Hands over the shared list and leaves it empty, so each loss is taken at most once.
std::vector<ParseReadLoss> TakeParseReadLosses() {
    std::lock_guard guard(lossLock);
    return std::exchange(losses, {});
}

// Builds the path from the node upward through parentId links, putting each parent's name in
// front. For example, a node named b.txt whose parent docs lies under the root gives /docs/b.txt.
// An id with no node gives an empty string.
std::string NodePathInVolume(const CPartInfo& part, std::uint32_t id) {
    if (id == kRootNodeId)
        return "/";
    const CFileNode* node = nodeAt(part, id);
    if (!node)
        return {};
    std::string path = "/" + utf16ToUtf8(NodeName(*node));
    for (std::uint32_t depth = 0; node->parentId != kRootNodeId; ++depth) {
        // Ends with a leading ellipsis when a parent cannot be found, a node names itself as
        // parent, or kMaxPathDepth parents have already been added; a circular chain therefore
        // yields a partial path rather than looping.
        const CFileNode* parent = depth < kMaxPathDepth && node->parentId != node->id ? nodeAt(part, node->parentId)
                                                                                       : nullptr;
        if (!parent)
            return "\u2026" + path;
        path = "/" + utf16ToUtf8(NodeName(*parent)) + path;
        node = parent;
    }
    return path;
}

// Pushes this naming onto a per-thread chain: outer_ keeps the one it replaces and the destructor
// puts it back, so namings on one thread must end in the reverse order of their creation.
ParseLossNaming::ParseLossNaming(const CPartInfo& part) : part_(part), outer_(naming) { naming = this; }

ParseLossNaming::~ParseLossNaming() {
    Finish();
    naming = outer_;
}

// Runs once. After it, NoteParseReadLoss bypasses this naming and sends losses to the shared list,
// not to outer_.
void ParseLossNaming::Finish() {
    if (finished_)
        return;
    finished_ = true;
    // Only held losses without a path and with a nonzero node id get one, resolved in this
    // naming's record.
    for (ParseReadLoss& loss : held_)
        if (loss.path.empty() && loss.nodeId != 0)
            loss.path = NodePathInVolume(part_, loss.nodeId);
    // An unfinished outer naming takes the losses, again capped at kMaxLosses, and its own Finish
    // passes them on. With no outer naming, or a finished one, they go to the shared list.
    if (outer_ && !outer_->finished_) {
        for (ParseReadLoss& loss : held_)
            if (outer_->held_.size() < kMaxLosses)
                outer_->held_.push_back(std::move(loss));
    } else {
        addLosses(std::move(held_));
    }
    // Empties held_ of the moved-from entries so that nothing is handed on twice.
    held_.clear();
}

// Builds a loss with zero sectors and an English note in broken for its kind. What count and total
// hold depends on the kind: clusters for ChainBreaks, sectors read and sector total for ImageEnds
// and DiskEnds, entries for EntriesUnread, the backup LBA for BootSectorFromBackup, the entry's
// type byte for TableEntryOddType, and the device's sectors for the table-past-end kinds.
ParseReadLoss BrokenLoss(std::string what, std::uint32_t nodeId, std::uint64_t lba, BrokenKind kind,
                         std::uint64_t count, std::uint64_t total, std::string ownerPath) {
    ParseReadLoss loss{std::move(what), nodeId, lba, 0, {}};
    loss.brokenKind = kind;
    loss.ownerPath = std::move(ownerPath);
    loss.brokenCount = count;
    loss.brokenTotal = total;
    // Built for every kind, though only ImageEnds and DiskEnds use it.
    const std::string figures = std::to_string(count) + " of its " + EnglishCount(total, "sector");
    switch (kind) {
    case BrokenKind::None: break;
    case BrokenKind::ChainBreaks: loss.broken = "its cluster chain breaks after " + EnglishCount(count, "cluster"); break;
    case BrokenKind::RunListImpossible: loss.broken = "its run list is impossible"; break;
    case BrokenKind::AttributesBreakOff: loss.broken = "its attributes do not run to their end"; break;
    case BrokenKind::DataAttributeMissing: loss.broken = "its data attribute is missing"; break;
    case BrokenKind::RecordHeaderDamaged: loss.broken = "its header is damaged"; break;
    case BrokenKind::UpdateSequenceFails: loss.broken = "its update sequence does not match"; break;
    case BrokenKind::NameUnreadable: loss.broken = "its name cannot be read"; break;
    case BrokenKind::ImageEnds: loss.broken = "the image ends after " + figures; break;
    case BrokenKind::DiskEnds: loss.broken = "the disk ends after " + figures; break;
    case BrokenKind::FolderClusterTaken:
        // ownerPath picks the phrase: empty gives "another folder", "/" gives "the root folder",
        // and any other path gives "folder" followed by it.
        loss.broken = "its first cluster belongs to " +
                      (loss.ownerPath.empty() ? std::string("another folder")
                       : loss.ownerPath == "/" ? std::string("the root folder")
                                               : "folder " + loss.ownerPath);
        break;
    case BrokenKind::ChainRunsInto:
        loss.broken = "its cluster chain runs into " + (loss.ownerPath.empty() ? std::string("another folder")
                                                        : loss.ownerPath == "/" ? std::string("the root folder")
                                                                                : "folder " + loss.ownerPath);
        break;
    case BrokenKind::RootClusterOutside: loss.broken = "the root folder's cluster lies outside the volume"; break;
    case BrokenKind::EntriesReadAsZeros: loss.broken = "part of its entries read as zeros"; break;
    case BrokenKind::ChainPastEntryLimit:
        loss.broken = "its cluster chain runs on past the 65,536 entries a folder can hold";
        break;
    case BrokenKind::FolderClusterNotFolder: loss.broken = "its first cluster holds no folder entries"; break;
    case BrokenKind::FolderClusterOutside: loss.broken = "its first cluster lies outside the volume"; break;
    case BrokenKind::EntriesUnread:
        loss.broken = count == 1 ? "an entry could not be read" : std::to_string(count) + " entries could not be read";
        break;
    case BrokenKind::BootSectorFromBackup:
        // Here count carries the backup's LBA, not a number of sectors.
        loss.broken = "the boot sector at LBA " + std::to_string(lba) + " is damaged; its backup at LBA " +
                      std::to_string(count) + " was used";
        break;
    case BrokenKind::BootSectorDamaged:
        loss.broken =
            "the boot sector at LBA " + std::to_string(lba) + " is damaged, and no sound backup of it was found";
        break;
    case BrokenKind::TableEntryOddType:
        // count is the entry's type byte, printed through hexByte, and ownerPath names the kind of
        // volume found in the volume's first sector.
        loss.broken = "the partition table's entry for the volume at LBA " + std::to_string(lba) + " is typed " +
                      hexByte(count) + ", which names no such volume; it was taken as the " + loss.ownerPath +
                      " volume its first sector holds";
        break;
    case BrokenKind::PastImageEnd: loss.broken = "it lies past the image's end"; break;
    case BrokenKind::PastDiskEnd: loss.broken = "it lies past the disk's end"; break;
    case BrokenKind::TableEntryPastImageEnd:
    case BrokenKind::TableEntryPastDiskEnd:
        loss.broken = "the partition table names a volume at LBA " + std::to_string(lba) + ", past the " +
                      (kind == BrokenKind::TableEntryPastImageEnd ? "image's end (" : "disk's end (") +
                      std::to_string(total) + " sectors): the " +
                      (kind == BrokenKind::TableEntryPastImageEnd ? "image may be cut" : "disk may be a partial copy");
        break;
    }
    return loss;
}

// Notices tell of a repair or a reading that lost nothing. ParseReadLossText gives them their own
// sentences, and ReportParseReadLosses leaves them out of its count and its poor-contact check.
bool IsParseNotice(const ParseReadLoss& loss) {
    return loss.brokenKind == BrokenKind::BootSectorFromBackup || loss.brokenKind == BrokenKind::TableEntryOddType;
}

bool IsTableEntryPastEnd(const ParseReadLoss& loss) {
    return loss.brokenKind == BrokenKind::TableEntryPastImageEnd || loss.brokenKind == BrokenKind::TableEntryPastDiskEnd;
}

// Losses caused by the device being shorter than what lies on it; ReportParseReadLosses gives no
// contact advice when these and notices are all it has.
bool IsDeviceEndLoss(const ParseReadLoss& loss) {
    return loss.brokenKind == BrokenKind::ImageEnds || loss.brokenKind == BrokenKind::DiskEnds ||
           loss.brokenKind == BrokenKind::PastImageEnd || loss.brokenKind == BrokenKind::PastDiskEnd ||
           IsTableEntryPastEnd(loss);
}

// PastImageEnd and PastDiskEnd count here as well as in IsDeviceEndLoss.
bool IsFolderGivenUp(const ParseReadLoss& loss) {
    return loss.brokenKind == BrokenKind::FolderClusterTaken || loss.brokenKind == BrokenKind::FolderClusterNotFolder ||
           loss.brokenKind == BrokenKind::FolderClusterOutside || loss.brokenKind == BrokenKind::PastImageEnd ||
           loss.brokenKind == BrokenKind::PastDiskEnd || loss.brokenKind == BrokenKind::RootClusterOutside;
}

// Only a bitmap loss without a broken note counts; a bitmap entry that carries one is told like
// any other loss.
bool IsBitmapLoss(const ParseReadLoss& loss) {
    return loss.broken.empty() && (loss.what == "$Bitmap" || loss.what == "allocation bitmap");
}

// Kinds whose brokenText is the whole line, with no name put before it.
bool IsWholeSentenceLoss(const ParseReadLoss& loss) {
    return IsTableEntryPastEnd(loss) || IsParseNotice(loss) || loss.brokenKind == BrokenKind::RootClusterOutside ||
           loss.brokenKind == BrokenKind::BootSectorDamaged;
}

namespace {

// The end of the device the record lies on, measured once per device: a
// walk may ask for every folder it gives up.
std::optional<MediumEnd> deviceEndOf(const CPartInfo& part) {
    // Falls back to the scan part's open path when the record has none. With neither path, no end
    // is known and no LBA counts as past it.
    const std::string path = part.openPath.empty() ? GetScanPart().openPath : part.openPath;
    return path.empty() ? std::nullopt : GetMediumEnd(path);
}

// With an image holding two and a half sectors' bytes, ceilDiv gives 3, so LBA 2 is still inside
// and LBA 3 lies past the end.
bool pastEnd(const std::optional<MediumEnd>& end, std::uint64_t lba) {
    // The partial last sector of an image counts: it reads, zeros past the end.
    return end && lba >= ceilDiv(end->bytes, kSectorBytes);
}

}  // namespace

bool LiesPastDeviceEnd(const CPartInfo& part, std::uint64_t lba) { return pastEnd(deviceEndOf(part), lba); }

// Nullopt when the LBA lies inside or the end is unknown. Otherwise the kind follows from whether
// the medium is a block device.
std::optional<ParseReadLoss> PastDeviceEndLoss(const CPartInfo& part, std::string what, std::uint32_t nodeId,
                                               std::uint64_t lba) {
    const std::optional<MediumEnd> end = deviceEndOf(part);
    if (!pastEnd(end, lba))
        return std::nullopt;
    return BrokenLoss(std::move(what), nodeId, lba, end->blockDevice ? BrokenKind::PastDiskEnd : BrokenKind::PastImageEnd);
}

namespace {

// What broke, in the interface language; the English note when its kind
// has no text of its own.
std::string brokenText(const ParseReadLoss& loss) {
    // Looks up the interface text for the kind; counted kinds choose their plural form by
    // brokenCount or brokenTotal. When the result is empty, as for None, the English note is used
    // instead.
    const std::string count = std::to_string(loss.brokenCount), total = std::to_string(loss.brokenTotal);
    std::string text;
    switch (loss.brokenKind) {
    case BrokenKind::None: break;
    case BrokenKind::ChainBreaks: text = CountLangText(loss.brokenCount, LangKey("LostChainBreaks")); break;
    case BrokenKind::RunListImpossible: text = GetLangText("LostRunListImpossible"); break;
    case BrokenKind::AttributesBreakOff: text = GetLangText("LostAttributesBreakOff"); break;
    case BrokenKind::DataAttributeMissing: text = GetLangText("LostDataAttributeMissing"); break;
    case BrokenKind::RecordHeaderDamaged: text = GetLangText("LostRecordHeaderDamaged"); break;
    case BrokenKind::UpdateSequenceFails: text = GetLangText("LostUpdateSequenceFails"); break;
    case BrokenKind::NameUnreadable: text = GetLangText("LostNameUnreadable"); break;
    case BrokenKind::ImageEnds:
        // The template's form is chosen by the total, and the two numbers fill it in order:
        // sectors read, then the total.
        text = FillLangText(CountLangTemplate(loss.brokenTotal, LangKey("LostImageEnds")), {count, total});
        break;
    case BrokenKind::DiskEnds:
        text = FillLangText(CountLangTemplate(loss.brokenTotal, LangKey("LostDiskEnds")), {count, total});
        break;
    case BrokenKind::FolderClusterTaken:
        text = loss.ownerPath.empty()
                   ? GetLangText("LostFolderClusterTaken")
                   : FillLangText(GetLangText("LostClusterOfFolder"),
                                  {loss.ownerPath == "/" ? GetLangText("ParseLostRootFolder")
                                                         : FillLangText(GetLangText("ParseLostFolder"), {loss.ownerPath})});
        break;
    case BrokenKind::ChainRunsInto:
        text = loss.ownerPath.empty()
                   ? GetLangText("LostChainRunsIntoFolder")
                   : FillLangText(GetLangText("LostChainRunsInto"),
                                  {loss.ownerPath == "/" ? GetLangText("ParseLostRootFolder")
                                                         : FillLangText(GetLangText("ParseLostFolder"), {loss.ownerPath})});
        break;
    case BrokenKind::RootClusterOutside: text = GetLangText("LostRootClusterOutside"); break;
    case BrokenKind::EntriesReadAsZeros: text = GetLangText("LostEntriesReadAsZeros"); break;
    case BrokenKind::ChainPastEntryLimit: text = GetLangText("LostChainPastEntryLimit"); break;
    case BrokenKind::FolderClusterNotFolder: text = GetLangText("LostFolderClusterNotFolder"); break;
    case BrokenKind::FolderClusterOutside: text = GetLangText("LostFolderClusterOutside"); break;
    case BrokenKind::EntriesUnread: text = CountLangText(loss.brokenCount, LangKey("LostEntriesUnread")); break;
    case BrokenKind::PastImageEnd: text = GetLangText("LostPastImageEnd"); break;
    case BrokenKind::PastDiskEnd: text = GetLangText("LostPastDiskEnd"); break;
    case BrokenKind::TableEntryPastImageEnd:
        text = FillLangText(GetLangText("LostTablePastImageEnd"), {std::to_string(loss.lba), total});
        break;
    case BrokenKind::TableEntryPastDiskEnd:
        text = FillLangText(GetLangText("LostTablePastDiskEnd"), {std::to_string(loss.lba), total});
        break;
    case BrokenKind::BootSectorFromBackup:
        text = FillLangText(GetLangText("LostBootFromBackup"), {std::to_string(loss.lba), count});
        break;
    case BrokenKind::BootSectorDamaged:
        text = FillLangText(GetLangText("LostBootDamaged"), {std::to_string(loss.lba)});
        break;
    case BrokenKind::TableEntryOddType:
        text = FillLangText(GetLangText("LostTableOddType"),
                            {std::to_string(loss.lba), hexByte(loss.brokenCount), loss.ownerPath});
        break;
    }
    return text.empty() ? loss.broken : text;
}

}  // namespace

std::string ParseReadLossName(const ParseReadLoss& loss) {
    // What the table names, and where it lies, says it all; so does the
    // root folder's lost cluster.
    if (IsWholeSentenceLoss(loss))
        return brokenText(loss);
    // The first matching case names the loss: the root folder, a folder by path, a FILE record by
    // path and then by number, then fixed structures by what. The volume case fills in lba minus
    // brokenCount, floored at zero: lba 2048 with count 2048 gives 0. Anything else falls back to
    // what plus its path.
    std::string name;
    const std::string record = recordNumberOf(loss);
    if (loss.what == "folder" && loss.path == "/")
        name = GetLangText("ParseLostRootFolder");
    else if (loss.what == "folder" && !loss.path.empty())
        name = FillLangText(GetLangText("ParseLostFolder"), {loss.path});
    else if (!record.empty() && !loss.path.empty())
        name = FillLangText(GetLangText("ParseLostFile"), {loss.path});
    else if (!record.empty())
        name = FillLangText(GetLangText("ParseLostRecord"), {record});
    else if (loss.what == "FAT")
        name = GetLangText("ParseLostFat");
    else if (loss.what == "$LogFile")
        name = GetLangText("ParseLostLogFile");
    else if (loss.what == "$MFT record 0")
        name = GetLangText("ParseLostMftRecord");
    else if (loss.what == "$MFT record 0 in $MFTMirr")
        name = GetLangText("ParseLostMftMirrRecord");
    else if (loss.what == "allocation bitmap")
        name = GetLangText("ParseLostBitmap");
    else if (loss.what == "$Bitmap")
        name = GetLangText("ParseLostNtfsBitmap");
    else if (loss.what == "volume")
        name = FillLangText(GetLangText("ParseLostVolume"), {std::to_string(loss.lba - std::min(loss.lba, loss.brokenCount))});
    // Any other kind by what the parser calls it, with its path when it has one.
    if (name.empty())
        name = loss.path.empty() ? loss.what : loss.what + " " + loss.path;
    // A broken note, when present, follows the name after a colon in the interface language.
    if (!loss.broken.empty())
        name += ": " + brokenText(loss);
    return name;
}

// Notices are kept once each by their name. With no other losses the text is the notices alone
// (empty when there are none); otherwise the notices come after the loss text.
std::string ParseReadLossText(const std::vector<ParseReadLoss>& all) {
    // A notice is no loss: it follows what was lost, a sentence of its own.
    std::vector<ParseReadLoss> told;
    std::vector<std::string> notices;
    for (const ParseReadLoss& loss : all) {
        if (!IsParseNotice(loss))
            told.push_back(loss);
        else if (std::string name = ParseReadLossName(loss);
                 std::find(notices.begin(), notices.end(), name) == notices.end())
            notices.push_back(std::move(name));
    }
    std::string text;
    for (const std::string& notice : notices)
        text += (text.empty() ? "" : "\n") + notice;
    if (told.empty())
        return text;
    // What the device's end took has a line of its own: the volume and its
    // files are listed, only what lay past the end is missing. The other
    // losses keep theirs.
    // A bitmap is no folder or record: its sectors are not counted with
    // theirs, and what its loss costs is said on its own line.
    bool imageEnds = false, diskEnds = false, bitmap = false, others = false;
    std::uint64_t sectors = 0;
    for (const ParseReadLoss& loss : told) {
        if (IsBitmapLoss(loss)) {
            bitmap = true;
            continue;
        }
        // Sectors of every non-bitmap loss are summed, device-end ones included, but they appear
        // only in the ParseReadLost head, which needs at least one loss of another kind.
        sectors += loss.sectors;
        switch (loss.brokenKind) {
        case BrokenKind::ImageEnds:
        case BrokenKind::PastImageEnd:
        case BrokenKind::TableEntryPastImageEnd: imageEnds = true; break;
        case BrokenKind::DiskEnds:
        case BrokenKind::PastDiskEnd:
        case BrokenKind::TableEntryPastDiskEnd: diskEnds = true; break;
        default: others = true; break;
        }
    }
    std::vector<std::string> heads;
    if (imageEnds)
        heads.push_back(GetLangText("ParseImageCut"));
    if (diskEnds)
        heads.push_back(GetLangText("ParseDiskCut"));
    // Other losses with no lost sectors mean the structure itself broke, hence the
    // ParseStructureBroken text.
    if (others)
        heads.push_back(sectors != 0 ? CountLangText(sectors, LangKey("ParseReadLost"),
                                                     {FormatByteSize(sectors * kSectorBytes)})
                                     : GetLangText("ParseStructureBroken"));
    if (bitmap)
        heads.push_back(GetLangText("ParseBitmapUnread"));
    std::string lost;
    for (const std::string& head : heads)
        lost += (lost.empty() ? "" : "\n") + head;
    lost += "\n" + GetLangText("ParseLostList");
    // Each name once: both copies of a record, two sectors of one folder.
    std::vector<std::string> names;
    std::set<std::string> seen;
    for (const ParseReadLoss& loss : told)
        if (std::string name = ParseReadLossName(loss); seen.insert(name).second)
            names.push_back(std::move(name));
    // At most kShownParseReadLosses names are listed; the rest are summed up in a single
    // ParseLostMore line.
    const std::size_t shown = std::min(names.size(), kShownParseReadLosses);
    for (std::size_t i = 0; i < shown; ++i)
        lost += "\n\u2022 " + names[i];
    if (names.size() > shown)
        lost += "\n" + CountLangText(names.size() - shown, LangKey("ParseLostMore"));
    return text.empty() ? lost : lost + "\n" + text;
}

// Takes and empties the shared list, so a second call without new losses shows only the lead.
// Returns the sectors of the losses kept, and 0 when there is nothing to show.
std::uint64_t ReportParseReadLosses(const std::string& lead) {
    // A volume parsed while the scan runs and again after it notes its
    // losses twice; they count once. Two folders that start on one cluster
    // are two losses.
    std::set<std::tuple<std::uint64_t, std::uint64_t, std::string, std::string>> seen;
    std::uint64_t sectors = 0;
    std::vector<ParseReadLoss> told;
    for (ParseReadLoss& loss : TakeParseReadLosses())
        if (seen.insert({loss.lba, loss.sectors, loss.broken, loss.path}).second) {
            sectors += loss.sectors;
            told.push_back(std::move(loss));
        }
    const std::string text = ParseReadLossText(told);
    // A device shorter than its volumes is no loose cable, and a damaged
    // table or boot sector read from a sound copy lost nothing.
    const bool onlyEnds = std::all_of(told.begin(), told.end(), [](const ParseReadLoss& loss) {
        return IsDeviceEndLoss(loss) || IsParseNotice(loss);
    });
    // The running total and the reported list are updated even when nothing ends up shown; an
    // empty take clears reported.
    reportedLosses += static_cast<std::uint64_t>(std::count_if(
        told.begin(), told.end(), [](const ParseReadLoss& loss) { return !IsParseNotice(loss); }));
    {
        std::lock_guard guard(lossLock);
        reported = std::move(told);
    }
    if (text.empty() && lead.empty())
        return 0;
    const std::string box = lead.empty() ? text : text.empty() ? lead : lead + "\n" + text;
    // Contact advice is added only when the scan part may have poor contact and either a lead was
    // given or some loss is neither a device end nor a notice.
    const bool advise = (!lead.empty() || !onlyEnds) && MayHavePoorContact(GetScanPart());
    appServices().ShowMessageDlg(advise ? box + "\n" + GetLangText("MaybeUsbPoorContact") : box, "", "");
    return sectors;
}

std::uint64_t ReportedParseReadLosses() { return reportedLosses.load(); }
std::vector<ParseReadLoss> LastReportedParseReadLosses() {
    std::lock_guard guard(lossLock);
    return reported;
}

ParseStatisticsSnapshot GetParseStatistics() {
    ParseStatisticsSnapshot s;
    s.deletedFiles = counts[kKindDeletedFile].load();
    s.files = counts[kKindFile].load();
    s.deletedFolders = counts[kKindDeletedFolder].load();
    s.folders = counts[kKindFolder].load();
    return s;
}

// The increment is relaxed, and the snapshot reads the four counters one by one, so counts made at
// the same time on other threads may appear in one snapshot and not in the one before. Holding the
// lock delivers the snapshots to the publisher one at a time.
void CountFoundNodeState(const CFileNode& node) {
    counts[node.kind()].fetch_add(1, std::memory_order_relaxed);
    std::lock_guard guard(publisherLock);
    if (publisher)
        publisher(GetParseStatistics());
}

// Clears the counters one by one; losses and the reported total are left as they are.
void ResetParseStatistics() {
    for (auto& c : counts)
        c.store(0);
}

// Passing an empty function stops publishing, because CountFoundNodeState tests it before calling.
void SetParseStatisticsPublisher(std::function<void(const ParseStatisticsSnapshot&)> p) {
    std::lock_guard guard(publisherLock);
    publisher = std::move(p);
}
