/*
 * Builds a FAT32 benchmark image: mkfs.vfat formats a file sized from the shape, the boot sector
 * gives the layout, and Writer then writes file contents, folder entries and the root directory
 * into the data area with pwrite while keeping the FAT in memory. Clusters are 512 bytes and
 * handed out in order from next_; each folder's run is reserved before its files are stored so its
 * "." entry can name it. finish writes the FAT copies last, so it must follow every store,
 * freeChain and link call.
 */
#include "bench/fat/Fat32ImageWriter.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Base/Bytes.h"

namespace fat_bench {
namespace {

// Reserved sectors, FAT count, sectors per FAT and root cluster from the boot sector; dataLba is
// the first sector of cluster 2.
struct Layout {
    std::uint32_t reserved, fats, fatSectors, rootCluster;
    std::uint64_t dataLba;
};

// Little-endian writes, as every FAT field is stored.
void put16(std::uint8_t* p, std::uint16_t v) { p[0] = v & 0xFF; p[1] = v >> 8; }
void put32(std::uint8_t* p, std::uint32_t v) { for (int i = 0; i < 4; ++i) p[i] = (v >> (8 * i)) & 0xFF; }

// Rotates the sum right one bit and adds each byte of the 11-byte short name; a long entry carries
// it to bind to its short entry.
std::uint8_t checksum(const std::uint8_t* name11) {
    std::uint8_t sum = 0;
    for (int i = 0; i < 11; ++i)
        sum = static_cast<std::uint8_t>(((sum & 1) << 7) + (sum >> 1) + name11[i]);
    return sum;
}

// The cluster is split into its high word at offset 20 and low word at 26.
void shortEntry(std::vector<std::uint8_t>& dir, const std::string& name11, std::uint8_t attr, std::uint32_t cluster,
                std::uint32_t size) {
    std::uint8_t e[32] = {};
    std::memcpy(e, name11.data(), 11);
    e[11] = attr;
    put16(e + 14, 0x6000);  // 12:00:00
    put16(e + 16, 0x5A21);  // 2025-01-01
    put16(e + 18, 0x5A21);
    put16(e + 20, static_cast<std::uint16_t>(cluster >> 16));
    // Write time and date take the same values as creation.
    put16(e + 22, 0x6000);
    put16(e + 24, 0x5A21);
    put16(e + 26, static_cast<std::uint16_t>(cluster));
    put32(e + 28, size);
    dir.insert(dir.end(), e, e + 32);
}

// One long-name part is enough for names of up to 13 characters.
void longEntry(std::vector<std::uint8_t>& dir, const std::string& name, const std::string& name11) {
    // Byte offsets of the 13 two-byte characters within a long-name entry.
    static constexpr int kOffsets[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
    std::uint8_t e[32] = {};
    // Sequence number 1 with the last-part flag, as the name has only one part.
    e[0] = 0x41;
    e[11] = 0x0F;
    e[13] = checksum(reinterpret_cast<const std::uint8_t*>(name11.data()));
    // Characters are widened from bytes; the slot just past the name gets 0 and the rest 0xFFFF,
    // so "f0000001.bin" (12 characters) ends with 0 in slot 12.
    for (std::size_t i = 0; i < 13; ++i)
        put16(e + kOffsets[i], i < name.size() ? static_cast<std::uint8_t>(name[i]) : i == name.size() ? 0 : 0xFFFF);
    dir.insert(dir.end(), e, e + 32);
}

class Writer {
public:
    // Entries 0 and 1 of the FAT hold their reserved values.
    Writer(int fd, const Layout& l) : fd_(fd), l_(l), fat_(std::uint64_t{l.fatSectors} * 512, 0) {
        put32(fat_.data(), 0x0FFFFFF8);
        put32(fat_.data() + 4, 0x0FFFFFFF);
    }
    // Writes the bytes into a fresh chain of clusters; returns its first cluster.
    std::uint32_t store(const std::vector<std::uint8_t>& bytes, std::uint32_t first = 0) {
        // Rounded up, with at least one cluster: 100 bytes take 1, 600 take 2.
        std::uint32_t clusters = static_cast<std::uint32_t>((bytes.size() + 511) / 512);
        if (clusters == 0)
            clusters = 1;
        // With first given, the chain is written at that cluster and next_ does not move.
        std::uint32_t start = first ? first : next_;
        if (!first)
            next_ += clusters;
        // Each cluster points to the next; the last gets the end-of-chain mark.
        for (std::uint32_t i = 0; i < clusters; ++i)
            put32(fat_.data() + (start + i) * 4, i + 1 < clusters ? start + i + 1 : 0x0FFFFFFF);
        std::vector<std::uint8_t> padded(bytes);
        padded.resize(std::uint64_t{clusters} * 512, 0);
        // Cluster c starts at sector dataLba + c - 2; one failed write keeps ok_ false.
        ok_ = ok_ && pwrite(fd_, padded.data(), padded.size(), static_cast<off_t>((l_.dataLba + start - 2) * 512)) ==
                         static_cast<ssize_t>(padded.size());
        return start;
    }
    // Takes the same cluster count store will later fill at this start.
    std::uint32_t reserve(std::uint64_t bytes) {
        std::uint32_t start = next_;
        next_ += static_cast<std::uint32_t>((bytes + 511) / 512);
        return start;
    }
    // Clears only the first cluster's FAT entry.
    void freeChain(std::uint32_t first) { put32(fat_.data() + first * 4, 0); }
    void link(std::uint32_t from, std::uint32_t to) { put32(fat_.data() + from * 4, to); }
    bool finish() {
        for (std::uint32_t copy = 0; copy < l_.fats; ++copy)
            ok_ = ok_ && pwrite(fd_, fat_.data(), fat_.size(),
                                static_cast<off_t>((l_.reserved + copy * std::uint64_t{l_.fatSectors}) * 512)) ==
                             static_cast<ssize_t>(fat_.size());
        return ok_;
    }
    std::uint32_t next_ = 3;

private:
    int fd_;
    Layout l_;
    std::vector<std::uint8_t> fat_;
    bool ok_ = true;
};

}  // namespace

bool WriteFat32Image(const std::string& path, const ImageShape& shape) {
    // Two dot entries plus a long and a short entry per file: 1000 files give 64064 bytes, 126
    // clusters.
    std::uint64_t dirBytes = (2 + 2ull * shape.filesPerFolder) * 32;
    std::uint64_t clusters = 16 + shape.folders * ((dirBytes + 511) / 512 + shape.filesPerFolder * ((shape.fileBytes + 511) / 512));
    // Half a KiB per 512-byte cluster, with room added for the FATs and 4096 KiB spare.
    std::uint64_t sizeKb = clusters / 2 + clusters / 64 + 4096;
    std::remove(path.c_str());
    std::string cmd = "mkfs.vfat -C -F 32 -s 1 -g 255/63 -n BENCH '" + path + "' " + std::to_string(sizeKb) + " >/dev/null";
    if (std::system(cmd.c_str()) != 0) {
        std::fprintf(stderr, "cannot run: %s\n", cmd.c_str());
        return false;
    }
    int fd = open(path.c_str(), O_RDWR);
    std::uint8_t boot[512];
    if (fd < 0 || pread(fd, boot, 512, 0) != 512)
        return false;
    ByteView b = asBytes(boot, 512);
    // Offsets 14, 16, 36 and 44 are the standard FAT32 fields for these values.
    Layout l{leAt<std::uint16_t>(b, 14), leAt<std::uint8_t>(b, 16), leAt<std::uint32_t>(b, 36), leAt<std::uint32_t>(b, 44), 0};
    l.dataLba = l.reserved + std::uint64_t{l.fats} * l.fatSectors;
    Writer w(fd, l);
    std::vector<std::uint8_t> root;
    std::vector<std::uint8_t> content(shape.fileBytes, 'x');
    for (std::uint32_t d = 0; d < shape.folders; ++d) {
        char dn[24];
        // Space-padded to 11 characters; d % 100000 keeps five digits.
        std::snprintf(dn, sizeof dn, "DIR%05u   ", d % 100000);
        std::uint32_t dirCluster = w.reserve(dirBytes);
        std::vector<std::uint8_t> dir;
        shortEntry(dir, ".          ", 0x10, dirCluster, 0);
        shortEntry(dir, "..         ", 0x10, 0, 0);
        for (std::uint32_t f = 0; f < shape.filesPerFolder; ++f) {
            char sn[16], ln[16];
            std::snprintf(sn, sizeof sn, "F%07u BIN", f);
            std::snprintf(ln, sizeof ln, "f%07u.bin", f);
            // Each file starts with "d/f", so contents differ.
            std::snprintf(reinterpret_cast<char*>(content.data()), content.size(), "%u/%u", d, f);
            std::uint32_t c = w.store(content);
            std::size_t at = dir.size();
            longEntry(dir, ln, sn);
            shortEntry(dir, sn, 0x20, c, shape.fileBytes);
            if (f % 10 == 9) {  // deleted: entries marked, chain freed, high word cleared
                dir[at] = 0xE5;
                dir[at + 32] = 0xE5;
                dir[at + 32 + 20] = dir[at + 32 + 21] = 0;
                w.freeChain(c);
            }
        }
        w.store(dir, dirCluster);
        shortEntry(root, dn, 0x10, dirCluster, 0);
    }
    // The root keeps its first cluster (mkfs made it) and grows into new ones.
    std::vector<std::uint8_t> first(root.begin(), root.begin() + std::min<std::size_t>(512, root.size()));
    // The first 512 bytes go into mkfs's root cluster; any rest is stored in a new chain linked
    // after it.
    w.store(first, l.rootCluster);
    if (root.size() > 512)
        w.link(l.rootCluster, w.store(std::vector<std::uint8_t>(root.begin() + 512, root.end())));
    bool ok = w.finish();
    close(fd);
    return ok;
}

}  // namespace fat_bench
