/*
 * These tests cover device discovery. GetAllPartInfo walks the disks, partitions and mounts under
 * the test root into global lists. GetDiskList, GetPartList, BuildDeviceList with its modes,
 * FindCurrentVolumes and FindMountOfPath then read those lists back. The soft config, volume
 * probe, block backend, language texts and scan part are all process-wide. The fixture resets
 * them, and the tests without it restore the lists themselves. GetAllPartInfo must run before the
 * getters see anything, and a StatusWord carries stop requests in and the final status out.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>

#include "Base/Config.h"
#include "Base/DeviceList.h"
#include "Base/DiskHandle.h"
#include "Base/LangText.h"
#include "Base/ProgressInfo.h"
#include "Base/TextUtil.h"
#include "Base/VolumeProbe.h"
#include "Platform/BlockDevice.h"
#include "Platform/SysPaths.h"
#include "tests/support/DiskImage.h"
#include "tests/support/FakeAppServices.h"
#include "tests/support/FakeMachine.h"

using namespace parts_test;
namespace fs = std::filesystem;

namespace {

// A package value of the default edition, as the package reader stores it.
void setSoftCfg(const std::string& key, const std::string& value) {
    // The key is written as "Default-<key>:", the form the package reader stores.
    SetCfgValue(SoftCfgTable(), "Default-" + key + ":", value);
    // Flags the table as loaded after the value is written.
    SoftCfgLoaded.store(1);
}

class DeviceListTest : public ::testing::Test {
protected:
    // No volume probe is set, so partitions without a mount are not recognized unless a test
    // installs NameProbe. DeviceInfoReady is cleared so a walk can be seen to set it.
    void SetUp() override {
        ResetSoftCfgForTests();
        setVolumeProbe(nullptr);
        SetLangText("LocalDisk", "Local Disk");
        DeviceInfoReady = false;
    }
    void TearDown() override {
        ResetSoftCfgForTests();
        // Clearing the lists and scan part keeps this fixture's results out of the fixture-less
        // tests that follow.
        SetDeviceLists({}, {});
        StoreScanPart(CPartInfo{});
    }
    FakeMachine m_;
};

// sda, sdb and nine more disks make eleven. loop0, with nothing attached, is left out. Disks are
// numbered in list order, so sdk is 10.
TEST_F(DeviceListTest, DisksVolumesAndUnmountedPartitions) {
    // sda: fixed, a mounted partition at 2048 (mounted twice) and one in
    // its table that is not mounted; sdb: removable, nothing mounted;
    // loop0: no file attached, left out; nine more disks, so that more than
    // ten are listed.
    Image table{0};
    table.at[0] = tableSector({{0x83, 2048, 300000}, {0x07, 400000, 500000}});
    Sector boot{};
    // The partition at 400000 gets a sector ending in the boot signature bytes 0x55 0xAA.
    boot[510] = 0x55;
    boot[511] = 0xAA;
    table.at[400000] = boot;
    m_.disk("sda", "8:0", 1000000, false, 4096, &table);
    m_.partition("sda", "sda1", "8:1", 2048, 300000);
    m_.disk("sdb", "8:16", 100000000, true);
    m_.disk("loop0", "7:0", 300000);
    // sdc to sdk, nine disks, with minor numbers 32 to 160 in steps of 16.
    for (char c = 'c'; c <= 'k'; ++c)
        m_.disk(std::string("sd") + c, "8:" + std::to_string(16 * (c - 'a')), 200000);
    m_.mount("8:1", "/mnt/d", "ext4", "/dev/sda1");
    m_.mount("8:1", "/srv/again", "ext4", "/dev/sda1");
    // The source /dev/sda9 is no listed device, so this mount adds no volume.
    m_.mount("0:52", "/mnt/fuse", "fuseblk", "/dev/sda9");  // not a listed device

    platform::StatusWord status{0};
    GetAllPartInfo(status);
    // With no stop requested, the walk ends as finished and sets DeviceInfoReady.
    EXPECT_EQ(status.load(), platform::kStatusFinished);
    EXPECT_TRUE(DeviceInfoReady);

    std::vector<CPartInfo> disks, parts;
    ASSERT_TRUE(GetDiskList(disks));
    ASSERT_TRUE(GetPartList(parts));
    ASSERT_EQ(disks.size(), 11u);
    EXPECT_EQ(fs::path(disks[0].openPath).filename(), "sda");
    EXPECT_EQ(fs::path(disks[10].openPath).filename(), "sdk");
    EXPECT_EQ(disks[10].diskNumber, 10u);
    EXPECT_EQ(disks[0].trim, 1u);
    EXPECT_EQ(disks[1].removable, 1u);
    EXPECT_EQ(disks[0].sectorCount, 1000000u);

    ASSERT_GE(parts.size(), 3u);
    const CPartInfo& v = parts[0];
    EXPECT_EQ(v.deviceKind, kDevVolume);
    EXPECT_EQ(v.volumePath, "/mnt/d");
    EXPECT_EQ(v.displayName, "Local Disk (/mnt/d ext4)");
    EXPECT_EQ(v.diskStartLba, 2048u);
    // The volume's length is its device's 300000 sectors.
    EXPECT_EQ(v.sectorCount, 300000u);  // the device's length
    EXPECT_EQ(v.trim, 1u);
    // sda1 is mounted twice but is listed as one volume.
    EXPECT_EQ(std::count_if(parts.begin(), parts.end(), [](const CPartInfo& p) { return p.deviceKind == kDevVolume; }),
              1);
    // sda's unmounted partition from its table, then the removable disk's area as a region of kind 4.
    auto unmounted = std::find_if(parts.begin(), parts.end(), [](const CPartInfo& p) { return p.startLba == 400000; });
    ASSERT_NE(unmounted, parts.end());
    EXPECT_EQ(unmounted->deviceKind, kDevPartition);
    EXPECT_EQ(unmounted->sectorCount, 500000u);
    // The removable sdb has nothing mounted, so its whole 100000000 sectors are listed as a
    // disk-kind area.
    auto removable = std::find_if(parts.begin(), parts.end(), [](const CPartInfo& p) { return p.diskNumber == 1; });
    ASSERT_NE(removable, parts.end());
    EXPECT_EQ(removable->deviceKind, kDevDisk);
    EXPECT_EQ(removable->sectorCount, 100000000u);
}

// Knows FAT32 and NTFS by their boot sectors' names, and a FAT32 label.
class NameProbe final : public IVolumeProbe {
public:
    // Installs itself as the process's volume probe for its lifetime, and the destructor removes
    // it, so the probe stays within one test.
    NameProbe() { setVolumeProbe(this); }
    ~NameProbe() override { setVolumeProbe(nullptr); }
    // Compares names at 0x52 and 3. The size check keeps a short view from being read past its
    // end.
    FileSysType BootSectorType(ByteView s) override {
        auto is = [&](std::size_t at, std::string_view name) {
            return s.size() >= at + name.size() &&
                   std::equal(name.begin(), name.end(), s.begin() + at,
                              [](char c, std::byte b) { return static_cast<std::byte>(c) == b; });
        };
        return is(0x52, "FAT32   ") ? kFsFat32 : is(3, "NTFS    ") ? kFsNtfs : kFsNone;
    }
    // Always reads the asked sector and reports it as the source, so no backup is ever used.
    bool ReadBootSector(const CDiskHandle& disk, std::uint64_t lba, std::uint64_t,
                        std::span<std::byte, kSectorSize> sector, std::uint64_t& from) override {
        from = lba;
        return ReadSectors(disk, sector, lba, 1);
    }
    bool MakePartInfoFromBootSector(CPartInfo&, const CPartInfo&, const CDiskHandle&, std::uint64_t, std::uint64_t,
                                    std::uint64_t) override {
        return false;
    }
    std::uint64_t VolumeSectors(ByteView) override { return 0; }
    // Reads 11 bytes at 0x47 of FAT32 boot sectors and trims trailing spaces. "BILDER     "
    // becomes "BILDER", and "NO NAME" becomes empty.
    void ReadVolumeLabel(const CDiskHandle&, CPartInfo& part) override {
        if (part.fileSysType != kFsFat32)
            return;
        std::string label(reinterpret_cast<const char*>(part.bootSector.data()) + 0x47, 11);
        label.erase(label.find_last_not_of(' ') + 1);
        part.label = label == "NO NAME" ? "" : label;
    }
    bool DetectVolumeFsType(const CDiskHandle&, CPartInfo&, FileSysType& type) override {
        type = kFsNone;
        return false;
    }
    void ReadFreeSpace(const CDiskHandle&, CPartInfo& part) override { part.freeSectors = kFreeSectorsUnknown; }
};

// A sector with a name at the given offset, an optional 11-byte label at 0x47, and the boot
// signature bytes.
Sector namedBootSector(const char* offsetName, std::size_t at, const char* label = nullptr) {
    Sector s{};
    std::memcpy(s.data() + at, offsetName, std::strlen(offsetName));
    if (label)
        std::memcpy(s.data() + 0x47, label, 11);
    s[510] = 0x55;
    s[511] = 0xAA;
    return s;
}

// Unmounted partitions and whole disks whose boot sector the probe knows become volumes. sda3's
// unknown sector does not.
TEST_F(DeviceListTest, UnmountedVolumesWithAKnownFileSystemAreVolumesToo) {
    // sda: sda1 mounted, sda2 an unmounted FAT32 labelled BILDER, sda3
    // nothing known; sdb: a removable card formatted whole, no label;
    // loop0 an image whose partition is attached as loop1 over a slice, NTFS.
    NameProbe probe;
    m_.disk("sda", "8:0", 1000000);
    m_.partition("sda", "sda1", "8:1", 2048, 300000);
    m_.partition("sda", "sda2", "8:2", 302048, 300000);
    m_.partition("sda", "sda3", "8:3", 602048, 300000);
    m_.mount("8:1", "/mnt/d", "ext4", "/dev/sda1");
    Image card{0};
    card.at[0] = namedBootSector("FAT32   ", 0x52, "NO NAME    ");
    m_.disk("sdb", "8:16", 200000, true, 0, &card);
    m_.loop("loop0", "7:0", "/img/stick.img", 0, 0, 1000000);
    Image slice{0};
    slice.at[0] = namedBootSector("NTFS    ", 3);
    // The slice starts 2048 * 512 bytes into stick.img. It is listed at diskStartLba 2048, on the
    // image's loop disk.
    m_.loop("loop1", "7:1", "/img/stick.img", 2048 * 512, 0, 500000, &slice);
    {
        // sda2's boot sector is written into its own device node, the file the walk opens for that
        // partition.
        std::fstream sda2(m_.root() / "dev/sda2", std::ios::in | std::ios::out | std::ios::binary);
        const Sector boot = namedBootSector("FAT32   ", 0x52, "BILDER     ");
        sda2.write(reinterpret_cast<const char*>(boot.data()), boot.size());
    }
    // Without this, loop disks are not listed.
    setSoftCfg("ListVirtualDisks", "1");
    platform::StatusWord status{0};
    GetAllPartInfo(status);

    std::vector<CPartInfo> parts;
    ASSERT_TRUE(GetPartList(parts));
    std::vector<std::string> volumes;
    for (const CPartInfo& p : parts)
        if (p.deviceKind == kDevVolume)
            volumes.push_back(p.displayName + " mounted=" + std::to_string(p.mounted) +
                              " usb=" + std::to_string(p.removable) + " at " + std::to_string(p.diskStartLba) +
                              " path=" + p.volumePath);
    std::sort(volumes.begin(), volumes.end());
    // A volume without a label is named by its device. The card, formatted whole, starts at 0 and
    // is flagged usb.
    EXPECT_EQ(volumes, (std::vector<std::string>{
                           "BILDER (sda2 FAT32) mounted=0 usb=0 at 302048 path=",
                           "Local Disk (/mnt/d ext4) mounted=1 usb=0 at 2048 path=/mnt/d",
                           "loop1 (NTFS) mounted=0 usb=0 at 2048 path=",
                           "sdb (FAT32) mounted=0 usb=1 at 0 path=",
                       }));
    auto sda2 = std::find_if(parts.begin(), parts.end(), [](const CPartInfo& p) { return p.label == "BILDER"; });
    ASSERT_NE(sda2, parts.end());
    EXPECT_EQ(fs::path(sda2->openPath).filename(), "sda2");
    EXPECT_EQ(sda2->sectorCount, 300000u);
    EXPECT_EQ(sda2->fileSysType, kFsFat32);
    EXPECT_EQ(std::count_if(parts.begin(), parts.end(), [](const CPartInfo& p) { return p.diskNumber == 1 &&
                                                                                        p.deviceKind == kDevDisk; }),
              0) << "the card is one volume: no uncovered area is left of it";

    // "Deleted files" lists every volume; "USB drive or card" the card's
    // (the loop disk is no USB device); "Lost partition" none of them.
    auto listedNames = [](std::uint32_t mode) {
        std::vector<CPartInfo> out;
        BuildDeviceList(mode, out);
        std::vector<std::string> names;
        for (const CPartInfo& p : out)
            if (p.listed && p.deviceKind == kDevVolume)
                names.push_back(fs::path(p.openPath).filename());
        std::sort(names.begin(), names.end());
        return names;
    };
    // Mode 1 lists every volume, mode 3 only the removable card, and mode 2 none.
    EXPECT_EQ(listedNames(1), (std::vector<std::string>{"loop1", "sda1", "sda2", "sdb"}));
    EXPECT_EQ(listedNames(3), (std::vector<std::string>{"sdb"}));
    EXPECT_TRUE(listedNames(2).empty());
}

// A partition of a table the system made no device for (a loop disk in a
// container) that holds a known file system counts as a volume in the modes
// that list volumes.
TEST(DeviceModesTest, TablePartitionsWithAKnownFileSystemCountAsVolumes) {
    CPartInfo fat, unknown;
    fat.deviceKind = unknown.deviceKind = kDevPartition;
    fat.fileSysType = kFsFat32;
    SetDeviceLists({}, {fat, unknown});
    // The FAT32 partition is listed in modes 1 and 4. The partition with no known file system is
    // listed in mode 2.
    for (auto [mode, listed] : {std::pair{1u, std::vector<std::uint32_t>{1, 0}}, {2u, {0, 1}}, {4u, {1, 0}}}) {
        std::vector<CPartInfo> out;
        BuildDeviceList(mode, out);
        ASSERT_EQ(out.size(), 2u);
        EXPECT_EQ((std::vector<std::uint32_t>{out[0].listed, out[1].listed}), listed) << "mode " << mode;
    }
    // Without a fixture, the lists are reset here.
    SetDeviceLists({}, {});
}

// Without ListVirtualDisks, loop disks with a file and mapper disks are listed, while loop1 with
// nothing attached, the snap loop and memory disks are not. Names come from the attached file's
// name, from dm/name without its newline, or from the node's path.
TEST_F(DeviceListTest, AttachedLoopAndMapperDisksAreListedByTheirNamesMemoryDisksWhenAdmitted) {
    // loop0 shows an image, loop1 has nothing attached, loop2 is a snap
    // package; dm-0 is an LVM volume; ram0 and zram0 are memory.
    m_.loop("loop0", "7:0", "/home/me/card image.img", 0, 0, 300000);
    m_.disk("loop1", "7:1", 300000);
    m_.loop("loop2", "7:2", "/var/lib/snapd/snaps/core22_1380.snap", 0, 0, 150000);
    m_.disk("dm-0", "253:0", 300000);
    fs::create_directories(m_.root() / "sys/block/dm-0/dm");
    std::ofstream(m_.root() / "sys/block/dm-0/dm/name") << "vg0-photos\n";
    m_.disk("ram0", "1:0", 300000);
    m_.disk("zram0", "252:0", 300000);
    auto listed = [] {
        platform::StatusWord status{0};
        GetAllPartInfo(status);
        std::vector<CPartInfo> disks;
        (void)GetDiskList(disks);
        std::vector<std::string> names;
        for (const CPartInfo& d : disks)
            names.push_back(fs::path(d.openPath).filename().string() + "=" + d.displayName);
        return names;
    };
    EXPECT_EQ(listed(), (std::vector<std::string>{"dm-0=vg0-photos", "loop0=card image.img"}));
    setSoftCfg("ListVirtualDisks", "1");
    EXPECT_EQ(listed(), (std::vector<std::string>{"dm-0=vg0-photos", "loop0=card image.img",
                                                  "ram0=" + (m_.root() / "dev/ram0").string(),
                                                  "zram0=" + (m_.root() / "dev/zram0").string()}));
}

TEST_F(DeviceListTest, DisksThatCannotBeOpenedAreToldWithTheSystemsReason) {
    // sdb's node is missing, as a container shows a disk without its node.
    m_.disk("sda", "8:0", 300000);
    m_.disk("sdb", "8:16", 300000);
    fs::remove(m_.root() / "dev/sdb");
    platform::StatusWord status{0};
    GetAllPartInfo(status);
    // Each disk whose node could not be opened is kept with its path and the errno from the open.
    std::vector<DiskOpenFailure> failures = GetDiskOpenFailures();
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].path, (m_.root() / "dev/sdb").string());
    EXPECT_EQ(failures[0].error, ENOENT);
    std::vector<CPartInfo> disks;
    ASSERT_TRUE(GetDiskList(disks));
    EXPECT_EQ(disks.size(), 1u);

    // No disk at all: the lists stay empty, the reasons are kept.
    fs::remove(m_.root() / "dev/sda");
    status.store(0);
    GetAllPartInfo(status);
    // With no disk that opens, the walk ends as stop requested, and the failures of both disks are
    // kept.
    EXPECT_EQ(status.load(), platform::kStatusStopRequested);
    EXPECT_EQ(GetDiskOpenFailures().size(), 2u);

    // Only a permission error of a program without root's rights is helped by them.
    struct Case {
        int error;
        bool asRoot, helps;
    } cases[] = {{EACCES, false, true}, {EPERM, false, true}, {EACCES, true, false},
                 {EPERM, true, false},  {ENOENT, false, false}, {EROFS, false, false}};
    // Only EACCES or EPERM without root would be helped by root's rights.
    for (const Case& c : cases)
        EXPECT_EQ(RootRightsWouldHelp(c.error, c.asRoot), c.helps) << c.error << " root " << c.asRoot;
}

// Loop devices over the same file at an offset become partitions of the loop disk that shows the
// whole file, with their LBA taken from the byte offset. loop3's file has no whole-file loop disk,
// so it is a disk.
TEST_F(DeviceListTest, LoopSlicesArePartitionsOfTheWholeLoopDisk) {
    // loop0 shows disk.img whole; loop1 and loop2 its partitions at 2048 and
    // 400000 (loop2 mounted through FUSE: an anonymous device number);
    // loop3 a slice of another file, which is a disk of its own.
    Image table{0};
    table.at[0] = tableSector({{0x83, 2048, 300000}, {0x07, 400000, 500000}});
    m_.loop("loop0", "7:0", "/img/disk.img", 0, 0, 1000000, &table);
    m_.loop("loop1", "7:1", "/img/disk.img", 2048 * 512, 300000 * 512, 300000);
    m_.loop("loop2", "7:2", "/img/disk.img", 400000 * 512, 0, 600000);
    m_.loop("loop3", "7:3", "/img/other.img", 1048576, 0, 200000);
    m_.mount("7:1", "/mnt/a", "ext4", "/dev/loop1");
    // mountinfo writes a space as \040, and it is decoded into "/Shared Docs".
    m_.mount("0:61", "/mnt/b", "fuse.exfat", "/dev/loop2", "/Shared\\040Docs");  // a bind mount of a folder
    setSoftCfg("ListVirtualDisks", "1");
    platform::StatusWord status{0};
    GetAllPartInfo(status);

    std::vector<CPartInfo> disks, parts;
    ASSERT_TRUE(GetDiskList(disks));
    ASSERT_EQ(disks.size(), 2u);
    EXPECT_EQ(fs::path(disks[0].openPath).filename(), "loop0");
    EXPECT_EQ(fs::path(disks[1].openPath).filename(), "loop3");
    ASSERT_TRUE(GetPartList(parts));
    // Both of loop0's table partitions are mounted, so no area of loop0 is left for the parts
    // list.
    ASSERT_EQ(parts.size(), 2u) << "both partitions mounted: nothing left over on loop0";
    EXPECT_EQ(parts[0].volumePath, "/mnt/a");
    EXPECT_EQ(parts[0].diskStartLba, 2048u);
    EXPECT_EQ(parts[0].sectorCount, 300000u);
    EXPECT_EQ(fs::path(parts[0].openPath).filename(), "loop1");
    EXPECT_EQ(parts[0].mountRoot, "/");
    EXPECT_EQ(parts[1].volumePath, "/mnt/b");
    EXPECT_EQ(parts[1].mountRoot, "/Shared Docs");
    EXPECT_EQ(parts[1].diskNumber, 0u);
    EXPECT_EQ(parts[1].diskStartLba, 400000u);
    EXPECT_EQ(parts[1].sectorCount, 600000u);
}

// A target with an open path is matched by its device, and the number it carries is ignored. A
// target without a path falls back to its number.
TEST_F(DeviceListTest, ADiskTargetGetsTheVolumesOfItsOwnDevice) {
    // loop0's volume mounted through FUSE (an anonymous device number, the
    // loop device as its source), loop1's by the kernel. A target is found
    // by its device, not by the number it carries.
    m_.loop("loop0", "7:0", "/img/a.img", 0, 0, 300000);
    m_.loop("loop1", "7:1", "/img/b.img", 0, 0, 200000);
    // The device number 0:58 is anonymous. The volume is tied to loop0 through its source
    // /dev/loop0.
    m_.mount("0:58", "/mnt/ex", "fuseblk", "/dev/loop0");
    m_.mount("7:1", "/mnt/nt", "fuseblk", "/dev/loop1");
    setSoftCfg("ListVirtualDisks", "1");
    platform::StatusWord status{0};
    GetAllPartInfo(status);

    struct Case {
        const char* openPath;  // the target's, relative to the fake /dev; "" for none
        std::uint32_t numberCarried;
        std::vector<std::string> volumes;
    };
    const Case cases[] = {
        {"loop1", 1, {"/mnt/nt"}},
        {"loop1", 0, {"/mnt/nt"}},  // opened by path, never taken from the lists
        {"loop0", 0, {"/mnt/ex"}},
        {"other.img", 0, {}},        // no listed disk: none of another's volumes
        {"", 0, {"/mnt/ex"}},        // no path: the number is all there is
    };
    // other.img exists but is no listed disk, so its target finds nothing.
    std::ofstream(m_.root() / "dev" / "other.img").close();
    for (const Case& c : cases) {
        CPartInfo target;
        target.deviceKind = kDevDisk;
        target.diskNumber = c.numberCarried;
        if (*c.openPath)
            target.openPath = (m_.root() / "dev" / c.openPath).string();
        StoreScanPart(target);
        std::vector<CPartInfo> out;
        // Returns true exactly when at least one volume is found.
        EXPECT_EQ(FindCurrentVolumes(out, c.numberCarried, 0, 300000), !c.volumes.empty()) << c.openPath;
        std::vector<std::string> got;
        for (const CPartInfo& v : out)
            got.push_back(v.volumePath);
        EXPECT_EQ(got, c.volumes) << c.openPath << " carrying " << c.numberCarried;
    }
    CPartInfo disk;
    ASSERT_TRUE(FindListedDisk((m_.root() / "dev" / "loop1").string(), disk));
    EXPECT_EQ(disk.diskNumber, 1u);
    EXPECT_FALSE(FindListedDisk((m_.root() / "dev" / "missing").string(), disk));
}

TEST_F(DeviceListTest, APathBelongsToTheInnermostMountAboveIt) {
    // The root is canonicalized so the mount points, written as resolved paths, match the resolved
    // paths of the cases.
    const fs::path top = fs::canonical(m_.root());
    for (const char* d : {"vol/sub/x", "bind", "over"})
        fs::create_directories(top / d);
    fs::create_symlink(top / "vol/sub", top / "link");
    m_.mount("8:1", "/", "ext4", "/dev/sda1");
    m_.mount("8:2", (top / "vol").string(), "ntfs", "/dev/sdb1");
    m_.mount("8:2", (top / "bind").string(), "ntfs", "/dev/sdb1", "/sub");
    m_.mount("8:3", (top / "over").string(), "ext4", "/dev/sdc1");
    // Two mounts on one point: the one listed later covers the first and wins, giving root
    // "/sub/x".
    m_.mount("8:2", (top / "over").string(), "ntfs", "/dev/sdb1", "/sub/x");  // mounted over the first
    const struct {
        fs::path path;
        std::string point, root;
    } cases[] = {
        {top / "vol/sub/x", (top / "vol").string(), "/"},
        {top / "vol", (top / "vol").string(), "/"},
        {top / "bind", (top / "bind").string(), "/sub"},
        {top / "link/x", (top / "vol").string(), "/"},  // links resolved
        {top / "over", (top / "over").string(), "/sub/x"},
        {top, "/", "/"},
    };
    for (const auto& c : cases) {
        std::string point, root;
        ASSERT_TRUE(FindMountOfPath(c.path.string(), point, root)) << c.path;
        EXPECT_EQ(point, c.point) << c.path;
        EXPECT_EQ(root, c.root) << c.path;
    }
    std::string point, root;
    // A path that does not exist belongs to no mount.
    EXPECT_FALSE(FindMountOfPath((top / "missing").string(), point, root));
}

TEST_F(DeviceListTest, StopKeepsTheVolumesFound) {
    m_.disk("sda", "8:0", 1000000);
    m_.partition("sda", "sda1", "8:1", 2048, 300000);
    m_.mount("8:1", "/mnt/d", "ext4", "/dev/sda1");
    // A stop is already requested at the start, yet the walk still ends as finished with a disk
    // list.
    platform::StatusWord status{platform::kStatusStopRequested};
    GetAllPartInfo(status);
    EXPECT_EQ(status.load(), platform::kStatusFinished);
    std::vector<CPartInfo> disks;
    EXPECT_TRUE(GetDiskList(disks));
}

// The system's devices, with the progress dialog's take done at each open:
// the worker posts before it opens, so every post is seen, none dropped.
class TakeAtEachOpen : public platform::BlockBackend {
public:
    // Wraps whichever backend is installed and installs itself. The destructor installs none, not
    // the wrapped one.
    TakeAtEachOpen() : system_(platform::blockBackend()) { platform::setBlockBackend(this); }
    ~TakeAtEachOpen() override { platform::setBlockBackend(nullptr); }
    std::unique_ptr<platform::BlockFile> open(const std::string& path, int& error) override {
        // Takes before delegating, so each post made before an open is recorded before the next
        // post can replace it.
        take();
        return system_.open(path, error);
    }
    void take() {
        CProgressInfo p;
        // Nothing is pending, so nothing is recorded.
        if (!TakeProgressInfo(p))
            return;
        if (p.kind == kProgressTexts)
            shown.push_back(utf16ToUtf8(p.texts.text1) + " | " + utf16ToUtf8(p.texts.text2) + " | " +
                            utf16ToUtf8(p.texts.text3));
        else if (p.kind == kProgressPartSearch)
            shown.push_back(std::to_string(p.partSearch.volumesFound) + " volumes, last " +
                            utf16ToUtf8(p.partSearch.label) + " " + utf16ToUtf8(p.partSearch.fsName));
    }
    // The posts taken, each turned into one line of text.
    std::vector<std::string> shown;

private:
    platform::BlockBackend& system_;
};

TEST_F(DeviceListTest, ShowsEachDevicePathThenTheVolumeCount) {
    SetLangText("Message", "提示");
    SetLangText("WaiteGetDevInfo", "正在获取设备信息");
    SetLangText("LocalDisk", "本地磁盘");
    m_.disk("sda", "8:0", 1000000);
    m_.partition("sda", "sda1", "8:1", 2048, 300000);
    m_.partition("sda", "sda2", "8:2", 302048, 697952);
    m_.disk("sdb", "8:16", 200000);
    m_.mount("8:1", "/mnt/a", "ext4", "/dev/sda1");
    m_.mount("8:2", "/mnt/b", "vfat", "/dev/sda2");
    ClearProgressInfo();
    TakeAtEachOpen dialog;
    platform::StatusWord status{0};
    GetAllPartInfo(status);
    // The last post has no open after it, so it is taken here.
    dialog.take();

    std::string dev = (m_.root() / "dev").string();
    // Each disk path is posted as the three dialog texts before that disk opens. The volume count
    // is posted once per volume found, with its label and file system.
    EXPECT_EQ(dialog.shown, (std::vector<std::string>{
                                "提示 | 正在获取设备信息 | " + dev + "/sda",
                                "提示 | 正在获取设备信息 | " + dev + "/sdb",
                                "1 volumes, last 本地磁盘 ext4",
                                "2 volumes, last 本地磁盘 vfat",
                            }));
    std::vector<CPartInfo> parts;
    ASSERT_TRUE(GetPartList(parts));
    EXPECT_EQ(parts[0].displayName, "本地磁盘 (/mnt/a ext4)");
    // These texts would otherwise stay for later tests, since SetUp sets only LocalDisk.
    ClearLangTexts();
}

// The system's devices, the first open taking a second: long enough for a
// Stop pressed as the dialog starts to land while the disks are examined.
class SlowFirstOpen : public platform::BlockBackend {
public:
    SlowFirstOpen() : system_(platform::blockBackend()) { platform::setBlockBackend(this); }
    ~SlowFirstOpen() override { platform::setBlockBackend(nullptr); }
    std::unique_ptr<platform::BlockFile> open(const std::string& path, int& error) override {
        // exchange lets only the first open sleep, even when several threads open at once.
        if (!opened_.exchange(true))
            std::this_thread::sleep_for(std::chrono::seconds(1));
        return system_.open(path, error);
    }

private:
    platform::BlockBackend& system_;
    std::atomic<bool> opened_{false};
};

TEST_F(DeviceListTest, RefreshReturnsTheListsOnceTheWorkerHasEnded) {
    testing_support::FakeAppServices app;
    std::vector<CPartInfo> out;
    // With no disk, the refresh returns false and leaves out empty.
    EXPECT_FALSE(RefreshDeviceList(out, 0)) << "no disk";
    EXPECT_TRUE(out.empty());

    m_.disk("sda", "8:0", 1000000);
    m_.partition("sda", "sda1", "8:1", 2048, 300000);
    m_.mount("8:1", "/mnt/a", "ext4", "/dev/sda1");
    ASSERT_TRUE(RefreshDeviceList(out, 1));
    // sda1's volume, then sda, which has no gap above the floor left to list.
    ASSERT_EQ(out.size(), 2u);  // the volume, then the disk (whose other areas are under the floor)
    EXPECT_EQ(out[0].volumePath, "/mnt/a");
    EXPECT_EQ(out[0].listed, 1u);
    EXPECT_EQ(out[1].deviceKind, kDevDisk);
    EXPECT_EQ(out[1].listed, 0u) << "mode 1 lists no disk";

    // Stop pressed at once: the dialog closes, the worker skips the volumes
    // and still ends with the disks it found, before the call returns.
    SlowFirstOpen slow;
    // Stop is pressed as soon as the dialog runs, landing during the first open's second-long
    // sleep.
    app.pressStopAfter(std::chrono::milliseconds(0));
    out.clear();
    EXPECT_TRUE(RefreshDeviceList(out, 0));
    // The count of dialog runs on this app object across the test's three refreshes.
    EXPECT_EQ(app.progressDlgRuns(), 3);
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(std::count_if(out.begin(), out.end(), [](const CPartInfo& p) { return p.deviceKind == kDevVolume; }),
              0);
    // Volumes are skipped, but the disks found still come back, with a disk last.
    EXPECT_EQ(out.back().deviceKind, kDevDisk);
}

TEST(UnmountedRegionsTest, GapsLongerThanTheFloor) {
    CPartInfo disk = diskRecord("d", 1000000);
    CPartInfo v;
    v.deviceKind = kDevVolume;
    v.diskStartLba = 2048;
    // The volume ends at 2048 + 847952 = 850000, leaving a 150000-sector gap up to 1000000. That
    // gap is above the floor and is listed. The 2048-sector gap before the volume is not.
    v.sectorCount = 1000000 - 2048 - 150000;
    std::vector<CPartInfo> regions = FindUnmountedRegions(disk, {v});
    ASSERT_EQ(regions.size(), 1u);
    EXPECT_EQ(regions[0].startLba, 850000u);
    EXPECT_EQ(regions[0].sectorCount, 150000u);

    // A 102400-sector gap is not listed, so the floor is at least 102400.
    v.sectorCount = 1000000 - 2048 - 102400;
    EXPECT_TRUE(FindUnmountedRegions(disk, {v}).empty());
}

TEST(DeviceModesTest, EachModeListsItsRecords) {
    CPartInfo volume, partition, usbVolume, disk, usbDisk;
    volume.volumePath = "/mnt/a";
    usbVolume.volumePath = "/media/usb";
    usbVolume.removable = 1;
    usbDisk.removable = 1;
    struct Case {
        std::uint32_t mode;
        std::vector<std::uint32_t> listed;  // volume, partition, usb volume, disk, usb disk
    };
    // Listed flags for volume, partition, usb volume, disk and usb disk. Mode 0 lists all five.
    const Case cases[] = {
        {1, {1, 0, 1, 0, 0}}, {2, {0, 1, 0, 1, 1}}, {3, {0, 0, 1, 0, 1}}, {4, {1, 0, 1, 1, 1}}, {0, {1, 1, 1, 1, 1}},
    };
    for (const Case& c : cases) {
        SetDeviceLists({disk, usbDisk}, {volume, partition, usbVolume});
        std::vector<CPartInfo> out;
        EXPECT_EQ(BuildDeviceList(c.mode, out), 2u);
        std::vector<std::uint32_t> listed;
        for (const CPartInfo& p : out)
            listed.push_back(p.listed);
        EXPECT_EQ(listed, c.listed) << "mode " << c.mode;
    }
    SetDeviceLists({}, {});
}

TEST(PartCaptionTest, LabelMountPointAndFileSystem) {
    CPartInfo p;
    p.label = "DATA";
    p.volumePath = "/mnt/d";
    p.fsName = "NTFS";
    EXPECT_EQ(GetPartCaption(p), "DATA (/mnt/d NTFS)");
    p.label = std::string(32, 'x');
    // A label of 32 characters is dropped, and only the parenthesis is left.
    EXPECT_EQ(GetPartCaption(p), " (/mnt/d NTFS)");
    p.volumePath.clear();
    p.label = "照片";
    // Without a mount point, "*" takes its place.
    EXPECT_EQ(GetPartCaption(p), "照片 (* NTFS)");
    // Not mounted: the device stands for the mount point, or for the label.
    p.deviceKind = kDevVolume;
    p.openPath = "/dev/sdb1";
    EXPECT_EQ(GetPartCaption(p), "照片 (sdb1 NTFS)");
    p.label.clear();
    EXPECT_EQ(GetPartCaption(p), "sdb1 (NTFS)");
    // A partition of a table: its label and file system.
    p.deviceKind = kDevPartition;
    EXPECT_EQ(GetPartCaption(p), "NTFS");
    p.label = "BILDER";
    EXPECT_EQ(GetPartCaption(p), "BILDER (NTFS)");
    // Names match case for case: "exfat" and "vfat" give kFsNone, and "FAT" gives kFsFat16.
    for (auto [name, type] : {std::pair{"NTFS", kFsNtfs}, {"FAT", kFsFat16}, {"FAT32", kFsFat32}, {"exFAT", kFsExfat},
                              {"exfat", kFsNone}, {"vfat", kFsNone}})
        EXPECT_EQ(FileSysTypeFromName(name), type) << name;
}

TEST(CurrentVolumesTest, ByMountPointOrByDiskRange) {
    CPartInfo a, b, c;
    a.deviceKind = b.deviceKind = c.deviceKind = kDevVolume;
    a.mounted = b.mounted = c.mounted = 1;
    a.volumePath = "/a";
    b.volumePath = "/b";
    c.volumePath = "/c";
    a.diskStartLba = 2048;
    b.diskStartLba = 500000;
    c.diskNumber = 1;
    SetDeviceLists({}, {a, b, c});
    // A volume target is matched by its mount point, so only /b is found.
    StoreScanPart(b);
    std::vector<CPartInfo> out;
    ASSERT_TRUE(FindCurrentVolumes(out, 0, 0, 0));
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].volumePath, "/b");

    CPartInfo disk;
    disk.deviceKind = kDevDisk;
    StoreScanPart(disk);
    out.clear();
    // A disk target numbered 0 with range 0 to 400000 gets /a at 2048. /b at 500000 lies outside
    // the range, and /c is on disk 1.
    ASSERT_TRUE(FindCurrentVolumes(out, 0, 0, 400000));
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].volumePath, "/a");
    SetDeviceLists({}, {});
    StoreScanPart(CPartInfo{});
}

}  // namespace
