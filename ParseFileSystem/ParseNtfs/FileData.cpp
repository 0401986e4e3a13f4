/*
 * Reads a node's content from disk. Resident data comes from the FILE record at the node's start
 * LBA: the fixup is applied, the unnamed $DATA is found, and its value is checked to lie inside
 * the record. Otherwise the node's runs come from GetNtfsNodeRuns, and a CRunReader hands their
 * bytes to a sink. Slices of a resident value can also be copied for the save workers, either
 * through a disk handle or through a reader's table reads, which also report how many copied bytes
 * came before the first unreadable one.
 */
#include "ParseFileSystem/ParseNtfs/FileData.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <optional>

#include "Base/TaggedMemory.h"
#include "ParseFileSystem/ParseNtfs/DataRuns.h"
#include "ParseFileSystem/ParseNtfs/FileRecord.h"
#include "ParseFileSystem/ParseNtfs/Mft.h"
#include "ParseFileSystem/ParseNtfs/NtfsLayout.h"
#include "ParseFileSystem/RunReader.h"

namespace ntfs {
namespace {

constexpr std::uint16_t kSiteDataCopy = 2112;

using Record = std::array<std::byte, kRecordBytes>;

// The resident value of the unnamed $DATA of the FILE record in `rec`
// (read, not yet fixed up), when it is not empty and lies inside the record.
// A record whose magic is damaged is read too: the walk read its file from it.
std::optional<ByteView> residentValueOf(Record& rec) {
    // The record is accepted when its update sequence holds or when its magic is close to FILE (or
    // reads BAAD).
    const bool holds = ApplyFixup(rec);
    if (!MayBeFileRecord(rec, holds))
        return std::nullopt;
    auto a = FindUnnamedData(rec);
    if (!a)
        return std::nullopt;
    auto v = ResidentValue(rec, *a);
    if (!v || v->empty())
        return std::nullopt;
    return v;
}

// The same for the FILE record at `lba`.
std::optional<ByteView> residentValueAt(const CDiskHandle& disk, std::uint64_t lba, Record& rec) {
    // Zero-filling first means a short or failed read leaves zeros, not an earlier record's bytes.
    // The read's result is ignored because residentValueOf judges what was read.
    rec.fill(std::byte{0});
    (void)ReadSectors(disk, rec, lba, kRecordSectors);
    return residentValueOf(rec);
}

std::uint64_t copyValue(std::uint8_t* out, std::optional<ByteView> v, std::uint64_t offset, std::uint64_t count) {
    if (!v || offset >= v->size())
        return 0;
    // For example, a 100-byte value with offset 60 and count 64 gives n = min(64, 40) = 40.
    std::uint64_t n = std::min<std::uint64_t>(count, v->size() - offset);
    std::memcpy(out, v->data() + offset, static_cast<std::size_t>(n));
    return n;
}

}  // namespace

bool ReadResidentData(const CDiskHandle& disk, const CFileNode& node, std::uint32_t& length,
                      std::uint8_t (&out)[1024]) {
    std::memset(out, 0, sizeof out);
    length = 0;
    // A node larger than a record cannot have its value inside one, so no read is tried.
    if (node.size > kRecordBytes)
        return false;
    Record rec;
    auto v = residentValueAt(disk, node.startLba, rec);
    if (!v)
        return false;
    // ResidentValue bounds the value by the record's end, so it fits the record-sized buffer.
    std::memcpy(out, v->data(), v->size());
    length = static_cast<std::uint32_t>(v->size());
    return true;
}

bool ReadResidentData(const CFileNode& node, std::uint32_t& length, std::uint8_t (&out)[1024]) {
    CDiskHandle disk;
    // On failure the outputs are cleared, as the other overload does.
    if (!OpenPartImage(GetScanPart(), disk)) {
        std::memset(out, 0, sizeof out);
        length = 0;
        return false;
    }
    bool ok = ReadResidentData(disk, node, length, out);
    CloseDisk(disk);
    return ok;
}

bool ReadNtfsData(const CDiskHandle& disk, const CPartInfo& part, const CFileNode& node,
                  const platform::StatusWord& runState, std::uint64_t byteLimit,
                  const std::function<bool(ByteView piece)>& sink, UnreadSectors* unread) {
    const std::uint64_t want = std::min(node.size, byteLimit);
    if (node.flags & kNodeResident) {
        std::uint8_t value[1024];
        std::uint32_t length = 0;
        if (!ReadResidentData(disk, node, length, value))
            return false;
        std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(length, want));
        // The single piece's sink result does not matter here, since nothing follows it.
        if (n > 0)
            sink(asBytes(value, n));
        return true;
    }
    DataRunList runs;
    if (!GetNtfsNodeRuns(part, node, runs))
        return false;
    CRunReader reader(disk);
    bool lost = false;
    reader.Read(runs, 0, want, [&](ByteView piece, GoodBytes good) {
        if (platform::stopRequested(runState))
            return false;
        // A short piece with no `unread` stops the read. With `unread`, every later piece is
        // skipped, but the read goes on so each lost sector is recorded.
        if (good.count < piece.size()) {
            if (!unread)
                return false;
            lost = true;
            for (const SectorRange& r : reader.PieceUnread().runs)
                unread->add(r.lba, r.sectors);
        }
        return lost || sink(piece);
    });
    // The result is true even when the sink or the run state stopped the read early.
    return true;
}

bool ReadNtfsFileData(const CPartInfo& part, const CFileNode& node, const platform::StatusWord& runState,
                      std::uint64_t byteLimit, std::uint8_t* block) {
    CDiskHandle disk;
    if (!OpenPartImage(part, disk))
        return false;
    std::uint64_t at = 0;
    const std::uint64_t blockSize = MemBlockSize(block);
    bool ok = ReadNtfsData(disk, part, node, runState, byteLimit, [&](ByteView piece) {
        if (at >= blockSize)
            return false;
        std::uint32_t n = static_cast<std::uint32_t>(std::min<std::uint64_t>(piece.size(), blockSize - at));
        MemCopyToAt(block, static_cast<std::uint32_t>(at), piece.data(), n, kSiteDataCopy);
        // `at` grows by the whole piece, so once the block is full the next piece stops the read.
        // For example, with a 6 MB block and 4 MB pieces, the second piece copies 2 MB, `at`
        // becomes 8 MB, and the third stops.
        at += piece.size();
        return true;
    });
    CloseDisk(disk);
    return ok;
}

std::uint64_t ReadNtfsResidentData(std::uint8_t* out, const CDiskHandle& disk, std::uint64_t lba,
                                   std::uint64_t offset, std::uint64_t count) {
    if (!out)
        return 0;
    Record rec;
    return copyValue(out, residentValueAt(disk, lba, rec), offset, count);
}

ResidentRead ReadNtfsResidentValue(std::uint8_t* out, CRunReader& reader, std::uint64_t lba, std::uint64_t count) {
    ResidentRead result;
    if (!out)
        return result;
    Record rec;
    rec.fill(std::byte{0});
    SectorRead read;
    const bool ok = reader.ReadTableSectors(lba, rec, read);
    // The record's bytes up to the first one lost (or the source's end).
    const std::uint64_t there = ok ? rec.size() : read.realBytes;
    // Running into the end of the source counts as a short record, not as a failed read.
    result.readFailed = !ok && !read.endOfData();
    const std::optional<ByteView> value = residentValueOf(rec);
    result.bytes = copyValue(out, value, 0, count);
    if (value) {
        const auto at = static_cast<std::uint64_t>(value->data() - rec.data());
        // For example, if only the first 512 bytes were read, the value starts at 280 and 400
        // bytes were copied, goodBytes = min(232, 400) = 232.
        result.goodBytes = there > at ? std::min(there - at, result.bytes) : 0;
    }
    return result;
}

}  // namespace ntfs
