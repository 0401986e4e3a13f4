/*
 * Checks that one 1024-byte FILE record built by RecordBuilder is summarised by
 * SummariseFoundRecord into a CFoundFileRecInfo, and that GetIndxParentRef reads a parent
 * reference out of an INDX block. Summary owns the filled-in info and frees its blocks when a test
 * ends. The cases cover the fields and flags taken from each attribute, records that give no
 * summary, a name lying across a sector end, and INDX entries that are skipped or cut short.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "NtfsBuilder.h"
#include "ParseFileSystem/ParseNtfs/FoundRecord.h"

namespace {

using namespace ntfs_test;

// One info is reused by every call to of, so a test may summarise several records; the destructor
// frees whatever the last call left.
struct Summary {
    ntfs::CFoundFileRecInfo info;
    ~Summary() { ntfs::FreeFoundFileRecInfo(info); }
    bool of(const std::array<std::uint8_t, 1024>& rec) {
        return ntfs::SummariseFoundRecord(asBytes(rec.data(), rec.size()), info);
    }
    // A null name reads as an empty string, so a failed summary can still be compared.
    std::u16string name() const { return info.name ? std::u16string(info.name) : u""; }
};

TEST(FoundRecordTest, SummaryOfANonResidentFile) {
    Bytes runs = runList({{10, 1000}});
    RecordBuilder b(777, 1);
    // The second RecordBuilder argument is the header flag word: 1 here gives only kFoundRecInUse,
    // while 3 in the next test adds the directory flag. Of the two names, the summary is expected
    // to take the one passed with 1, whose 9 UTF-16 units give nameLength.
    b.standardInfo(1, 2).fileName(90, u"PHOTO~1.JPG", 2).fileName(90, u"photo.jpg", 1).nonResidentData(runs, 40000, 40960);
    Summary s;
    ASSERT_TRUE(s.of(b.build()));
    EXPECT_EQ(s.info.recordNumber, 777u);
    EXPECT_EQ(s.info.parentRef, 90u);
    EXPECT_EQ(s.name(), u"photo.jpg");
    EXPECT_EQ(s.info.nameLength, 9u);
    EXPECT_EQ(s.info.dataSize, 40000u);
    EXPECT_EQ(s.info.allocatedSize, 40960u);
    EXPECT_EQ(s.info.flags, ntfs::kFoundRecInUse);
    // The copied run list is padded to a multiple of 8 bytes, so only its first runs.size() bytes
    // are compared; for example, 5 bytes would give a length of 8.
    ASSERT_EQ(s.info.runListLength, (runs.size() + 7) / 8 * 8);
    EXPECT_EQ(std::memcmp(s.info.runList, runs.data(), runs.size()), 0);
}

TEST(FoundRecordTest, ResidentSizeIsBelievedUpTo1023BytesAndFlagsAreSet) {
    RecordBuilder b(12, 3);
    b.standardInfo(1, 2).fileName(5, u"d", 1).residentDataHeader(1000, 0x18).indexAllocation(runList({{1, 9}}));
    Summary s;
    ASSERT_TRUE(s.of(b.build()));
    EXPECT_EQ(s.info.dataSize, 1000u);
    EXPECT_EQ(s.info.flags, ntfs::kFoundRecInUse | ntfs::kFoundRecDirectory | ntfs::kFoundRecResident |
                                ntfs::kFoundRecHasIndexAlloc);
}

// Neither record is summarised: the first lacks standard information, and the second has only a
// name passed with 2.
TEST(FoundRecordTest, RecordsWithoutTheNeededAttributesGiveNoSummary) {
    RecordBuilder noSi(12, 1);
    noSi.fileName(5, u"a", 1);
    RecordBuilder dosOnly(12, 1);
    dosOnly.standardInfo(1, 2).fileName(5, u"A~1", 2);
    Summary s;
    EXPECT_FALSE(s.of(noSi.build()));
    EXPECT_FALSE(s.of(dosOnly.build()));
    // Failed summaries leave name null, so the destructor has nothing to free.
    EXPECT_EQ(s.info.name, nullptr);
}

TEST(FoundRecordTest, NameAcrossASectorEndIsReadFromTheFixedUpRecord) {
    // Pad so that the name's characters cover bytes 0x1FE-0x1FF.
    RecordBuilder b(55, 1);
    // The subtracted terms account for what the builder places before the padding, so the
    // 40-character name overlaps the end of the first sector.
    b.standardInfo(1, 2).raw(0x40, Bytes(0x1FE - 0x38 - 0x60 - 0x18 - 0x42 - 4, 0));
    std::u16string name(40, u'n');
    b.fileName(5, name, 1);
    // build(true) applies the update-sequence fixup, putting the sequence number over the last two
    // bytes of the first sector.
    auto rec = b.build(true);
    ASSERT_EQ(rec[0x1FE], 0x07);  // the sequence number sits where a name character belongs
    Summary s;
    // The name comes out whole only if the summariser puts the saved bytes back before reading it.
    ASSERT_TRUE(s.of(rec));
    EXPECT_EQ(s.name(), name);
}

// The first entry sits at 0x18 + 0x40 = 0x58, and its length is 0x68. Its key starts at +0x10 with
// the parent reference 1234, carrying sequence 2 in the top 16 bits; only the low part is expected
// back. The name length is at +0x50 and the namespace at +0x51.
TEST(IndxParentTest, FirstNamedEntryGivesTheParent) {
    Bytes block(4096);
    std::memcpy(block.data(), "INDX", 4);
    putLe(&block[0x18], 0x40, 4);  // first entry at 0x18 + 0x40
    std::size_t e = 0x58;
    putLe(&block[e + 0x08], 0x68, 2);
    putLe(&block[e + 0x10], 1234 | (std::uint64_t{2} << 48), 8);
    block[e + 0x50] = 5;
    block[e + 0x51] = 1;
    std::uint32_t parent = 0;
    ASSERT_TRUE(ntfs::GetIndxParentRef(asBytes(block.data(), block.size()), parent));
    EXPECT_EQ(parent, 1234u);

    // An unnamed first entry is stepped over; flags other than 0 and 1 end the search.
    Bytes two = block;
    // Zeroing the first key leaves it with a name length of 0. The next entry, at 0x58 + 0x68,
    // then supplies parent 77 with namespace 3.
    std::fill(two.begin() + e + 0x10, two.begin() + e + 0x68, 0);
    putLe(&two[e + 0x68 + 0x08], 0x68, 2);
    putLe(&two[e + 0x68 + 0x10], 77, 8);
    two[e + 0x68 + 0x50] = 3;
    parent = 0;
    ASSERT_TRUE(ntfs::GetIndxParentRef(asBytes(two.data(), two.size()), parent));
    EXPECT_EQ(parent, 77u);
    // The first entry's flags at +0x0C become 2, which ends the search before the named entry is
    // reached.
    putLe(&two[e + 0x0C], 2, 2);
    EXPECT_FALSE(ntfs::GetIndxParentRef(asBytes(two.data(), two.size()), parent));

    // The end of data cuts the entry.
    EXPECT_FALSE(ntfs::GetIndxParentRef(asBytes(block.data(), e + 0x51), parent));
    // 0xFFFFFFF0 + 0x18 would wrap to 0x08 in 32 bits, yet the block is still refused.
    putLe(&block[0x18], 0xFFFFFFF0, 4);
    EXPECT_FALSE(ntfs::GetIndxParentRef(asBytes(block.data(), block.size()), parent));
}

}  // namespace
