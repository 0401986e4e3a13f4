#include "ParseFileSystem/ParseExfat/ExfatEntrySet.h"

#include <algorithm>

#include "ParseFileSystem/ParseExfat/ExfatEntries.h"

namespace exfat {

bool ForEachExfatEntrySet(ByteView entries, const std::function<bool(const ExfatEntrySet&)>& onSet) {
    ExfatEntrySet set;
    bool inSet = false;
    bool streamSeen = false;
    std::uint32_t remaining = 0;

    auto give = [&](SetRead read) {
        inSet = false;
        set.read = read;
        return onSet(set);
    };
    // At its last name entry.
    auto close = [&]() { return give(set.name.empty() ? SetRead::NameCut : SetRead::Whole); };
    // Before its last name entry, by an entry of type `t`.
    auto cut = [&](std::uint8_t t) {
        if (!inSet)
            return true;
        if (set.oddType == 0)
            set.oddType = t;
        return give(streamSeen ? SetRead::NameCut : SetRead::NoStream);
    };

    std::size_t count = entries.size() / kEntrySize;
    for (std::size_t i = 0; i < count; ++i) {
        ByteView e = entries.subspan(i * kEntrySize, kEntrySize);
        std::uint8_t t = leAt<std::uint8_t>(e, 0);
        if (t == kTypeEnd)
            return cut(t);
        if (isFileType(t)) {
            if (!cut(t))
                return false;
            set = ExfatEntrySet{};
            streamSeen = false;
            set.offset = i * kEntrySize;
            inSet = true;
            remaining = leAt<std::uint8_t>(e, kSecondaryCountOffset);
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
        if (!streamSeen && !isStreamType(t)) {
            set.oddType = t;
            if (!give(SetRead::NoStream))
                return false;
            continue;
        }
        if (isStreamType(t)) {
            streamSeen = true;
            set.contiguous = leAt<std::uint8_t>(e, kStreamFlagsOffset) == kStreamContiguous;
            const std::uint64_t valid = leAt<std::uint64_t>(e, kValidLengthOffset);
            const std::uint64_t data = leAt<std::uint64_t>(e, kDataLengthOffset);
            set.validLength = std::min(valid, data);
            set.lengthCut = valid > data;
            set.dataLength = data;
            set.firstCluster = leAt<std::uint32_t>(e, kFirstClusterOffset);
            set.nameLength = leAt<std::uint8_t>(e, kNameLengthOffset);
            if (remaining > 0)
                --remaining;
            continue;
        }
        if (!isNameType(t)) {
            if (set.oddType == 0)
                set.oddType = t;
            continue;
        }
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
        bool nameDone = set.nameLength != 0 && set.name.size() >= set.nameLength &&
                        !isNameType(entryType(entries, i + 1));
        if (remaining > 1 && !nameDone) {
            --remaining;
            continue;
        }
        if (!close())
            return false;
    }
    // A set whose name entries lie past the bytes (a folder's chain that
    // broke in it) still tells where its data lies.
    if (inSet && streamSeen)
        cut(0);
    return false;
}

}  // namespace exfat
