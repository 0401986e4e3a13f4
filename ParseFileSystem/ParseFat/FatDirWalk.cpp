#include "ParseFileSystem/ParseFat/FatDirWalk.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <unordered_map>

#include "Base/FoundFileServices.h"
#include "Base/PathUtil.h"
#include "Base/TaggedMemory.h"
#include "ParseFileSystem/ParseFat/FatDirEntry.h"
#include "ParseFileSystem/ParseFat/FatDirSector.h"
#include "ParseFileSystem/ParseFat/FatTable.h"
#include "ParseFileSystem/ParseFat/FatVisited.h"
#include "ParseFileSystem/ParseStatistics.h"

namespace fat {
namespace {

constexpr std::uint16_t kSiteNodeName = 758;

// An unreadable sector of a directory becomes entries the parse passes over
// as it passes over a volume label, none of them an end mark: the entries in
// the sectors after it are still read, and the ones it held are lost alone.
// Returns how many of the `sectors` sectors from `lba` were unreadable.
std::uint64_t blankUnreadable(std::uint8_t* bytes, std::uint64_t lba, std::uint64_t sectors,
                              const UnreadSectors& unread) {
    std::uint64_t lost = 0;
    for (const SectorRange& r : unread.runs) {
        for (std::uint64_t s = std::max(r.lba, lba); s < std::min<std::uint64_t>(r.lba + r.sectors, lba + sectors); ++s) {
            std::uint8_t* sector = bytes + (s - lba) * 512;
            for (std::uint32_t at = 0; at < 512; at += kDirEntrySize) {
                std::memset(sector + at, 0, kDirEntrySize);
                std::memset(sector + at, ' ', 11);
                sector[at] = '?';
                sector[at + 11] = kAttrVolume;
            }
            ++lost;
        }
    }
    return lost;
}

// Reads `count` sectors of a directory, its unreadable sectors blanked.
void readDirSectors(SectorSource& disk, std::uint8_t* bytes, std::uint64_t lba, std::uint32_t count,
                    DirReadLoss& lost, std::vector<bool>* unreadable = nullptr) {
    UnreadSectors unread;
    disk.readListingUnread(bytes, lba, count, unread);
    if (lost.sectors == 0 && !unread.runs.empty())
        lost.firstLba = unread.runs.front().lba;
    lost.sectors += blankUnreadable(bytes, lba, count, unread);
    if (unreadable) {
        unreadable->assign(count, false);
        for (std::uint32_t i = 0; i < count; ++i)
            (*unreadable)[i] = unread.contains(lba + i);
    }
}

// How many of `count` clusters read in order (each `clusterBytes` long) come
// before one that begins with "." and ".." (another directory's first
// cluster).
std::size_t beforeFolderStart(const std::uint8_t* clusters, std::size_t count, std::uint64_t clusterBytes) {
    for (std::size_t c = 0; c < count; ++c) {
        const std::uint8_t* cluster = clusters + c * clusterBytes;
        if (clusterBytes >= 2 * kDirEntrySize && std::memcmp(cluster, ".          ", 11) == 0 &&
            std::memcmp(cluster + kDirEntrySize, "..         ", 11) == 0)
            return c;
    }
    return count;
}

// Where a directory's entries end in its bytes read so far: a live one's at
// its end mark (FindFatDirEnd, which reads on past a damaged slot), a
// deleted one's at the first slot that begins with 0, for its clusters may
// hold anything since. `from` is where the last look stopped undecided.
FatDirEnd dirEnd(ByteView bytes, bool deleted, bool more, std::size_t from) {
    if (!deleted)
        return FindFatDirEnd(bytes, more, from);
    FatDirEnd end;
    for (end.slot = from; end.slot < bytes.size() / kDirEntrySize; ++end.slot)
        if (leAt<std::uint8_t>(bytes, end.slot * kDirEntrySize) == 0)
            break;
    return end;
}

// The LBA of the sector that holds slot `slot` of a directory read from
// the clusters at `lbas`.
std::uint64_t slotLba(const std::vector<std::uint64_t>& lbas, std::uint64_t clusterBytes, std::size_t slot) {
    const std::uint64_t at = std::uint64_t{slot} * kDirEntrySize;
    return lbas[at / clusterBytes] + at % clusterBytes / 512;
}

// Where zeros first hid entries of a directory (the first sector of the
// zeros before its first span that holds entries after the first), noted in
// `read`; nothing when none did.
void noteZeros(const FatDirSpans& spans, const std::vector<std::uint64_t>& lbas, std::uint64_t clusterBytes,
               DirRead& read) {
    for (std::size_t i = 1; i < spans.spans.size(); ++i)
        if (spans.spans[i].to > spans.spans[i].from) {
            read.zerosHideEntries = true;
            read.zerosLba = slotLba(lbas, clusterBytes, spans.spans[i - 1].to);
            return;
        }
}

// One cluster chain of a directory, read in as few requests as its runs
// allow. The chain ends at a loop (FatChain: every entry read before the
// repeat is kept), at kMaxDirBytes (a chain that runs on past it while the
// entries still run is noted in `read`), at a cluster already read as a
// directory, and before another directory's first cluster: a damaged chain
// that runs on into another directory's clusters must not claim them, or
// that directory would find them visited and lose its entries. A deleted
// folder's chain ends after the cluster that holds its first slot that
// begins with 0. A live folder's is read on past its end mark, for entries
// that zeros hid (FatDirSpans), as long as its clusters past its last entry
// read as zeros: a cluster there that holds anything else is none of the
// folder's (the chain ran on into a file's data) and ends it. Only the
// clusters up to the one that holds its last end mark enter the visited
// list. A chain that ran into another directory before its entries ended
// is noted in `read`.
std::uint64_t readDirChain(platform::StatusWord& runState, SectorSource& disk, const CPartInfo& part,
                           const FatGeometry& g, std::uint32_t startCluster, bool root, bool deleted,
                           std::vector<std::uint8_t>& buffer, std::vector<std::uint64_t>& dirLbas, DirRead& read,
                           FatCrossLinks* links) {
    DirReadLoss& lost = read.lost;
    ByteView fat = asBytes(part.tables->fat, part.tables->fat ? part.tables->fatSize : 0);
    std::uint64_t clusterBytes = g.clusterBytes();
    const std::size_t clusterSlots = static_cast<std::size_t>(clusterBytes / kDirEntrySize);
    const std::uint64_t maxClusters = std::max<std::uint64_t>(1, kMaxDirBytes / clusterBytes);
    FatChain chain(g, fat, startCluster);
    std::vector<std::uint64_t> lbas;
    FatDirEnd end;      // a deleted folder's first slot that begins with 0
    FatDirSpans spans;  // a live folder's entries
    bool ended = false;
    for (; chain.valid(); chain.next()) {
        if (lbas.size() >= maxClusters) {
            read.pastEntryLimit = true;
            read.pastLimitLba = g.clusterToLba(chain.cluster());
            break;
        }
        std::uint64_t lba = g.clusterToLba(chain.cluster());
        if (IsVisitedDirLba(lba)) {
            dirLbas.push_back(lba);
            if (lbas.empty()) {
                read.refusal = DirRefusal::Visited;
                read.firstLba = lba;
            } else {
                read.runsInto = ChainRunsInto::ReadFolder;
                read.runsIntoLba = lba;
            }
            break;
        }
        if (lbas.empty()) {
            // The first cluster decides whether this is a directory at all:
            // its first sector that could be read, taken as a whole (one
            // odd entry among sound ones is a folder with a damaged entry,
            // not data). A deleted folder's cluster may hold anything
            // since, and data that repeats a short pattern can read as
            // sound entries slot by slot: its sector must read as a
            // directory sector. One that could not be read at all is taken
            // as the directory its parent names. A live folder whose first
            // sector reads as zeros, its entries following in the same
            // cluster, lost its "." and ".." to the zeros.
            buffer.assign(clusterBytes, 0);
            std::vector<bool> unreadable;
            DirReadLoss firstLost;
            readDirSectors(disk, buffer.data(), lba, g.sectorsPerCluster, firstLost, &unreadable);
            if (platform::stopRequested(runState))
                return 0;
            const auto readable = std::find(unreadable.begin(), unreadable.end(), false);
            const std::size_t tested = static_cast<std::size_t>(readable - unreadable.begin());
            auto isFolder = [&](ByteView sector) {
                if (deleted)
                    return IsFatDirSector(sector, DirTest::Walk);
                if (IsFatDirStart(sector, root || tested != 0))
                    return true;
                return AllZero(sector) && FindFatDirSpans(asBytes(buffer.data(), clusterBytes)).zerosHideEntries();
            };
            if (readable != unreadable.end() && !isFolder(asBytes(buffer.data() + tested * 512, 512))) {
                read.refusal = DirRefusal::NotAFolder;
                read.firstLba = lba;
                return 0;
            }
            if (lost.sectors == 0)
                lost.firstLba = firstLost.firstLba;
            lost.sectors += firstLost.sectors;
            lbas.push_back(lba);
            // Its own "." and ".." are no end; only its end mark is.
            if (deleted) {
                end = dirEnd(asBytes(buffer.data(), clusterBytes), true, true, 0);
                ended = end.slot < clusterSlots && !end.open;
                if (ended)
                    break;
            }
            continue;
        }
        lbas.push_back(lba);
    }
    buffer.resize(lbas.size() * clusterBytes);
    // A live folder's clusters are scanned one by one, and each is judged
    // once every slot of it is decided: one that is not all zeros and holds
    // no slot of the folder's entries (their end marks included) is stray,
    // and it and the clusters after it are not kept.
    std::size_t judged = 0;  // the clusters before it are judged the folder's
    auto stray = [&](std::size_t c) {
        const std::size_t a = c * clusterSlots, b = a + clusterSlots;
        for (auto it = spans.spans.rbegin(); it != spans.spans.rend() && it->to + 1 > a; ++it)
            if (it->from < b)
                return false;
        return !AllZero(asBytes(buffer.data() + c * clusterBytes, clusterBytes));
    };
    // Entries after zeros in a cluster past the one that holds the end mark
    // before them are the folder's only when that cluster is one of a
    // sound chain: in use, and led to by no other cluster's entry. A
    // damaged entry that ran the chain on into another folder's later
    // cluster, or into a free one that holds an old folder's entries, must
    // not take those.
    auto mayResume = [&](std::size_t slot) {
        const std::size_t c = slot / clusterSlots;
        if (c == spans.spans.back().to / clusterSlots)
            return true;
        const std::uint64_t cluster = (lbas[c] - g.clusterToLba(2)) / g.sectorsPerCluster + 2;
        std::uint64_t entry = FatEntry(fat, g.isFat16(), cluster);
        if (!g.isFat16())
            entry &= 0x0FFFFFFF;
        const bool inUse = g.isDataCluster(entry) || entry >= (g.isFat16() ? 0xFFF8u : 0x0FFFFFF8u);
        return inUse && !(links && links->crossLinked(g, fat, cluster));
    };
    // Scans clusters [from, to) (read already); the first stray one, or `to`.
    auto scanClusters = [&](std::size_t from, std::size_t to, bool more) {
        for (std::size_t c = from; c < to; ++c) {
            ScanFatDirSpans(asBytes(buffer.data(), (c + 1) * clusterBytes), more || c + 1 < to, spans, mayResume);
            for (; judged <= c && (judged + 1) * clusterSlots <= spans.next; ++judged)
                if (stray(judged))
                    return judged;
        }
        return to;
    };
    std::size_t kept = std::min<std::size_t>(lbas.size(), 1);
    if (!deleted && kept != 0)
        scanClusters(0, 1, lbas.size() > 1);  // never stray: it holds the first span
    // The rest, one request per run of adjacent clusters.
    for (std::size_t i = 1; !ended && i < lbas.size();) {
        std::size_t j = i + 1;
        while (j < lbas.size() && lbas[j] == lbas[j - 1] + g.sectorsPerCluster)
            ++j;
        if (platform::stopRequested(runState))
            return 0;
        readDirSectors(disk, buffer.data() + i * clusterBytes, lbas[i],
                       static_cast<std::uint32_t>((j - i) * g.sectorsPerCluster), lost);
        kept = i + beforeFolderStart(buffer.data() + i * clusterBytes, j - i, clusterBytes);
        if (kept < j) {
            read.runsInto = ChainRunsInto::FolderStart;
            read.runsIntoLba = lbas[kept];
        }
        if (deleted) {
            end = dirEnd(asBytes(buffer.data(), kept * clusterBytes), true, kept == j && j < lbas.size(), end.slot);
            ended = end.slot < kept * clusterSlots && !end.open;
            if (ended)
                kept = end.slot / clusterSlots + 1;
        } else {
            kept = scanClusters(i, kept, kept == j && j < lbas.size());
        }
        if (kept < j)
            break;
        i = j;
    }
    std::size_t used = kept;
    if (deleted) {
        if (!ended && kept != 0) {
            end = dirEnd(asBytes(buffer.data(), kept * clusterBytes), true, false, end.slot);
            ended = end.slot < kept * clusterSlots;
        }
    } else if (kept != 0) {
        // The spans end before the clusters not kept: a stray cluster holds
        // none, and what was scanned past it is none of the folder's.
        auto keepSpans = [&] {
            const std::size_t limit = kept * clusterSlots;
            if (spans.next <= limit)
                return;
            std::erase_if(spans.spans, [&](const FatDirSpan& span) { return span.from >= limit && span.from != 0; });
            spans.next = limit;
            spans.inEntries = false;
        };
        keepSpans();
        // What the last scan left undecided is decided on the bytes kept.
        ScanFatDirSpans(asBytes(buffer.data(), kept * clusterBytes), false, spans, mayResume);
        for (; judged < kept; ++judged)
            if (stray(judged)) {
                kept = judged;
                keepSpans();
                break;
            }
        ended = !spans.inEntries;
        // Up to the cluster that holds the last end mark: the zeros past it
        // may lie in clusters of another chain.
        used = ended ? std::min(kept, spans.spans.back().to / clusterSlots + 1) : kept;
        noteZeros(spans, lbas, clusterBytes, read);
    }
    // Entries that ended before the chain ran on (into another folder, or
    // past the format's limit) lost nothing; a chain cut before the limit
    // (at a stray cluster, at another folder's first) never reached it.
    if (ended)
        read.runsInto = ChainRunsInto::None;
    read.pastEntryLimit = read.pastEntryLimit && !ended && kept == lbas.size();
    for (std::size_t k = 0; k < used; ++k) {
        IsVisitedDirLba(lbas[k], true);
        dirLbas.push_back(lbas[k]);
        read.lbas.push_back(lbas[k]);
    }
    // A deleted folder's entries are read up to its first end mark alone.
    return deleted ? std::min<std::uint64_t>(kept * clusterBytes, end.slot * kDirEntrySize) : used * clusterBytes;
}

// Whether an entry is the "." or ".." entry a sub-folder begins with.
bool isDotEntry(ByteView e) {
    return std::memcmp(e.data(), ".          ", 11) == 0 || std::memcmp(e.data(), "..         ", 11) == 0;
}

// Whether a live entry's start cluster and size can be a file's or a
// folder's on this volume: what keeps an entry whose name is odd.
bool saneStart(const FatGeometry& g, ByteView e) {
    if (!g.isDataCluster(entryStartCluster(e, g.isFat16())))
        return false;
    if (entryAttr(e) & kAttrDirectory)
        return true;
    const std::uint64_t size = entrySize(e);
    return size != 0 && size <= g.dataBytes();
}

// Whether a deleted entry that fails a check can still be a file or a
// folder: no volume bit (no file has it; a label's slot is no file), a size
// the volume can hold and, with data, a start cluster of the volume. On
// FAT32 deletion may have cleared the start cluster's high word, which the
// start-cluster recovery restores: the low word alone is then no test.
bool deletedShapeSane(const FatGeometry& g, ByteView e) {
    if (entryAttr(e) & kAttrVolume)
        return false;
    const std::uint64_t size = entrySize(e);
    if (size > g.dataBytes())
        return false;
    if (size == 0 || (entryAttr(e) & kAttrDirectory))
        return true;
    const bool highCleared = !g.isFat16() && leAt<std::uint16_t>(e, kEntryClusterHighOffset) == 0;
    return highCleared || g.isDataCluster(entryStartCluster(e, g.isFat16()));
}

// Whether a short entry's start cluster can be the one a file system wrote
// on this volume: a data cluster for a folder or a file with bytes (or, for
// a deleted one on FAT32, the low word alone when deletion cleared the
// high one), none or a data cluster for an empty file, the high word 0 on
// FAT16, a size the volume can hold.
bool startInside(const FatGeometry& g, ByteView e) {
    const std::uint16_t high = leAt<std::uint16_t>(e, kEntryClusterHighOffset);
    if (g.isFat16() && high != 0)
        return false;
    const std::uint32_t cluster = entryStartCluster(e, g.isFat16());
    const std::uint64_t size = entrySize(e);
    if (size > g.dataBytes())
        return false;
    if (!(entryAttr(e) & kAttrDirectory) && size == 0)
        return cluster == 0 || g.isDataCluster(cluster);
    return g.isDataCluster(cluster) || (entryDeleted(e) && !g.isFat16() && high == 0);
}

void addFatNode(CPartInfo& part, const FatGeometry& g, ByteView e, const std::u16string& name, std::uint32_t parentId,
                bool link) {
    CFileNode node;
    std::memset(static_cast<void*>(&node), 0, sizeof node);
    node.parentId = parentId;
    auto* text = static_cast<char16_t*>(MemAlloc((name.size() + 1) * sizeof(char16_t), kSiteNodeName));
    std::copy(name.begin(), name.end(), text);
    node.name = text;
    node.size = entrySize(e);
    node.startCluster = entryStartCluster(e, g.isFat16());
    node.startLba = g.isDataCluster(node.startCluster) ? g.clusterToLba(node.startCluster) : 0;
    GetFatTimes(e, node.ctime, node.mtime);
    bool dir = entryAttr(e) & kAttrDirectory;
    bool deleted = entryDeleted(e);
    node.setKind(dir ? (deleted ? kKindDeletedFolder : kKindFolder) : (deleted ? kKindDeletedFile : kKindFile));
    if (dir)
        node.typeId = kFolderTypeId;
    CountFoundNodeState(node);
    foundFiles()->AddFileNode(part, node, link);
}

}  // namespace

std::uint64_t ReadFatDir(platform::StatusWord& runState, SectorSource& disk, const CPartInfo& part,
                         const FatGeometry& g, std::uint32_t startCluster, bool root, bool deleted,
                         std::vector<std::uint8_t>& buffer, std::vector<std::uint64_t>& dirLbas, DirRead* result,
                         FatCrossLinks* links) {
    FatCrossLinks own;
    if (!links)
        links = &own;
    DirRead ignored;
    DirRead& read = result ? *result : ignored;
    DirReadLoss& lost = read.lost;
    if (startCluster != 0)
        return readDirChain(runState, disk, part, g, startCluster, root, deleted, buffer, dirLbas, read, links);
    if (!g.isFat16()) {
        if (!g.isDataCluster(g.rootCluster)) {
            read.refusal = DirRefusal::Outside;
            return 0;
        }
        return readDirChain(runState, disk, part, g, g.rootCluster, true, false, buffer, dirLbas, read, links);
    }
    // The FAT16 root region: every sector that holds root entries is read,
    // and only the entries read are parsed. Its 16-bit count of entries
    // keeps it within kMaxDirBytes.
    std::uint64_t sectors = std::min<std::uint64_t>(g.rootRegionSectors(), kMaxDirBytes / 512);
    std::uint64_t lba = g.rootRegionLba();
    if (sectors == 0 || IsVisitedDirLba(lba, true))
        return 0;
    dirLbas.push_back(lba);
    buffer.assign(sectors * 512, 0);
    readDirSectors(disk, buffer.data(), lba, static_cast<std::uint32_t>(sectors), lost);
    if (platform::stopRequested(runState))
        return 0;
    const std::uint64_t bytes = std::min<std::uint64_t>(std::uint64_t{g.rootEntries} * kDirEntrySize, buffer.size());
    noteZeros(FindFatDirSpans(asBytes(buffer.data(), bytes)), {lba}, bytes, read);
    return bytes;
}

std::uint32_t ParseFatDirEntries(CPartInfo& part, const FatGeometry& g, ByteView dir, std::uint32_t parentId,
                                 bool link, bool root) {
    std::size_t count = dir.size() / kDirEntrySize;
    std::uint32_t added = 0;
    auto entry = [&](std::size_t i) { return dir.subspan(i * kDirEntrySize, kDirEntrySize); };
    // Past the end mark (the spans after the first) the folder's clusters
    // may hold old bytes: only an entry written as one is listed.
    bool pastEnd = false;
    auto writtenAt = [&](std::size_t i) {
        if (i >= count)
            return false;
        const ByteView e = entry(i);
        return entryAttr(e) != kAttrLongName && IsWrittenFatShortEntry(e, entryFirstByte(e) == 0) && startInside(g, e);
    };
    // The short entry at `at`, named by `longName` when a sound long name
    // leads to it. Each entry stands alone: what fails a check costs what
    // that check covers, never the entries after it.
    auto addShort = [&](std::size_t at, const std::u16string& longName) {
        ByteView e = entry(at);
        // One field of a written entry may be damaged too: it still counts
        // among written entries, or named by long-name parts that carry its
        // checksum. Old text fails several fields and stands apart.
        if (pastEnd && !writtenAt(at) && longName.empty() && !writtenAt(at - 1) && !writtenAt(at + 1))
            return;
        const bool dot = isDotEntry(e);
        if (dot && !root && at < 2)
            return;  // the folder's own "." and ".."
        // A long name "." or ".." would read as the folder or its parent:
        // it gets the name the recovery writes.
        std::u16string name = longName == u"." || longName == u".." ? SanitizeNodeName(longName) : longName;
        if (entryDeleted(e)) {
            // A deleted entry costs what its odd field covers, as a live
            // one does (a bad time is left empty, an odd name byte gives
            // the name the recovery writes); only one that no file can be
            // is a slot reused for anything, passed over alone.
            if (!CheckFatShortEntry(e, DirTest::Walk) && !deletedShapeSane(g, e))
                return;
            if (name.empty())
                name = CheckFatShortName(e, DirTest::Walk) ? GetShortName(e) : GetSafeShortName(e);
        } else if (entryFirstByte(e) == 0) {
            // A damaged slot that lost its first byte (the folder reads on
            // past it): kept under the name the recovery writes when its
            // start cluster and size can be real. A sub-folder's "." or
            // ".." stays its own.
            if (root || at >= 2)
                if (saneStart(g, e))
                    name = GetSafeShortName(e);
        } else if (name.empty()) {
            // A live entry whose name cannot be a file's (a blank first,
            // a forbidden byte, no name, "." or ".." among the files) is
            // kept when its start cluster and size can be real, under the
            // name the recovery writes; its dates and times count alone.
            if (!dot && CheckFatShortName(e, DirTest::Walk))
                name = GetShortName(e);
            else if (saneStart(g, e))
                name = GetSafeShortName(e);
        }
        if (name.empty())
            return;
        addFatNode(part, g, e, name, parentId, link);
        ++added;
    };
    // The folder ends at its end mark; a slot that begins with 0 before it
    // is a damaged entry, read as one. Entries that zeros hid are read after
    // them, each run to its own end mark.
    const ByteView whole = dir;
    const FatDirSpans spans = FindFatDirSpans(whole);
    for (const FatDirSpan& span : spans.spans) {
        pastEnd = &span != &spans.spans.front();
        count = std::min(whole.size() / kDirEntrySize, span.to);
        dir = whole.first(count * kDirEntrySize);
        std::size_t pos = span.from;
        while (pos < count) {
            ByteView e = entry(pos);
            std::uint8_t b0 = entryFirstByte(e);
            std::uint8_t attr = entryAttr(e);
            if (attr == kAttrVolume || (b0 == 0 && attr == kAttrLongName)) {
                ++pos;
                continue;
            }
            if (attr != kAttrLongName) {
                addShort(pos, {});
                ++pos;
                continue;
            }
            std::u16string longName;
            std::size_t consumed = 0;
            bool ok = b0 == kDeletedMark ? GetDeletedLongName(dir, pos, longName, consumed)
                                         : GetLongName(dir, pos, longName, consumed);
            ok = ok && (!pastEnd || WrittenFatLongParts(dir, pos, consumed));
            if (consumed == 0) {
                ++pos;  // a stray part: the entries after it are still read
                continue;
            }
            pos += consumed;
            if (ok) {
                addShort(pos, longName);
                ++pos;
            }
            // Otherwise the entry after the parts is read on its own, with its 8.3 name.
        }
    }
    return added;
}

bool WalkFatDir(platform::StatusWord& runState, SectorSource& disk, const ClusterTypeMap& typeMap, CPartInfo& part,
                std::uint32_t startCluster, std::uint32_t parentId, bool link, bool repair,
                std::vector<std::uint64_t>& dirLbas) {
    IFoundFileServices* files = foundFiles();
    auto g = ReadFatGeometry(part);
    if (!files || !g || g->sectorsPerCluster == 0)
        return false;
    // A folder that lost a sector is named by its path when the walk ends.
    ParseLossNaming naming(part);
    // A folder that a volume's own entries name and that cannot be read as
    // one is told by its path; folders the deep scan found and volumes it
    // rebuilt are guesses, and a guess that fails is no loss.
    const bool tell = !link && (part.fileSysType == kFsFat16 || part.fileSysType == kFsFat32);
    struct Pending {
        std::uint32_t cluster;
        std::uint32_t parentId;  // the folder's own node id, the parent of its entries
        std::uint32_t depth;
        bool deleted;
    };
    // Explicit stacks in place of recursion: one buffer serves every level,
    // and a deep tree cannot exhaust the thread's stack. Every live folder
    // is walked before any deleted one, so that a deleted folder whose
    // first cluster a live folder took since never claims it first.
    std::vector<Pending> live{{startCluster, parentId, 0, false}};
    std::vector<Pending> deleted;
    // The folder that read each directory LBA of this walk.
    std::unordered_map<std::uint64_t, std::uint32_t> readBy;
    std::vector<std::uint8_t> buffer;
    std::vector<std::uint32_t> subDirs;
    FatCrossLinks links;
    bool first = true;
    bool result = true;
    while (!live.empty() || !deleted.empty()) {
        if (platform::stopRequested(runState))
            return false;
        std::vector<Pending>& stack = live.empty() ? deleted : live;
        Pending dir = stack.back();
        stack.pop_back();
        DirRead read;
        const bool root = dir.parentId == kRootNodeId;
        // A folder past the device's end was never there to read: its zeros
        // would pass for no folder, and the cut for damage.
        if (tell && !dir.deleted && g->isDataCluster(dir.cluster)) {
            if (std::optional<ParseReadLoss> past =
                    PastDeviceEndLoss(part, "folder", dir.parentId, g->clusterToLba(dir.cluster))) {
                NoteParseReadLoss(*past);
                if (first)
                    result = false;
                first = false;
                continue;
            }
        }
        std::uint64_t bytes =
            ReadFatDir(runState, disk, part, *g, dir.cluster, root, dir.deleted, buffer, dirLbas, &read, &links);
        if (platform::stopRequested(runState))
            return false;
        if (read.lost.sectors != 0)
            NoteParseReadLoss({"folder", dir.parentId, read.lost.firstLba, read.lost.sectors, {}});
        if (tell && !dir.deleted && read.refusal == DirRefusal::NotAFolder)
            NoteParseReadLoss(BrokenLoss("folder", dir.parentId, read.firstLba, BrokenKind::FolderClusterNotFolder));
        if (tell && !dir.deleted && read.refusal == DirRefusal::Visited) {
            // Another folder of this walk read that cluster; one read
            // before (an earlier parse of the volume) tells nothing.
            if (auto owner = readBy.find(read.firstLba); owner != readBy.end())
                NoteParseReadLoss(BrokenLoss("folder", dir.parentId, read.firstLba, BrokenKind::FolderClusterTaken, 0, 0,
                                             NodePathInVolume(part, owner->second)));
        }
        if (tell && read.refusal == DirRefusal::Outside)
            NoteParseReadLoss(BrokenLoss("folder", dir.parentId, 0, BrokenKind::RootClusterOutside));
        if (tell && !dir.deleted && read.runsInto != ChainRunsInto::None) {
            // It keeps the entries before that cluster; what its chain
            // held past it is lost. A cluster read before this walk tells
            // nothing.
            auto owner = readBy.find(read.runsIntoLba);
            if (read.runsInto == ChainRunsInto::FolderStart || owner != readBy.end())
                NoteParseReadLoss(BrokenLoss("folder", dir.parentId, read.runsIntoLba, BrokenKind::ChainRunsInto,
                                             read.lbas.size(), 0,
                                             owner != readBy.end() ? NodePathInVolume(part, owner->second) : ""));
        }
        if (tell && !dir.deleted && read.pastEntryLimit)
            NoteParseReadLoss(BrokenLoss("folder", dir.parentId, read.pastLimitLba, BrokenKind::ChainPastEntryLimit));
        if (tell && !dir.deleted && read.zerosHideEntries)
            NoteParseReadLoss(BrokenLoss("folder", dir.parentId, read.zerosLba, BrokenKind::EntriesReadAsZeros));
        for (std::uint64_t lba : read.lbas)
            readBy.emplace(lba, dir.parentId);
        if (bytes == 0) {
            if (first)
                result = false;
            first = false;
            continue;
        }
        first = false;
        std::uint32_t before = part.nodes().nodeCount;
        ParseFatDirEntries(part, *g, asBytes(buffer.data(), bytes), dir.parentId, link, root);
        std::uint32_t after = part.nodes().nodeCount;
        if (after <= before)
            continue;
        files->PackNodeRange(part, before, after);
        FixFat32DeletedStartCluster(part, before, typeMap, runState.load(), after, repair, &disk);
        if (after <= kRootNodeId + 1 || dir.depth >= kMaxDirDepth)
            continue;
        subDirs.clear();
        for (std::uint32_t id = before; id < after; ++id) {
            CFileNode* node = files->GetFileNode(part, id);
            if (!node || !node->isFolder())
                continue;
            if (g->isDataCluster(node->startCluster)) {
                subDirs.push_back(id);
            } else if (tell && !dir.deleted && node->kind() == kKindFolder) {
                // Even an empty folder has a cluster of its own, for its
                // "." and "..": one whose entry names none lost all it held.
                // Cluster 0 is never walked, it would read the root instead.
                NoteParseReadLoss(BrokenLoss("folder", id, 0, BrokenKind::FolderClusterOutside));
            }
        }
        // Pushed in reverse so that they are walked in id order. What lies
        // below a deleted folder is walked with the deleted ones.
        for (auto it = subDirs.rbegin(); it != subDirs.rend(); ++it) {
            CFileNode* node = files->GetFileNode(part, *it);
            const bool gone = dir.deleted || node->kind() == kKindDeletedFolder;
            (gone ? deleted : live).push_back({node->startCluster, *it, dir.depth + 1, gone});
        }
    }
    return result;
}

bool WalkFatDir(platform::StatusWord& runState, const CDiskHandle& disk, const ClusterTypeMap& typeMap,
                CPartInfo& part, std::uint32_t startCluster, std::uint32_t parentId, bool link, bool repair,
                std::vector<std::uint64_t>& dirLbas) {
    DiskHandleSource source(disk);
    return WalkFatDir(runState, source, typeMap, part, startCluster, parentId, link, repair, dirLbas);
}

}  // namespace fat
