#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "Base/Config.h"
#include "Base/DiskHandle.h"
#include "Base/PartitionTable.h"
#include "Base/ThreadTrace.h"
#include "FileModel/FoundFiles.h"
#include "ParseFileSystem/FileSystems.h"
#include "ParseFileSystem/ParseStatistics.h"
#include "ParseFileSystem/ParseFat/FatVisited.h"
#include "ParseFileSystem/ParseFat/FatVolume.h"
#include "tests/ParseFileSystem/ParseFat/FatTestImage.h"
#include "ParseFileSystem/ParseNtfs/NtfsLayout.h"
#include "tests/support/DiskImage.h"
#include "tests/support/FakeAppServices.h"
#include "tests/support/FakeBlockDevices.h"

#include "Base/FoundFileServices.h"
#include "tests/support/MockFoundFiles.h"

namespace {

// A package value of the default edition, as the package reader stores it.
void setSoftCfg(const std::string& key, const std::string& value) {
    SetCfgValue(SoftCfgTable(), "Default-" + key + ":", value);
    SoftCfgLoaded.store(1);
}

using ::testing::_;
using namespace testing_support;

TEST(CopyRangesToRunsTest, ReadsNoMoreRangesThanTheBlockHolds) {
    std::vector<std::byte> block(40);  // two whole ranges and a piece
    auto put = [&](std::size_t off, std::uint64_t v) {
        for (int i = 0; i < 8; ++i)
            block[off + i] = std::byte(v >> (8 * i));
    };
    put(0, 1000);
    put(8, 16);
    put(16, 5000);
    put(24, 32);
    DataRunList runs{CDataRun{}, CDataRun{}, CDataRun{}};
    ASSERT_TRUE(CopyRangesToRuns(block, 99, runs));  // a count larger than the block
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[1].startLba, 5000u);
    EXPECT_EQ(runs[1].sectorCount, 32u);
    EXPECT_EQ(runs[0].clusterCount, 0u);

    DataRunList kept{CDataRun{}};
    EXPECT_FALSE(CopyRangesToRuns(block, 0, kept));
    EXPECT_FALSE(CopyRangesToRuns(ByteView{}, 3, kept));
    EXPECT_EQ(kept.size(), 1u);
}

// Boot sectors of each kind as their tools write them, as far as the tests
// that recognise them look.
std::vector<std::byte> bootSectorOf(FileSysType type) {
    std::vector<std::byte> s(512);
    if (type == kFsFat32) {
        fat_test::BootParams p;
        p.fat32 = true;
        p.rootEntries = 0;
        p.totalSectors = 70000;
        p.fatSectors = 600;
        const std::vector<std::uint8_t> b = fat_test::makeBootSector(p);
        std::transform(b.begin(), b.begin() + 512, s.begin(), [](std::uint8_t v) { return std::byte{v}; });
        return s;
    }
    auto put = [&](std::size_t off, std::initializer_list<std::uint8_t> bytes) {
        for (std::uint8_t b : bytes)
            s[off++] = std::byte{b};
    };
    put(0, {0xEB, 0x76, 0x90});
    put(510, {0x55, 0xAA});
    if (type == kFsExfat) {
        put(3, {'E', 'X', 'F', 'A', 'T', ' ', ' ', ' '});
        put(108, {9, 3});  // 512-byte sectors, 8 a cluster
    } else {
        put(ntfs::kBootOemOffset, {'N', 'T', 'F', 'S', ' ', ' ', ' ', ' '});
        put(0x0B, {0x00, 0x02, 8});  // 512-byte sectors, 8 a cluster
        put(ntfs::kBootMediaOffset, {0xF8});
        put(ntfs::kBootSectorsPerTrackOffset, {63});
        put(ntfs::kBootClustersPerRecordOffset, {0xF6});
    }
    return s;
}

// A boot sector the disk cannot give is taken from the backup its file
// system keeps, for the partition records and the volumes the program lists
// (ReadBootSectorCopy) as for fsprobe: only where that file system keeps
// it, and only when the sector itself could not be read.
TEST(BootSectorBackupTest, AnUnreadableBootSectorIsTakenFromItsBackup) {
    constexpr std::uint64_t kStart = 1000, kSectors = 20000;
    struct Case {
        const char* name;
        FileSysType type;            // the boot sector's kind
        std::uint64_t at;            // where it lies (0: nowhere)
        bool primaryFails;
        std::uint64_t from;          // where it is taken from; 0: nothing read
    };
    const Case cases[] = {
        {"FAT32, sector 6 on", kFsFat32, kStart + 6, true, kStart + 6},
        {"exFAT, sector 12 on", kFsExfat, kStart + 12, true, kStart + 12},
        {"NTFS, the volume's last sector", kFsNtfs, kStart + kSectors - 1, true, kStart + kSectors - 1},
        {"a FAT32 sector at the volume's end is no backup", kFsFat32, kStart + kSectors - 1, true, 0},
        {"an NTFS sector 6 on is no backup", kFsNtfs, kStart + 6, true, 0},
        {"no backup either", kFsNone, 0, true, 0},
        {"a readable sector stands, boot sector or not", kFsFat32, kStart + 6, false, kStart},
    };
    InstallFileSystemProbe();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeBlockBackend backend;
        std::vector<std::byte> bytes(25000 * 512);
        if (c.type != kFsNone) {
            const std::vector<std::byte> boot = bootSectorOf(c.type);
            ASSERT_EQ(volumeProbe().BootSectorType(boot), c.type);
            std::copy(boot.begin(), boot.end(), bytes.begin() + static_cast<std::ptrdiff_t>(c.at * 512));
        }
        auto disk = backend.add("disk", bytes);
        if (c.primaryFails)
            disk->failAt(kStart * 512 + 7, platform::IoFailure::Media, EIO);
        CDiskHandle handle;
        ASSERT_TRUE(OpenDisk("disk", handle));
        CPartInfo part;
        part.sectorCount = kSectors;
        part.bootSector.fill(0xEE);
        EXPECT_EQ(ReadBootSectorCopy(handle, kStart, part), c.from != 0);
        const FileSysType got = volumeProbe().BootSectorType(asBytes(part.bootSector.data(), 512));
        EXPECT_EQ(got, c.from > kStart ? c.type : kFsNone);
        std::array<std::byte, 512> sector{};
        std::uint64_t from = 1;
        EXPECT_EQ(ReadBootSectorOrBackup(handle, kStart, kSectors, sector, from), c.from != 0);
        if (c.from != 0) {
            EXPECT_EQ(from, c.from);
        }
        CloseDisk(handle);
    }
    // Without the parsers nothing stands in for an unreadable sector.
    setVolumeProbe(nullptr);
    FakeBlockBackend backend;
    std::vector<std::byte> bytes(25000 * 512);
    const std::vector<std::byte> boot = bootSectorOf(kFsFat32);
    std::copy(boot.begin(), boot.end(), bytes.begin() + (kStart + 6) * 512);
    backend.add("disk", bytes)->failAt(kStart * 512, platform::IoFailure::Media, EIO);
    CDiskHandle handle;
    ASSERT_TRUE(OpenDisk("disk", handle));
    CPartInfo part;
    part.sectorCount = kSectors;
    EXPECT_FALSE(ReadBootSectorCopy(handle, kStart, part));
    CloseDisk(handle);
}

// A volume that runs past the end of its image (a dump that ended early) is
// noted as cut, at the first sector missing, with how much of it the image
// holds: of the record's range or its file system's own total, whichever is
// longer (a volume device shorter than its file system is cut too). The end
// of the scan tells it in its box and counts it among the losses told.
TEST(CutVolumeTest, NotedWithWhatTheImageHoldsAndTold) {
    constexpr std::uint64_t kVolume = 70000;  // the FAT32 boot sector's total
    struct Case {
        const char* what;
        std::uint64_t imageSectors, start, recordSectors;
        std::string broken;  // empty: not cut
    };
    const Case cases[] = {
        {"whole", 100000, 2048, kVolume, ""},
        {"cut inside", 50000, 2048, kVolume, "the image ends after 47952 of its 70000 sectors"},
        {"a record shorter than its file system", 30000, 0, 30000, "the image ends after 30000 of its 70000 sectors"},
        {"a record longer than its file system", 50000, 0, 80000, "the image ends after 50000 of its 80000 sectors"},
        {"starting past the end", 1000, 2048, kVolume, "the image ends after 0 of its 70000 sectors"},
    };
    InstallFileSystemProbe();
    const std::vector<std::byte> boot = bootSectorOf(kFsFat32);
    parts_test::TempDir dir;
    CPartInfo cut;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        parts_test::Image img{c.imageSectors};
        if (c.start < c.imageSectors)
            std::transform(boot.begin(), boot.end(), img.at[c.start].begin(),
                           [](std::byte b) { return std::to_integer<std::uint8_t>(b); });
        CPartInfo part;
        part.openPath = img.write(dir, std::string(c.what) + ".img");
        part.startLba = c.start;
        part.sectorCount = c.recordSectors;
        part.fileSysType = kFsFat32;
        std::transform(boot.begin(), boot.end(), part.bootSector.begin(),
                       [](std::byte b) { return std::to_integer<std::uint8_t>(b); });
        (void)TakeParseReadLosses();
        EXPECT_EQ(NoteCutVolume(part), !c.broken.empty());
        const std::vector<ParseReadLoss> losses = TakeParseReadLosses();
        if (c.broken.empty()) {
            EXPECT_TRUE(losses.empty());
            continue;
        }
        ASSERT_EQ(losses.size(), 1u);
        EXPECT_EQ(losses[0].what, "volume");
        EXPECT_EQ(losses[0].broken, c.broken);
        EXPECT_EQ(losses[0].sectors, 0u);
        EXPECT_EQ(losses[0].lba, std::max(c.start, c.imageSectors));
        if (cut.openPath.empty())
            cut = part;  // the first cut one
    }
    FakeAppServices app;
    ASSERT_TRUE(NoteCutVolume(cut));
    ASSERT_TRUE(NoteCutVolume(cut));  // parsed during the scan and after it: told once
    const std::uint64_t before = ReportedParseReadLosses();
    EXPECT_EQ(ReportParseReadLosses(), 0u);  // no sector failed
    EXPECT_EQ(ReportedParseReadLosses(), before + 1);
    const std::vector<MessageBoxCall> boxes = app.messageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_THAT(boxes[0].text, testing::HasSubstr("volume: the image ends after 47952 of its 70000 sectors"));
    setVolumeProbe(nullptr);
}

// A table entry that names a volume past the end of a whole disk image is
// noted as missing, in the wording of an image file or of a block device; a
// record that is only part of its device has no table of its own to tell.
TEST(TableEntryPastEndTest, NotedForAWholeDeviceInItsWording) {
    constexpr std::uint64_t kSectors = 50000, kPast = 60000;
    const parts_test::Sector table = parts_test::tableSector({{0x0C, 2048, 40000}, {0x07, kPast, 40000}});
    InstallFileSystemProbe();
    parts_test::TempDir dir;
    parts_test::Image img{kSectors};
    img.at[0] = table;
    CPartInfo disk = parts_test::diskRecord(img.write(dir, "cut.img"), kSectors);
    (void)TakeParseReadLosses();
    CPartInfo part = disk;
    part.sectorCount = 40000;
    EXPECT_FALSE(NoteTableEntriesPastEnd(part));
    part = disk;
    part.deviceKind = kDevPartition;
    EXPECT_FALSE(NoteTableEntriesPastEnd(part));
    EXPECT_TRUE(TakeParseReadLosses().empty());

    const std::pair<const char*, const char*> devices[] = {
        {"an image file", "past the image's end (50000 sectors): the image may be cut"},
        {"a block device", "past the disk's end (50000 sectors): the disk may be a partial copy"}};
    for (const auto& [what, wording] : devices) {
        SCOPED_TRACE(what);
        std::optional<FakeBlockBackend> backend;
        if (std::string_view(what) == "a block device") {
            std::vector<std::byte> bytes(kSectors * 512);
            std::transform(table.begin(), table.end(), bytes.begin(), [](std::uint8_t b) { return std::byte{b}; });
            backend.emplace();
            backend->add("disk", std::move(bytes));
            disk.openPath = "disk";
        }
        EXPECT_TRUE(NoteTableEntriesPastEnd(disk));
        const std::vector<ParseReadLoss> losses = TakeParseReadLosses();
        ASSERT_EQ(losses.size(), 1u);
        EXPECT_EQ(losses[0].broken, std::string("the partition table names a volume at LBA 60000, ") + wording);
        EXPECT_EQ(losses[0].lba, kPast);
        EXPECT_EQ(losses[0].sectors, 0u);
        EXPECT_TRUE(IsTableEntryPastEnd(losses[0]));
    }
    setVolumeProbe(nullptr);
}

// One flipped bit turns NTFS's 0x07 into 0x05 or 0x0F, FAT16's 0x04 into 0,
// and Linux writes 0x85 for extended: an entry of such a type over a known
// file system's boot sector rather than a table, primary or logical, is
// listed as that volume at its start, and told as a notice (the run stays
// whole), with the type and the file system found.
TEST(TableEntryPastEndTest, AnEntryTypedAsNoVolumeIsANotice) {
    constexpr std::uint64_t kSectors = 200000, kExt = 50000, kVolume = 60000;
    InstallFileSystemProbe();
    parts_test::TempDir dir;
    const std::pair<FileSysType, const char*> systems[] = {{kFsNtfs, "NTFS"}, {kFsFat32, "FAT32"}, {kFsExfat, "exFAT"}};
    for (const auto& [fs, fsName] : systems) {
        for (const std::uint8_t type : {0x05, 0x0F, 0x85, 0x00}) {
            for (const bool logical : {false, true}) {
                SCOPED_TRACE(std::string(fsName) + " typed " + std::to_string(type) + (logical ? " logical" : " primary"));
                parts_test::Image img{kSectors};
                if (logical) {
                    img.at[0] = parts_test::tableSector({{0x0C, 2048, 40000}, {0x0F, kExt, 100000}});
                    img.at[kExt] = parts_test::tableSector({{type, kVolume - kExt, 40000}});
                } else {
                    img.at[0] = parts_test::tableSector({{0x0C, 2048, 40000}, {type, kVolume, 40000}});
                }
                const std::vector<std::byte> boot = bootSectorOf(fs);
                std::transform(boot.begin(), boot.end(), img.at[kVolume].begin(),
                               [](std::byte b) { return std::to_integer<std::uint8_t>(b); });
                CPartInfo disk = parts_test::diskRecord(img.write(dir, "typed.img"), kSectors);

                std::vector<CPartInfo> out;
                std::vector<OddTypedEntry> odd;
                ASSERT_TRUE(ReadPartitionTable(disk, {disk}, out, 1, nullptr, &odd));
                const auto volume = std::find_if(out.begin(), out.end(), [](const CPartInfo& p) {
                    return p.startLba == kVolume && p.deviceKind == kDevPartition;
                });
                ASSERT_NE(volume, out.end());
                EXPECT_EQ(volume->fileSysType, fs);
                EXPECT_EQ(volume->sectorCount, 40000u);
                ASSERT_EQ(odd.size(), 1u);
                EXPECT_EQ(odd[0].type, type);

                (void)TakeParseReadLosses();
                EXPECT_FALSE(NoteTableEntriesPastEnd(disk));
                const std::vector<ParseReadLoss> losses = TakeParseReadLosses();
                ASSERT_EQ(losses.size(), 1u);
                EXPECT_TRUE(IsParseNotice(losses[0]));
                char hex[8];
                std::snprintf(hex, sizeof hex, "0x%02X", type);
                EXPECT_EQ(losses[0].broken, "the partition table's entry for the volume at LBA 60000 is typed " +
                                                std::string(hex) + ", which names no such volume; it was taken as the " +
                                                fsName + " volume its first sector holds");
            }
        }
    }
    setVolumeProbe(nullptr);
}

TEST(FirstPlainDiskTest, SkipsRemovableAndTrimDisks) {
    CPartInfo usb, ssd, hdd;
    usb.removable = 1;
    ssd.trim = 1;
    ssd.diskNumber = 1;
    hdd.diskNumber = 2;
    EXPECT_EQ(FindFirstPlainDisk({usb, ssd, hdd}), 2u);
    EXPECT_EQ(FindFirstPlainDisk({usb, ssd}), 0u);
}

class PartOpenTest : public ::testing::Test {
protected:
    void SetUp() override {
        ResetSoftCfgForTests();
        setFoundFiles(&model_);
        CPartInfo disk;
        disk.diskNumber = 0;
        CPartInfo volume;
        volume.deviceKind = kDevVolume;
        volume.volumePath = "/mnt/d";
        volume.openPath = "/nonexistent/device";
        volume.fileSysType = kFsNtfs;
        CPartInfo usb = volume;
        usb.removable = 1;
        SetDeviceLists({disk}, {volume, usb});
    }
    void TearDown() override {
        setFoundFiles(nullptr);
        SetDeviceLists({}, {});
        StoreScanPart(CPartInfo{});
        ResetSoftCfgForTests();
    }
    testing::StrictMock<MockFoundFiles> model_;
    FakeAppServices app_;
};

TEST_F(PartOpenTest, EndsTheScanWhenParsingIsOff) {
    setSoftCfg("ParseFileSys", "0");
    platform::StatusWord status{0};
    PartOpenThread(status);
    auto sent = app_.messages();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].message, WM_SCANHAND_END);
    EXPECT_EQ(GetScanPart().recoveryMode, 8u);  // the volume was made the scan target
    EXPECT_EQ(GetScanPart().volumePath, "/mnt/d");
    EXPECT_EQ(status.load(), 0u);
}

// The program's node table with the model's operations recorded in order;
// the model answers as the real one does: four records of its own after a
// rebuild, one more for each partition added.
class RecordingModel : public FoundFiles {
public:
    RecordingModel() { setFoundFiles(this); }
    ~RecordingModel() override { setFoundFiles(nullptr); }

    void PickAndRecycle(std::vector<CPartInfo>& results, CPartInfo& part, std::uint32_t mode) override {
        calls.push_back("pick " + part.volumePath + " mode " + std::to_string(mode) + " nodes " +
                        std::to_string(part.nodes().nodeCount) + " target " + GetScanPart().volumePath);
        results.push_back(part);
    }
    void Rebuild(platform::StatusWord*) override {
        calls.push_back("rebuild live " + std::to_string(LiveThreadCount() - liveBefore));
        records_ = 4;
    }
    void AddParsedPart(CPartInfo& part, platform::StatusWord*) override {
        calls.push_back("add " + part.volumePath + " mounted " + std::to_string(part.mounted));
        ++records_;
    }
    std::uint32_t ModelRecordCount() override { return records_; }
    void NotifyViews(std::uint32_t message, std::uintptr_t wParam, std::intptr_t) override {
        calls.push_back(std::string(message == WM_FILEVIEW_RESET ? "reset " : "other ") + std::to_string(wParam));
    }

    std::vector<std::string> calls;
    std::int32_t liveBefore = LiveThreadCount();

private:
    std::uint32_t records_ = 0;
};

TEST(PartOpenParseTest, ParsesThePlainDisksVolumesIntoTheModelInOrder) {
    ResetSoftCfgForTests();
    setSoftCfg("ParseFileSys", "1");
    parts_test::TempDir dir;
    fat_test::Volume v(fat_test::BootParams{});
    v.writeRoot(fat_test::shortEntry("A       TXT", 0x20, 3, 1));
    v.chain({3});
    std::string image = dir.file("fat16.img");
    std::ofstream(image, std::ios::binary)
        .write(reinterpret_cast<const char*>(v.bytes.data()), static_cast<std::streamsize>(v.bytes.size()));

    // Disk 0 is an SSD, so disk 1 is the plain one: two volumes there (one
    // whose device is gone), a USB volume, and a volume of the SSD.
    auto volume = [&](const std::string& path, std::uint32_t diskNumber, const std::string& device) {
        fat_test::MemorySource source(v.bytes);
        CPartInfo p;
        fat::MakeFatPartInfo(p, fat_test::view(v.bytes), source, 0);
        p.deviceKind = kDevVolume;
        p.volumePath = path;
        p.openPath = device;
        p.diskNumber = diskNumber;
        return p;
    };
    CPartInfo ssd, hdd;
    ssd.trim = 1;
    hdd.diskNumber = 1;
    CPartInfo usb = volume("/media/usb", 1, image);
    usb.removable = 1;
    SetDeviceLists({ssd, hdd}, {volume("/mnt/ssd", 0, image), volume("/mnt/a", 1, image), usb,
                                volume("/mnt/gone", 1, image + ".missing"), volume("/mnt/b", 1, image)});

    {
        RecordingModel model;
        FakeAppServices app;
        platform::StatusWord status{0};
        PartOpenThread(status);
        EXPECT_EQ(model.calls, (std::vector<std::string>{
                                   "pick /mnt/a mode 2 nodes 7 target /mnt/a",
                                   "rebuild live 1",
                                   "add /mnt/a mounted 1",
                                   "reset 4",
                                   "pick /mnt/b mode 2 nodes 7 target /mnt/b",
                                   "add /mnt/b mounted 1",
                               }));
        auto sent = app.messages();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].message, WM_SCANHAND_END);
        EXPECT_EQ(status.load(), 0u);
        EXPECT_EQ(LiveThreadCount(), model.liveBefore);
    }
    fat::ClearFatVisitedDirs();
    SetDeviceLists({}, {});
    StoreScanPart(CPartInfo{});
    ResetSoftCfgForTests();
}

TEST_F(PartOpenTest, AVolumeThatDoesNotParseAddsNothing) {
    setSoftCfg("ParseFileSys", "1");
    platform::StatusWord status{0};
    PartOpenThread(status);  // the device cannot be opened: no model calls (strict mock)
    ASSERT_EQ(app_.messages().size(), 1u);
    EXPECT_EQ(app_.messages()[0].message, WM_SCANHAND_END);
}

}  // namespace
