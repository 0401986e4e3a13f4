#include "ParseFileSystem/ParseNtfs/VolumeInfo.h"

#include <algorithm>
#include <array>
#include <bit>
#include <functional>
#include <memory>

#include "Base/LangText.h"
#include "Base/TextUtil.h"
#include "ParseFileSystem/ParseNtfs/BootSector.h"
#include "ParseFileSystem/ParseNtfs/DataRuns.h"
#include "ParseFileSystem/ParseNtfs/FileData.h"
#include "ParseFileSystem/ParseNtfs/FileRecord.h"
#include "ParseFileSystem/ParseNtfs/Mft.h"
#include "ParseFileSystem/ParseNtfs/NtfsLayout.h"
#include "ParseFileSystem/RunReader.h"

namespace ntfs {
namespace {

using Record = std::array<std::byte, kRecordBytes>;

// Reads FILE record `number` of the volume, fixed up; false when it is not a FILE record.
bool readSystemRecord(const CDiskHandle& disk, const CPartInfo& part, std::uint32_t number, Record& rec) {
    DataRunList runs;
    if (!GetMftRuns(disk, part, runs))
        return false;
    std::uint64_t lba = MftRecordLba(runs, number);
    if (lba == 0)
        return false;
    rec.fill(std::byte{0});
    (void)ReadMftRecords(1, rec, disk, lba);
    return IsFileRecord(rec);
}

void copyBootSector(CPartInfo& part, ByteView boot) {
    part.bootSector.fill(0);
    std::size_t n = std::min(boot.size(), part.bootSector.size());
    for (std::size_t i = 0; i < n; ++i)
        part.bootSector[i] = std::to_integer<std::uint8_t>(boot[i]);
}

}  // namespace

bool MakeNtfsPartInfo(const CDiskHandle& disk, ByteView bootSector, CPartInfo& part, std::uint64_t startLba) {
    part.reset();
    part.startLba = startLba;
    if (auto g = ReadNtfsGeometry(bootSector))
        part.sectorCount = g->totalSectors;
    copyBootSector(part, bootSector);
    part.fileSysType = kFsNtfs;
    (void)GetNtfsVolumeLabel(disk, part);
    return true;
}

bool MakeNtfsLocalDisk(CPartInfo& part, ByteView bootSector, const CPartInfo& source, const CDiskHandle& disk,
                       std::uint64_t startLba, std::uint64_t sectorLimit) {
    part = source;
    part.tables = std::make_shared<PartTables>();
    part.startLba = startLba;
    auto g = ReadNtfsGeometry(bootSector);
    part.sectorCount = std::min<std::uint64_t>(g ? g->totalSectors : 0, sectorLimit);
    copyBootSector(part, bootSector);
    part.fsName = "NTFS";
    part.fileSysType = kFsNtfs;
    part.openPath = disk.path;
    part.deviceKind = kDevPartition;
    if (!GetNtfsVolumeLabel(disk, part))
        part.label = GetLangText("LocalDisk");
    part.displayName = part.label;
    if (!GetNtfsFreeSpace(disk, part))
        part.freeSectors = kFreeSectorsUnknown;
    return true;
}

bool GetNtfsVolumeLabel(const CDiskHandle& disk, CPartInfo& part) {
    Record rec;
    if (!readSystemRecord(disk, part, kRecVolume, rec))
        return false;
    auto a = FindAttribute(rec, kAttrVolumeName);
    if (!a)
        return false;
    auto h = ReadResidentHeader(rec, *a);
    if (!h)
        return false;
    // Take what lies inside the record, at most 259 characters.
    std::size_t start = a->offset + h->valueOffset;
    if (start >= kRecordBytes)
        return false;
    std::size_t chars = std::min<std::size_t>({h->valueLength / 2, kMaxLabelChars, (kRecordBytes - start) / 2});
    std::u16string label;
    for (std::size_t i = 0; i < chars; ++i)
        label.push_back(static_cast<char16_t>(leAt<std::uint16_t>(rec, start + 2 * i)));
    if (auto zero = label.find(u'\0'); zero != std::u16string::npos)
        label.resize(zero);
    part.label = utf16ToUtf8(label);
    return !part.label.empty();
}

bool NtfsVolumeDirty(const CDiskHandle& disk, const CPartInfo& part) {
    constexpr std::size_t kFlagsOffset = 0x0A;  // in $VOLUME_INFORMATION's value
    constexpr std::uint16_t kVolumeDirty = 0x0001;
    Record rec;
    if (!readSystemRecord(disk, part, kRecVolume, rec))
        return true;
    auto a = FindAttribute(rec, kAttrVolumeInformation);
    auto v = a ? ResidentValue(rec, *a) : std::nullopt;
    return !v || v->size() < kFlagsOffset + 2 || (leAt<std::uint16_t>(*v, kFlagsOffset) & kVolumeDirty) != 0;
}

namespace {

// Adds to `lost` the bytes [from, from + size) of the file the runs hold
// that lie in the sectors of `r`.
void addLostBytes(const DataRunList& runs, const SectorRange& r, std::uint64_t from, std::uint64_t size,
                  std::vector<ByteStretch>& lost) {
    std::uint64_t at = 0;  // the file's offset of the run's first byte
    for (const CDataRun& run : runs) {
        const std::uint64_t first = std::max(run.startLba, r.lba);
        const std::uint64_t end = std::min(run.startLba + run.sectorCount, r.lba + r.sectors);
        if (!run.hole && first < end) {
            const std::uint64_t a = std::max(from, at + (first - run.startLba) * kSectorBytes);
            const std::uint64_t b = std::min(from + size, at + (end - run.startLba) * kSectorBytes);
            if (a < b)
                lost.push_back({a, b});
        }
        at += run.sectorCount * kSectorBytes;
    }
}

// The bitmap's pieces past the sectors the device cannot give: every piece
// is handed, those sectors' bytes as zeros, and `loss` lists both.
void readBitmapPastLosses(const CDiskHandle& disk, const CPartInfo& part, const CFileNode& node,
                          const platform::StatusWord& runState, std::uint64_t& seen,
                          const std::function<bool(ByteView piece)>& sink, NtfsBitmapLoss& loss) {
    DataRunList runs;
    if (!GetNtfsNodeRuns(part, node, runs))
        return;
    CRunReader reader(disk);
    reader.Read(runs, 0, node.size, [&](ByteView piece, GoodBytes good) {
        if (platform::stopRequested(runState))
            return false;
        if (good.count < piece.size()) {
            const std::size_t before = loss.bytes.size();
            for (const SectorRange& r : reader.PieceUnread().runs) {
                loss.sectors.add(r.lba, r.sectors);
                addLostBytes(runs, r, seen, piece.size(), loss.bytes);
            }
            // Damage not told by sector: the piece from its first bad byte on.
            if (loss.bytes.size() == before)
                loss.bytes.push_back({seen + good.count, seen + piece.size()});
        }
        seen += piece.size();
        return sink(piece);
    });
}

// Hands the content of $Bitmap to `sink`; false when the record cannot be
// read or parsed, the bitmap is empty, or not all of it could be read. With
// `loss`, a bitmap in clusters is read to its end past the sectors the
// device cannot give, as ReadNtfsBitmapPieces tells.
bool readBitmap(const CDiskHandle& disk, CPartInfo& part, const platform::StatusWord& runState,
                std::uint64_t& size, const std::function<bool(ByteView piece)>& sink,
                NtfsBitmapLoss* loss = nullptr) {
    Record rec;
    if (!readSystemRecord(disk, part, kRecBitmap, rec))
        return false;
    CFileNode node{};
    ParseOptions options;
    options.noteIndexAllocation = false;
    options.place = kRecBitmap;
    if (!ParseFileRecord(part, rec, node, options))
        return false;
    std::unique_ptr<CFileNode, void (*)(CFileNode*)> owner(&node, FreeFileNode);
    if (node.flags & kNodeResident) {
        std::uint64_t mftLba = 0;
        DataRunList runs;
        if (GetMftRuns(disk, part, runs))
            mftLba = MftRecordLba(runs, kRecBitmap);
        node.startLba = mftLba;
    }
    size = node.size;
    if (node.size == 0)
        return false;
    // A bitmap read only in part says nothing sure about what is free. The
    // pieces from a lost one on are never handed, so `seen` falls short.
    std::uint64_t seen = 0;
    if (loss && !(node.flags & kNodeResident)) {
        readBitmapPastLosses(disk, part, node, runState, seen, sink, *loss);
        return seen >= node.size && loss->bytes.empty();
    }
    bool ok = ReadNtfsData(disk, part, node, runState, node.size, [&](ByteView piece) {
        seen += piece.size();
        return sink(piece);
    });
    return ok && seen >= node.size;
}

}  // namespace

bool GetNtfsFreeSpace(const CDiskHandle& disk, CPartInfo& part) {
    auto g = ReadNtfsGeometry(asBytes(part.bootSector.data(), part.bootSector.size()));
    if (!g || g->sectorsPerCluster == 0)
        return false;
    // Free clusters alone, as the file system counts them: the bits past
    // its last cluster (set, to pad the bitmap's last bytes) and the
    // sectors after its last whole cluster hold no cluster of it.
    const std::uint64_t clusters = std::min(g->totalSectors, part.sectorCount) / g->sectorsPerCluster;
    platform::StatusWord never{platform::kStatusRunning};
    std::uint64_t used = 0, bit = 0, size = 0;
    bool ok = readBitmap(disk, part, never, size, [&](ByteView piece) {
        for (std::byte b : piece) {
            if (bit >= clusters)
                break;
            auto bits = std::to_integer<std::uint8_t>(b);
            if (clusters - bit < 8)
                bits &= static_cast<std::uint8_t>((1u << (clusters - bit)) - 1);
            used += static_cast<std::uint64_t>(std::popcount(bits));
            bit += 8;
        }
        return true;
    });
    if (!ok)
        return false;
    part.freeSectors = (clusters - std::min(used, clusters)) * g->sectorsPerCluster;
    return true;
}

bool ReadNtfsBitmapPieces(const CDiskHandle& disk, const CPartInfo& part, const platform::StatusWord& runState,
                          const std::function<void(ByteView piece)>& sink, NtfsBitmapLoss* loss) {
    auto g = ReadNtfsGeometry(asBytes(part.bootSector.data(), part.bootSector.size()));
    if (!g || g->sectorsPerCluster == 0)
        return false;
    // A damaged size must not make us hand on more than the volume's clusters need.
    const std::uint64_t limit = (part.sectorCount / g->sectorsPerCluster + 7) / 8 + 4096;
    std::uint64_t size = 0, handed = 0;
    CPartInfo record = part;  // the record parse may note things in it
    bool ok = readBitmap(disk, record, runState, size, [&](ByteView piece) {
        const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), limit - handed));
        handed += take;
        if (take != 0)
            sink(piece.first(take));
        return handed < limit;
    }, loss);
    return ok || (size > limit && handed == limit);
}

bool LoadNtfsBitmap(const CDiskHandle& disk, const CPartInfo& part, const platform::StatusWord& runState,
                    std::vector<std::uint8_t>& bitmap) {
    bitmap.clear();
    const bool whole = ReadNtfsBitmapPieces(disk, part, runState, [&](ByteView piece) {
        for (std::byte b : piece)
            bitmap.push_back(std::to_integer<std::uint8_t>(b));
    });
    if (!whole)
        bitmap.clear();
    return whole;
}

}  // namespace ntfs
