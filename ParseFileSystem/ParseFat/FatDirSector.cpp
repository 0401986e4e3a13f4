#include "ParseFileSystem/ParseFat/FatDirSector.h"

#include <atomic>
#include <cstring>
#include <string_view>

#include "Base/PartInfo.h"
#include "ParseFileSystem/ParseFat/FatDirEntry.h"

namespace fat {
namespace {

std::atomic<bool> detectOn{false};

// Sound short entries a directory sector needs beside its one odd slot.
constexpr std::uint32_t kSoundAroundOdd = 2;

bool isForbidden(std::uint8_t c) {
    static constexpr std::string_view kForbidden = "\"*/:<>?\\|";
    return c < 0x1A || kForbidden.find(static_cast<char>(c)) != std::string_view::npos;
}

bool labelValid(ByteView e) {
    if (entryAttr(e) & kAttrHidden)
        return false;
    for (std::size_t i = 0; i < 11; ++i) {
        std::uint8_t c = leAt<std::uint8_t>(e, i);
        if (c == 0 || (i == 0 && c == ' '))
            return false;
        if (i == 0 && c == kDeletedMark)
            continue;
        if (isForbidden(c))
            return false;
    }
    return true;
}

// The directory-sector test on a buffer's counted slots. One odd slot
// among sound short entries is a folder with one damaged name, date, time
// or long-name part; alone, beside a single entry, or with an attribute or
// size no entry has, it could as well be data.
bool passesAsDirSector(const FatDirSlots& slots) {
    return slots.afterEnd == 0 &&
           (slots.odd == 0 || (slots.odd == 1 && slots.misshapen == 0 && slots.soundShort >= kSoundAroundOdd));
}

// The attribute, size and start cluster of a short entry: what no damage
// to a name, a date or a time explains.
bool checkShortShape(ByteView e, DirTest test) {
    if (e.size() < kDirEntrySize)
        return false;
    std::uint8_t attr = entryAttr(e);
    if (attr == kAttrLongName || (attr & kAttrReserved))
        return false;
    // Labels are tested on their own before this: the volume bit on any
    // other entry is not written by a file system, while the tail of a
    // file's data in a sector of zeros often looks like that.
    if (test == DirTest::Scan && (attr & kAttrVolume))
        return false;
    bool deleted = entryDeleted(e);
    std::uint32_t size = entrySize(e);
    if (attr & kAttrDirectory) {
        if (!deleted && size != 0)
            return false;
    } else if (!deleted && size != 0 && (entryClusterRaw(e) & 0x0FFFFFFF) == 0 && test == DirTest::Scan) {
        return false;
    }
    return true;
}

}  // namespace

bool CheckFatShortName(ByteView e, DirTest test) {
    if (e.size() < kDirEntrySize)
        return false;
    for (std::size_t i = 0; i < 3; ++i) {
        std::uint8_t c = leAt<std::uint8_t>(e, kEntryExtOffset + i);
        if (isForbidden(c) || c == 0xFF)
            return false;
    }
    std::uint8_t b0 = entryFirstByte(e);
    if (b0 == ' ')
        return false;
    const bool deleted = entryDeleted(e);
    for (std::size_t i = deleted ? 1 : 0; i < 8; ++i) {
        std::uint8_t c = leAt<std::uint8_t>(e, i);
        // A first byte 0x05 stands for 0xE5 (a lead byte in the double-byte
        // code pages), which would read as the deleted mark.
        if (i == 0 && c == 0x05)
            c = kDeletedMark;
        // The deleted mark may have taken a double-byte character's lead
        // byte: the byte after it is then that character's second byte,
        // which may be '\' or '|'.
        if (deleted && i == 1 && (c == '\\' || c == '|'))
            continue;
        if (isForbidden(c))
            return false;
        // The second byte of a double-byte character is never a control
        // character, in any code page.
        if (c >= 0x80 && ++i < 8 && test == DirTest::Scan && leAt<std::uint8_t>(e, i) < 0x20)
            return false;
    }
    if (b0 == entryAttr(e) && b0 == leAt<std::uint8_t>(e, 13)) {
        bool filler = true;
        for (std::size_t i = 1; i <= 15 && filler; ++i)
            filler = leAt<std::uint8_t>(e, i) == b0;
        if (filler)
            return false;
    }
    return true;
}

namespace {

// A byte an 8.3 name a file system wrote may hold (blanks apart): what
// isForbidden lets through, less control bytes, the lower case and the
// characters only a long name may hold.
bool writtenNameByte(std::uint8_t c) {
    static constexpr std::string_view kLongOnly = "+,;=[].";
    return c >= 0x20 && c != 0x7F && !isForbidden(c) && !(c >= 'a' && c <= 'z') &&
           kLongOnly.find(static_cast<char>(c)) == std::string_view::npos;
}

// Bytes [from, to) of an entry as one part of an 8.3 name: name bytes, then
// blanks to its end. The byte after one from 0x81 up may be the second
// byte of a double-byte character (in CP936 or Shift-JIS, 0x40 up: lower
// case and '[' included); so may the first tested when `trail` (the byte
// before it was lost to the deleted mark or to damage).
bool writtenNamePart(ByteView e, std::size_t from, std::size_t to, bool trail) {
    bool padding = false;
    for (std::size_t i = from; i < to; ++i) {
        const std::uint8_t c = leAt<std::uint8_t>(e, i);
        if (c == ' ') {
            padding = true;
        } else if (padding || !(writtenNameByte(c) || (trail && c >= 0x40 && c != 0x7F))) {
            return false;
        }
        trail = !trail && c >= 0x81;
    }
    return true;
}

constexpr std::uint8_t kAttrWritten = 0x37;   // read-only, hidden, system, folder, archive
constexpr std::uint8_t kCaseFlags = 0x18;      // lower-case name, lower-case extension
constexpr std::uint8_t kMaxCreateTenths = 199;

}  // namespace

bool IsWrittenFatShortEntry(ByteView e, bool firstByteLost) {
    if (e.size() < kDirEntrySize)
        return false;
    const std::uint8_t attr = entryAttr(e);
    if ((attr & ~kAttrWritten) != 0 || ((attr & kAttrDirectory) && entrySize(e) != 0))
        return false;
    if ((leAt<std::uint8_t>(e, kEntryCaseOffset) & ~kCaseFlags) != 0 ||
        leAt<std::uint8_t>(e, kEntryCreateTenthsOffset) > kMaxCreateTenths ||
        (leAt<std::uint16_t>(e, kEntryClusterHighOffset) & 0xF000) != 0)
        return false;
    // The first byte: the deleted mark, or 0x05 for a lead byte 0xE5.
    const std::uint8_t b0 = entryFirstByte(e);
    const bool markedFirst = firstByteLost || b0 == kDeletedMark || b0 == 0x05;
    if (!markedFirst && (b0 == ' ' || !writtenNameByte(b0)))
        return false;
    if (!writtenNamePart(e, kEntryNameOffset + 1, kEntryExtOffset, markedFirst || b0 >= 0x81) ||
        !writtenNamePart(e, kEntryExtOffset, kEntryAttrOffset, false))
        return false;
    if (firstByteLost) {
        std::array<std::uint8_t, kDirEntrySize> restored{};
        std::memcpy(restored.data(), e.data(), kDirEntrySize);
        restored[0] = 'A';
        return CheckFatShortEntry(asBytes(restored.data(), restored.size()), DirTest::Walk);
    }
    return CheckFatShortEntry(e, DirTest::Walk);
}

bool WrittenFatLongParts(ByteView dir, std::size_t index, std::size_t parts) {
    const std::size_t n = dir.size() / kDirEntrySize;
    if (parts == 0 || index + parts >= n)
        return false;
    auto slot = [&](std::size_t i) { return dir.subspan(i * kDirEntrySize, kDirEntrySize); };
    const std::uint8_t checksum = leAt<std::uint8_t>(slot(index), kEntryCreateTenthsOffset);
    for (std::size_t i = index; i < index + parts; ++i) {
        const ByteView part = slot(i);
        if (entryAttr(part) != kAttrLongName || leAt<std::uint8_t>(part, kEntryCaseOffset) != 0 ||
            leAt<std::uint16_t>(part, kEntryClusterLowOffset) != 0 ||
            leAt<std::uint8_t>(part, kEntryCreateTenthsOffset) != checksum)
            return false;
    }
    const ByteView shortEntry = slot(index + parts);
    if (!entryDeleted(shortEntry))
        return ShortNameChecksum(shortEntry) == checksum;
    std::array<std::uint8_t, kDirEntrySize> named{};
    std::memcpy(named.data(), shortEntry.data(), kDirEntrySize);
    for (unsigned c = 0x20; c < 0x100; ++c) {
        named[0] = static_cast<std::uint8_t>(c);
        if (c != ' ' && writtenNameByte(named[0]) && ShortNameChecksum(asBytes(named.data(), named.size())) == checksum)
            return true;
    }
    return false;
}

bool CheckFatShortEntry(ByteView e, DirTest test) {
    if (!checkShortShape(e, test))
        return false;
    if (!FatDateValid(leAt<std::uint16_t>(e, kEntryCreateDateOffset)) ||
        !FatDateValid(leAt<std::uint16_t>(e, kEntryAccessDateOffset)) ||
        !FatDateValid(leAt<std::uint16_t>(e, kEntryWriteDateOffset)))
        return false;
    if (!FatTimeValid(leAt<std::uint16_t>(e, kEntryCreateTimeOffset)) ||
        !FatTimeValid(leAt<std::uint16_t>(e, kEntryWriteTimeOffset)))
        return false;
    return CheckFatShortName(e, test);
}

FatDirSlots CountFatDirSlots(ByteView buffer, DirTest test) {
    FatDirSlots slots;
    const std::size_t n = buffer.size() / kDirEntrySize;
    auto entry = [&](std::size_t i) { return buffer.subspan(i * kDirEntrySize, kDirEntrySize); };
    auto shortEntry = [&](std::size_t i) {
        if (CheckFatShortEntry(entry(i), test)) {
            ++slots.sound;
            ++slots.soundShort;
        } else {
            ++slots.odd;
            if (!checkShortShape(entry(i), test))
                ++slots.misshapen;
        }
    };
    std::size_t i = 0;
    while (i < n) {
        ByteView e = entry(i);
        std::uint8_t b0 = entryFirstByte(e);
        std::uint8_t attr = entryAttr(e);
        if (b0 == 0) {
            for (; i < n; ++i)
                if (!AllZero(entry(i)))
                    ++slots.afterEnd;
            break;
        }
        if (attr == 0x08 || attr == 0x28) {
            if (labelValid(e)) {
                ++slots.sound;
            } else {
                ++slots.odd;
                ++slots.misshapen;
            }
            ++i;
            continue;
        }
        if (attr != kAttrLongName) {
            shortEntry(i++);
            continue;
        }
        // A long-name chain, then its short entry. A part that fails is
        // odd and the slot after it is read afresh; a chain cut short
        // (by a live entry after deleted parts, or a short entry before
        // the part with order 1) is odd once and that entry read afresh.
        std::uint8_t checksum = leAt<std::uint8_t>(e, kEntryCreateTenthsOffset);
        bool deleted = false;
        int previous = -1;
        bool handedOn = false;
        while (i < n) {
            ByteView part = entry(i);
            std::uint8_t p0 = entryFirstByte(part);
            const bool sameSum = leAt<std::uint8_t>(part, kEntryCreateTenthsOffset) == checksum;
            if (p0 == kDeletedMark)
                deleted = true;
            if (deleted) {
                if (p0 != kDeletedMark) {
                    ++slots.odd;
                    break;
                }
                if (entryAttr(part) != kAttrLongName) {
                    handedOn = true;
                    break;
                }
                ++(sameSum ? slots.sound : slots.odd);
                ++i;
                if (!sameSum)
                    break;
                continue;
            }
            if (entryAttr(part) != kAttrLongName) {
                ++slots.odd;
                break;
            }
            int order = p0 & 0x0F;
            if (!sameSum || !(p0 <= 0x0F || (p0 >= 0x40 && p0 <= 0x4F)) || (previous >= 0 && order != previous - 1)) {
                ++slots.odd;
                ++i;
                break;
            }
            previous = order;
            ++slots.sound;
            ++i;
            if (order <= 1) {
                handedOn = true;
                break;
            }
        }
        if (handedOn && i < n)
            shortEntry(i++);
    }
    return slots;
}

bool IsFatDirSector(ByteView buffer, DirTest test) { return passesAsDirSector(CountFatDirSlots(buffer, test)); }

bool IsDamagedFatDirSlot(ByteView bytes, std::size_t index, bool more, bool& open) {
    open = false;
    const std::size_t n = bytes.size() / kDirEntrySize;
    auto slot = [&](std::size_t i) { return bytes.subspan(i * kDirEntrySize, kDirEntrySize); };
    if (index >= n || AllZero(slot(index)))
        return false;
    std::size_t end = index + 1;
    while (end < n && end <= index + kDamagedSlotWindow && entryFirstByte(slot(end)) != 0)
        ++end;
    if (end == n && end <= index + kDamagedSlotWindow && more) {
        open = true;
        return false;
    }
    if (end == index + 1) {
        // Nothing after it but the end mark (or the end of the bytes): it
        // is the folder's last entry when the rest of it reads as a sound
        // short entry.
        if (end == n && more) {
            open = true;
            return false;
        }
        if (end < n && !AllZero(slot(end)))
            return false;
        std::array<std::uint8_t, kDirEntrySize> restored{};
        std::memcpy(restored.data(), slot(index).data(), kDirEntrySize);
        restored[0] = 'A';
        const ByteView entry = asBytes(restored.data(), restored.size());
        return entryAttr(entry) != kAttrLongName && CheckFatShortEntry(entry, DirTest::Walk);
    }
    const FatDirSlots after = CountFatDirSlots(bytes.subspan((index + 1) * kDirEntrySize, (end - index - 1) * kDirEntrySize),
                                               DirTest::Walk);
    return after.soundShort != 0 && passesAsDirSector(after);
}

FatDirEnd FindFatDirEnd(ByteView bytes, bool more, std::size_t from) {
    const std::size_t n = bytes.size() / kDirEntrySize;
    FatDirEnd end;
    for (end.slot = from; end.slot < n; ++end.slot)
        if (leAt<std::uint8_t>(bytes, end.slot * kDirEntrySize) == 0 &&
            !IsDamagedFatDirSlot(bytes, end.slot, more, end.open))
            return end;
    return end;
}

bool FatDirSpans::zerosHideEntries() const {
    for (std::size_t i = 1; i < spans.size(); ++i)
        if (spans[i].to > spans[i].from)
            return true;
    return false;
}

bool FatEntriesResumeAt(ByteView bytes, std::size_t index, bool more, bool& open) {
    open = false;
    const std::size_t n = bytes.size() / kDirEntrySize;
    auto slot = [&](std::size_t i) { return bytes.subspan(i * kDirEntrySize, kDirEntrySize); };
    if (index >= n || entryFirstByte(slot(index)) == 0)
        return false;
    std::size_t end = index + 1;
    while (end < n && end < index + kDamagedSlotWindow && entryFirstByte(slot(end)) != 0)
        ++end;
    if (end == n && end < index + kDamagedSlotWindow && more) {
        open = true;
        return false;
    }
    const FatDirSlots run = CountFatDirSlots(bytes.subspan(index * kDirEntrySize, (end - index) * kDirEntrySize),
                                             DirTest::Walk);
    if (run.soundShort == 0 || !passesAsDirSector(run))
        return false;
    // Old bytes in the folder's clusters pass the slot tests now and then;
    // an entry that zeros hid was written as an entry.
    for (std::size_t i = index; i < end; ++i)
        if (entryAttr(slot(i)) != kAttrLongName && IsWrittenFatShortEntry(slot(i)))
            return true;
    return false;
}

void ScanFatDirSpans(ByteView bytes, bool more, FatDirSpans& s, const std::function<bool(std::size_t)>& mayResume) {
    const std::size_t n = bytes.size() / kDirEntrySize;
    auto slot = [&](std::size_t i) { return bytes.subspan(i * kDirEntrySize, kDirEntrySize); };
    while (s.next < n) {
        if (s.inEntries) {
            const FatDirEnd end = FindFatDirEnd(bytes, more, s.next);
            s.spans.back().to = end.slot;
            s.next = end.slot;
            if (end.slot >= n || end.open)
                return;  // no end yet, or one that needs the bytes after these
            s.inEntries = false;
            s.afterZeros = AllZero(slot(end.slot));
            ++s.next;
            continue;
        }
        if (AllZero(slot(s.next))) {
            s.afterZeros = true;
            ++s.next;
            continue;
        }
        if (s.afterZeros) {
            bool open = false;
            if (FatEntriesResumeAt(bytes, s.next, more, open) && (!mayResume || mayResume(s.next))) {
                s.spans.push_back({s.next, s.next});
                s.inEntries = true;
                continue;
            }
            if (open)
                return;
        }
        s.afterZeros = false;
        ++s.next;
    }
}

FatDirSpans FindFatDirSpans(ByteView bytes) {
    FatDirSpans spans;
    ScanFatDirSpans(bytes, false, spans);
    return spans;
}

bool IsFatDirStart(ByteView sector, bool mayBeEmpty) {
    // The slots between damaged ones are counted apart, each damaged slot
    // as one odd. After the end mark, stale entries of an earlier use of
    // the cluster count for nothing; anything else there counts as odd.
    FatDirSlots slots;
    const std::size_t n = sector.size() / kDirEntrySize;
    auto slot = [&](std::size_t i) { return sector.subspan(i * kDirEntrySize, kDirEntrySize); };
    auto add = [&](std::size_t from, std::size_t to) {
        const FatDirSlots part =
            CountFatDirSlots(sector.subspan(from * kDirEntrySize, (to - from) * kDirEntrySize), DirTest::Walk);
        slots.sound += part.sound;
        slots.odd += part.odd;
    };
    const FatDirEnd end = FindFatDirEnd(sector, false);
    std::size_t from = 0;
    for (std::size_t i = 0; i < end.slot; ++i) {
        if (leAt<std::uint8_t>(sector, i * kDirEntrySize) != 0)
            continue;
        add(from, i);
        ++slots.odd;
        from = i + 1;
    }
    add(from, end.slot);
    for (std::size_t i = end.slot; i < n; ++i)
        if (!AllZero(slot(i)) && entryAttr(slot(i)) != kAttrLongName && !CheckFatShortEntry(slot(i), DirTest::Walk))
            ++slots.afterEnd;
    if (slots.sound == 0 && slots.odd == 0 && slots.afterEnd == 0)
        return mayBeEmpty;
    return slots.sound != 0 && slots.odd + slots.afterEnd <= slots.sound;
}

void SetFatDirDetect(bool on) { detectOn.store(on); }
bool FatDirDetectOn() { return detectOn.load(); }

void InitFatDirDetect() {
    CPartInfo part = GetScanPart();
    bool on = part.fileSysType == kFsFat32 || (!part.volumePath.empty() && part.sectorCount < 0x5000000) ||
              part.deviceSectorCount < 0x19000000;
    SetFatDirDetect(on);
}

bool GetFatDirSectorKind(ByteView sector, std::uint8_t& kind) {
    if (!FatDirDetectOn())
        return false;
    kind = kKindNotStructure;
    if (sector.empty() || sector[0] == std::byte{0})
        return false;
    // Counted once: this runs for every sector the scan reads.
    const FatDirSlots slots = CountFatDirSlots(sector);
    if (!passesAsDirSector(slots))
        return false;
    // Taken with one odd slot, the sector must hold as a folder's summary
    // too: data that repeats a 32-byte pattern reads as entries slot by
    // slot, each naming the same cluster or one no volume has.
    CFatDirSectorInfo info;
    if (slots.odd != 0 && !AnalyseFatDirSector(sector, info))
        return false;
    kind = kKindFatDirSector;
    return true;
}

std::array<std::uint8_t, kFatDirSectorInfoSize> EncodeFatDirSectorInfo(const CFatDirSectorInfo& info) {
    std::array<std::uint8_t, kFatDirSectorInfoSize> out{};
    auto b = std::as_writable_bytes(std::span(out));
    writeLe<std::uint32_t>(b, 0, info.kind);
    writeLe<std::uint32_t>(b, 4, info.time);
    writeLe<std::uint32_t>(b, 8, info.ownCluster);
    writeLe<std::uint32_t>(b, 12, info.parentCluster);
    writeLe<std::uint32_t>(b, 16, info.smallestCluster);
    writeLe<std::uint32_t>(b, 20, info.largestCluster);
    out[24] = info.entries;
    out[25] = info.longNameEntries;
    out[26] = info.subDirs;
    out[27] = info.spare;
    return out;
}

bool DecodeFatDirSectorInfo(ByteView b, CFatDirSectorInfo& info) {
    if (b.size() < kFatDirSectorInfoSize)
        return false;
    info.kind = leAt<std::uint32_t>(b, 0);
    info.time = leAt<std::uint32_t>(b, 4);
    info.ownCluster = leAt<std::uint32_t>(b, 8);
    info.parentCluster = leAt<std::uint32_t>(b, 12);
    info.smallestCluster = leAt<std::uint32_t>(b, 16);
    info.largestCluster = leAt<std::uint32_t>(b, 20);
    info.entries = leAt<std::uint8_t>(b, 24);
    info.longNameEntries = leAt<std::uint8_t>(b, 25);
    info.subDirs = leAt<std::uint8_t>(b, 26);
    info.spare = leAt<std::uint8_t>(b, 27);
    return true;
}

bool AnalyseFatDirSector(ByteView sector, CFatDirSectorInfo& info) {
    info = CFatDirSectorInfo{};
    if (sector.size() < 512)
        return false;
    info.kind = static_cast<std::uint32_t>(FatDirSectorKind::Other);
    std::array<std::uint32_t, 256> slots{};  // by the cluster's low byte; 0 = empty
    auto claim = [&](std::uint32_t cluster) {
        std::uint32_t& slot = slots[cluster & 0xFF];
        if (slot == cluster)
            return false;
        slot = cluster;
        return true;
    };
    auto entry = [&](std::size_t i) { return sector.subspan(i * kDirEntrySize, kDirEntrySize); };
    auto startsWith = [](ByteView e, const char* text) { return std::memcmp(e.data(), text, 4) == 0; };
    int laterLabels = 0;
    for (std::size_t i = 0; i < 16; ++i) {
        ByteView e = entry(i);
        if (entryFirstByte(e) == 0)
            break;
        if (i == 0 && startsWith(e, ".   ") && startsWith(entry(1), "..  ")) {
            info.ownCluster = entryClusterRaw(e);
            info.parentCluster = entryClusterRaw(entry(1));
            info.kind = static_cast<std::uint32_t>(FatDirSectorKind::DotEntries);
            for (std::uint32_t c : {info.ownCluster, info.parentCluster})
                if (c >= 2 && c <= 0xFFFFFFEF && !claim(c))
                    return false;
            i = 1;
            continue;
        }
        std::uint8_t attr = entryAttr(e);
        if (attr == 0x08 || attr == 0x28) {
            if (i == 0) {
                info.kind = static_cast<std::uint32_t>(FatDirSectorKind::Label);
            } else if (++laterLabels > 1 || info.kind == static_cast<std::uint32_t>(FatDirSectorKind::DotEntries)) {
                return false;
            }
            continue;
        }
        if (attr == kAttrLongName) {
            ++info.longNameEntries;
            continue;
        }
        ++info.entries;
        if (attr & kAttrDirectory)
            ++info.subDirs;
        info.time = NarrowPackedTime(PackFatDateTime(leAt<std::uint16_t>(e, kEntryCreateDateOffset),
                                                     leAt<std::uint16_t>(e, kEntryCreateTimeOffset)));
        if (entryDeleted(e) || (!(attr & kAttrDirectory) && entrySize(e) == 0))
            continue;
        std::uint32_t c = entryClusterRaw(e);
        if (c < 2 || c > 0x0FFFFFFF)
            return false;
        if (c > 0x0FFFFFEF)
            continue;
        if (c > info.largestCluster)
            info.largestCluster = c;
        if (!claim(c))
            return false;
    }
    return info.entries != 0;
}

}  // namespace fat
