// The copy between the scan's candidate record and the validators' view.
#include <gtest/gtest.h>

#include "Base/TaggedMemory.h"
#include "DiskScan/Validators/MediaTableAdapter.h"

using namespace validators;

namespace {

// Reads scratch word 0, writes word 1 and builds a new detail block.
Answer stepAndReplace(Candidate& c, const CandidateData& data) {
    c.scratch[1] = c.scratch[0] + 0x01020304;
    c.readOffset += 7;
    c.typeId = 53;
    c.size = data.endLba;
    ReplaceDetail(c, MemAlloc(16, 1));
    return Answer::Found;
}

Answer keepDetail(Candidate&, const CandidateData&) { return Answer::NeedsData; }

TEST(MediaTableAdapter, CopiesStateInAndOut) {
    CFoundFileInfo info;
    info.typeId = 147;
    info.readOffset = 100;
    info.scratch[0] = 0x10;  // word 0 = 0x2010: least significant byte first
    info.scratch[1] = 0x20;
    info.scanEndLba = 777;
    EXPECT_EQ(RunCandidateValidator(stepAndReplace, ReleaseTaggedBlock, info, {}, 0), ValidateResult::Found);
    EXPECT_EQ(info.typeId, 53);
    EXPECT_EQ(info.readOffset, 107u);
    EXPECT_EQ(info.size, 777u);  // the scan's end reached the validator
    const std::uint8_t word1[] = {0x14, 0x23, 0x02, 0x01};  // 0x2010 + 0x01020304
    EXPECT_EQ(std::vector<std::uint8_t>(info.scratch.begin() + 4, info.scratch.begin() + 8),
              std::vector<std::uint8_t>(std::begin(word1), std::end(word1)));
}

TEST(MediaTableAdapter, ReplacedDetailStaysWithTheRecordsOtherCopies) {
    CFoundFileInfo info;
    info.detail = std::shared_ptr<void>(MemAlloc(8, 1), ReleaseTaggedBlock);
    const CFoundFileInfo pendingCopy = info;
    RunCandidateValidator(stepAndReplace, ReleaseTaggedBlock, info, {}, 0);
    ASSERT_NE(info.detail, nullptr);
    EXPECT_NE(info.detail, pendingCopy.detail);
    EXPECT_EQ(pendingCopy.detail.use_count(), 1);
    static_cast<std::uint8_t*>(pendingCopy.detail.get())[7] = 1;  // still alive (ASan)

    const auto before = info.detail;
    EXPECT_EQ(RunCandidateValidator(keepDetail, ReleaseTaggedBlock, info, {}, 0), ValidateResult::NeedMore);
    EXPECT_EQ(info.detail, before);
}

}  // namespace
