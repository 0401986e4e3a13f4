/*
 * Implements the parts and devices commands. imageDisk turns an image path into a whole-disk
 * record sized by the opened device. runParts either hands that record to the partition-table
 * reader or, with --scan, walks every sector and feeds the table and boot sectors it finds to the
 * two Add builders before sorting the result by start. imagePartitions and
 * ReportTableEntriesPastEnd reuse the same disk record. runDevices only prints what the device
 * enumeration calls collect.
 */
#include "tools/fsprobe/PartsCommand.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Base/Config.h"
#include "Base/DeviceList.h"
#include "Base/DiskHandle.h"
#include "Base/PartitionTable.h"
#include "ParseFileSystem/FileSystems.h"
#include "ParseFileSystem/ParseStatistics.h"
#include "tools/fsprobe/ReadLosses.h"

namespace fsprobe {
namespace {

// Takes the value after the first --min. strtoull with base 0 reads decimal, 0x hex or leading-0
// octal, and text that is not a number gives 0.
std::uint64_t minSectorsOf(const Options& opt) {
    // The bound i + 1 < size ignores a --min that is the last argument and has no value.
    for (std::size_t i = 0; i + 1 < opt.extra.size(); ++i)
        if (opt.extra[i] == "--min")
            return std::strtoull(opt.extra[i + 1].c_str(), nullptr, 0);
    return kMinRegionSectors;
}

bool hasFlag(const Options& opt, const char* flag) {
    return std::find(opt.extra.begin(), opt.extra.end(), flag) != opt.extra.end();
}

// A failed open leaves bytes at 0 and so sectorCount at 0, which runParts reports as unreadable.
CPartInfo imageDisk(const std::string& image) {
    CPartInfo disk;
    // The device's own length: a block device has no file size.
    std::uint64_t bytes = 0;
    CDiskHandle handle;
    if (OpenDisk(image, handle)) {
        bytes = handle.size;
        CloseDisk(handle);
    }
    disk.openPath = image;
    disk.displayName = image;
    disk.diskDisplayName = image;
    // Integer division drops a trailing partial sector of the image.
    disk.sectorCount = bytes / kSectorSize;
    disk.deviceSectorCount = disk.sectorCount;
    disk.deviceKind = kDevDisk;
    return disk;
}

const char* typeName(const CPartInfo& p) { return p.deviceKind == kDevRegion ? "region" : "partition"; }

void printPartRecords(const std::vector<CPartInfo>& list) {
    std::printf("index\tstart_lba\tsectors\ttype\tfs\tlabel\n");
    for (std::size_t i = 0; i < list.size(); ++i) {
        const CPartInfo& p = list[i];
        // Records without a file system, such as gaps, print an empty fs and label, even if a
        // label is stored.
        std::string fs = p.fileSysType != kFsNone ? FileSysTypeName(p.fileSysType) : "";
        std::string label = p.fileSysType != kFsNone ? p.label : "";
        std::printf("%zu\t%llu\t%llu\t%s\t%s\t%s\n", i, static_cast<unsigned long long>(p.startLba),
                    static_cast<unsigned long long>(p.sectorCount), typeName(p), fs.c_str(), label.c_str());
    }
}

// Stands in for the deep scan: every sector of the image through the same
// tests the scan's structure classifier applies to table and boot sectors.
std::vector<FoundStructureSector> walkSectors(const CDiskHandle& disk) {
    std::vector<FoundStructureSector> found;
    // Reads 8192 sectors per call, and the last read is cut to what remains. With lastLba 10000,
    // the second read starts at 8192 and covers 10000 - 8192 + 1 = 1809 sectors.
    constexpr std::uint32_t kStep = 8192;
    std::vector<std::byte> buf(std::size_t{kStep} * kSectorSize);
    for (std::uint64_t lba = 0; lba <= disk.lastLba; lba += kStep) {
        std::uint32_t n = static_cast<std::uint32_t>(std::min<std::uint64_t>(kStep, disk.lastLba - lba + 1));
        (void)ReadSectors(disk, buf, lba, n);
        for (std::uint32_t i = 0; i < n; ++i) {
            ByteView s = ByteView(buf).subspan(std::size_t{i} * kSectorSize, kSectorSize);
            if (!HasBootSignature(s))
                continue;
            std::uint32_t kind = 0;
            switch (volumeProbe().BootSectorType(s)) {
            case kFsNtfs: kind = kFoundNtfsBoot; break;
            case kFsFat16: kind = kFoundFat16Boot; break;
            case kFsFat32: kind = kFoundFat32Boot; break;
            case kFsExfat: kind = kFoundExfatBoot; break;
            default: break;
            }
            // Any sector past LBA 0 that passes the MBR check is recorded as an EBR, even if it
            // was also classified as a boot sector just above. LBA 0 keeps its boot-sector kind or
            // is skipped.
            if (lba + i != 0 && CheckMbrSector(s))
                kind = kFoundEbr;
            if (kind == 0)
                continue;
            FoundStructureSector f;
            f.kind = kind;
            f.lba = lba + i;
            std::memcpy(f.sector.data(), s.data(), kSectorSize);
            found.push_back(f);
        }
    }
    return found;
}

}  // namespace

std::vector<CPartInfo> imagePartitions(const std::string& image, std::uint64_t minSectors) {
    CPartInfo disk = imageDisk(image);
    std::vector<CPartInfo> out;
    // The disk record serves as both the disk and its only device. A failed read returns an empty
    // list, never a partial one.
    if (!ReadPartitionTable(disk, {disk}, out, minSectors))
        return {};
    return out;
}

bool ReportTableEntriesPastEnd(const std::string& image) {
    return PrintReadLosses(TableEntriesPastEnd(imageDisk(image)), "");
}

int runParts(const Options& opt) {
    std::uint64_t minSectors = minSectorsOf(opt);
    CPartInfo disk = imageDisk(opt.image);
    if (disk.sectorCount == 0) {
        std::fprintf(stderr, "fsprobe: cannot read %s\n", opt.image.c_str());
        return 1;
    }
    std::vector<CPartInfo> list;
    // With --scan the partition table is not read, and the list comes only from the walked
    // sectors.
    if (hasFlag(opt, "--scan")) {
        CDiskHandle handle;
        if (!OpenPartImage(disk, handle)) {
            std::fprintf(stderr, "fsprobe: cannot open %s\n", opt.image.c_str());
            return 1;
        }
        std::vector<FoundStructureSector> found = walkSectors(handle);
        // EBR-derived partitions are added before boot-sector ones. The stable sort then orders by
        // start LBA and keeps that insertion order among records with equal starts.
        AddPartsFromEbrSectors(list, found, handle, minSectors);
        AddPartsFromBootSectors(list, found, handle);
        CloseDisk(handle);
        std::stable_sort(list.begin(), list.end(),
                         [](const CPartInfo& a, const CPartInfo& b) { return a.startLba < b.startLba; });
    } else if (!ReadPartitionTable(disk, {disk}, list, minSectors)) {
        std::fprintf(stderr, "fsprobe: no usable partition table in %s\n", opt.image.c_str());
        return 1;
    }
    printPartRecords(list);
    // A volume the table names past the image's end is missing from the list.
    return !hasFlag(opt, "--scan") && ReportTableEntriesPastEnd(opt.image) ? 1 : 0;
}

int runDevices(const Options& opt) {
    // The switch is accepted in the image slot or among the extra arguments. The config value and
    // its loaded mark are set before the enumeration calls below run.
    if (opt.image == "--virtual" || hasFlag(opt, "--virtual")) {
        // As the package's setting admits ram and zram disks.
        SetCfgValue(SoftCfgTable(), "Default-ListVirtualDisks:", "1");
        SoftCfgLoaded.store(1);
    }
    std::vector<CPartInfo> disks, parts;
    platform::StatusWord status{0};
    GetAllPartInfo(status);
    GetDiskList(disks);
    GetPartList(parts);
    std::printf("disks\n");
    for (const CPartInfo& d : disks)
        std::printf("%u\t%s\t%llu\t%s\tremovable=%u\ttrim=%u\n", d.diskNumber, d.openPath.c_str(),
                    static_cast<unsigned long long>(d.deviceSectorCount), d.displayName.c_str(), d.removable, d.trim);
    std::printf("parts\n");
    for (const CPartInfo& p : parts)
        std::printf("%u\t%llu\t%llu\tkind=%u\t%s\t%s\t%s\n", p.diskNumber,
                    static_cast<unsigned long long>(p.diskStartLba + (p.deviceKind == kDevVolume ? 0 : p.startLba)),
                    static_cast<unsigned long long>(p.sectorCount), p.deviceKind, p.displayName.c_str(),
                    p.fsName.c_str(), p.label.c_str());
    return 0;
}

}  // namespace fsprobe
