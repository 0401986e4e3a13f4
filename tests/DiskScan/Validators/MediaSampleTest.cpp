// Validators on files made by the formats' own tools, placed in a sector
// image between bytes of noise.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>

#include "Base/TaggedMemory.h"
#include "DiskScan/FoundFileProps.h"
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

constexpr std::uint64_t kLba = 100;
using Validator = std::function<Answer(Candidate&, const CandidateData&)>;

enum class Size { File, Open, Padded512, BeforeEnd };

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

class MediaSampleTest : public ::testing::TestWithParam<SampleCase> {};

// The file at kLba, 64 KB of noise before and after.
vtest::Image placed(const std::vector<std::uint8_t>& file) {
    vtest::Image img;
    std::vector<std::uint8_t> noise(64 * 1024 + 1024);
    for (std::size_t i = 0; i < noise.size(); ++i)
        noise[i] = static_cast<std::uint8_t>(0x5A ^ (i * 7));
    img.put(0, std::vector<std::uint8_t>(noise.begin(), noise.begin() + kLba * 512));
    img.put(kLba + (file.size() + 511) / 512, noise);
    img.put(kLba, file);
    return img;
}

TEST_P(MediaSampleTest, SettlesTypeSizeAndTexts) {
    std::string why;
    const std::string dir = vtest::sampleDir(why);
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
    ASSERT_EQ(a, p.expected) << p.file;
    if (a == Answer::Found) {
        EXPECT_EQ(c.typeId, p.typeAfter) << p.file;
        switch (p.size) {
        case Size::File: EXPECT_EQ(c.size, file.size()) << p.file; break;
        case Size::Open: EXPECT_EQ(c.size, 0u) << p.file; break;
        case Size::Padded512: EXPECT_EQ(c.size, (file.size() + 511) / 512 * 512) << p.file; break;
        case Size::BeforeEnd:
            EXPECT_LT(c.size, file.size()) << p.file;
            EXPECT_GT(c.size, file.size() * 3 / 4) << p.file;
            break;
        }
    }
    auto* props = static_cast<CFoundFileProps*>(c.detail);
    if (*p.title || *p.third) {
        ASSERT_NE(props, nullptr) << p.file;
        EXPECT_EQ(FoundFilePropsText(props->title, 32), p.title);
        EXPECT_EQ(FoundFilePropsText(props->second, 32), p.second);
        EXPECT_EQ(FoundFilePropsText(props->third, 64), p.third);
        EXPECT_EQ(FoundFilePropsText(props->date, 12), p.date);
    }
    MemFree(c.detail);
}

INSTANTIATE_TEST_SUITE_P(
    Files, MediaSampleTest,
    ::testing::Values(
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
        SampleCase{"v3.bmp", 48, ValidateBmpFile, Answer::Found, Size::File, 48}),
    [](const auto& info) {
        std::string n = info.param.file;
        for (char& ch : n)
            if (!isalnum(static_cast<unsigned char>(ch)))
                ch = '_';
        return n;
    });

// The moov of each file gives the positions ffprobe lists for its video packets.
class MoovSampleTest : public ::testing::TestWithParam<const char*> {};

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
    const std::size_t at = bytes.find("moov");
    ASSERT_NE(at, std::string_view::npos);
    const std::uint64_t box = at - 4;
    const vtest::Image img = placed(file);
    Candidate c;
    c.typeId = 201;
    c.startLba = kLba + box / 512;
    c.readOffset = box % 512;
    const Answer a = ValidateMoovRecord(c, img.all());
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
    EXPECT_EQ(list->tail()[0], expected[0] & 0xFF);
    EXPECT_EQ(detail->creationTime, 0u);  // ffmpeg writes no creation time
    FreeMoovDetail(detail);
}

INSTANTIATE_TEST_SUITE_P(Files, MoovSampleTest,
                         ::testing::Values("first.mp4", "last.mp4", "sound-first.mov", "four.mp4", "five.mp4"),
                         [](const auto& info) {
                             std::string n = info.param;
                             for (char& ch : n)
                                 if (!isalnum(static_cast<unsigned char>(ch)))
                                     ch = '_';
                             return n;
                         });

// Files that end where the device ends are settled: the bytes past the end read as zeros.
TEST(MediaAtDeviceEnd, Mp3AndTiffAtTheEndAreFound) {
    std::string why;
    const std::string dir = vtest::sampleDir(why);
    if (dir.empty())
        GTEST_SKIP() << why;
    for (const char* name : {"v23.mp3", "canon.tif"}) {
        const auto file = vtest::readFile(dir + "/" + name);
        vtest::Image img;
        img.put(kLba, file);
        Candidate c;
        c.typeId = name[0] == 'v' ? 54 : 51;
        c.startLba = kLba;
        const Answer a = (c.typeId == 54 ? ValidateMp3File : ValidateTiffFile)(c, img.window(0, img.sectors(), true));
        EXPECT_EQ(a, Answer::Found) << name;
        EXPECT_EQ(c.size, file.size()) << name;
        MemFree(c.detail);
    }
}

}  // namespace
