// Small FAT volumes built in memory for the parser's tests: a boot sector
// with chosen fields, FAT entries, directory entries and long names, and a
// sector source over the bytes that can be told to fail some sectors.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "Base/Bytes.h"
#include "ParseFileSystem/ParseFat/SectorSource.h"

namespace fat_test {

struct BootParams {
    bool fat32 = false;
    std::uint16_t bytesPerSector = 512;
    std::uint8_t sectorsPerCluster = 1;
    std::uint16_t reserved = 4;
    std::uint8_t fats = 2;
    std::uint16_t rootEntries = 64;    // 0 for FAT32
    std::uint32_t fatSectors = 4;      // in the boot sector's sector size
    std::uint32_t totalSectors = 2048; // in the boot sector's sector size
    std::uint32_t rootCluster = 2;
};

std::vector<std::uint8_t> makeBootSector(const BootParams& p);

// A short entry; name11 is the 11 name bytes as stored ("FOO     TXT").
std::vector<std::uint8_t> shortEntry(const std::string& name11, std::uint8_t attr, std::uint32_t cluster,
                                     std::uint32_t size, std::uint16_t date = 0x5A21, std::uint16_t time = 0x51DD);
// The long-name parts of `name` for the short entry, last part first.
std::vector<std::uint8_t> longEntries(const std::u16string& name, const std::string& shortName11);
// Marks every entry of a block as deleted.
void deleteEntries(std::vector<std::uint8_t>& entries);
// An entry with the byte at `at` set to `value`.
std::vector<std::uint8_t> withByte(std::vector<std::uint8_t> entry, std::size_t at, std::uint8_t value);
// 32 bytes of a CSV file's line that pass a short entry's slot tests (a
// name, valid dates and times, a file's attribute) but were never written
// as one (a ';' in the name and the case byte).
std::vector<std::uint8_t> textPassingAsEntry();
// Deleting on the system's own driver clears the high word of the start
// cluster; mtools keeps it. Clears it in every deleted short entry of the
// image that starts at `cluster` and holds `size` bytes; how many there were.
std::size_t clearDeletedHighWord(std::vector<std::uint8_t>& image, std::uint32_t cluster, std::uint32_t size);
// The same for every deleted file a parse of the FAT32 volume image (no scan)
// lists past cluster 65535, as a system that clears high words leaves every
// deleted entry; how many entries were changed. Needs the found-file services.
std::size_t clearEveryDeletedHighWord(std::vector<std::uint8_t>& image);

// A whole volume image at LBA 0.
class Volume {
public:
    explicit Volume(const BootParams& p);
    std::vector<std::uint8_t> bytes;
    BootParams params;
    std::uint64_t scale() const { return params.bytesPerSector / 512; }
    std::uint64_t fatLba(int copy) const { return (params.reserved + copy * std::uint64_t{params.fatSectors}) * scale(); }
    std::uint64_t rootLba() const { return fatLba(params.fats); }
    std::uint64_t dataLba() const { return rootLba() + (params.fat32 ? 0 : (params.rootEntries * 32 + 511) / 512); }
    std::uint64_t clusterLba(std::uint32_t c) const {
        return dataLba() + (c - 2) * std::uint64_t{params.sectorsPerCluster} * scale();
    }
    // Sets entry `cluster` in every FAT copy.
    void setFat(std::uint32_t cluster, std::uint32_t value);
    void chain(std::initializer_list<std::uint32_t> clusters);
    void write(std::uint64_t lba, const std::vector<std::uint8_t>& data);
    // The root directory's bytes (FAT16 root region or FAT32 root cluster).
    void writeRoot(const std::vector<std::uint8_t>& entries);
};

class MemorySource : public fat::SectorSource {
public:
    explicit MemorySource(std::vector<std::uint8_t>& bytes) : bytes_(bytes) {}
    bool readSectors(std::uint8_t* buffer, std::uint64_t lba, std::uint32_t count) override;
    std::string path() const override { return "memory"; }
    std::set<std::uint64_t> failing;  // sectors whose reads fail
    int reads = 0;

private:
    std::vector<std::uint8_t>& bytes_;
};

std::vector<std::uint8_t> operator+(std::vector<std::uint8_t> a, const std::vector<std::uint8_t>& b);

inline ByteView view(const std::vector<std::uint8_t>& v) { return asBytes(v.data(), v.size()); }

}  // namespace fat_test
