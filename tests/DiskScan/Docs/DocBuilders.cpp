/*
 * Builds test files byte by byte from bytesOf and putLe, which writes little-endian fields and
 * grows the buffer as needed. OleBuilder::build lays out a compound file of 512-byte sectors: the
 * FAT in sector 0 and the directory from sector 1. Streams of 4096 bytes or more go in chained
 * sectors, and smaller ones in 64-byte mini sectors of one stream owned by the root entry.
 * buildZip writes each member's local header, name, extra field, data and optional descriptor,
 * then the central directory, an optional Zip64 end record and locator, and the end record with
 * the comment. The rar helpers give a marker, file blocks and an end block.
 */
#include "DocBuilders.h"

#include <algorithm>
#include <cstring>

#include <zlib.h>

// Copies the characters as raw bytes, with no terminator.
Bytes bytesOf(std::string_view text) {
    Bytes b(text.size());
    std::copy(text.begin(), text.end(), reinterpret_cast<char*>(b.data()));
    return b;
}

// Writes the low width bytes of value. Past the end it first grows the buffer with zeros, so
// writing 4 bytes at 18 into a 10-byte buffer leaves it 22 bytes long.
void putLe(Bytes& b, std::size_t at, std::uint64_t value, int width) {
    if (b.size() < at + width)
        b.resize(at + width);
    for (int i = 0; i < width; ++i)
        b[at + i] = std::byte((value >> (8 * i)) & 0xFF);
}

namespace {

void append(Bytes& to, const Bytes& from) { to.insert(to.end(), from.begin(), from.end()); }

// A 128-byte directory entry in which each name byte becomes one 2-byte unit, at most 31 of them.
// The length at offset 64 counts the units plus a terminator in bytes, so "Root Entry" gives 22.
Bytes entry(std::string_view name, std::uint8_t kind, std::uint32_t first, std::uint32_t size) {
    Bytes e(128, std::byte{0});
    for (std::size_t i = 0; i < name.size() && i < 31; ++i)
        putLe(e, i * 2, static_cast<std::uint8_t>(name[i]), 2);
    putLe(e, 64, (std::min<std::size_t>(name.size(), 31) + 1) * 2, 2);
    e[66] = std::byte{kind};
    putLe(e, 68, 0xFFFFFFFF, 4);
    putLe(e, 72, 0xFFFFFFFF, 4);
    putLe(e, 76, 0xFFFFFFFF, 4);
    putLe(e, 116, first, 4);
    putLe(e, 120, size, 4);
    return e;
}

}  // namespace

Bytes OleBuilder::build() const {
    constexpr std::uint32_t kEnd = 0xFFFFFFFE;
    // A single FAT sector of 128 entries, so the built file can have at most 128 sectors.
    std::vector<std::uint32_t> fat(128, 0xFFFFFFFF);
    fat[0] = 0xFFFFFFFD;
    std::vector<Bytes> sectors(1);  // sector 0: the FAT, filled last
    // Appends data in 512-byte sectors, each FAT entry pointing at the next and the last at kEnd,
    // and returns the first sector. Empty data still takes one zero sector.
    auto chain = [&](const Bytes& data) {
        const std::uint32_t first = static_cast<std::uint32_t>(sectors.size());
        for (std::size_t at = 0; at < data.size() || at == 0; at += 512) {
            Bytes s(512, std::byte{0});
            std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(at), std::min<std::size_t>(512, data.size() - at),
                        s.begin());
            const std::uint32_t n = static_cast<std::uint32_t>(sectors.size());
            sectors.push_back(s);
            fat[n] = kEnd;
            if (n > first)
                fat[n - 1] = n;
            // Stops at the last needed sector: 1024 bytes take two sectors, and 4200 take nine.
            if (at + 512 >= data.size())
                break;
        }
        return first;
    };
    // Directory first so that it starts at sector 1: reserve its sectors.
    const std::size_t entries = streams.size() + 1;
    const std::size_t dirSectors = (entries + 3) / 4;
    for (std::size_t i = 0; i < dirSectors; ++i) {
        sectors.emplace_back(512, std::byte{0});
        // The directory sectors are chained 1, 2 and so on, and are reserved before any stream so
        // they begin at sector 1.
        fat[1 + i] = i + 1 < dirSectors ? static_cast<std::uint32_t>(2 + i) : kEnd;
    }
    Bytes mini, miniFat;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> placed;  // first sector, size
    for (const auto& [name, data] : streams) {
        // Streams of 4096 bytes or more go in regular sectors, matching the 4096 the header holds
        // at offset 56.
        if (data.size() >= 4096) {
            placed.emplace_back(chain(data), static_cast<std::uint32_t>(data.size()));
            continue;
        }
        // The first mini sector is the mini stream's length so far divided by 64. An empty stream
        // still takes one mini sector, and 200 bytes take four.
        const std::uint32_t first = static_cast<std::uint32_t>(mini.size() / 64);
        const std::size_t count = std::max<std::size_t>(1, (data.size() + 63) / 64);
        for (std::size_t i = 0; i < count; ++i)
            putLe(miniFat, (first + i) * 4, i + 1 < count ? first + i + 1 : kEnd, 4);
        Bytes padded = data;
        padded.resize(count * 64, std::byte{0});
        append(mini, padded);
        placed.emplace_back(first, static_cast<std::uint32_t>(data.size()));
    }
    std::uint32_t miniFatFirst = kEnd, miniFatCount = 0, rootFirst = kEnd;
    if (!mini.empty()) {
        // Padding with 0xFF bytes makes the unused mini FAT entries read 0xFFFFFFFF.
        miniFat.resize(((miniFat.size() + 511) / 512) * 512, std::byte{0xFF});
        miniFatCount = static_cast<std::uint32_t>(miniFat.size() / 512);
        // The mini FAT chain comes before the mini stream's chain, whose first sector and size go
        // in the root entry.
        miniFatFirst = chain(miniFat);
        rootFirst = chain(mini);
    }
    Bytes dir;
    append(dir, entry("Root Entry", 5, rootFirst, static_cast<std::uint32_t>(mini.size())));
    for (std::size_t i = 0; i < streams.size(); ++i)
        append(dir, entry(streams[i].first, 2, placed[i].first, placed[i].second));
    dir.resize(dirSectors * 512, std::byte{0});
    for (std::size_t i = 0; i < dirSectors; ++i)
        std::memcpy(sectors[1 + i].data(), dir.data() + i * 512, 512);
    // The FAT is written last because each chain call changes it.
    Bytes fatBytes;
    for (std::size_t i = 0; i < fat.size(); ++i)
        putLe(fatBytes, i * 4, fat[i], 4);
    sectors[0] = fatBytes;

    Bytes out(512, std::byte{0});
    putLe(out, 0, 0xE011CFD0, 4);
    putLe(out, 4, 0xE11AB1A1, 4);
    putLe(out, 24, 0x3E, 2);
    putLe(out, 26, 3, 2);
    putLe(out, 28, 0xFFFE, 2);
    putLe(out, 30, 9, 2);
    putLe(out, 32, 6, 2);
    // The header names one FAT sector, the directory at sector 1, the mini FAT's place and count,
    // and sector 0 as the first FAT sector. The remaining FAT slots are unused.
    putLe(out, 44, 1, 4);
    putLe(out, 48, 1, 4);
    putLe(out, 56, 4096, 4);
    putLe(out, 60, miniFatFirst, 4);
    putLe(out, 64, miniFatCount, 4);
    putLe(out, 68, kEnd, 4);
    putLe(out, 72, 0, 4);
    putLe(out, 76, 0, 4);
    for (std::size_t i = 1; i < 109; ++i)
        putLe(out, 76 + i * 4, 0xFFFFFFFF, 4);
    for (const Bytes& s : sectors)
        append(out, s);
    return out;
}

Bytes buildZip(const std::vector<ZipMember>& members, std::string_view comment, ZipSizes sizes) {
    // Zip64Streamed is both Zip64 and streamed, while Zip64Extra keeps the sizes in the local
    // header's extra field.
    const bool zip64 = sizes == ZipSizes::Zip64Streamed || sizes == ZipSizes::Zip64Extra;
    const bool streamed = sizes != ZipSizes::InHeader && sizes != ZipSizes::Zip64Extra;
    Bytes out, central;
    for (const ZipMember& m : members) {
        const std::uint32_t crc = static_cast<std::uint32_t>(
            crc32(0, reinterpret_cast<const Bytef*>(m.data.data()), static_cast<uInt>(m.data.size())));
        // A claimed size of 0 means the real data size.
        const std::uint32_t unpacked = m.claimedUnpacked ? m.claimedUnpacked : static_cast<std::uint32_t>(m.data.size());
        Bytes local(30, std::byte{0});
        putLe(local, 0, 0x04034B50, 4);
        putLe(local, 4, zip64 ? 45 : 10, 2);
        // Flag bit 3 (value 8) marks that a descriptor follows the data.
        putLe(local, 6, streamed ? 8 : 0, 2);
        putLe(local, 10, 0x21, 2);    // 00:01:02
        putLe(local, 12, 0x5862, 2);  // 2024-03-02
        // The local CRC is written when the sizes are in the header and for Zip64Streamed; the
        // other streamed forms leave it 0.
        putLe(local, 14, sizes == ZipSizes::Zip64Streamed || !streamed ? crc : 0, 4);
        putLe(local, 18, zip64 ? 0xFFFFFFFF : streamed ? 0 : m.data.size(), 4);
        putLe(local, 22, zip64 ? 0xFFFFFFFF : streamed ? 0 : unpacked, 4);
        putLe(local, 26, m.name.size(), 2);
        Bytes extra;
        // Extra field id 1 with 16 data bytes. The two sizes are filled only when the member is
        // not streamed.
        if (zip64) {
            extra.resize(20, std::byte{0});
            putLe(extra, 0, 1, 2);
            putLe(extra, 2, 16, 2);
            if (!streamed) {
                putLe(extra, 4, unpacked, 8);
                putLe(extra, 12, m.data.size(), 8);
            }
            putLe(local, 28, extra.size(), 2);
        }
        // The central entry always holds the real CRC and the 32-bit sizes.
        Bytes c(46, std::byte{0});
        putLe(c, 0, 0x02014B50, 4);
        putLe(c, 4, 20, 2);
        putLe(c, 6, 10, 2);
        putLe(c, 8, streamed ? 8 : 0, 2);
        putLe(c, 12, 0x21, 2);
        putLe(c, 14, 0x5862, 2);
        putLe(c, 16, crc, 4);
        putLe(c, 20, m.data.size(), 4);
        putLe(c, 24, unpacked, 4);
        putLe(c, 28, m.name.size(), 2);
        Bytes named = c;
        const std::uint64_t localAt = out.size();
        append(out, local);
        append(out, bytesOf(m.name));
        append(out, extra);
        append(out, m.data);
        // Offset 42 gets the place where this member's local header begins.
        putLe(named, 42, localAt, 4);
        append(central, named);
        append(central, bytesOf(m.name));
        if (streamed) {
            // Unsigned forms drop the signature, and the 64 forms widen both sizes. Descriptor is
            // 16 bytes, Descriptor64Unsigned 20, and the Zip64 forms 24.
            const bool signed_ = sizes == ZipSizes::Descriptor || sizes == ZipSizes::Descriptor64 || zip64;
            const bool wide = sizes == ZipSizes::Descriptor64 || sizes == ZipSizes::Descriptor64Unsigned || zip64;
            Bytes d(signed_ ? 4 : 0, std::byte{0});
            if (signed_)
                putLe(d, 0, 0x08074B50, 4);
            const std::size_t at = d.size();
            d.resize(at + 4 + (wide ? 16 : 8));
            putLe(d, at, crc, 4);
            putLe(d, at + 4, m.data.size(), wide ? 8 : 4);
            putLe(d, at + (wide ? 12 : 8), unpacked, wide ? 8 : 4);
            append(out, d);
        }
    }
    const std::uint64_t centralAt = out.size();
    append(out, central);
    if (zip64) {
        // A 56-byte Zip64 end record, then a 20-byte locator at 56. The locator's offset field
        // holds out.size(), which is where the record begins, since it is not yet appended.
        Bytes end64(56 + 20, std::byte{0});
        putLe(end64, 0, 0x06064B50, 4);
        putLe(end64, 4, 44, 8);
        putLe(end64, 12, 45, 2);
        putLe(end64, 14, 45, 2);
        putLe(end64, 24, members.size(), 8);
        putLe(end64, 32, members.size(), 8);
        putLe(end64, 40, central.size(), 8);
        putLe(end64, 48, centralAt, 8);
        putLe(end64, 56, 0x07064B50, 4);  // the locator
        putLe(end64, 64, out.size(), 8);
        putLe(end64, 72, 1, 4);
        append(out, end64);
    }
    // 22 bytes with the member counts in 2-byte fields, followed by the comment.
    Bytes end(22, std::byte{0});
    putLe(end, 0, 0x06054B50, 4);
    putLe(end, 8, members.size(), 2);
    putLe(end, 10, members.size(), 2);
    putLe(end, 12, central.size(), 4);
    putLe(end, 16, centralAt, 4);
    putLe(end, 20, comment.size(), 2);
    append(out, end);
    append(out, bytesOf(comment));
    return out;
}

Bytes rarMarker() { return bytesOf(std::string_view("Rar!\x1a\x07\x00", 7)); }

// A 32-byte header, then the name, then packed bytes of 0x5A, so the block is 32 + name + packed
// bytes long. The size at offset 5 covers only the header and the name.
Bytes rarFileBlock(std::string_view name, std::uint32_t packed, std::uint32_t unpacked, std::uint16_t dosTime,
                   std::uint16_t dosDate) {
    Bytes b(32, std::byte{0});
    b[2] = std::byte{0x74};
    putLe(b, 3, 0x8000, 2);
    putLe(b, 5, 32 + name.size(), 2);
    putLe(b, 7, packed, 4);
    putLe(b, 11, unpacked, 4);
    putLe(b, 20, dosTime, 2);
    putLe(b, 22, dosDate, 2);
    putLe(b, 26, name.size(), 2);
    append(b, bytesOf(name));
    b.resize(b.size() + packed, std::byte{0x5A});
    return b;
}

// A 7-byte block whose size field is its own 7.
Bytes rarEnd() {
    Bytes b(7, std::byte{0});
    b[2] = std::byte{0x7B};
    putLe(b, 5, 7, 2);
    return b;
}
