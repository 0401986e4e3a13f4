/*
 * Reads folders' $I30 indexes from disk a second time, both to name lost FILE records and to
 * confirm the sequence numbers of live records. FolderIndexReader reads a folder's own record and
 * hands over its root node's entries. It then walks the $INDEX_ALLOCATION runs block by block,
 * skips blocks the $BITMAP marks free, and counts every sector read against kMaxReadSectors.
 * Naming goes through the node table's live folders in id order and keeps the first path found for
 * each wanted record. LiveSequences reads a record's header and its parent's index once each,
 * caches both, and returns a sequence only when the two agree.
 */
#include "ParseFileSystem/ParseNtfs/LostRecordNames.h"

#include <array>
#include <functional>
#include <optional>
#include <unordered_set>

#include "Base/TextUtil.h"
#include "ParseFileSystem/ParseNtfs/DataRuns.h"
#include "ParseFileSystem/ParseNtfs/FileRecord.h"
#include "ParseFileSystem/ParseNtfs/FoundStart.h"
#include "ParseFileSystem/ParseNtfs/Mft.h"
#include "ParseFileSystem/ParseNtfs/NtfsLayout.h"
#include "ParseFileSystem/ParseStatistics.h"

namespace ntfs {
namespace {

// Offset, within an attribute header, of the 16-bit offset to the attribute's name.
constexpr std::size_t kAttrNameOffsetOffset = 0x0A;
constexpr std::uint32_t kAttrIndexRoot = 0x90;
constexpr std::uint32_t kAttrBitmap = 0xB0;
constexpr char16_t kFolderIndexName[] = u"$I30";
constexpr std::size_t kFolderIndexNameChars = 4;

// INDEX_ROOT value: the block size, then the node header.
constexpr std::size_t kRootBlockBytesOffset = 0x08;
constexpr std::size_t kRootNodeHeaderOffset = 0x10;
// Node header: where its entries begin and end, from the header's start.
constexpr std::size_t kNodeFirstEntryOffset = 0x00;
constexpr std::size_t kNodeEntriesEndOffset = 0x04;

constexpr std::size_t kEntryHeaderBytes = 0x10;
constexpr std::size_t kEntryKeyLengthOffset = 0x0A;
constexpr std::uint16_t kEntryFlagLast = 0x02;
constexpr std::size_t kFnFlagsOffset = 0x38;
constexpr std::uint32_t kFnFlagIndexed = 0x10000000;  // the name is a folder's

// What a naming may read again: the folders' records and index blocks of
// a large volume cost more than telling a few lost records by number.
constexpr std::uint64_t kMaxReadSectors = 128 * 1024;  // 64 MiB
constexpr std::uint64_t kIndexBlockSectors = 8;        // 4 KiB, unless the root says otherwise

// The folder index's attribute of `type` in the record: named "$I30".
std::optional<AttrRef> folderIndexAttr(ByteView record, std::uint32_t type) {
    std::optional<AttrRef> found;
    // The callback returns true to go on and false to stop, so the first $I30 attribute of the
    // type wins; a wrong type or name length is passed over before its name is read.
    ForEachAttribute(record, [&](const AttrRef& a) {
        if (a.type != type || a.nameLength != kFolderIndexNameChars)
            return true;
        const std::size_t nameAt = a.offset + leAt<std::uint16_t>(record, a.offset + kAttrNameOffsetOffset);
        for (std::size_t i = 0; i < kFolderIndexNameChars; ++i)
            if (leAt<std::uint16_t>(record, nameAt + 2 * i) != kFolderIndexName[i])
                return true;
        found = a;
        return false;
    });
    return found;
}

// The entries of the node whose header starts at `header` within `bytes`.
std::vector<IndexEntryName> nodeEntries(ByteView bytes, std::size_t header) {
    // Node offsets count from the header's start and are widened to 64 bits so the sum cannot wrap
    // before the size check; for example, header 0x10 with first 0x10 puts the entries at 0x20.
    const std::uint64_t first = header + std::uint64_t{leAt<std::uint32_t>(bytes, header + kNodeFirstEntryOffset)};
    const std::uint64_t end = header + std::uint64_t{leAt<std::uint32_t>(bytes, header + kNodeEntriesEndOffset)};
    // A header that points outside the bytes gives no entries rather than a read past them.
    if (first >= bytes.size() || end > bytes.size())
        return {};
    return ReadIndexEntryNames(bytes, first, end);
}

// Reads folders' indexes again: each folder's own record and the index
// blocks its $BITMAP marks used (every block when it has none that lies in
// its record), within a bound of sectors read in all. Each step reads a
// block or looks at one of the bitmap's bits: a hole, however long, is
// passed at once, and so is what lies past the bitmap's last bit.
class FolderIndexReader {
public:
    FolderIndexReader(const CDiskHandle& disk, const CPartInfo& part, const DataRunList& mftRuns)
        : disk_(disk), part_(part), mftRuns_(mftRuns) {}

    // The bound covers records and blocks alike, summed over every Read this reader makes.
    bool Spent() const { return readSectors_ >= kMaxReadSectors; }

    // Hands `take` the entries of each node of folder `id`'s index read,
    // while `more` says to go on (asked before each block).
    void Read(std::uint32_t id, const std::function<void(const std::vector<IndexEntryName>&)>& take,
              const std::function<bool()>& more) {
        const std::uint64_t lba = MftRecordLba(mftRuns_, id);
        // Counted before the read, so a record that fails to read or is not record `id` still
        // spends its sectors.
        readSectors_ += kRecordSectors;
        if (lba == 0 || !ReadMftRecords(1, record_, disk_, lba) || !RecordIsAt(record_, id))
            return;
        const ByteView record(record_);
        const std::optional<AttrRef> root = folderIndexAttr(record, kAttrIndexRoot);
        const std::optional<ByteView> value = root ? ResidentValue(record, *root) : std::nullopt;
        if (!value)
            return;
        take(nodeEntries(*value, kRootNodeHeaderOffset));
        const std::uint64_t blockBytes = leAt<std::uint32_t>(*value, kRootBlockBytesOffset);
        // The root's block size is used only when it is a whole number of sectors and within
        // kMaxIndxBlockBytes; with 512-byte sectors, for example, 4096 bytes gives 8.
        const std::uint64_t blockSectors =
            blockBytes >= kSectorBytes && blockBytes % kSectorBytes == 0 && blockBytes <= kMaxIndxBlockBytes
                ? blockBytes / kSectorBytes
                : kIndexBlockSectors;
        // A folder without $INDEX_ALLOCATION has all its entries in the root and ends here.
        if (const std::optional<AttrRef> alloc = folderIndexAttr(record, kAttrIndexAllocation))
            readBlocks(record, *alloc, blockSectors, take, more);
    }

private:
    void readBlocks(ByteView record, const AttrRef& alloc, std::uint64_t blockSectors,
                    const std::function<void(const std::vector<IndexEntryName>&)>& take,
                    const std::function<bool()>& more) {
        const std::optional<NonResidentHeader> h = ReadNonResidentHeader(record, alloc);
        DataRunList runs;
        // Any failure to decode the runs or map them to sectors leaves the blocks unread.
        if (!h || !MappingPairsToRuns(h->mappingPairs, runs) || !RunsToSectors(runs, part_))
            return;
        std::optional<ByteView> bitmap;
        // Only a resident bitmap is used; without one, every block of every run is read.
        if (const std::optional<AttrRef> b = folderIndexAttr(record, kAttrBitmap); b && !b->nonResident)
            bitmap = ResidentValue(record, *b);
        std::uint64_t block = 0;
        for (const CDataRun& run : runs) {
            // Block numbers run on across runs so they index the one bitmap; sectors left over
            // after whole blocks are dropped, so a 20-sector run with 8-sector blocks gives 2
            // blocks.
            const std::uint64_t blocks = run.sectorCount / blockSectors;
            // A hole only advances the block count: nothing is read and `more` is not asked.
            if (run.hole) {
                block += blocks;
                continue;
            }
            for (std::uint64_t i = 0; i < blocks; ++i, ++block) {
                // Checked before each block; a block past the bitmap's last byte ends the whole
                // walk, not only the run.
                if (Spent() || !more() || (bitmap && block / 8 >= bitmap->size()))
                    return;
                // Block 11 is bit 3 of bitmap byte 1; a clear bit skips the block without spending
                // sectors.
                if (bitmap && (std::to_integer<unsigned>((*bitmap)[block / 8]) & (1u << (block % 8))) == 0)
                    continue;
                // Charged before the read, so a block that fails to read still counts.
                readSectors_ += blockSectors;
                if (ReadIndxBlock(disk_, run.startLba + i * blockSectors, block_))
                    take(nodeEntries(block_, kIndxHeaderOffset));
            }
        }
    }

    const CDiskHandle& disk_;
    const CPartInfo& part_;
    const DataRunList& mftRuns_;
    std::uint64_t readSectors_ = 0;
    std::array<std::byte, kRecordBytes> record_{};
    std::vector<std::byte> block_;
};

// One reader serves every folder, so kMaxReadSectors bounds the whole naming and not each folder.
class Naming {
public:
    Naming(const platform::StatusWord& runState, const CDiskHandle& disk, const CPartInfo& part,
           const DataRunList& mftRuns, std::span<const std::uint64_t> lost)
        : runState_(runState), part_(part), reader_(disk, part, mftRuns), wanted_(lost.begin(), lost.end()) {}

    std::unordered_map<std::uint64_t, LostRecordName> run() {
        const NodePageTable& table = part_.nodes();
        // Ids run up to nodeCount because nodes sit at their record numbers; `done` is checked
        // between folders and, through `more`, before each block.
        for (std::uint32_t id = 0; id < table.nodeCount && !done(); ++id)
            if (const CFileNode* node = FindFileNode(table, id); node && node->isFolder() && node->inUse())
                reader_.Read(
                    id, [&](const std::vector<IndexEntryName>& entries) { take(id, entries); },
                    [&] { return !done(); });
        return std::move(names_);
    }

private:
    bool done() const {
        // names_ holds only wanted records, so equal sizes mean every one has a name.
        return names_.size() == wanted_.size() || reader_.Spent() || platform::stopRequested(runState_);
    }

    void take(std::uint32_t folder, const std::vector<IndexEntryName>& entries) {
        for (const IndexEntryName& e : entries) {
            // Records not asked for are skipped, and the first name found for a record is kept.
            if (!wanted_.count(e.record) || names_.count(e.record))
                continue;
            // An empty path keeps no name, leaving the record for a later folder's index.
            const std::string parent = NodePathInVolume(part_, folder);
            // The root's path "/" gives "/name"; any other gives "parent/name".
            if (!parent.empty())
                names_[e.record] = {(parent == "/" ? "/" : parent + "/") + utf16ToUtf8(e.name), e.folder,
                                    {e.name, folder, e.folder}};
        }
    }

    const platform::StatusWord& runState_;
    const CPartInfo& part_;
    FolderIndexReader reader_;
    const std::unordered_set<std::uint64_t> wanted_;
    std::unordered_map<std::uint64_t, LostRecordName> names_;
};

}  // namespace

std::vector<IndexEntryName> ReadIndexEntryNames(ByteView bytes, std::size_t first, std::size_t end) {
    std::vector<IndexEntryName> out;
    // Clamping `end` keeps every entry inside `bytes`.
    if (end > bytes.size())
        end = bytes.size();
    // At least a full entry header must remain before its fields are read.
    for (std::size_t off = first; off < end && end - off >= kEntryHeaderBytes;) {
        const std::uint16_t flags = leAt<std::uint16_t>(bytes, off + kEntryFlagsOffset);
        const std::size_t length = leAt<std::uint16_t>(bytes, off + kEntryLengthOffset);
        // The entry flagged last carries no name and ends the node.
        if (flags & kEntryFlagLast)
            break;
        // The next entry's place depends on this length, so a length that is too short or runs
        // past `end` stops the list.
        if (length < kEntryHeaderBytes || length > end - off)
            break;
        const ByteView key = bytes.subspan(off + kEntryKeyOffset, length - kEntryHeaderBytes);
        const std::size_t keyLength = leAt<std::uint16_t>(bytes, off + kEntryKeyLengthOffset);
        const std::size_t chars = leAt<std::uint8_t>(key, kFnNameLengthOffset);
        const std::uint8_t nameSpace = leAt<std::uint8_t>(key, kFnNameSpaceOffset);
        // The key length must fit in the entry and the name in the key; empty and DOS names are
        // skipped, but the walk goes on by `length`.
        if (keyLength <= key.size() && kFnNameOffset + 2 * chars <= keyLength && chars != 0 &&
            nameSpace != kNameSpaceDos) {
            IndexEntryName e;
            // The reference's masked low bits give the record number and its top 16 bits the
            // sequence.
            e.record = leAt<std::uint64_t>(bytes, off) & kRecordRefMask;
            e.sequence = static_cast<std::uint16_t>(leAt<std::uint64_t>(bytes, off) >> 48);
            e.folder = (leAt<std::uint32_t>(key, kFnFlagsOffset) & kFnFlagIndexed) != 0;
            for (std::size_t i = 0; i < chars; ++i)
                e.name.push_back(static_cast<char16_t>(leAt<std::uint16_t>(key, kFnNameOffset + 2 * i)));
            out.push_back(std::move(e));
        }
        off += length;
    }
    return out;
}

std::unordered_map<std::uint64_t, LostRecordName> NameLostRecords(const platform::StatusWord& runState,
                                                                  const CDiskHandle& disk, const CPartInfo& part,
                                                                  const DataRunList& mftRuns,
                                                                  std::span<const std::uint64_t> lost) {
    // An empty request reads nothing from the disk.
    if (lost.empty())
        return {};
    return Naming(runState, disk, part, mftRuns, lost).run();
}

}  // namespace ntfs

namespace ntfs {

// Keeps FolderIndexReader, a type local to this file, out of the header.
struct LiveSequences::Reader {
    Reader(const CDiskHandle& disk, const CPartInfo& part, const DataRunList& mftRuns) : index(disk, part, mftRuns) {}
    FolderIndexReader index;
};

LiveSequences::LiveSequences(const CDiskHandle& disk, const CPartInfo& part, const DataRunList& mftRuns)
    : disk_(disk), part_(part), mftRuns_(mftRuns), reader_(std::make_unique<Reader>(disk, part, mftRuns)) {}

LiveSequences::~LiveSequences() = default;

// Every answer is cached, nullopt included, so a record's header and checks are run at most once.
std::optional<std::uint16_t> LiveSequences::Of(std::uint32_t number) {
    if (const auto it = known_.find(number); it != known_.end())
        return it->second;
    const std::optional<std::uint16_t> sequence = read(number);
    known_.emplace(number, sequence);
    return sequence;
}

std::optional<std::uint16_t> LiveSequences::read(std::uint32_t number) {
    const CFileNode* node = FindFileNode(part_.nodes(), number);
    if (!node || !node->inUse())
        return std::nullopt;
    // The record's own header, sound.
    const std::uint64_t lba = MftRecordLba(mftRuns_, number);
    std::vector<bool> holds;
    // `holds` reports per record read whether it holds one, and the header check receives that
    // result.
    if (lba == 0 || !ReadMftRecords(1, record_, disk_, lba, nullptr, &holds) ||
        CheckRecordHeader(record_, number, holds[0]) != HeaderFault::None)
        return std::nullopt;
    const std::uint16_t sequence = leAt<std::uint16_t>(ByteView(record_), kRecSequenceOffset);
    // The entry of its folder's index that names it.
    const std::uint32_t folder = node->parentId;
    // Each folder gets an entry in folders_ even when it is not a live folder, so it is read at
    // most once.
    auto read = folders_.find(folder);
    if (read == folders_.end()) {
        // Once the shared bound is spent, no new folder is read and the record stays unconfirmed;
        // the nullopt is cached for it.
        if (reader_->index.Spent())
            return std::nullopt;
        std::unordered_map<std::uint64_t, std::uint16_t>& named = folders_[folder];
        const CFileNode* parent = FindFileNode(part_.nodes(), folder);
        if (parent && parent->isFolder() && parent->inUse())
            reader_->index.Read(
                folder,
                [&](const std::vector<IndexEntryName>& entries) {
                    for (const IndexEntryName& e : entries)
                        named.emplace(e.record, e.sequence);
                },
                [] { return true; });
        read = folders_.find(folder);
    }
    const auto entry = read->second.find(number);
    // Confirmed only when the index entry names the record with the same sequence its header
    // holds.
    if (entry == read->second.end() || entry->second != sequence)
        return std::nullopt;
    return sequence;
}

}  // namespace ntfs
