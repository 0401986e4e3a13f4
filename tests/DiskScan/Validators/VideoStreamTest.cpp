// The scan-state payloads of the video records: what is written reads back
// the same, absent details stay absent, and damaged streams are refused
// before anything is allocated for them.
#include "DiskScan/Validators/VideoStream.h"

#include <gtest/gtest.h>

#include <vector>

#include "Base/TaggedMemory.h"

namespace {

// Starts from a null array and hands AppendOffsetList one list per entry of lists, each built with
// the same minimum; with no entries the result stays null.
CVideoListArray* arrayOf(const std::vector<std::vector<std::uint32_t>>& lists, std::uint32_t minimum = 1) {
    CVideoListArray* array = nullptr;
    for (const auto& offsets : lists)
        AppendOffsetList(array, MakeSampleOffsetList(offsets, minimum));
    return array;
}

// A null array gives an empty result, so it compares equal to an empty expectation.
std::vector<std::vector<std::uint32_t>> offsetsOf(const CVideoListArray* array) {
    std::vector<std::vector<std::uint32_t>> out;
    for (std::uint32_t i = 0; array && i < array->count; ++i) {
        const CVideoOffsetList* l = array->lists()[i];
        out.emplace_back(l->offsets(), l->offsets() + l->count);
    }
    return out;
}

// Little-endian words as std::byte, used to hand-build streams the loader must refuse.
std::vector<std::byte> le32(std::initializer_list<std::uint32_t> values) {
    std::vector<std::byte> out;
    for (std::uint32_t v : values)
        for (int i = 0; i < 4; ++i)
            out.push_back(static_cast<std::byte>(v >> (8 * i)));
    return out;
}

// Three lists of different lengths, including a value above 16 bits and one above 24, check that
// counts, offsets and the five tail bytes of each list survive a save and load.
TEST(VideoStream, ListArrayReadsBackWithOffsetsAndTails) {
    const std::vector<std::vector<std::uint32_t>> lists = {{7, 300, 70000}, {1}, {0x12345678, 5, 6, 7, 8, 9}};
    CVideoListArray* array = arrayOf(lists, 1);
    ScanStateBuffer stream;
    ASSERT_TRUE(SaveFragmentLists(array, stream));
    // N, then per list the count, the offsets and 5 tail bytes.
    EXPECT_EQ(stream.Bytes().size(), 4u + (4 + 12 + 5) + (4 + 4 + 5) + (4 + 24 + 5));

    CVideoListArray* back = nullptr;
    ASSERT_TRUE(LoadFragmentLists(stream, back));
    EXPECT_EQ(stream.BytesLeft(), 0u);
    ASSERT_NE(back, nullptr);
    // The loaded array's capacity is exactly the number of lists read: 3 here.
    EXPECT_EQ(back->capacity, 3u);
    EXPECT_EQ(offsetsOf(back), lists);
    // Tail bytes are compared byte by byte against the lists that were saved.
    for (std::uint32_t i = 0; i < 3; ++i)
        for (std::uint32_t t = 0; t < kOffsetListTailBytes; ++t)
            EXPECT_EQ(back->lists()[i]->tail()[t], array->lists()[i]->tail()[t]);
    FreeVideoListArray(array);
    FreeVideoListArray(back);
}

TEST(VideoStream, OverlongListIsLeftOutWhenWrittenAndRefusedWhenRead) {
    // A list of 0x100000 offsets: saving still succeeds but drops it, and the lists on either side
    // read back in their order.
    std::vector<std::uint32_t> huge(0x100000, 1);
    CVideoListArray* array = arrayOf({{1, 2}, huge, {3}});
    ScanStateBuffer stream;
    ASSERT_TRUE(SaveFragmentLists(array, stream));
    CVideoListArray* back = nullptr;
    ASSERT_TRUE(LoadFragmentLists(stream, back));
    EXPECT_EQ(offsetsOf(back), (std::vector<std::vector<std::uint32_t>>{{1, 2}, {3}}));
    FreeVideoListArray(array);
    FreeVideoListArray(back);

    // A stream that holds one anyway (bytes and all) is refused, not skipped.
    std::vector<std::byte> bytes = le32({1, 0x100000});
    // The stream claims one list of 0x100000 offsets and also holds all 4 * 0x100000 offset bytes
    // plus the 5 tail bytes, so the refusal must come from the count itself, not from running out
    // of bytes.
    bytes.resize(bytes.size() + 4 * 0x100000 + 5);
    ScanStateBuffer damaged(std::move(bytes));
    // back starts as a non-null value so the test shows that a refused load sets it to nullptr.
    back = reinterpret_cast<CVideoListArray*>(1);
    EXPECT_FALSE(LoadFragmentLists(damaged, back));
    EXPECT_EQ(back, nullptr);
}

// The streams, in order: a list count no stream this short can hold; two lists where the first has
// one offset and no tail; a list claiming 0xFFFFF offsets with only two words behind it; a count
// of one with nothing after it; and no bytes at all.
TEST(VideoStream, CountsBeyondTheBytesLeftAreRefusedBeforeAllocating) {
    const std::uint64_t before = MemInUseBytes();
    for (const auto& bytes : {le32({0xFFFFFFFF}), le32({2, 1, 5}), le32({1, 0xFFFFF, 1, 2}), le32({1}), le32({})}) {
        ScanStateBuffer stream(bytes);
        CVideoListArray* back = nullptr;
        EXPECT_FALSE(LoadFragmentLists(stream, back));
        EXPECT_EQ(back, nullptr);
    }
    EXPECT_EQ(MemInUseBytes(), before);  // a list read half-way is freed
}

// Fields are set to values that differ from zero and from each other, including a position above
// 32 bits and one reserved slot.
TEST(VideoStream, MoovDetailReadsBackWithAFreshSampleArray) {
    CMoovDetail* moov = NewMoovDetail();
    moov->position = 0x123456789ull;
    moov->boxSize = 4000;
    moov->creationTime = 0x5A21A0C3;
    moov->reserved[3] = 9;
    moov->duration = 61;
    moov->samples = arrayOf({{10, 20, 30, 40, 50, 60}}, 5);
    ScanStateBuffer stream;
    ASSERT_TRUE(WriteMoovDetail(moov, stream));
    // A 56-byte fixed record, then the sample array: list count, offset count, six offsets of 4
    // bytes and the 5 tail bytes.
    EXPECT_EQ(stream.Bytes().size(), 56u + 4 + 4 + 24 + 5);
    // The pointer slot, bytes 52-55, is written as 0.
    for (int i = 52; i < 56; ++i)
        EXPECT_EQ(stream.Bytes()[i], std::byte{0});

    CMoovDetail* back = nullptr;
    ASSERT_TRUE(ReadMoovDetail(stream, back));
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->position, moov->position);
    EXPECT_EQ(back->boxSize, 4000u);
    EXPECT_EQ(back->creationTime, moov->creationTime);
    EXPECT_EQ(back->reserved[3], 9u);
    EXPECT_EQ(back->duration, 61u);
    // The read detail gets a newly built sample array, not the pointer that was written.
    ASSERT_NE(back->samples, moov->samples);
    EXPECT_EQ(offsetsOf(back->samples), offsetsOf(moov->samples));
    FreeMoovDetail(moov);
    FreeMoovDetail(back);
}

// An absent moov still writes its 56-byte record plus a 4-byte empty sample array, then 16 bytes
// for the mdat detail, 68 for the run info and 4 for the empty list array.
TEST(VideoStream, AbsentDetailsAreWrittenAsZerosAndReadBackAbsent) {
    ScanStateBuffer stream;
    ASSERT_TRUE(WriteMoovDetail(nullptr, stream));
    ASSERT_TRUE(WriteMdatDetail(nullptr, stream));
    ASSERT_TRUE(WriteMtsRunInfo(nullptr, stream));
    ASSERT_TRUE(SaveFragmentLists(nullptr, stream));
    EXPECT_EQ(stream.Bytes().size(), 56u + 4 + 16 + 68 + 4);
    // moov is allocated and freed before the read, so the read must overwrite the pointer with
    // nullptr itself; the test would see the stale value otherwise.
    CMoovDetail* moov = NewMoovDetail();
    CMdatDetail* mdat = nullptr;
    CMtsRunInfo* mts = nullptr;
    CVideoListArray* lists = nullptr;
    FreeMoovDetail(moov);
    ASSERT_TRUE(ReadMoovDetail(stream, moov));
    ASSERT_TRUE(ReadMdatDetail(stream, mdat));
    ASSERT_TRUE(ReadMtsRunInfo(stream, mts));
    ASSERT_TRUE(LoadFragmentLists(stream, lists));
    EXPECT_EQ(moov, nullptr);
    EXPECT_EQ(mdat, nullptr);
    EXPECT_EQ(mts, nullptr);
    EXPECT_EQ(lists, nullptr);
}

TEST(VideoStream, MdatAndMtsDetailsReadBackFieldByField) {
    // Negative counters and values above 32 bits check that each field's width and sign survive
    // the round trip.
    CMdatDetail mdat{0xABCDEF0123ull, 0x100000010ull};
    CMtsRunInfo mts{2, 0x1122334455ull, 128, 0x7000000ull, {-1, 0, 15, 7}, 0x2233445566ull, 0x5FFFF, {3, -1, 2, 1}};
    ScanStateBuffer stream;
    ASSERT_TRUE(WriteMdatDetail(&mdat, stream));
    ASSERT_TRUE(WriteMtsRunInfo(&mts, stream));
    // The mdat detail writes 16 bytes and the run info 68.
    EXPECT_EQ(stream.Bytes().size(), 16u + 68);
    CMdatDetail* m = nullptr;
    CMtsRunInfo* r = nullptr;
    ASSERT_TRUE(ReadMdatDetail(stream, m));
    ASSERT_TRUE(ReadMtsRunInfo(stream, r));
    ASSERT_TRUE(m && r);
    EXPECT_EQ(m->position, mdat.position);
    EXPECT_EQ(m->boxSize, mdat.boxSize);
    EXPECT_EQ(r->state, 2u);
    EXPECT_EQ(r->runStartLba, mts.runStartLba);
    EXPECT_EQ(r->shift, 128u);
    EXPECT_EQ(r->runLength, mts.runLength);
    EXPECT_EQ(r->runEndLba, mts.runEndLba);
    EXPECT_EQ(r->goodBytes, 0x5FFFFu);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(r->firstCounter[i], mts.firstCounter[i]);
        EXPECT_EQ(r->lastCounter[i], mts.lastCounter[i]);
    }
    // Both details are freed with MemFree, as the reads allocate them.
    MemFree(m);
    MemFree(r);
    // A cut detail is refused.
    ScanStateBuffer cut(std::vector<std::byte>(15));
    EXPECT_FALSE(ReadMdatDetail(cut, m));
}

}  // namespace
