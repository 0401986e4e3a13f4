/*
 * Condenses one run of exFAT directory entries into a CExfatDirInfo. SummariseExfatDir resets the
 * summary but keeps the caller's LBA, and takes the run's kind from its first three entries. It
 * then walks the entries in order, gathering each file entry set's values and name. Each set it
 * closes goes to ExfatNameTypeId, which widens the time and cluster ranges and records
 * sub-directories, plus files whose extension matches a signature type, as children.
 */
#include "ParseFileSystem/ParseExfat/ExfatDirSummary.h"

#include <array>
#include <string_view>

#include "Base/FileTypeId.h"
#include "ParseFileSystem/ParseExfat/ExfatEntries.h"

namespace exfat {
namespace {

struct SignatureExtension {
    std::u16string_view extension;
    std::uint8_t typeId;
};
constexpr std::array<SignatureExtension, 10> kSignatureTypes{{
    {u"jpg", FileTypeId::Jpeg}, {u"bmp", FileTypeId::Bmp}, {u"docx", FileTypeId::Docx},
    {u"xlsx", FileTypeId::Xlsx}, {u"pptx", FileTypeId::Pptx}, {u"zip", FileTypeId::Zip},
    {u"rar", FileTypeId::Rar}, {u"wav", FileTypeId::Wav}, {u"mkv", FileTypeId::Mkv},
    {u"chm", FileTypeId::Chm},
}};

// Compares without case by folding only ASCII A–Z in `a`, so `lower` must already be lowercase:
// "JPG" matches "jpg", and lengths must agree first.
bool sameLetters(std::u16string_view a, std::u16string_view lower) {
    if (a.size() != lower.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char16_t c = a[i];
        if (c >= u'A' && c <= u'Z')
            c = static_cast<char16_t>(c - u'A' + u'a');
        if (c != lower[i])
            return false;
    }
    return true;
}

// The walk stops at the first entry whose type is outside this list; deleted label, file, stream
// and name entries still count as part of the run.
bool isAcceptedType(std::uint8_t t) {
    switch (t) {
    case kTypeDeletedLabel: case kTypeDeletedFile: case kTypeDeletedStream: case kTypeDeletedName:
    case kTypeBitmap: case kTypeUpcase: case kTypeLabel: case kTypeFile: case kTypeStream: case kTypeName:
        return true;
    default:
        return false;
    }
}

// Directory sizes a cluster can have: 512 bytes times 2^0 to 2^14.
bool isClusterSize(std::uint32_t bytes) {
    // 4096 is 512 << 3 and passes; 3000 matches no shift and fails.
    for (std::uint32_t k = 0; k <= 14; ++k)
        if (bytes == (512u << k))
            return true;
    return false;
}

// Root runs open with label, bitmap and up-case entries; ordinary directories open with a file,
// stream and name set.
std::uint32_t kindOf(ByteView run) {
    const std::uint8_t a = entryType(run, 0), b = entryType(run, 1), c = entryType(run, 2);
    if (isLabelType(a) && b == kTypeBitmap && c == kTypeUpcase)
        return 1;
    if (isFileType(a) && isStreamType(b) && isNameType(c))
        return 2;
    return 0;
}

}  // namespace

bool IsHeapSignatureType(std::uint32_t typeId) {
    for (const SignatureExtension& s : kSignatureTypes)
        if (s.typeId == typeId)
            return true;
    return false;
}

// rfind takes the last dot, so "a.tar.ZIP" gives "ZIP" and then Zip. A name with no dot gives 0,
// and a trailing dot leaves an empty extension that matches nothing.
std::uint8_t HeapSignatureTypeOfName(std::u16string_view name) {
    const std::size_t dot = name.rfind(u'.');
    if (dot == std::u16string_view::npos)
        return 0;
    const std::u16string_view ext = name.substr(dot + 1);
    for (const SignatureExtension& s : kSignatureTypes)
        if (sameLetters(ext, s.extension))
            return s.typeId;
    return 0;
}

// The time and cluster ranges take every set, including ones later refused as children. A zero
// creation time is ignored, and a zero lowest cluster counts as unset.
void ExfatNameTypeId(CExfatDirInfo& summary, const ExfatSetValues& set, std::u16string_view name) {
    if (set.creationTime != 0 && (summary.earliestTime == 0 || set.creationTime < summary.earliestTime))
        summary.earliestTime = set.creationTime;
    if (summary.lowestCluster == 0 || summary.lowestCluster > set.firstCluster)
        summary.lowestCluster = set.firstCluster;
    if (summary.highestCluster < set.firstCluster)
        summary.highestCluster = set.firstCluster;
    std::uint8_t type = 0;
    if (set.directory) {
        // A sub-directory whose length is not a cluster size adds neither to the size tally nor to
        // the children.
        if (!isClusterSize(set.dataLength))
            return;
        // Sub-directory sizes 4096, 2048, 2048 leave the smallest at 2048 with a count of 2.
        if (summary.smallestSubDirSize == 0 || set.dataLength < summary.smallestSubDirSize) {
            summary.smallestSubDirSize = set.dataLength;
            summary.smallestSizeCount = 1;
        } else if (set.dataLength == summary.smallestSubDirSize) {
            ++summary.smallestSizeCount;
        }
        type = kChildDirType;
    } else {
        // These limits are checked against the count of all children, sub-directories included.
        // Once 8 children exist, deleted files stop being recorded, while sub-directories go on up
        // to 24.
        const std::uint32_t limit = set.deleted ? kMaxDeletedFileChildren : kMaxFileChildren;
        if (summary.childCount >= limit)
            return;
        type = HeapSignatureTypeOfName(name);
        if (type == 0)
            return;
    }
    if (summary.childCount >= kExfatDirMaxChildren)
        return;
    CExfatDirChild& child = summary.children[summary.childCount++];
    child.type = type;
    child.firstCluster = set.firstCluster;
    child.size = set.dataLength;
    child.creationTime = set.creationTime;
}

void SummariseExfatDir(ByteView run, CExfatDirInfo& summary) {
    const std::uint64_t lba = summary.lba;
    summary = CExfatDirInfo{};
    summary.lba = lba;
    summary.kind = kindOf(run);
    const std::size_t slots = run.size() / kEntrySize;
    std::size_t walked = 0;
    bool open = false;
    std::uint32_t expected = 0;
    ExfatSetValues set;
    std::u16string name;
    // A set still open when the walk stops is never recorded.
    auto close = [&] {
        ExfatNameTypeId(summary, set, name);
        open = false;
    };
    for (; walked < slots; ++walked) {
        const ByteView e = run.subspan(walked * kEntrySize, kEntrySize);
        const std::uint8_t t = leAt<std::uint8_t>(e, 0);
        if (!isAcceptedType(t))
            break;
        if (isFileType(t)) {
            open = true;
            name.clear();
            set = ExfatSetValues{};
            // The secondary count covers the stream and name entries, and each one decrements it.
            // The set closes after the name entry that brings it to zero.
            expected = leAt<std::uint8_t>(e, kSecondaryCountOffset);
            set.creationTime = NarrowPackedTime(ExfatEntryTime(e, ExfatStamp::Create));
            set.directory = (leAt<std::uint8_t>(e, kAttributesOffset) & kAttrDirectory) != 0;
            set.deleted = t == kTypeDeletedFile;
        } else if (open && isStreamType(t)) {
            set.firstCluster = leAt<std::uint32_t>(e, kFirstClusterOffset);
            set.dataLength = leAt<std::uint32_t>(e, kValidLengthOffset);
            if (expected > 0)
                --expected;
        } else if (open && isNameType(t)) {
            // A name that would pass 259 characters closes its set with the name gathered so far.
            // Its remaining name entries are then skipped, because `open` is false. If no
            // characters were gathered yet, the walk stops instead.
            if (name.size() + kNameCharsPerEntry > kMaxSummaryName) {
                if (name.empty())
                    break;
                close();
                continue;
            }
            for (std::size_t i = 0; i < kNameCharsPerEntry; ++i) {
                const char16_t c = leAt<std::uint16_t>(e, kNameCharsOffset + 2 * i);
                if (c == 0)
                    break;
                name.push_back(c);
            }
            if (expected > 0)
                --expected;
            if (expected == 0)
                close();
        }
    }
    // Rounds up to whole sectors of 16 entries: 17 entries walked give 2 sectors.
    summary.sectorsUsed = static_cast<std::uint32_t>((walked + 15) / 16);
}

}  // namespace exfat
