/*
 * Exercises the whole-file reader and writer in a temporary folder named after the process id. A
 * file written and then appended to reads back in one piece. An empty file reads as size 0 with a
 * null buffer. A missing or oversized file fails and leaves the buffer null. Writes to a full
 * device or into a missing folder must report failure.
 */
#include <unistd.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "Base/TaggedMemory.h"
#include "Base/WholeFile.h"

namespace fs = std::filesystem;

TEST(WholeFileTest, ReadsWholeFilesAndRefusesTheRest) {
    fs::path dir = fs::temp_directory_path() / ("wholefile_test-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::string empty = (dir / "empty").string(), data = (dir / "data").string();
    std::ofstream(empty).close();
    ASSERT_TRUE(WriteFileData(data, false, 5, "hello"));
    ASSERT_TRUE(WriteFileData(data, true, 3, "!!!"));

    std::uint64_t size = 99;
    // A non-null sentinel, so the test can see ReadWholeFile set the pointer to null.
    void* buf = reinterpret_cast<void*>(1);
    EXPECT_TRUE(ReadWholeFile(empty, size, buf));
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(buf, nullptr);

    ASSERT_TRUE(ReadWholeFile(data, size, buf));
    EXPECT_EQ(std::string(static_cast<char*>(buf), size), "hello!!!");
    MemFree(buf);

    EXPECT_FALSE(ReadWholeFile((dir / "missing").string(), size, buf));
    // One byte over kMaxWholeFileBytes is enough to be refused.
    fs::resize_file(data, kMaxWholeFileBytes + 1);
    EXPECT_FALSE(ReadWholeFile(data, size, buf));
    EXPECT_EQ(buf, nullptr);
    fs::remove_all(dir);
}

TEST(WholeFileTest, FailedWriteIsReported) {
    if (!fs::exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full";
    EXPECT_FALSE(WriteFileData("/dev/full", false, 4, "data"));
    EXPECT_FALSE(WriteFileData("/nonexistent-dir/x", false, 4, "data"));
}
