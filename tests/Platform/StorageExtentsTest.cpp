// Where a folder's bytes are kept, on a device tree of the test's own: the
// temporary folder's device stands for a loop disk, or a partition of one,
// over an image file; or for a FUSE volume mounted straight from the file.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "Platform/StorageExtents.h"
#include "Platform/SysPaths.h"

namespace {

namespace fs = std::filesystem;
using platform::StoreExtent;

void Write(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << text << "\n";
}

class StorageExtentsTest : public testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "extents-XXXXXX").string();
        root_ = ::mkdtemp(tmpl.data());
        folder_ = root_ / "folder";
        fs::create_directory(folder_);
        image_ = root_ / "disk.img";
        std::ofstream(image_).close();
        fs::resize_file(image_, 4 << 20);
        struct stat st {};
        ASSERT_EQ(::stat(folder_.c_str(), &st), 0);
        folderDev_ = std::to_string(major(st.st_dev)) + ":" + std::to_string(minor(st.st_dev));
        sys_ = root_ / "sys";
        loop_ = sys_ / "devices/virtual/block/loop9";
        Write(loop_ / "dev", "7:9");
        Write(loop_ / "size", "8192");  // 4 MiB
        Write(loop_ / "loop/backing_file", image_.string());
        Write(loop_ / "loop/offset", "0");
        Write(root_ / "mountinfo", "");
        platform::setSysRoots(sys_.string(), "", (root_ / "mountinfo").string());
    }
    void TearDown() override {
        platform::setSysRoots("", "", "");
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    // The folder's device node points at `node`.
    void FolderOn(const fs::path& node) {
        fs::create_directories(sys_ / "dev/block");
        fs::create_directory_symlink(node, sys_ / "dev/block" / folderDev_);
    }
    bool OnImage(std::uint64_t first, std::uint64_t count) {
        return platform::extentsOverlap(platform::folderExtents(folder_.string()),
                                        platform::sourceExtents(image_.string(), first, count));
    }

    fs::path root_, folder_, image_, sys_, loop_;
    std::string folderDev_;
};

TEST_F(StorageExtentsTest, AFolderOnALoopDiskLiesInItsBackingFile) {
    FolderOn(loop_);
    const auto extents = platform::folderExtents(folder_.string());
    ASSERT_EQ(extents.size(), 2u);
    EXPECT_EQ(extents[0].kind, StoreExtent::Kind::Disk);
    EXPECT_EQ(extents[0].device, makedev(7, 9));
    EXPECT_EQ(extents[1].kind, StoreExtent::Kind::File);
    EXPECT_TRUE(OnImage(0, 0));
    EXPECT_TRUE(OnImage(4096, 512));
    EXPECT_FALSE(platform::extentsOverlap(extents, platform::sourceExtents("/etc/hostname", 0, 0)));
}

TEST_F(StorageExtentsTest, APartitionOfALoopDiskCoversOnlyItsOwnStretch) {
    // Partition 1 at sector 1024, 512 sectors long, of a loop device that
    // starts 4096 bytes into the image: bytes 528384 to 790527 of the file.
    Write(loop_ / "loop/offset", "4096");
    const fs::path part = loop_ / "loop9p1";
    Write(part / "partition", "1");
    Write(part / "start", "1024");
    Write(part / "size", "512");
    Write(part / "dev", "259:0");
    FolderOn(part);
    struct Case {
        std::uint64_t first, count;
        bool on;
    } cases[] = {
        {0, 0, true},             // the whole image
        {0, 528384, false},       // ends just before the partition
        {0, 528385, true},        // its first byte
        {790527, 1, true},        // its last byte
        {790528, 1 << 20, false}, // after it
    };
    for (const Case& c : cases)
        EXPECT_EQ(OnImage(c.first, c.count), c.on) << c.first << "+" << c.count;
    // The scanned loop disk itself holds the partition.
    const StoreExtent disk{StoreExtent::Kind::Disk, makedev(7, 9), 0, 0, 4 << 20};
    EXPECT_TRUE(platform::extentsOverlap(platform::folderExtents(folder_.string()), {disk}));
}

// A folder on a device-mapper disk (an LVM volume, an opened encrypted
// disk) lies on the devices below it: here a partition of the loop disk
// over the image, under a second map.
TEST_F(StorageExtentsTest, AFolderOnAMappedDiskLiesOnTheDevicesBelowIt) {
    const fs::path part = loop_ / "loop9p1";
    Write(part / "partition", "1");
    Write(part / "start", "1024");
    Write(part / "size", "512");
    Write(part / "dev", "259:0");
    const fs::path crypt = sys_ / "devices/virtual/block/dm-0";
    Write(crypt / "dev", "253:0");
    Write(crypt / "size", "500");
    fs::create_directories(crypt / "slaves");
    fs::create_directory_symlink(part, crypt / "slaves/loop9p1");
    const fs::path volume = sys_ / "devices/virtual/block/dm-1";
    Write(volume / "dev", "253:1");
    Write(volume / "size", "400");
    fs::create_directories(volume / "slaves");
    fs::create_directory_symlink(crypt, volume / "slaves/dm-0");
    fs::create_directories(sys_ / "dev/block");
    for (const auto& [number, node] : {std::pair{"253:0", crypt}, {"259:0", part}, {"7:9", loop_}})
        fs::create_directory_symlink(node, sys_ / "dev/block" / number);
    FolderOn(volume);

    EXPECT_TRUE(OnImage(0, 0));
    EXPECT_TRUE(OnImage(1024 * 512, 512)) << "the partition's first sector";
    EXPECT_FALSE(OnImage(0, 1024 * 512)) << "the image before the partition";
    const auto disk = [](dev_t dev) { return StoreExtent{StoreExtent::Kind::Disk, dev, 0, 0, 1 << 20}; };
    const auto extents = platform::folderExtents(folder_.string());
    EXPECT_TRUE(platform::extentsOverlap(extents, {disk(makedev(7, 9))})) << "the scanned loop disk";
    EXPECT_TRUE(platform::extentsOverlap(extents, {disk(makedev(253, 0))})) << "the map below";
    EXPECT_FALSE(platform::extentsOverlap(extents, {disk(makedev(253, 2))})) << "another map";
}

TEST_F(StorageExtentsTest, AVolumeMountedStraightFromAFileLiesInThatFile) {
    Write(root_ / "mountinfo", "41 1 " + folderDev_ + " / " + folder_.string() + " rw - fuse " +
                                   image_.string() + " rw\n");
    EXPECT_TRUE(OnImage(1 << 20, 4096));
    Write(root_ / "mountinfo", "41 1 " + folderDev_ + " / " + folder_.string() + " rw - tmpfs tmpfs rw\n");
    EXPECT_TRUE(platform::folderExtents(folder_.string()).empty()) << "nothing block-backed holds it";
    EXPECT_FALSE(OnImage(0, 0));
}

}  // namespace
