// The media validators over many damaged copies of the tools' sample files:
// an answer for each, never a crash, a hang or a read outside the bytes
// (run under the sanitizers).
#include <gtest/gtest.h>

#include <random>

#include "DiskScan/ValidatorDispatch.h"
#include "ValidatorTestSupport.h"

namespace {

constexpr std::size_t kHeadBytes = 512 * 1024;  // headers and tables lie in the first part

// Validates one copy as the scan would, asking again while it waits.
void validateCopy(const std::vector<std::byte>& image, int typeId) {
    CFoundFileInfo info;
    info.typeId = typeId;
    info.scanEndLba = image.size() / 512;
    ValidateResult r = ValidateFoundFile(image, info, 0);
    for (int call = 0; call < 4 && r == ValidateResult::NeedMore; ++call) {
        ASSERT_LE(info.firstNeededLba, info.lastNeededLba);
        r = ValidateFoundFile(image, info, 0);
    }
}

TEST(DamagedMedia, FlippedAndCutSampleHeads) {
    std::string why;
    const std::string dir = vtest::sampleDir(why);
    if (dir.empty())
        GTEST_SKIP() << why;
    const std::pair<const char*, int> samples[] = {
        {"exif.jpg", 46},  {"exif-xmp.jpg", 46}, {"canon.tif", 51},  {"rgb.tif", 51},    {"v23.mp3", 54},
        {"v24.mp3", 54},   {"first.mp4", 68},    {"last.mp4", 68},   {"sound-first.mov", 67},
        {"clip.flv", 64},  {"clip.mkv", 86},     {"piped.mkv", 86},  {"mpeg1.mpg", 82}, {"mpeg2.mpg", 82},
        {"clip.wmv", 108}, {"tone.wav", 147},    {"clip.avi", 147},  {"v3.bmp", 48},
    };
    std::mt19937 random(15);
    for (const auto& [name, typeId] : samples) {
        SCOPED_TRACE(name);
        auto file = vtest::readFile(dir + "/" + name);
        ASSERT_FALSE(file.empty());
        file.resize(std::min(file.size(), kHeadBytes));
        for (int round = 0; round < 400; ++round) {
            std::vector<std::uint8_t> copy = file;
            const int flips = 1 + static_cast<int>(random() % 8);
            for (int f = 0; f < flips; ++f) {
                // Mostly in the first 4 KB, where the headers and boxes are.
                const std::size_t span = random() % 4 ? std::min<std::size_t>(copy.size(), 4096) : copy.size();
                copy[random() % span] = static_cast<std::uint8_t>(random());
            }
            if (round % 5 == 0)
                copy.resize(1 + random() % copy.size());
            vtest::Image img;
            img.put(0, copy);
            validateCopy(img.bytes, typeId);
        }
    }
}

}  // namespace
