#include "ParseFileSystem/ParseNtfs/FileRecord.h"

#include <algorithm>
#include <cstring>

#include "Base/PackedTime.h"
#include "Base/TaggedMemory.h"
#include "ParseFileSystem/ParseNtfs/BootSector.h"
#include "ParseFileSystem/ParseNtfs/DataRuns.h"
#include "ParseFileSystem/ParseNtfs/NtfsLayout.h"
#include "ParseFileSystem/ParseNtfs/ScanLinks.h"

namespace ntfs {
namespace {

constexpr std::uint16_t kSiteName = 2102;
constexpr std::uint16_t kSiteRuns = 2103;

std::size_t recordEnd(ByteView record) { return std::min(record.size(), kRecordBytes); }

// Hands the start LBA of each extent of a directory's index blocks to the
// scan engine. Only a non-resident attribute whose run list lies inside it
// and is 3 to 1024 bytes long counts.
void GetIndexAllocRuns(const CPartInfo& part, ByteView record, const AttrRef& attr) {
    if (!attr.nonResident)
        return;
    auto h = ReadNonResidentHeader(record, attr);
    if (!h || h->runsOffset > 1024 || h->runsOffset >= attr.length)
        return;
    if (h->mappingPairs.size() < 3 || h->mappingPairs.size() > 1024)
        return;
    DataRunList runs;
    if (!MappingPairsToRuns(h->mappingPairs, runs) || !RunsToSectors(runs, part))
        return;
    for (const CDataRun& r : runs)
        if (!r.hole)
            AddIndexAllocLba(r.startLba);
}

}  // namespace

void ApplyFixup(MutableByteView record) {
    if (record.size() < kRecordBytes)
        return;
    std::size_t usa = leAt<std::uint16_t>(record, kRecUsaOffsetOffset);
    if (usa < 0x28 || usa > 0x1F8 || (usa & 1) != 0)
        usa = kRecDefaultUsaOffset;
    for (std::size_t i = 0; i < 2; ++i) {
        std::size_t from = usa + 2 + 2 * i;
        std::size_t to = 512 * (i + 1) - 2;
        record[to] = record[from];
        record[to + 1] = record[from + 1];
    }
}

bool IsFileRecord(ByteView record) {
    return record.size() >= 4 && std::memcmp(record.data(), "FILE", 4) == 0;
}

std::optional<AttrRef> FindAttribute(ByteView record, std::uint32_t type, std::optional<std::size_t> from) {
    std::optional<AttrRef> found;
    ForEachAttribute(record, [&](const AttrRef& a) {
        if (a.type == type && (!from || a.offset >= *from)) {
            found = a;
            return false;
        }
        return true;
    });
    return found;
}

std::optional<ResidentHeader> ReadResidentHeader(ByteView record, const AttrRef& attr) {
    std::size_t end = recordEnd(record);
    if (attr.nonResident || attr.offset > end || end - attr.offset < kAttrResidentHeaderBytes)
        return std::nullopt;
    return ResidentHeader{leAt<std::uint32_t>(record, attr.offset + kAttrValueLengthOffset),
                          leAt<std::uint16_t>(record, attr.offset + kAttrValueOffsetOffset)};
}

std::optional<ByteView> ResidentValue(ByteView record, const AttrRef& attr) {
    auto h = ReadResidentHeader(record, attr);
    if (!h)
        return std::nullopt;
    std::size_t end = recordEnd(record);
    std::size_t start = attr.offset + h->valueOffset;
    if (start > end || end - start < h->valueLength)
        return std::nullopt;
    return record.subspan(start, h->valueLength);
}

std::optional<NonResidentHeader> ReadNonResidentHeader(ByteView record, const AttrRef& attr) {
    std::size_t end = recordEnd(record);
    if (!attr.nonResident || attr.offset > end || end - attr.offset < kAttrNonResidentHeaderBytes)
        return std::nullopt;
    NonResidentHeader h;
    h.firstVcn = leAt<std::uint64_t>(record, attr.offset + kAttrFirstVcnOffset);
    h.runsOffset = leAt<std::uint16_t>(record, attr.offset + kAttrRunsOffsetOffset);
    h.allocatedSize = leAt<std::uint64_t>(record, attr.offset + kAttrAllocSizeOffset);
    h.dataSize = leAt<std::uint64_t>(record, attr.offset + kAttrDataSizeOffset);
    std::size_t attrEnd = attr.offset + attr.length;  // length < 1024: no overflow
    if (h.runsOffset < attr.length && attrEnd <= end)
        h.mappingPairs = record.subspan(attr.offset + h.runsOffset, attr.length - h.runsOffset);
    return h;
}

char16_t* GetNtfsMateName(ByteView value) {
    if (value.size() < kFnNameOffset)
        return nullptr;
    std::size_t chars = leAt<std::uint8_t>(value, kFnNameLengthOffset);
    if (chars == 0 || value.size() - kFnNameOffset < 2 * chars)
        return nullptr;
    auto* name = static_cast<char16_t*>(MemAlloc(2 * (chars + 1), kSiteName));
    for (std::size_t i = 0; i < chars; ++i)
        name[i] = static_cast<char16_t>(leAt<std::uint16_t>(value, kFnNameOffset + 2 * i));
    name[chars] = 0;
    return name;
}

bool ParseFileRecord(CPartInfo& part, ByteView record, CFileNode& node) {
    ParseOptions options;
    options.hideMetaFiles = CurrentParseSettings().hideMetaFiles;
    return ParseFileRecord(part, record, node, options);
}

bool ParseFileRecord(CPartInfo& part, ByteView record, CFileNode& node, const ParseOptions& options) {
    std::memset(static_cast<void*>(&node), 0, sizeof node);
    if (!IsFileRecord(record) || record.size() < kRecNumberOffset + 4)
        return false;
    std::uint32_t number = leAt<std::uint32_t>(record, kRecNumberOffset);
    if (number >= kMaxRecordNumber)
        return false;
    node.id = number;
    std::uint16_t recFlags = leAt<std::uint16_t>(record, kRecFlagsOffset);
    node.setKind(static_cast<NodeKind>(recFlags & (kRecFlagInUse | kRecFlagDirectory)));

    bool haveName = false;
    bool haveData = false;
    bool rejected = false;
    ForEachAttribute(record, [&](const AttrRef& a) {
        switch (a.type) {
        case kAttrStandardInformation: {
            auto v = ResidentValue(record, a);
            if (v && v->size() >= 16) {
                node.ctime = FileTimeToPackedTime(leAt<std::uint64_t>(*v, kSiCreationOffset));
                node.mtime = FileTimeToPackedTime(leAt<std::uint64_t>(*v, kSiModificationOffset));
            }
            return true;
        }
        case kAttrFileName: {
            auto h = ReadResidentHeader(record, a);
            if (!h || a.offset + h->valueOffset > kRecordBytes)
                return false;
            auto v = ResidentValue(record, a);
            if (!v || v->size() < kFnNameOffset)
                return true;
            std::uint8_t space = leAt<std::uint8_t>(*v, kFnNameSpaceOffset);
            bool take = (space == kNameSpaceWin32 || space == kNameSpaceWin32AndDos) ||
                        (space == kNameSpacePosix && !haveName);
            if (!take)
                return true;
            char16_t* name = GetNtfsMateName(*v);
            if (!name)
                return true;
            if (options.hideMetaFiles && number < kFirstUserRecord && name[0] == u'$') {
                MemFree(name);
                rejected = true;
                return false;
            }
            MemFree(node.name);
            node.name = name;
            node.parentId = static_cast<std::uint32_t>(leAt<std::uint64_t>(*v, kFnParentOffset));
            haveName = true;
            return true;
        }
        case kAttrData: {
            if (!haveName) {
                rejected = true;
                return false;
            }
            if (haveData)
                return true;
            haveData = true;
            if (a.nonResident) {
                auto h = ReadNonResidentHeader(record, a);
                if (!h || h->firstVcn != 0)
                    return true;
                node.size = h->dataSize;
                std::size_t n = h->mappingPairs.size();
                if (n >= 1 && n <= kMaxRunListBytes) {
                    node.extra = static_cast<std::uint8_t*>(MemAlloc(n, kSiteRuns));
                    std::memcpy(node.extra, h->mappingPairs.data(), n);
                    node.startCluster = static_cast<std::uint32_t>(n);
                }
            } else {
                node.flags |= kNodeResident;
                auto h = ReadResidentHeader(record, a);
                if (h && h->valueLength <= kMaxResidentWalkBytes && h->valueOffset <= kRecordBytes)
                    node.size = h->valueLength;
            }
            return true;
        }
        case kAttrIndexAllocation:
            if (options.noteIndexAllocation)
                GetIndexAllocRuns(part, record, a);
            return true;
        default:
            return true;
        }
    });

    if (rejected || !haveName) {
        FreeFileNode(&node);
        return false;
    }
    if (number == kRecMft && std::u16string_view(node.name) == u"$MFT")
        node.id = kRecAttrDef;
    return true;
}

}  // namespace ntfs
