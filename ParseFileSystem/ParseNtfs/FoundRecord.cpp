/*
 * Turns a FILE record that the deep scan met into the compact summary it keeps, and an INDX block
 * into the parent it names. SummariseFoundRecord fixes up a zero-padded copy and hands it to
 * FillFoundFileRecInfo. That function takes the header's flags and number and walks the $FILE_NAME
 * attributes for a parent and a non-DOS name. It then reads sizes and runs from the first $DATA at
 * or after the last name it examined. The summary owns its name and run list until
 * FreeFoundFileRecInfo releases both.
 */
#include "ParseFileSystem/ParseNtfs/FoundRecord.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "Base/TaggedMemory.h"
#include "ParseFileSystem/ParseNtfs/FileRecord.h"
#include "ParseFileSystem/ParseNtfs/NtfsLayout.h"

namespace ntfs {
namespace {

constexpr std::uint16_t kSiteFoundName = 2104;
constexpr std::uint16_t kSiteFoundRuns = 2105;
constexpr std::uint32_t kMaxFoundResidentBytes = 1023;

// Sizes and run list from the first $DATA at or after `from`.
void GetFoundDataAttr(CFoundFileRecInfo& info, ByteView record, std::size_t from) {
    auto a = FindAttribute(record, kAttrData, from);
    if (!a)
        return;
    if (a->nonResident) {
        auto h = ReadNonResidentHeader(record, *a);
        if (!h)
            return;
        info.dataSize = h->dataSize;
        info.allocatedSize = h->allocatedSize;
        if (h->flags & (kAttrFlagCompressionMask | kAttrFlagSparse))
            info.flags |= kFoundRecPacked;
        // A non-resident size past 32 bits that also exceeds its allocation keeps only its low 32
        // bits: 0x1_0000_2000 against an allocation of 0x3000 becomes 0x2000.
        if (info.dataSize > info.allocatedSize && info.dataSize > 0xFFFFFFFFu)
            info.dataSize &= 0xFFFFFFFFu;
        std::size_t n = h->mappingPairs.size();
        if (n >= 1 && n <= kMaxRunListBytes) {
            info.runList = static_cast<std::uint8_t*>(MemAlloc(n, kSiteFoundRuns));
            std::memcpy(info.runList, h->mappingPairs.data(), n);
            info.runListLength = static_cast<std::uint16_t>(n);
        }
    } else {
        info.flags |= kFoundRecResident;
        auto h = ReadResidentHeader(record, *a);
        // A resident value's length becomes the size only when it is 1 to 1023 bytes and starts
        // inside the record; otherwise the size stays 0 while the resident flag is still set.
        if (h && h->valueLength >= 1 && h->valueLength <= kMaxFoundResidentBytes && h->valueOffset < kRecordBytes)
            info.dataSize = h->valueLength;
    }
}

}  // namespace

void FreeFoundFileRecInfo(CFoundFileRecInfo& info) {
    MemFree(info.name);
    MemFree(info.runList);
    info = CFoundFileRecInfo{};
}

bool FillFoundFileRecInfo(CFoundFileRecInfo& info, ByteView record) {
    // Pointers a previous fill left in the summary are dropped here, not freed, so they must be
    // freed beforehand.
    info = CFoundFileRecInfo{};
    if (!IsFileRecord(record))
        return false;
    info.flags = static_cast<std::uint8_t>(leAt<std::uint16_t>(record, kRecFlagsOffset) & 0x3);
    info.recordNumber = leAt<std::uint32_t>(record, kRecNumberOffset);
    if (!FindAttribute(record, kAttrStandardInformation) || !FindAttribute(record, kAttrFileName))
        return false;

    std::size_t lastName = 0;
    ForEachAttribute(record, [&](const AttrRef& a) {
        if (a.type != kAttrFileName)
            return true;
        auto h = ReadResidentHeader(record, a);
        // A $FILE_NAME without a resident header, or whose value would start past the record, ends
        // the whole walk, not just this attribute.
        if (!h || a.offset + h->valueOffset >= kRecordBytes)
            return false;
        lastName = a.offset;
        auto v = ResidentValue(record, a);
        if (!v || v->size() < kFnNameOffset)
            return true;
        // Each $FILE_NAME visited overwrites the parent, DOS ones included, keeping the low 32
        // bits of the 64-bit reference; the first non-DOS name that fits in its value stops the
        // walk.
        info.parentRef = static_cast<std::uint32_t>(leAt<std::uint64_t>(*v, kFnParentOffset));
        if (leAt<std::uint8_t>(*v, kFnNameSpaceOffset) == kNameSpaceDos)
            return true;
        if (char16_t* name = GetNtfsMateName(*v)) {
            info.name = name;
            info.nameLength = leAt<std::uint8_t>(*v, kFnNameLengthOffset);
            return false;
        }
        return true;
    });
    if (!info.name) {
        FreeFoundFileRecInfo(info);
        return false;
    }
    // A name was kept, so lastName is set and the $DATA read is one at or after that $FILE_NAME.
    GetFoundDataAttr(info, record, lastName);
    if (FindAttribute(record, kAttrIndexAllocation))
        info.flags |= kFoundRecHasIndexAlloc;
    return true;
}

bool SummariseFoundRecord(ByteView recordBytes, CFoundFileRecInfo& info) {
    std::array<std::byte, kRecordBytes> copy{};
    std::size_t n = std::min(recordBytes.size(), copy.size());
    if (n > 0)
        std::memcpy(copy.data(), recordBytes.data(), n);
    ApplyFixup(copy);
    return FillFoundFileRecInfo(info, copy);
}

bool ReadFoundFileRecord(const CDiskHandle& disk, std::uint64_t lba, std::uint32_t indexInBlock, ByteView blockBytes,
                         CFoundFileRecInfo& info) {
    // The block's bytes serve when the record does not start in the block's last sector and a
    // whole record is left; otherwise the record is read again from the device.
    if (indexInBlock + 1 < kScanChunkSectors && blockBytes.size() >= kRecordBytes)
        return SummariseFoundRecord(blockBytes.first(kRecordBytes), info);
    std::array<std::byte, kRecordBytes> rec{};
    (void)ReadSectors(disk, rec, lba, kRecordSectors);
    return SummariseFoundRecord(rec, info);
}

bool GetIndxParentRef(ByteView block, std::uint32_t& parentRef) {
    std::size_t first = leAt<std::uint32_t>(block, kIndxHeaderOffset);
    if (first > block.size())
        return false;
    std::size_t off = kIndxHeaderOffset + first;
    // Each entry needs 0x52 bytes left, enough to reach its key's name fields; at most 65536
    // entries are stepped over, and flags other than 0 or 1 end the search.
    for (unsigned guard = 0; guard < 65536 && off <= block.size() && block.size() - off >= 0x51 + 1; ++guard) {
        std::uint16_t flags = leAt<std::uint16_t>(block, off + kEntryFlagsOffset);
        if (flags != 0 && flags != 1)
            return false;
        std::uint8_t space = leAt<std::uint8_t>(block, off + kEntryKeyOffset + kFnNameSpaceOffset);
        std::uint8_t chars = leAt<std::uint8_t>(block, off + kEntryKeyOffset + kFnNameLengthOffset);
        // A key with a namespace up to Win32-and-DOS and a non-empty name counts as a file name;
        // its parent reference's low 32 bits are returned.
        if (space <= kNameSpaceWin32AndDos && chars > 0) {
            parentRef = static_cast<std::uint32_t>(leAt<std::uint64_t>(block, off + kEntryKeyOffset + kFnParentOffset));
            return true;
        }
        std::uint16_t length = leAt<std::uint16_t>(block, off + kEntryLengthOffset);
        if (length == 0)
            return false;
        off += length;
    }
    return false;
}

}  // namespace ntfs
