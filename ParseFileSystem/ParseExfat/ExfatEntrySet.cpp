#include "ParseFileSystem/ParseExfat/ExfatEntrySet.h"

#include <algorithm>

#include "ParseFileSystem/ParseExfat/ExfatEntries.h"

namespace exfat {

bool ExfatSetChecksumHolds(ByteView entries, std::size_t slot) {
    if ((slot + 1) * kEntrySize > entries.size())
        return false;
    const std::size_t count = leAt<std::uint8_t>(entries, slot * kEntrySize + kSecondaryCountOffset);
    if (count == 0 || (slot + 1 + count) * kEntrySize > entries.size())
        return false;
    std::uint16_t sum = 0;
    for (std::size_t k = 0; k <= count; ++k) {
        for (std::size_t b = 0; b < kEntrySize; ++b) {
            if (k == 0 && (b == kSetChecksumOffset || b == kSetChecksumOffset + 1))
                continue;
            std::uint8_t v = leAt<std::uint8_t>(entries, (slot + k) * kEntrySize + b);
            if (b == 0)
                v = k == 0 ? std::uint8_t{kTypeFile} : static_cast<std::uint8_t>(v | kTypeInUse);
            sum = static_cast<std::uint16_t>(((sum & 1) ? 0x8000 : 0) + (sum >> 1) + v);
        }
    }
    return sum == leAt<std::uint16_t>(entries, slot * kEntrySize + kSetChecksumOffset);
}

bool IsExfatCleanEnd(ByteView entries, std::size_t slot) {
    if (slot * kEntrySize >= entries.size())
        return false;
    return AllZero(entries.subspan(slot * kEntrySize));
}

namespace {

// Whether the entries [first, end) hold a whole sector of the device (the
// entries' bytes start at a sector's start).
bool holdsWholeSector(std::size_t first, std::size_t end) {
    constexpr std::size_t kPerSector = kSectorSize / kEntrySize;
    return (first + kPerSector - 1) / kPerSector * kPerSector + kPerSector <= end;
}

bool slotAllZero(ByteView entries, std::size_t slot) {
    return AllZero(entries.subspan(slot * kEntrySize, kEntrySize));
}

}  // namespace

bool ForEachExfatEntrySet(ByteView entries, const std::function<bool(const ExfatEntrySet&)>& onSet,
                          bool pastDamagedEnd) {
    ExfatEntrySet set;
    // Where the sets read now stand: after zeros, after an end entry.
    bool pastZeros = false, pastEnd = false;
    std::size_t zerosAt = 0;
    bool inSet = false;
    bool streamSeen = false;
    bool primaryProved = false;  // an odd first entry the set's checksum proved a file entry
    std::uint32_t remaining = 0;

    auto give = [&](SetRead read) {
        inSet = false;
        if (read == SetRead::Whole && set.oddPrimary && !primaryProved)
            read = SetRead::OddPrimary;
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
        if (t == kTypeEnd && (!pastDamagedEnd || IsExfatCleanEnd(entries, i)))
            return cut(t);
        if (t == kTypeEnd && AllZero(e)) {
            // Zeros with entries after them: a whole sector of them is a
            // sector the device gave as zeros, in the folder's entries; less
            // is the folder's end entry, and what follows it was left there.
            std::size_t end = i + 1;
            while (end < count && slotAllZero(entries, end))
                ++end;
            const bool sectorZeros = holdsWholeSector(i, end);
            if (inSet && sectorZeros)
                set.cutByZeros = true;
            if (!cut(t))
                return false;
            if (!pastZeros && !pastEnd)
                zerosAt = i * kEntrySize;
            (sectorZeros ? pastZeros : pastEnd) = true;
            // A file entry lost to the zeros leaves its stream entry right
            // after them: the last zero entry opens its set, as any first
            // entry of an odd type.
            i = end - 1;
            if (!isStreamType(entryType(entries, end)) || isStreamType(entryType(entries, end + 1)))
                continue;
            e = entries.subspan(i * kEntrySize, kEntrySize);
        }
        // A first entry whose type byte was damaged: a stream entry follows
        // it where none follows anything but a file entry. Not when another
        // stream entry follows that one: the first of the two is the set's
        // first entry (a file entry's type damaged into a stream entry's
        // after the root's up-case entry).
        const bool oddPrimary = !isFileType(t) && isStreamType(entryType(entries, i + 1)) &&
                                !isStreamType(entryType(entries, i + 2)) &&
                                (!inSet || (streamSeen && !isNameType(t)));
        if (isFileType(t) || oddPrimary) {
            if (!cut(t))
                return false;
            set = ExfatEntrySet{};
            streamSeen = false;
            set.offset = i * kEntrySize;
            set.pastZeros = pastZeros && !pastEnd;
            set.pastEnd = pastEnd;
            set.zerosAt = zerosAt;
            inSet = true;
            remaining = leAt<std::uint8_t>(e, kSecondaryCountOffset);
            set.oddPrimary = oddPrimary;
            set.checksumHolds = ExfatSetChecksumHolds(entries, i);
            primaryProved = oddPrimary && set.checksumHolds;
            if (oddPrimary)
                set.oddType = t;
            // An odd first entry is live or deleted as its stream entry is.
            set.deleted = oddPrimary ? entryType(entries, i + 1) == kTypeDeletedStream : t == kTypeDeletedFile;
            set.directory = (leAt<std::uint16_t>(e, kAttributesOffset) & kAttrDirectory) != 0;
            set.ctime = ExfatEntryTime(e, ExfatStamp::Create);
            set.mtime = ExfatEntryTime(e, ExfatStamp::Modify);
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
            set.validLengthRead = valid;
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
