/*
 * Writes a TestVolume image behind 2048 sectors of zeros into a temporary file and parses it
 * through ParseExfatPart by the record's openPath, so the parse reads a real file and not a
 * MemoryDisk. The config key turns the parse off and then on, a second parse of a fresh record
 * goes through ParseVolumeOnItsOwn, and a path that does not exist must make the parse fail.
 */
#include <unistd.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "Base/Config.h"
#include "ParseFileSystem/FileSystems.h"
#include "ParseFileSystem/ParseExfat/ExfatPart.h"
#include "ParseFileSystem/ParseExfat/ExfatVisitedDirs.h"
#include "tests/ParseFileSystem/ParseExfat/ExfatTestVolume.h"
#include "tests/ParseFileSystem/ParseExfat/FakeNodeTable.h"

namespace exfat_test {
namespace {

using namespace exfat;

// The parse of a record from its open path, through the program's disk handle.
TEST(ExfatPartTest, ParsesTheRecordsDeviceOnlyWhenSwitchedOn) {
    NodeTableUnderTest table;
    ClearExfatVisitedDirs();
    // Clusters of 8 sectors, 200 clusters, the boot sector at LBA 2048.
    TestVolume v(3, 200, 2048);
    // SetSpec fields in order: not a directory, not deleted, contiguous, first cluster 6, length
    // 5000.
    v.setRoot(fileSet(u"photo.jpg", SetSpec{false, false, true, 6, 5000}));
    std::string path = (std::filesystem::temp_directory_path() / ("exfat-part-test-" + std::to_string(::getpid()) + ".img")).string();
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        // The zero lead puts the volume at byte 2048 * 512 of the file, so the record's start LBA
        // of 2048 addresses its boot sector.
        std::vector<char> lead(2048 * 512, 0);
        out.write(lead.data(), static_cast<std::streamsize>(lead.size()));
        out.write(reinterpret_cast<const char*>(v.image.data()), static_cast<std::streamsize>(v.image.size()));
    }
    CPartInfo part = v.record();
    part.openPath = path;
    platform::StatusWord running{platform::kStatusRunning};

    SoftCfgLoaded = 1;
    LoadSoftCfgKey("Default-ParseFileSys:0", "T", "ParseFileSys:");
    // With the key at 0 the parse returns false and adds no nodes.
    EXPECT_FALSE(ParseExfatPart(part, running));
    EXPECT_TRUE(listNodes(part).empty());

    LoadSoftCfgKey("Default-ParseFileSys:1", "T", "ParseFileSys:");
    ASSERT_TRUE(ParseExfatPart(part, running));
    ListedNode photo{};
    ASSERT_TRUE(findNode(part, "photo.jpg", photo));
    // The geometry carries volumeStart 2048, so cluster 6's LBA counts from the start of the file,
    // as the listing's start LBA does.
    EXPECT_EQ(photo.startLba, v.geometry.clusterToLba(6));

    // Read again on its own in the same process (no scan between): the
    // directories the first parse read are read again.
    CPartInfo again = v.record();
    again.openPath = path;
    ASSERT_EQ(ParseVolumeOnItsOwn(running, again), 1);
    EXPECT_TRUE(findNode(again, "photo.jpg", photo));

    // The same record with a file name that does not exist must fail the parse.
    CPartInfo missing = v.record();
    missing.openPath = path + ".gone";
    EXPECT_FALSE(ParseExfatPart(missing, running));
    std::remove(path.c_str());
}

}  // namespace
}  // namespace exfat_test
