// Sparse disk images built in memory for the table tests: sectors at LBAs,
// written to a temporary file.
#pragma once

#include <stdlib.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "Base/PartInfo.h"

namespace parts_test {

// Makes a unique directory with mkdtemp and removes it, with all its contents, on destruction. If
// mkdtemp fails, path_ stays empty and file() returns just the name.
class TempDir {
public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "partstest_XXXXXX").string();
        if (::mkdtemp(pattern.data()))
            path_ = pattern;
    }
    ~TempDir() {
        std::error_code ec;
        // Uses the error_code overload, so cleanup failures are ignored and the destructor never
        // throws.
        std::filesystem::remove_all(path_, ec);
    }
    std::string file(const std::string& name) const { return (path_ / name).string(); }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

using Sector = std::array<std::uint8_t, 512>;

// Writes little-endian: v = 0x12345678 puts 78 56 34 12 at off..off+3.
inline void put32(Sector& s, std::size_t off, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        s[off + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
inline void put64(std::uint8_t* p, std::uint64_t v) {
    for (int i = 0; i < 8; ++i)
        p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// A table sector with up to four entries {type, first, count, flag}.
struct Entry {
    std::uint8_t type;
    std::uint32_t first, count;
    std::uint8_t flag = 0;
};
// Entry i starts at byte 446 + 16*i, with the flag at +0, the type at +4, the first sector at +8
// and the count at +12. Bytes 510 and 511 get the 0x55 0xAA signature.
inline Sector tableSector(std::initializer_list<Entry> entries) {
    Sector s{};
    int i = 0;
    for (const Entry& e : entries) {
        std::size_t off = 446 + 16 * i++;
        s[off] = e.flag;
        s[off + 4] = e.type;
        put32(s, off + 8, e.first);
        put32(s, off + 12, e.count);
    }
    s[510] = 0x55;
    s[511] = 0xAA;
    return s;
}

// sectors is the image length in sectors; at holds only the sectors that were given content.
struct Image {
    explicit Image(std::uint64_t count = 0) : sectors(count) {}
    std::uint64_t sectors = 0;
    std::map<std::uint64_t, Sector> at;  // LBA -> sector

    std::string write(const TempDir& dir, const std::string& name) const {
        std::string path = dir.file(name);
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        for (const auto& [lba, s] : at) {
            // Seeking past the end leaves gaps between the written sectors.
            out.seekp(static_cast<std::streamoff>(lba * 512));
            out.write(reinterpret_cast<const char*>(s.data()), 512);
        }
        out.close();
        // resize_file sets the length to sectors * 512. This zero-fills any gaps and cuts off
        // sectors written beyond that count.
        std::filesystem::resize_file(path, sectors * 512);
        return path;
    }
};

// Describes the image as a whole disk, with the record's count and the device's count equal.
inline CPartInfo diskRecord(const std::string& path, std::uint64_t sectors) {
    CPartInfo d;
    d.openPath = path;
    d.sectorCount = sectors;
    d.deviceSectorCount = sectors;
    d.deviceKind = kDevDisk;
    return d;
}

}  // namespace parts_test
