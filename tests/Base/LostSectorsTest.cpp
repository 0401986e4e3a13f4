#include "Base/LostSectors.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <vector>

#include "tests/Base/DiskTestFiles.h"
#include "tests/support/FakeBlockDevices.h"

using platform::IoFailure;
using testing_support::FakeBlockBackend;
using testing_support::LbaStampedImage;

namespace {

class LostSectorsTest : public testing::Test {
protected:
    void SetUp() override { ForgetLostSectors(); }
    void TearDown() override { ForgetLostSectors(); }
};

}  // namespace

// What a read kept of the sectors it lost: only those the device answered
// it could not read, of the device read, for the reads that needed them.
TEST_F(LostSectorsTest, AReadKeepsTheSectorsTheDeviceCouldNotGive) {
    FakeBlockBackend backend;
    auto disk = backend.add("lost0", LbaStampedImage(40000));
    backend.add("other0", LbaStampedImage(40000));
    for (std::uint64_t lba : {3000, 3001, 9000})
        disk->failAt(lba * 512 + 7, IoFailure::Media, EIO);
    CDiskHandle handle;
    ASSERT_TRUE(OpenDisk("lost0", handle));
    std::vector<std::byte> buf(16384 * 512);

    // Read ahead of need: nothing is kept (the read that needs them tells).
    const std::uint64_t before = LostSectorsVersion();
    EXPECT_FALSE(ReadSectorsAhead(handle, buf, 0, 16384));
    EXPECT_FALSE(AnyLostSector("lost0", 0, 40000));
    EXPECT_EQ(LostSectorsVersion(), before);

    SectorRead read;
    EXPECT_FALSE(ReadSectors(handle, buf, 0, 16384, read));
    EXPECT_GT(LostSectorsVersion(), before);
    struct Case {
        std::uint64_t lba, sectors;
        bool lost;
    } const cases[] = {{3000, 1, true}, {3001, 1, true}, {2999, 1, false}, {3002, 1, false},
                       {2000, 1000, false}, {2000, 1001, true}, {8999, 2, true}, {9001, 7000, false},
                       {0, 40000, true}, {3000, 0, false}};
    for (const Case& c : cases)
        EXPECT_EQ(AnyLostSector("lost0", c.lba, c.sectors), c.lost) << c.lba << "+" << c.sectors;
    EXPECT_FALSE(AnyLostSector("other0", 0, 40000)) << "another device";

    // A device gone leaves the rest of its read unread, not unreadable.
    disk->vanish();
    EXPECT_FALSE(ReadSectors(handle, buf, 16384, 16384, read));
    EXPECT_EQ(read.error, kReadErrorDeviceGone);
    EXPECT_FALSE(AnyLostSector("lost0", 16384, 16384));
    CloseDisk(handle);

    // A new scan forgets them all.
    const std::uint64_t kept = LostSectorsVersion();
    ForgetLostSectors();
    EXPECT_FALSE(AnyLostSector("lost0", 0, 40000));
    EXPECT_GT(LostSectorsVersion(), kept);
}

// Stretches noted apart, touching or overlapping are told as one set.
TEST_F(LostSectorsTest, StretchesMergeAndAreAskedByRange) {
    const SectorRange notes[] = {{100, 10}, {130, 10}, {110, 20}, {200, 5}, {198, 3}, {300, 1}};
    for (const SectorRange& r : notes)
        NoteLostSectors("dev", std::span(&r, 1));
    const std::uint64_t version = LostSectorsVersion();
    NoteLostSectors("dev", std::vector<SectorRange>{{120, 5}});
    EXPECT_EQ(LostSectorsVersion(), version) << "nothing new";
    for (std::uint64_t lba = 90; lba < 310; ++lba) {
        const bool lost = (lba >= 100 && lba < 140) || (lba >= 198 && lba < 205) || lba == 300;
        ASSERT_EQ(AnyLostSector("dev", lba, 1), lost) << lba;
    }
    EXPECT_TRUE(AnyLostSector("dev", 140, 58 + 1)) << "reaches 198";
    EXPECT_FALSE(AnyLostSector("dev", 140, 58));
    EXPECT_TRUE(AnyLostSector("dev", 0, ~std::uint64_t{0})) << "a range to the end of the numbers";
}

// A medium's end: a disk's or an image file's length, the last partial
// sector of an image included; nothing for a path that does not open.
TEST_F(LostSectorsTest, AMediumsEndIsItsLength) {
    {
        FakeBlockBackend backend;
        backend.add("disk0", LbaStampedImage(64));
        const auto disk = GetMediumEnd("disk0");
        ASSERT_TRUE(disk.has_value());
        EXPECT_EQ(disk->bytes, 64u * 512);
        EXPECT_TRUE(disk->blockDevice);
        EXPECT_FALSE(GetMediumEnd("no such device").has_value());
    }

    disk_test::TempDir dir;
    const std::string path = dir.file("cut.img");
    disk_test::writeFile(path, std::vector<std::byte>(10 * 512 + 100));
    const auto image = GetMediumEnd(path);
    ASSERT_TRUE(image.has_value());
    EXPECT_EQ(image->bytes, 10u * 512 + 100);
    EXPECT_FALSE(image->blockDevice);
}
