// Validators on files made by the formats' own tools, placed in a sector
// image between bytes of noise.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>

#include "Base/TaggedMemory.h"
#include "DiskScan/FoundFileProps.h"
#include "DiskScan/PendingFiles.h"
#include "DiskScan/ReadWindow.h"
#include "DiskScan/ValidatorDispatch.h"
#include "DiskScan/Validators/ContainerValidators.h"
#include "DiskScan/Validators/HeaderValidators.h"
#include "DiskScan/Validators/JpegValidator.h"
#include "DiskScan/Validators/MoovParse.h"
#include "DiskScan/Validators/Mp3Validator.h"
#include "DiskScan/Validators/QtAtoms.h"
#include "DiskScan/Validators/TiffValidator.h"
#include "DiskScan/Validators/VideoLists.h"
#include "ValidatorTestSupport.h"

using namespace validators;

namespace {

// Every placed file starts at sector 100, which is byte 51200 of the image, so the single-shot
// tests can pass this as the candidate's start.
constexpr std::uint64_t kLba = 100;
using Validator = std::function<Answer(Candidate&, const CandidateData&)>;

// How a Found size is checked. File wants the exact byte count. Open wants 0. Padded512 wants the
// count rounded up to whole sectors, so 1000 becomes 1024. BeforeEnd wants a size below the file's
// length but above three quarters of it, so 100000 allows 75001 to 99999.
enum class Size { File, Open, Padded512, BeforeEnd };

// One sample row. typeId is handed to the validator, while typeAfter is what the candidate must
// carry once Found; for example, 51 settles as 49 or 50 depending on the file. The four texts are
// compared only when title or third is non-empty.
struct SampleCase {
    const char* file;
    int typeId;
    Validator validate;
    Answer expected;
    Size size;
    int typeAfter;
    const char* title = "";
    const char* second = "";
    const char* third = "";
    const char* date = "";
};

// The file at kLba, 64 KB of noise before and after.
vtest::Image placed(const std::vector<std::uint8_t>& file) {
    // The 66560-byte noise pattern serves both sides. The first 51200 bytes (kLba sectors) fill
    // the image before the file, and all of it follows the file from the next whole sector. For
    // example, a 1000-byte file fills sectors 100 and 101, and the noise starts at sector 102.
    vtest::Image img;
    std::vector<std::uint8_t> noise(64 * 1024 + 1024);
    for (std::size_t i = 0; i < noise.size(); ++i)
        noise[i] = static_cast<std::uint8_t>(0x5A ^ (i * 7));
    img.put(0, std::vector<std::uint8_t>(noise.begin(), noise.begin() + kLba * 512));
    img.put(kLba + (file.size() + 511) / 512, noise);
    img.put(kLba, file);
    return img;
}

// The expected type, size and texts of a settled candidate of the case.
void expectSettled(const SampleCase& p, std::size_t fileSize, Answer a, int typeId, std::uint64_t size,
                   const void* detail) {
    // ASSERT stops the check on a wrong answer, so the size and type checks below only run on the
    // expected answer. They also only apply when that answer is Found.
    ASSERT_EQ(a, p.expected) << p.file;
    if (a == Answer::Found) {
        EXPECT_EQ(typeId, p.typeAfter) << p.file;
        switch (p.size) {
        case Size::File: EXPECT_EQ(size, fileSize) << p.file; break;
        case Size::Open: EXPECT_EQ(size, 0u) << p.file; break;
        case Size::Padded512: EXPECT_EQ(size, (fileSize + 511) / 512 * 512) << p.file; break;
        case Size::BeforeEnd:
            EXPECT_LT(size, fileSize) << p.file;
            EXPECT_GT(size, fileSize * 3 / 4) << p.file;
            break;
        }
    }
    // The texts are checked whatever the answer, whenever the row names any. Each field is read
    // with its own length: 32, 32, 64 and 12.
    const auto* props = static_cast<const CFoundFileProps*>(detail);
    if (*p.title || *p.third) {
        ASSERT_NE(props, nullptr) << p.file;
        EXPECT_EQ(FoundFilePropsText(props->title, 32), p.title);
        EXPECT_EQ(FoundFilePropsText(props->second, 32), p.second);
        EXPECT_EQ(FoundFilePropsText(props->third, 64), p.third);
        EXPECT_EQ(FoundFilePropsText(props->date, 12), p.date);
    }
}

// gtest parameter names may hold only letters, digits and underscores, so every other character
// becomes '_'; "exif-xmp.jpg" gives "exif_xmp_jpg".
std::string caseName(std::string n) {
    for (char& ch : n)
        if (!isalnum(static_cast<unsigned char>(ch)))
            ch = '_';
    return n;
}

class MediaSampleTest : public ::testing::TestWithParam<SampleCase> {};

// Each row runs once, with the file between noise and the validator called directly on the whole
// image, not through the scan's blocks.
TEST_P(MediaSampleTest, SettlesTypeSizeAndTexts) {
    std::string why;
    const std::string dir = vtest::sampleDir(why);
    // Without the sample directory the case is skipped, not failed; why carries the reason.
    if (dir.empty())
        GTEST_SKIP() << why;
    const SampleCase& p = GetParam();
    const auto file = vtest::readFile(dir + "/" + p.file);
    ASSERT_FALSE(file.empty()) << p.file;
    const vtest::Image img = placed(file);
    Candidate c;
    c.typeId = p.typeId;
    c.startLba = kLba;
    const Answer a = p.validate(c, img.all());
    expectSettled(p, file.size(), a, c.typeId, c.size, c.detail);
    // The validator may leave a detail block on the candidate, and it is freed here once its texts
    // have been checked.
    MemFree(c.detail);
}

// Twenty rows. small.tif and ten.mp3 must be rejected; the others must be Found. The same table
// also feeds the dispatch test below in three placements each.
const SampleCase kSamples[] = {
    SampleCase{"exif.jpg", 46, ValidateJpegFile, Answer::Found, Size::File, 46, "Canon", "EOS 5D", "", "2015:03:02"},
    // An XMP APP1 after the Exif one keeps the Exif texts.
    SampleCase{"exif-xmp.jpg", 46, ValidateJpegFile, Answer::Found, Size::File, 46, "Canon", "EOS 5D", "",
               "2015:03:02"},
    SampleCase{"canon.tif", 51, ValidateTiffFile, Answer::Found, Size::File, 49, "Canon", "EOS 5D"},
    SampleCase{"rgb.tif", 51, ValidateTiffFile, Answer::Found, Size::File, 50},
    SampleCase{"small.tif", 51, ValidateTiffFile, Answer::Invalid, Size::File, 51},
    SampleCase{"v23.mp3", 54, ValidateMp3File, Answer::Found, Size::File, 54, "歌手", "", "标题"},
    SampleCase{"v24.mp3", 54, ValidateMp3File, Answer::Found, Size::File, 54, "歌手", "", "标题"},
    SampleCase{"ten.mp3", 54, ValidateMp3File, Answer::Invalid, Size::File, 54},
    SampleCase{"first.mp4", 68, ValidateQtAtoms, Answer::Found, Size::File, 67},
    SampleCase{"last.mp4", 68, ValidateQtAtoms, Answer::Found, Size::File, 67},
    SampleCase{"sound-first.mov", 67, ValidateQtAtoms, Answer::Found, Size::File, 67},
    SampleCase{"clip.flv", 64, ValidateFlvFile, Answer::Found, Size::File, 64},
    SampleCase{"clip.mkv", 86, ValidateMkvFile, Answer::Found, Size::File, 86},
    SampleCase{"piped.mkv", 86, ValidateMkvFile, Answer::Found, Size::Open, 86},
    SampleCase{"mpeg1.mpg", 82, ValidateMpegPsFile, Answer::Found, Size::BeforeEnd, 82},
    SampleCase{"mpeg2.mpg", 82, ValidateMpegPsFile, Answer::Found, Size::BeforeEnd, 82},
    SampleCase{"clip.wmv", 108, ValidateAsfFile, Answer::Found, Size::File, 108},
    SampleCase{"tone.wav", 147, ValidateRiffFile, Answer::Found, Size::Padded512, 53},
    SampleCase{"clip.avi", 147, ValidateRiffFile, Answer::Found, Size::Padded512, 73},
    SampleCase{"v3.bmp", 48, ValidateBmpFile, Answer::Found, Size::File, 48},
};

INSTANTIATE_TEST_SUITE_P(Files, MediaSampleTest, ::testing::ValuesIn(kSamples),
                         [](const auto& info) { return caseName(info.param.file); });

// The moov of each file gives the positions ffprobe lists for its video packets.
class MoovSampleTest : public ::testing::TestWithParam<const char*> {};

// Each name has a companion ".pos" file listing one expected offset per whitespace-separated
// number.
TEST_P(MoovSampleTest, OffsetsAreTheVideoPacketPositions) {
    std::string why;
    const std::string dir = vtest::sampleDir(why);
    if (dir.empty())
        GTEST_SKIP() << why;
    const std::string name = GetParam();
    const auto file = vtest::readFile(dir + "/" + name);
    std::vector<std::uint32_t> expected;
    std::ifstream pos(dir + "/" + name + ".pos");
    for (std::uint32_t p; pos >> p;)
        expected.push_back(p);
    const std::string_view bytes(reinterpret_cast<const char*>(file.data()), file.size());
    // The box header starts 4 bytes before its type, because an ISO base media box begins with a
    // 4-byte size. The first "moov" found is taken as that type.
    const std::size_t at = bytes.find("moov");
    ASSERT_NE(at, std::string_view::npos);
    const std::uint64_t box = at - 4;
    const vtest::Image img = placed(file);
    Candidate c;
    c.typeId = 201;
    // The box's byte position is split into a sector and an offset within it. For example, box
    // 1000 gives sector kLba + 1 and offset 488.
    c.startLba = kLba + box / 512;
    c.readOffset = box % 512;
    const Answer a = ValidateMoovRecord(c, img.all());
    // With fewer than five expected positions, the record must be rejected rather than settled.
    if (expected.size() < 5) {
        EXPECT_EQ(a, Answer::Invalid);
        return;
    }
    ASSERT_EQ(a, Answer::Found);
    auto* detail = static_cast<CMoovDetail*>(c.detail);
    EXPECT_EQ(detail->position, kLba * 512 + box);
    ASSERT_EQ(detail->samples->count, 1u);
    const CVideoOffsetList* list = detail->samples->lists()[0];
    EXPECT_EQ(std::vector<std::uint32_t>(list->offsets(), list->offsets() + list->count), expected);
    // The list's tail starts with the low byte of the first offset.
    EXPECT_EQ(list->tail()[0], expected[0] & 0xFF);
    EXPECT_EQ(detail->creationTime, 0u);  // ffmpeg writes no creation time
    FreeMoovDetail(detail);
}

INSTANTIATE_TEST_SUITE_P(Files, MoovSampleTest,
                         ::testing::Values("first.mp4", "last.mp4", "sound-first.mov", "four.mp4", "five.mp4"),
                         [](const auto& info) { return caseName(info.param); });

// ---- Through the dispatch, the read window and the pending list ----

std::vector<CFoundFileInfo>* finishedSink = nullptr;
// This hook has no context argument, so it appends through the global that scanImage points at its
// own outcome before any file can finish.
void collectFinished(const CFoundFileInfo& info) { finishedSink->push_back(info); }

// first stays NoValidator unless a block holding the hit's start sector is reached. leftPending
// counts files still waiting after the last block.
struct ScanOutcome {
    ValidateResult first = ValidateResult::NoValidator;
    std::vector<CFoundFileInfo> finished;
    std::size_t leftPending = 0;
};

// Walks the image in scan blocks as the deep scan does: a hit is validated
// on its own block and queued when it waits; then each block is offered to
// the pending list. The device ends where the image ends.
ScanOutcome scanImage(const vtest::Image& img, CFoundFileInfo hit) {
    // The hook and sink are set before the window and pending list are reset, so any file settled
    // during the scan is collected.
    ScanOutcome out;
    finishedSink = &out.finished;
    SetPendingFinishHook(collectFinished);
    InitReadWindow();
    ClearPendingFiles();
    // Without this end the validators could not tell the image's last sector from a block
    // boundary.
    hit.scanEndLba = img.sectors();
    for (std::uint64_t lba = 0; lba < img.sectors(); lba += kWindowChunkSectors) {
        // The last block may be shorter than kWindowChunkSectors when the image does not fill it.
        const std::uint64_t sectors = std::min(kWindowChunkSectors, img.sectors() - lba);
        const ByteView block = ByteView(img.bytes).subspan(lba * 512, sectors * 512);
        // Only the block that holds the start sector validates the hit. A NeedMore answer queues
        // it; any other answer settles it at once.
        if (hit.startLba >= lba && hit.startLba < lba + sectors) {
            out.first = ValidateFoundFile(block, hit, lba);
            if (out.first == ValidateResult::NeedMore)
                AddPendingFile(hit);
            else
                out.finished.push_back(hit);
        }
        // The pending list is consulted after the hit, so a file queued in this block is also
        // checked against the same block.
        if (IsChunkNeededByPending(lba))
            ResolvePendingFiles(block, lba);
    }
    out.leftPending = PendingFileCount();
    // The hook is cleared before out is returned, so no later scan writes through a sink that no
    // longer exists.
    SetPendingFinishHook(nullptr);
    ClearPendingFiles();  // the 64 MB window stays for the next case
    return out;
}

enum class Place {
    Head,                // near the first block's start, noise after it
    Straddle,            // half in the first block, half in the next, noise after it
    StraddleAtDeviceEnd  // the same, ending where the device ends
};

// The image and the file's first sector for a placement.
vtest::Image placedAt(const std::vector<std::uint8_t>& file, Place place, std::uint64_t& start) {
    // Head reuses the single-shot layout, which places the whole file well inside the first block.
    if (place == Place::Head) {
        start = kLba;
        return placed(file);
    }
    const std::uint64_t fileSectors = (file.size() + 511) / 512;
    // Starting the file fileSectors/2 sectors before the block end puts about half of it in each
    // block. For example, 10 sectors start at chunk - 5; a 1-sector file still starts at chunk -
    // 1.
    start = kWindowChunkSectors - std::max<std::uint64_t>(1, fileSectors / 2);
    vtest::Image img;
    img.put(start, file);
    // Only Straddle gets noise after the file. AtDeviceEnd leaves the image ending with the file's
    // last sector.
    if (place == Place::Straddle) {
        std::vector<std::uint8_t> noise(64 * 1024 + 1024);
        for (std::size_t i = 0; i < noise.size(); ++i)
            noise[i] = static_cast<std::uint8_t>(0x5A ^ (i * 7));
        img.put(start + fileSectors, noise);
    }
    return img;
}

// Suffix for the generated test names.
const char* placeName(Place place) {
    switch (place) {
    case Place::Head: return "Head";
    case Place::Straddle: return "Straddle";
    case Place::StraddleAtDeviceEnd: return "AtDeviceEnd";
    }
    return "";
}

// Validators that settle from one read of the file's header.
bool readsHeaderOnly(int typeId) { return typeId == 48 || typeId == 86 || typeId == 147; }

// Each sample row is run in each of the three placements.
class MediaDispatchTest : public ::testing::TestWithParam<std::tuple<SampleCase, Place>> {};

TEST_P(MediaDispatchTest, SettlesAcrossScanBlocks) {
    std::string why;
    const std::string dir = vtest::sampleDir(why);
    if (dir.empty())
        GTEST_SKIP() << why;
    const auto& [p, place] = GetParam();
    const auto file = vtest::readFile(dir + "/" + p.file);
    ASSERT_FALSE(file.empty()) << p.file;
    std::uint64_t start = 0;
    const vtest::Image img = placedAt(file, place, start);
    CFoundFileInfo hit;
    hit.typeId = p.typeId;
    hit.startLba = start;
    const ScanOutcome out = scanImage(img, hit);
    ASSERT_EQ(out.finished.size(), 1u) << p.file << " was never settled";
    EXPECT_EQ(out.leftPending, 0u);
    // A file whose end lies in the next block waits for it.
    if (place != Place::Head && !readsHeaderOnly(p.typeId)) {
        EXPECT_EQ(out.first, ValidateResult::NeedMore) << p.file;
    }
    const CFoundFileInfo& f = out.finished[0];
    EXPECT_EQ(f.startLba, start);
    // The settled record keeps its detail in a shared pointer, so the raw block is passed for the
    // text checks.
    expectSettled(p, file.size(), static_cast<Answer>(f.result), f.typeId, f.size, f.detail.get());
}

INSTANTIATE_TEST_SUITE_P(Files, MediaDispatchTest,
                         ::testing::Combine(::testing::ValuesIn(kSamples),
                                            ::testing::Values(Place::Head, Place::Straddle,
                                                              Place::StraddleAtDeviceEnd)),
                         [](const auto& info) {
                             return caseName(std::get<0>(info.param).file) + "_" +
                                    placeName(std::get<1>(info.param));
                         });

// A moov record whose box runs into the next block is settled from the
// window, its detail freed with the record's last copy.
TEST(MoovDispatch, RecordAcrossBlocksGivesTheVideoPacketPositions) {
    std::string why;
    const std::string dir = vtest::sampleDir(why);
    if (dir.empty())
        GTEST_SKIP() << why;
    const auto file = vtest::readFile(dir + "/first.mp4");
    std::vector<std::uint32_t> expected;
    std::ifstream pos(dir + "/first.mp4.pos");
    for (std::uint32_t p; pos >> p;)
        expected.push_back(p);
    const std::string_view bytes(reinterpret_cast<const char*>(file.data()), file.size());
    const std::size_t box = bytes.find("moov") - 4;
    // Subtracting box/512 from the block's last sector makes the box's sector exactly chunk - 1.
    // For example, box 1000 gives fileLba chunk - 2, a start of chunk - 1 and an offset of 488.
    // The rest of the box then lies in the next block.
    const std::uint64_t fileLba = kWindowChunkSectors - 1 - box / 512;  // the moov starts in the last sector
    vtest::Image img;
    img.put(fileLba, file);
    CFoundFileInfo hit;
    hit.typeId = 201;
    hit.startLba = fileLba + box / 512;
    hit.readOffset = box % 512;
    const ScanOutcome out = scanImage(img, hit);
    EXPECT_EQ(out.first, ValidateResult::NeedMore);
    ASSERT_EQ(out.finished.size(), 1u);
    const CFoundFileInfo& f = out.finished[0];
    ASSERT_EQ(f.result, ValidateResult::Found);
    const auto* detail = static_cast<const CMoovDetail*>(f.detail.get());
    ASSERT_NE(detail, nullptr);
    EXPECT_EQ(detail->position, fileLba * 512 + box);
    ASSERT_EQ(detail->samples->count, 1u);
    const CVideoOffsetList* list = detail->samples->lists()[0];
    EXPECT_EQ(std::vector<std::uint32_t>(list->offsets(), list->offsets() + list->count), expected);
}

// Files that end where the device ends are settled: the bytes past the end read as zeros.
TEST(MediaAtDeviceEnd, Mp3AndTiffAtTheEndAreFound) {
    std::string why;
    const std::string dir = vtest::sampleDir(why);
    if (dir.empty())
        GTEST_SKIP() << why;
    // typeId is picked from the name's first letter: 'v' gives 54 for the MP3, and otherwise 51
    // for the TIFF.
    for (const char* name : {"v23.mp3", "canon.tif"}) {
        const auto file = vtest::readFile(dir + "/" + name);
        vtest::Image img;
        img.put(kLba, file);
        Candidate c;
        c.typeId = name[0] == 'v' ? 54 : 51;
        c.startLba = kLba;
        // The image holds no sectors past the file, so the window must be told the device ends
        // there.
        const Answer a = (c.typeId == 54 ? ValidateMp3File : ValidateTiffFile)(c, img.window(0, img.sectors(), true));
        EXPECT_EQ(a, Answer::Found) << name;
        EXPECT_EQ(c.size, file.size()) << name;
        MemFree(c.detail);
    }
}

}  // namespace
