/*
 * Checks what the FAT volume code takes from a boot sector and root before any walk: the label,
 * the record of a found local disk, and probing by the table of file systems, including a backup
 * boot sector. It also checks parsing a volume through its image file, gated by configuration and
 * repeatable in one process. The tests that open files write the image to a temporary path and
 * remove it at the end. They also reset the configuration and the visited-directory set they
 * changed, since both are shared by later tests.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>

#include "Base/Config.h"
#include "Base/LangText.h"
#include "FileModel/FoundFiles.h"
#include "ParseFileSystem/FileSystems.h"
#include "ParseFileSystem/ParseFat/FatVisited.h"
#include "ParseFileSystem/ParseFat/FatVolume.h"
#include "Platform/CodePage.h"
#include "tests/ParseFileSystem/ParseFat/FatTestImage.h"
#include "tests/ParseFileSystem/ParseFat/NodeListing.h"

using namespace fat;
using namespace fat_test;

namespace {

TEST(FatVolumeTest, LabelComesFromTheRootsFirstEntryOnly) {
    // Cp1252 makes the stored byte 0xC9 decode to É (UTF-8 C3 89). The code page is set back to
    // Cp936 at the end.
    platform::setAnsiCodePage(platform::CodePage::Cp1252);
    struct Case {
        const char* what;
        std::vector<std::uint8_t> root;
        std::string label;
    } cases[] = {
        {"label", shortEntry("CAF\xC9 DISK  ", 0x08, 0, 0), "CAF\xC3\x89 DISK"},
        {"archive bit set too", shortEntry("DISK       ", 0x28, 0, 0), "DISK"},
        {"long-name part first", longEntries(u"Name", "NAME       "), ""},
        {"file first", shortEntry("A       TXT", 0x20, 3, 1) + shortEntry("DISK       ", 0x08, 0, 0), ""},
    };
    // Each case is run on both a FAT16 and a FAT32 image, so the label must come from whichever
    // root the type places.
    for (bool fat32 : {false, true})
        for (const auto& c : cases) {
            BootParams p;
            p.fat32 = fat32;
            p.fatSectors = 16;
            Volume v(p);
            v.writeRoot(c.root);
            MemorySource disk(v.bytes);
            CPartInfo part;
            MakeFatPartInfo(part, view(v.bytes), disk, 0);
            // The label is read by MakeFatPartInfo alone, without parsing the volume.
            EXPECT_EQ(part.label, c.label) << c.what;
        }
    platform::setAnsiCodePage(platform::CodePage::Cp936);
}

TEST(FatVolumeTest, LocalDiskRecordOfAFoundVolume) {
    BootParams p;
    p.fat32 = true;
    p.fatSectors = 16;
    p.totalSectors = 4096;
    Volume v(p);
    v.chain({3, 4});
    MemorySource disk(v.bytes);
    CPartInfo diskRecord;
    diskRecord.displayName = "USB disk";
    diskRecord.deviceKind = kDevDisk;
    // The text is looked up by key for the partition's display name, and it is cleared at the end.
    SetLangText("LocalDisk", "Local disk");

    CPartInfo part;
    // The region passed in is 3000 sectors, while the boot sector says 4096.
    MakeFatLocalDisk(part, view(v.bytes), diskRecord, disk, 0, 3000);
    EXPECT_EQ(part.sectorCount, 3000u) << "the region is smaller than the boot sector says";
    EXPECT_EQ(part.fileSysType, kFsFat32);
    EXPECT_EQ(part.deviceKind, kDevPartition);
    EXPECT_EQ(part.displayName, "Local disk");
    EXPECT_EQ(part.openPath, "memory");
    // The FAT's 2048 entries name clusters 2 to 2047 (the region would hold
    // more, but no FAT entry can give them); the root, 3 and 4 are used.
    EXPECT_EQ(part.freeSectors, 2046u - 3);
    EXPECT_NE(part.tables, diskRecord.tables) << "the disk's node table is not shared";

    MakeFatLocalDisk(part, view(v.bytes), diskRecord, disk, 0, 0x100000000ull);
    EXPECT_EQ(part.sectorCount, 4096u) << "a region count beyond 32 bits is not taken";
    ClearLangTexts();
}

TEST(FatVolumeTest, ParsePartOpensTheImageWhenTheEditionParses) {
    InstallFoundFiles();
    Volume v(BootParams{});
    v.writeRoot(shortEntry("A       TXT", 0x20, 3, 1));
    v.chain({3});
    std::string path = testing::TempDir() + "fat16-parse-part.img";
    // The image goes to a real file because ParseFatPart opens part.openPath rather than the
    // MemorySource.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(v.bytes.data()),
                                                static_cast<std::streamsize>(v.bytes.size()));
    MemorySource disk(v.bytes);
    CPartInfo part;
    MakeFatPartInfo(part, view(v.bytes), disk, 0);
    part.openPath = path;
    platform::StatusWord run{0};

    // With the configuration reset, the file-system option is off, so the first parse is refused.
    ResetSoftCfgForTests();
    EXPECT_FALSE(ParseFatPart(part, run)) << "the edition does not parse file systems";
    SoftCfgLoaded = 1;
    SetCfgValue(SoftCfgTable(), "Default-ParseFileSys:", "1");
    EXPECT_TRUE(ParseFatPart(part, run));
    EXPECT_EQ(part.nodes().nodeCount, 7u);
    // With the option on, a path that cannot be opened still makes the parse fail.
    part.openPath = path + ".missing";
    EXPECT_FALSE(ParseFatPart(part, run));
    ResetSoftCfgForTests();
    // Clears the visited directories so that later tests walk this image's clusters afresh.
    fat::ClearFatVisitedDirs();
    std::remove(path.c_str());
}

// Parses outside a scan (the screenshots of an image, one per language; the
// recycle-bin place's volumes): the same volume read a second time in one
// process gives every file again, not a root left empty because its
// directories were read by the first parse.
TEST(FatVolumeTest, AVolumeParsedOnItsOwnIsReadWholeEachTime) {
    InstallFoundFiles();
    BootParams p;
    p.fat32 = true;
    p.fatSectors = 16;
    p.totalSectors = 4096;
    Volume v(p);
    v.writeRoot(shortEntry("A       TXT", 0x20, 4, 10) + shortEntry("SUB        ", 0x10, 3, 0));
    v.write(v.clusterLba(3), shortEntry(".          ", 0x10, 3, 0) + shortEntry("..         ", 0x10, 0, 0) +
                                 shortEntry("B       TXT", 0x20, 5, 20));
    v.chain({3});
    v.chain({4});
    v.chain({5});
    // The process id keeps parallel test processes from sharing one file.
    const std::string path = testing::TempDir() + "fat32-twice-" + std::to_string(::getpid()) + ".img";
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(v.bytes.data()),
                                                static_cast<std::streamsize>(v.bytes.size()));
    SoftCfgLoaded = 1;
    SetCfgValue(SoftCfgTable(), "Default-ParseFileSys:", "1");
    platform::StatusWord run{platform::kStatusRunning};
    // Each call builds a new part and source, so the second parse can differ from the first only
    // through state the parser itself keeps.
    const auto parse = [&] {
        MemorySource disk(v.bytes);
        CPartInfo part;
        MakeFatPartInfo(part, view(v.bytes), disk, 0);
        part.openPath = path;
        EXPECT_EQ(ParseVolumeOnItsOwn(run, part), 1);
        std::vector<std::string> paths;
        for (std::uint32_t id = kRootNodeId + 1; id < part.nodes().nodeCount; ++id)
            paths.push_back(nodePath(part, id));
        return paths;
    };
    const std::vector<std::string> first = parse();
    EXPECT_NE(std::find(first.begin(), first.end(), "/SUB/B.TXT"), first.end()) << ::testing::PrintToString(first);
    EXPECT_EQ(parse(), first);
    ResetSoftCfgForTests();
    fat::ClearFatVisitedDirs();
    std::remove(path.c_str());
}

TEST(FatVolumeTest, TheTableOfFileSystemsProbesFatVolumesAndBackups) {
    BootParams p;
    p.fat32 = true;
    // 32 reserved sectors leave room for the backup boot sector written at sector 6.
    p.reserved = 32;
    p.fatSectors = 16;
    p.totalSectors = 4096;
    Volume v(p);
    for (std::uint32_t c = 3; c < 128; ++c)
        v.setFat(c, c + 1);
    v.write(6, makeBootSector(p));  // the FAT32 backup boot sector
    v.writeRoot(shortEntry("CARD       ", 0x08, 0, 0));
    std::string path = testing::TempDir() + "fat32-probe.img";
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(v.bytes.data()),
                                                static_cast<std::streamsize>(v.bytes.size()));
    CDiskHandle disk;
    ASSERT_TRUE(OpenDisk(path, disk));
    auto boot = makeBootSector(p);
    const FileSystemEntry* fs = FileSystemOfBootSector(view(boot));
    ASSERT_TRUE(fs);
    EXPECT_EQ(fs->type, kFsFat32);
    // A probe at the backup's sector 6 must still give a volume starting at LBA 0, with the same
    // count, label and path.
    for (std::uint64_t at : {0u, 6u}) {
        CPartInfo part;
        ASSERT_TRUE(ProbeFileSystemAt(disk, view(boot), at, part)) << at;
        EXPECT_EQ(part.startLba, 0u) << at;
        EXPECT_EQ(part.fileSysType, kFsFat32);
        EXPECT_EQ(part.sectorCount, 4096u);
        EXPECT_EQ(part.label, "CARD");
        EXPECT_EQ(part.openPath, path);
    }
    Volume v16(BootParams{});
    // The default BootParams describe FAT16.
    EXPECT_EQ(FileSystemOfBootSector(view(makeBootSector(BootParams{})))->type, kFsFat16);
    CloseDisk(disk);
    std::remove(path.c_str());
}

}  // namespace
