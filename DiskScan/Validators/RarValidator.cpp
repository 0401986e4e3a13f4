// Walks RAR blocks; see RarValidator.h.
#include "DiskScan/Validators/RarValidator.h"

#include <array>
#include <cstring>

#include "Base/TextUtil.h"
#include "DiskScan/ValidatorDispatch.h"
#include "DiskScan/Validators/ZipValidator.h"

namespace {

// Block type bytes of the old RAR format; both walks accept only these five.
constexpr std::uint8_t kMarker = 0x72, kArchive = 0x73, kFile = 0x74, kService = 0x7A, kEndBlock = 0x7B;
// Flag bit for a 32-bit added size at byte 7, which is stepped over together with the header.
constexpr std::uint16_t kHasAddedSize = 0x8000;
// Flag bit for a file block with 64-bit sizes; the listing skips such blocks because it reads its
// fields at the 32-bit offsets.
constexpr std::uint16_t kLargeSizes = 0x100;
constexpr std::size_t kBaseHeader = 7;

bool isWalkedType(std::uint8_t type) {
    return type == kMarker || type == kArchive || type == kFile || type == kService || type == kEndBlock;
}

}  // namespace

ValidateResult ValidateRarFile(CFoundFileInfo& info, ByteView data, std::uint64_t dataLba) {
    std::array<std::byte, 16> head;
    // info.readOffset holds the next block's offset; when a read does not return Copied, the
    // function returns with readOffset unchanged.
    for (;;) {
        info.readLength = head.size();
        const ValidateResult read = ReadCandidateBytes(head, info, dataLba, data);
        if (read != ValidateResult::Copied)
            return read;
        const std::uint8_t type = leAt<std::uint8_t>(head, 2);
        const std::uint16_t flags = leAt<std::uint16_t>(head, 3);
        const std::uint16_t headerSize = leAt<std::uint16_t>(head, 5);
        // Only an end block of exactly 7 bytes closes the archive; for an end block at 1000, size
        // becomes 1007.
        if (type == kEndBlock && headerSize == kBaseHeader) {
            info.size = info.readOffset + kBaseHeader;
            return ValidateResult::Found;
        }
        // No block is shorter than its seven fixed bytes.
        if (!isWalkedType(type) || headerSize < kBaseHeader)
            return ValidateResult::Invalid;
        // The added size (a file block's packed data) moves the offset past the data as well; for
        // example, a header of 40 with an added 5000 moves 5040.
        if (flags & kHasAddedSize)
            info.readOffset += leAt<std::uint32_t>(head, 7);
        info.readOffset += headerSize;
    }
}

bool ListRarMembers(ByteView archive, std::u16string& text) {
    text = ArchiveListHeading();
    std::uint64_t cursor = 0;
    // Stops when fewer than 7 bytes remain or the text passes 16384 bytes as UTF-16.
    while (archive.size() - cursor >= kBaseHeader && text.size() * 2 <= 16384) {
        const ByteView block = archive.subspan(cursor);
        const std::uint8_t type = leAt<std::uint8_t>(block, 2);
        const std::uint16_t flags = leAt<std::uint16_t>(block, 3);
        const std::uint16_t headerSize = leAt<std::uint16_t>(block, 5);
        if (!isWalkedType(type))
            break;
        // File block fields: packed size at 7, unpacked size at 11, time at 20, date at 22, name
        // length at 26, and the name at 32.
        if (type == kFile && !(flags & kLargeSizes)) {
            const std::uint32_t packed = leAt<std::uint32_t>(block, 7);
            const std::uint32_t unpacked = leAt<std::uint32_t>(block, 11);
            const std::uint16_t nameLength = leAt<std::uint16_t>(block, 26);
            // Skipping an unpacked size of 0 also keeps the ratio below from dividing by zero.
            if (unpacked != 0 && nameLength <= 259 && block.size() >= 32ull + nameLength) {
                std::string name(reinterpret_cast<const char*>(block.data() + 32), nameLength);
                name = name.substr(0, name.find('\0'));  // a Unicode name after a zero is not shown
                const std::uint16_t time = leAt<std::uint16_t>(block, 20);
                const std::uint16_t date = leAt<std::uint16_t>(block, 22);
                // DOS layout: the date holds years since 1980 in bits 9-15, the month in bits 5-8
                // and the day in bits 0-4; the time holds hours in bits 11-15, minutes in bits
                // 5-10 and two-second units in bits 0-4.
                int year = 1980 + (date >> 9), month = (date >> 5) & 15, day = date & 31;
                int hour = time >> 11, minute = (time >> 5) & 63;
                // A date the calendar does not know shows as zeros.
                if (month < 1 || month > 12 || day < 1 || hour > 23 || minute > 59 || (time & 31) > 29)
                    year = month = day = hour = minute = 0;
                // Packed size as a percentage of unpacked size: 300 of 1200 gives 25.
                text += utf8ToUtf16(ArchiveMemberLine(std::uint64_t{packed} * 100 / unpacked, year, month, day,
                                                      hour, minute, name));
            }
        }
        if (type == kEndBlock && headerSize == kBaseHeader)
            break;
        std::uint64_t step = headerSize;
        if (flags & kHasAddedSize) {
            // The added size needs bytes 7-10 of the block.
            if (block.size() < 11)
                break;
            step += leAt<std::uint32_t>(block, 7);
        }
        // A block that does not move the cursor would be read for ever.
        if (step == 0 || step > archive.size() - cursor)
            break;
        cursor += step;
    }
    CapArchiveListing(text);
    return true;
}
