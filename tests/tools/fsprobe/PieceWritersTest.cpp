#include "tools/fsprobe/PieceWriters.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

std::vector<std::byte> Pattern(std::size_t bytes, unsigned seed) {
    std::vector<std::byte> out(bytes);
    for (std::size_t i = 0; i < bytes; ++i)
        out[i] = static_cast<std::byte>((i * 131 + seed * 17 + i / 251) & 0xff);
    return out;
}

std::vector<std::byte> ReadBack(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> chars((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::byte> out(chars.size());
    std::transform(chars.begin(), chars.end(), out.begin(), [](char c) { return static_cast<std::byte>(c); });
    return out;
}

class PieceWritersTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() / ("piece-writers-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    int Create(const std::string& name) {
        return ::open((dir_ / name).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    }
    std::filesystem::path dir_;
};

// Many files, each in pieces of odd sizes (some larger than a buffer), put
// in turn through fewer buffers than pieces in flight: every file comes out
// whole and in order, though its pieces go through shared buffers and
// several threads.
TEST_F(PieceWritersTest, EveryFileComesOutWholeAndInOrder) {
    constexpr std::size_t kBuffer = 4096;
    std::vector<std::vector<std::byte>> contents;
    std::vector<std::size_t> ids;
    {
        fsprobe::PieceWriters writers(3, 2, kBuffer);
        for (unsigned f = 0; f < 12; ++f) {
            contents.push_back(Pattern(f * 5000 + 1, f));
            const int fd = Create("f" + std::to_string(f));
            ASSERT_GE(fd, 0);
            ids.push_back(writers.Open(fd));
            ByteView all(contents.back());
            const std::size_t step = 700 + f * 611;  // below, at and above the buffer size
            for (std::size_t at = 0; at < all.size(); at += step)
                ASSERT_TRUE(writers.Put(ids.back(), all.subspan(at, std::min(step, all.size() - at))));
            writers.Close(ids.back());
        }
        writers.Finish();
        for (std::size_t id : ids)
            EXPECT_TRUE(writers.Written(id));
    }
    for (unsigned f = 0; f < contents.size(); ++f)
        EXPECT_EQ(ReadBack(dir_ / ("f" + std::to_string(f))), contents[f]) << "file " << f;
}

// A file whose writes fail (a full device) is reported as not written and
// stops taking pieces; the files beside it on the same threads are whole.
TEST_F(PieceWritersTest, AFailedFileIsReportedAloneAndTakesNoMorePieces) {
    const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    if (full < 0)
        GTEST_SKIP() << "no /dev/full";
    const std::vector<std::byte> bytes = Pattern(64 * 1024, 7);
    fsprobe::PieceWriters writers(2, 2, 8192);
    const std::size_t before = writers.Open(Create("before"));
    const std::size_t failing = writers.Open(full);
    const std::size_t after = writers.Open(Create("after"));
    ASSERT_TRUE(writers.Put(before, bytes));
    // The failure shows at the latest once the writer has taken a later piece.
    bool refused = false;
    for (int i = 0; i < 1000 && !refused; ++i)
        refused = !writers.Put(failing, ByteView(bytes).first(1024));
    EXPECT_TRUE(refused);
    ASSERT_TRUE(writers.Put(after, bytes));
    for (std::size_t id : {before, failing, after})
        writers.Close(id);
    writers.Finish();
    EXPECT_TRUE(writers.Written(before));
    EXPECT_FALSE(writers.Written(failing));
    EXPECT_TRUE(writers.Written(after));
    EXPECT_EQ(ReadBack(dir_ / "before"), bytes);
    EXPECT_EQ(ReadBack(dir_ / "after"), bytes);
}

}  // namespace
