// Probes the structure sectors a deep scan finds on a disk of 2,000 logical
// volumes (FAT32, NTFS and exFAT in turn, each in its own extended table):
// the extended tables, every primary boot sector and every backup (FAT32 at
// start + 6, exFAT at start + 12, NTFS in the volume's last sector). Prints
// the time and the sectors read to turn them into records, first from the
// tables and boot sectors, then from the boot sectors alone (tables lost),
// and how many volumes were found (each must be found once).
//
// The image is made at run time in the temp folder, sparse (about 110 GiB
// apparent, 170 MiB written): each volume is a copy of a template that
// mkfs.vfat, mkntfs and mkfs.exfat made, less the blocks of 0xFF that
// NTFS's log file holds, which no probe reads.
//
// Usage: partitions_bench [--keep]   (--keep: leave the image for a rerun)
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Base/DiskHandle.h"
#include "Base/PartitionTable.h"
#include "ParseFileSystem/FileSystems.h"
#include "Platform/BlockDevice.h"

namespace fs = std::filesystem;

namespace {

constexpr std::uint32_t kVolumes = 2000;
constexpr std::uint64_t kVolumeSectors = 110000;  // above the 102400-sector floor of a table entry
constexpr std::uint64_t kSlotSectors = kVolumeSectors + 2048;  // an extended table, then its volume
constexpr std::uint64_t kExtendedStart = 2048;
constexpr std::size_t kBlock = 4096;

struct Template {
    const char* name;
    std::uint32_t foundKind;
    std::uint64_t backupOffset;  // sectors after the start
    std::vector<std::pair<std::uint64_t, std::vector<char>>> blocks;  // byte offset, bytes
};

// What the reads cost: every read the devices answered, counted where the
// system is asked.
std::atomic<std::uint64_t> bytesRead{0}, readCalls{0};

class CountingFile : public platform::BlockFile {
public:
    explicit CountingFile(std::unique_ptr<platform::BlockFile> f) : f_(std::move(f)) {}
    std::uint32_t ioAlignment() const override { return f_->ioAlignment(); }
    platform::ReadOutcome readAt(std::span<std::byte> dst, std::uint64_t byteOffset) override {
        platform::ReadOutcome r = f_->readAt(dst, byteOffset);
        bytesRead += r.bytes;
        ++readCalls;
        return r;
    }
    std::optional<std::uint64_t> size(platform::SizeQuery q) override { return f_->size(q); }
    std::optional<platform::DeviceIdentity> identity() override { return f_->identity(); }

private:
    std::unique_ptr<platform::BlockFile> f_;
};

class CountingBackend : public platform::BlockBackend {
public:
    CountingBackend() : system_(platform::blockBackend()) {}
    std::unique_ptr<platform::BlockFile> open(const std::string& path, int& error) override {
        auto f = system_.open(path, error);
        return f ? std::make_unique<CountingFile>(std::move(f)) : nullptr;
    }

private:
    platform::BlockBackend& system_;
};

bool makeTemplate(Template& t, const std::string& command, const std::string& path) {
    {
        std::ofstream(path, std::ios::binary | std::ios::trunc).close();
        fs::resize_file(path, kVolumeSectors * 512);
    }
    std::string cmd = command + " '" + path + "' >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0) {
        std::fprintf(stderr, "partitions_bench: '%s' failed\n", command.c_str());
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    std::vector<char> block(kBlock);
    for (std::uint64_t off = 0; in.read(block.data(), kBlock); off += kBlock) {
        bool zero = true, ff = true;
        for (char c : block) {
            zero = zero && c == 0;
            ff = ff && c == '\xFF';
        }
        if (!zero && !ff)
            t.blocks.emplace_back(off, block);
    }
    fs::remove(path);
    return !t.blocks.empty();
}

void putEntry(char* sector, int index, std::uint8_t type, std::uint64_t first, std::uint64_t count) {
    char* e = sector + 446 + 16 * index;
    e[4] = static_cast<char>(type);
    for (int i = 0; i < 4; ++i) {
        e[8 + i] = static_cast<char>(first >> (8 * i));
        e[12 + i] = static_cast<char>(count >> (8 * i));
    }
}

std::uint64_t ebrLba(std::uint32_t i) { return kExtendedStart + i * kSlotSectors; }
std::uint64_t volumeLba(std::uint32_t i) { return ebrLba(i) + 2048; }

bool writeAt(int fd, const char* data, std::size_t size, std::uint64_t offset) {
    return ::pwrite(fd, data, size, static_cast<off_t>(offset)) == static_cast<ssize_t>(size);
}

bool makeImage(const std::string& path, const std::vector<Template>& templates) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0)
        return false;
    bool ok = ::ftruncate(fd, static_cast<off_t>((kExtendedStart + kVolumes * kSlotSectors) * 512)) == 0;
    char sector[512] = {};
    sector[510] = 0x55;
    sector[511] = static_cast<char>(0xAA);
    putEntry(sector, 0, 0x0F, kExtendedStart, kVolumes * kSlotSectors);
    ok = ok && writeAt(fd, sector, 512, 0);
    for (std::uint32_t i = 0; i < kVolumes && ok; ++i) {
        std::memset(sector, 0, 510);
        putEntry(sector, 0, 0x07, 2048, kVolumeSectors);
        if (i + 1 < kVolumes)
            putEntry(sector, 1, 0x05, ebrLba(i + 1) - kExtendedStart, kSlotSectors);
        ok = writeAt(fd, sector, 512, ebrLba(i) * 512);
        for (const auto& [off, bytes] : templates[i % templates.size()].blocks)
            ok = ok && writeAt(fd, bytes.data(), bytes.size(), volumeLba(i) * 512 + off);
    }
    ok = ::fsync(fd) == 0 && ok;
    ::close(fd);
    return ok;
}

std::vector<FoundStructureSector> foundSectors(const std::string& path, const std::vector<Template>& templates) {
    std::vector<FoundStructureSector> found;
    std::ifstream in(path, std::ios::binary);
    auto add = [&](std::uint32_t kind, std::uint64_t lba) {
        FoundStructureSector f;
        f.kind = kind;
        f.lba = lba;
        in.seekg(static_cast<std::streamoff>(lba * 512));
        in.read(reinterpret_cast<char*>(f.sector.data()), 512);
        found.push_back(f);
    };
    for (std::uint32_t i = 0; i < kVolumes; ++i) {
        const Template& t = templates[i % templates.size()];
        add(kFoundEbr, ebrLba(i));
        add(t.foundKind, volumeLba(i));
        add(t.foundKind, volumeLba(i) + t.backupOffset);
    }
    return found;
}

struct Run {
    double seconds = 0;
    std::uint64_t sectors = 0, calls = 0;
    std::size_t records = 0;
    std::uint32_t volumesOnce = 0;
};

Run probe(const std::string& path, const std::vector<FoundStructureSector>& found, bool withTables) {
    CPartInfo disk;
    disk.openPath = path;
    disk.sectorCount = disk.deviceSectorCount = fs::file_size(path) / 512;
    disk.deviceKind = kDevDisk;
    CDiskHandle handle;
    Run r;
    if (!OpenPartImage(disk, handle))
        return r;
    bytesRead = 0;
    readCalls = 0;
    std::vector<CPartInfo> list;
    auto t0 = std::chrono::steady_clock::now();
    if (withTables)
        AddPartsFromEbrSectors(list, found, handle);
    AddPartsFromBootSectors(list, found, handle);
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    r.sectors = bytesRead / 512;
    r.calls = readCalls;
    r.records = list.size();
    CloseDisk(handle);
    for (std::uint32_t i = 0; i < kVolumes; ++i) {
        int n = 0;
        for (const CPartInfo& p : list)
            n += p.startLba == volumeLba(i) && p.fileSysType != kFsNone;
        r.volumesOnce += n == 1;
    }
    return r;
}

void print(const char* what, const Run& r) {
    std::printf("%-28s %8.3f s  %9llu sectors read in %7llu reads  %5zu records, %u of %u volumes found once\n",
                what, r.seconds, static_cast<unsigned long long>(r.sectors), static_cast<unsigned long long>(r.calls),
                r.records, r.volumesOnce, kVolumes);
}

}  // namespace

int main(int argc, char** argv) {
    bool keep = argc > 1 && std::string(argv[1]) == "--keep";
    InstallFileSystemProbe();
    fs::path dir = fs::temp_directory_path();
    std::string image = (dir / "partitions-bench.img").string();
    std::vector<Template> templates = {
        {"FAT32", kFoundFat32Boot, 6, {}},
        {"NTFS", kFoundNtfsBoot, kVolumeSectors - 1, {}},
        {"exFAT", kFoundExfatBoot, 12, {}},
    };
    const char* commands[] = {"mkfs.vfat -F 32 -s 1 -n BENCH", "mkntfs -Q -F -q -H 255 -S 63 -L BENCH",
                              "mkfs.exfat -L BENCH"};
    bool reuse = keep && fs::exists(image);
    for (std::size_t i = 0; i < templates.size(); ++i)
        if (!makeTemplate(templates[i], commands[i], (dir / "partitions-bench-template.img").string()))
            return 1;
    if (!reuse) {
        auto t0 = std::chrono::steady_clock::now();
        if (!makeImage(image, templates)) {
            std::fprintf(stderr, "partitions_bench: cannot write %s\n", image.c_str());
            fs::remove(image);
            return 1;
        }
        std::printf("image: %s, %u volumes, made in %.1f s\n", image.c_str(), kVolumes,
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    std::vector<FoundStructureSector> found = foundSectors(image, templates);
    std::printf("structure sectors found: %zu\n", found.size());

    CountingBackend counting;
    platform::setBlockBackend(&counting);
    Run tables = probe(image, found, true);
    Run bootOnly = probe(image, found, false);
    platform::setBlockBackend(nullptr);
    print("tables, boot sectors", tables);
    print("boot sectors only", bootOnly);
    if (!keep)
        fs::remove(image);
    return tables.volumesOnce == kVolumes && bootOnly.volumesOnce == kVolumes ? 0 : 1;
}
