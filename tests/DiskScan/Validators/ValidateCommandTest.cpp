// fsprobe validate on an MP4 that ffmpeg wrote, placed across two scan
// blocks of an image: the moov record's sample offsets are the positions
// ffprobe lists for the video packets, and the carved file is measured.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "ValidatorTestSupport.h"
#include "tests/support/CommandOutput.h"

namespace {

namespace fs = std::filesystem;

using testing_support::commandOutput;

// fields holds the tab-separated name/value lines of the command's output; samples holds the bare
// number lines, in output order.
struct Printed {
    std::map<std::string, std::string> fields;
    std::vector<std::uint32_t> samples;
};

// A line is split at its first tab only, so "result\t5\tfound" stores "5\tfound" under "result". A
// line without a tab must be a decimal number: std::stoul throws on anything else, an empty line
// included, and that ends the test.
Printed parse(const std::string& text) {
    Printed p;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        const auto tab = line.find('\t');
        if (tab == std::string::npos)
            p.samples.push_back(static_cast<std::uint32_t>(std::stoul(line)));
        else
            p.fields[line.substr(0, tab)] = line.substr(tab + 1);
    }
    return p;
}

class ValidateCommand : public ::testing::Test {
protected:
    void SetUp() override {
        // GTEST_SKIP in SetUp skips the test body; TearDown still runs, and since dir_ is still
        // empty it removes nothing.
        if (std::system("command -v ffmpeg >/dev/null && command -v ffprobe >/dev/null") != 0)
            GTEST_SKIP() << "ffmpeg or ffprobe missing";
        // mkdtemp rewrites the XXXXXX in place, so pattern holds the created directory's name
        // afterwards.
        char pattern[] = "/tmp/validate-command-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        const std::string mp4 = dir_ + "/first.mp4";
        // Twelve frames of a 64x48 test pattern; +faststart places the moov box before the media
        // data.
        ASSERT_EQ(std::system(("ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi "
                               "-i testsrc=size=64x48:rate=10:duration=2 -frames:v 12 -c:v mpeg4 "
                               "-movflags +faststart " + mp4).c_str()),
                  0);
        // ffprobe prints each video packet's byte position in the file, one per line; these are
        // the sample offsets the moov record must give back.
        std::istringstream pos(
            commandOutput("ffprobe -v error -select_streams v -show_entries packet=pos -of csv=p=0 " + mp4));
        for (std::uint32_t v; pos >> v;)
            positions_.push_back(v);
        file_ = vtest::readFile(mp4);
        ASSERT_FALSE(file_.empty());
        // The file ends in the image's second scan block, where the image ends.
        vtest::Image img;
        // kFileLba puts the file two sectors before the 16384-sector boundary, so it starts in the
        // first scan block and runs into the second; put pads the image only to the file's last
        // sector.
        img.put(kFileLba, file_);
        image_ = dir_ + "/image.img";
        // The temporary ofstream is flushed and closed at the end of this statement, before any
        // test runs fsprobe.
        std::ofstream(image_, std::ios::binary)
            .write(reinterpret_cast<const char*>(img.bytes.data()), static_cast<std::streamsize>(img.bytes.size()));
    }
    void TearDown() override {
        if (!dir_.empty())
            fs::remove_all(dir_);
    }
    // Runs fsprobe validate on the image with the given options and parses its standard output.
    Printed validate(const std::string& options) {
        return parse(commandOutput(std::string(FSPROBE_PATH) + " validate " + image_ + " " + options));
    }

    static constexpr std::uint64_t kFileLba = 16384 - 2;
    std::string dir_, image_;
    std::vector<std::uint8_t> file_;
    std::vector<std::uint32_t> positions_;
};

TEST_F(ValidateCommand, MoovRecordGivesTheVideoPacketPositions) {
    ASSERT_GE(positions_.size(), 5u);
    const std::string_view bytes(reinterpret_cast<const char*>(file_.data()), file_.size());
    // The box starts 4 bytes before its type name, at its size field.
    const std::size_t box = bytes.find("moov") - 4;
    // at is an absolute byte position on the image; it is passed as an LBA plus a byte within that
    // sector, e.g. box 36 gives --lba 16382 --byte 36.
    const std::uint64_t at = kFileLba * 512 + box;
    Printed p = validate("--lba " + std::to_string(at / 512) + " --type 201 --byte " + std::to_string(at % 512));
    EXPECT_EQ(p.fields["result"], "5\tfound");
    EXPECT_EQ(p.fields["type"], "201");
    EXPECT_EQ(p.fields["position"], std::to_string(at));
    EXPECT_EQ(p.fields["samples"], std::to_string(positions_.size()));
    // The offsets must match ffprobe's packet positions one for one and in the same order.
    EXPECT_EQ(p.samples, positions_);
}

TEST_F(ValidateCommand, CarvedFileIsMeasuredAcrossTheBlocks) {
    // Without --type the tool takes the type from the signature at that LBA, and the size must be
    // the whole file although it spans two blocks.
    Printed p = validate("--lba " + std::to_string(kFileLba));  // the type from the signature
    EXPECT_EQ(p.fields["result"], "5\tfound");
    EXPECT_EQ(p.fields["type"], "67");
    EXPECT_EQ(p.fields["size"], std::to_string(file_.size()));
}

// Each request merges stderr into the output, and echo $? appends the exit status, which must be 1
// after the message.
TEST_F(ValidateCommand, RefusesBadRequests) {
    EXPECT_EQ(commandOutput(std::string(FSPROBE_PATH) + " validate " + image_ + " --type 46 2>&1; echo $?"),
              "fsprobe: validate needs --lba N\n1\n");
    EXPECT_EQ(commandOutput(std::string(FSPROBE_PATH) + " validate " + image_ + " --lba 99999999 2>&1; echo $?"),
              "fsprobe: LBA 99999999 is past the image's end\n1\n");
    EXPECT_EQ(commandOutput(std::string(FSPROBE_PATH) + " validate " + image_ + " --lba 0 2>&1; echo $?"),
              "fsprobe: no file signature at LBA 0; give --type\n1\n");
}

}  // namespace
