#include "ParseFileSystem/ParseExfat/ExfatEntrySet.h"

#include <algorithm>

#include "ParseFileSystem/ParseExfat/ExfatEntries.h"

namespace exfat {

bool ForEachExfatEntrySet(ByteView entries, const std::function<bool(const ExfatEntrySet&)>& onSet) {
    ExfatEntrySet set;
    bool inSet = false;
    std::uint32_t remaining = 0;
    std::uint32_t nameLength = 0;  // from the stream entry; 0 when none was seen

    auto close = [&]() {
        inSet = false;
        return set.name.empty() || onSet(set);
    };

    std::size_t count = entries.size() / kEntrySize;
    for (std::size_t i = 0; i < count; ++i) {
        ByteView e = entries.subspan(i * kEntrySize, kEntrySize);
        std::uint8_t t = leAt<std::uint8_t>(e, 0);
        if (t == kTypeEnd)
            return true;
        if (isFileType(t)) {
            set = ExfatEntrySet{};
            set.offset = i * kEntrySize;
            inSet = true;
            remaining = leAt<std::uint8_t>(e, kSecondaryCountOffset);
            nameLength = 0;
            set.deleted = t == kTypeDeletedFile;
            set.directory = (leAt<std::uint16_t>(e, kAttributesOffset) & kAttrDirectory) != 0;
            set.ctime = ExfatTimePacked(leAt<std::uint16_t>(e, kCreateDateOffset),
                                        leAt<std::uint16_t>(e, kCreateTimeOffset));
            set.mtime = ExfatTimePacked(leAt<std::uint16_t>(e, kModifyDateOffset),
                                        leAt<std::uint16_t>(e, kModifyTimeOffset));
            continue;
        }
        if (!inSet)
            continue;
        if (isStreamType(t)) {
            set.contiguous = leAt<std::uint8_t>(e, kStreamFlagsOffset) == kStreamContiguous;
            const std::uint64_t valid = leAt<std::uint64_t>(e, kValidLengthOffset);
            const std::uint64_t data = leAt<std::uint64_t>(e, kDataLengthOffset);
            set.validLength = std::min(valid, data);
            set.lengthCut = valid > data;
            set.dataLength = data;
            set.firstCluster = leAt<std::uint32_t>(e, kFirstClusterOffset);
            nameLength = leAt<std::uint8_t>(e, kNameLengthOffset);
            if (remaining > 0)
                --remaining;
            continue;
        }
        if (!isNameType(t))
            continue;
        std::u16string part;
        for (std::size_t c = 0; c < kNameCharsPerEntry; ++c) {
            char16_t ch = static_cast<char16_t>(leAt<std::uint16_t>(e, kNameCharsOffset + 2 * c));
            if (ch == 0)
                break;
            part.push_back(ch);
        }
        if (set.name.size() + part.size() > kMaxNameChars) {
            if (!close())
                return false;
            continue;
        }
        set.name += part;
        bool nameDone = nameLength != 0 && set.name.size() >= nameLength &&
                        !isNameType(entryType(entries, i + 1));
        if (remaining > 1 && !nameDone) {
            --remaining;
            continue;
        }
        if (!close())
            return false;
    }
    return false;
}

}  // namespace exfat
