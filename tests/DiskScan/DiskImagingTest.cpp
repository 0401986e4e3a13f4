// The imaging edition's handler through the real scan threads: in-memory
// disks (stamped sectors, bad chunks, a held read for the Stop) copied into
// image files in a temporary folder, and what the user is told at the end.
#include "DiskScan/DiskImaging.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "Base/Config.h"
#include "Base/LangText.h"
#include "DiskScan/ChunkQueue.h"
#include "DiskScan/DeepScanParam.h"
#include "DiskScan/ScanHooks.h"
#include "DiskScan/ScanSession.h"
#include "DiskScan/ScanThreads.h"
#include "DiskScan/SectorIndex.h"
#include "Platform/Clock.h"
#include "tests/support/FakeAppServices.h"
#include "tests/support/FakeBlockDevices.h"
#include "tests/support/ImageScan.h"
#include "tests/support/LanguageTexts.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
// Sectors per scan chunk. Every size here is built from it, and byte offsets use 512 per sector,
// so 2 * C + C / 2 sectors is two full chunks and a half one.
constexpr std::uint64_t C = kScanChunkSize;

// Reads the whole file as bytes. A file that cannot be opened yields an empty vector, since the
// stream gives no characters.
std::vector<std::byte> readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> chars((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::byte> bytes(chars.size());
    std::memcpy(bytes.data(), chars.data(), chars.size());
    return bytes;
}

// Also true for an empty span, as all_of is over no elements.
bool allZero(std::span<const std::byte> bytes) {
    return std::all_of(bytes.begin(), bytes.end(), [](std::byte b) { return b == std::byte{0}; });
}

// Each test owns a manual clock, fake app services that collect message boxes, a fake block
// backend whose disks are found by open path, a status word and a folder for the process. The scan
// threads run the imaging handler that SetUp installs.
class DiskImaging : public ::testing::Test {
protected:
    void SetUp() override {
        platform::setClock(&clock);
        // The hooks are reset before the handler is set, since a reset afterwards would drop it.
        ResetScanHooks();
        scanHooks().imagingHandler = DedeDidivHandThread;
        SetCfgValue(BaseCfgTable(), "Version:", "DedeDidiv");
        // The product name appears in the completion text, which the first test checks word for
        // word.
        SetCfgValue(SoftCfgTable(), "Default-ProName:", "Prog");
        SoftCfgLoaded = 1;
        // The imaging edition's messages as a Chinese installation shows them.
        ASSERT_TRUE(testing_support::LoadLanguageTexts("CN"));
        SetLangText("ScanEncountErr", "%u chunks (%s) failed");
        // The process id keeps test processes apart. TearDown removes the folder with everything
        // in it.
        dir = fs::temp_directory_path() / ("imaging-" + std::to_string(::getpid()));
        fs::create_directories(dir);
    }
    // Every global set in SetUp or by image() is put back here. Config, hooks, scan params, texts,
    // the sector index and the clock all outlive the test.
    void TearDown() override {
        SetCfgValue(BaseCfgTable(), "Version:", "");
        SoftCfgTable().clear();
        SoftCfgLoaded = 0;
        SetClonePath("");
        ResetScanHooks();
        ResetDeepScanParam();
        ClearLangTexts();
        FreeSectorIndex();
        platform::setClock(nullptr);
        fs::remove_all(dir);
    }

    // A whole-disk record: device and partition sizes are equal, and the open path is the name
    // tests pass to backend.add.
    CPartInfo diskRecord(std::uint64_t sectors) {
        CPartInfo part;
        part.openPath = "fake0";
        part.displayName = part.diskDisplayName = "fake0";
        part.deviceKind = kDevDisk;
        part.sectorCount = part.deviceSectorCount = sectors;
        part.recoveryMode = 1;
        return part;
    }

    // Runs the scan threads on `part` into `image` and answers the end message.
    std::string image(const CPartInfo& part, const fs::path& target, bool stopAtOnce = false) {
        // The part, the scan params derived from it and the clone path are all set before Start
        // reads them.
        SetScanPart(part);
        CDeepScanParam param;
        InitDeepScanParam(1, param, part);
        SetDeepScanParam(param);
        SetClonePath(target.string());
        // Start, then, when stopAtOnce is set, a Stop right after it.
        EXPECT_TRUE(threads.Start(state));
        if (stopAtOnce)
            threads.Stop();
        // A join that does not end within 60 seconds fails the test instead of hanging it.
        EXPECT_TRUE(threads.Join(60s));
        const auto boxes = app.messageBoxes();
        // The last box is the end message. An empty string means none was shown.
        return boxes.empty() ? std::string() : boxes.back().text;
    }

    platform::ManualClock clock;
    testing_support::FakeAppServices app;
    testing_support::FakeBlockBackend backend;
    // Starts at kStatusStopRequested. A completed image leaves it at kStatusFinished; a refused
    // target leaves it at kStatusStopRequested.
    platform::StatusWord state{platform::kStatusStopRequested};
    CScanThreads threads;
    fs::path dir;
};

TEST_F(DiskImaging, WholeDiskImageEqualsTheDiskAndEndsWithIt) {
    // Two and a half chunks: the last chunk is short.
    const std::uint64_t sectors = 2 * C + C / 2;
    const std::vector<std::byte> bytes = testing_support::LbaStampedImage(sectors);
    backend.add("fake0", bytes);
    const std::string text = image(diskRecord(sectors), dir / "disk.KKD");

    EXPECT_EQ(readFile(dir / "disk.KKD"), bytes);
    const ImagingTotals t = LastImagingTotals();
    // Three chunks: 2.5 chunks round up, and chunk 2 holds only C / 2 sectors.
    EXPECT_EQ(t.chunksRead, 3u);
    EXPECT_EQ(t.chunksFailed, 0u);
    EXPECT_EQ(t.chunksTotal, 3u);
    // Bytes count only the real sectors, (2 * C + C / 2) * 512, not three full chunks.
    EXPECT_EQ(t.bytesRead, sectors * 512);
    // The head line, the totals as FormatCloneResult writes them, the hint with the configured
    // product name, and the image path last.
    EXPECT_EQ(text, "镜像完成！\n" + FormatCloneResult(t) +
                        "\n请使用《Prog》的[深度恢复]=>[加载镜像]功能，加载分析您的镜像文件。\n镜像文件保存路径: " +
                        (dir / "disk.KKD").string());
    EXPECT_NE(text.find("镜像成功率: 100%"), std::string::npos);
    EXPECT_EQ(state.load(), platform::kStatusFinished);
}

TEST_F(DiskImaging, RangeKeepsItsOffsetWithTheFrontUnwrittenAndEndsAtItsEnd) {
    const std::uint64_t sectors = 4 * C;
    const std::vector<std::byte> bytes = testing_support::LbaStampedImage(sectors);
    backend.add("fake0", bytes);
    CPartInfo part = diskRecord(sectors);
    // As a partition, startLba and sectorCount mark the range to copy out of the disk.
    part.deviceKind = kDevPartition;
    part.startLba = C + 100;  // inside chunk 1, ends inside chunk 2
    part.sectorCount = C + 50;
    const std::string text = image(part, dir / "part.KKD");

    const std::vector<std::byte> got = readFile(dir / "part.KKD");
    // start = (C + 100) * 512 and end = start + (C + 50) * 512 = (2 * C + 150) * 512. The image
    // file is exactly as long as the range's end offset, not the disk's 4 * C sectors.
    const std::size_t start = (C + 100) * 512, end = (2 * C + 150) * 512;
    ASSERT_EQ(got.size(), end);
    EXPECT_TRUE(allZero(std::span(got).first(start)));  // not even chunk 1's sectors before the start
    EXPECT_TRUE(std::equal(got.begin() + start, got.end(), bytes.begin() + start));
    const ImagingTotals t = LastImagingTotals();
    // Chunks 1 and 2 are touched, yet bytesTotal counts only the C + 50 sectors of the range.
    EXPECT_EQ(t.chunksTotal, 2u);
    EXPECT_EQ(t.chunksRead, 2u);
    EXPECT_EQ(t.bytesTotal, (C + 50) * 512);
    EXPECT_EQ(t.bytesRead, t.bytesTotal);
    EXPECT_TRUE(text.starts_with("镜像完成！\n")) << text;
}

// Bad sectors cost the image those sectors: they are zeros, everything else
// is the device's, and the summary counts them and their chunks.
TEST_F(DiskImaging, BadSectorsAreZerosCountedAndInTheRate) {
    const std::uint64_t sectors = 4 * C;
    const std::vector<std::byte> bytes = testing_support::LbaStampedImage(sectors);
    auto disk = backend.add("fake0", bytes);
    // Byte C * 512 + 4096 is sector C + 8, inside chunk 1.
    disk->failAt(1 * C * 512 + 4096, platform::IoFailure::Media, EIO);
    // Byte 3 * C * 512 is sector 3 * C, the first sector of chunk 3.
    disk->failAt(3 * C * 512, platform::IoFailure::Media, EIO);
    const std::string text = image(diskRecord(sectors), dir / "bad.KKD");

    const std::vector<std::byte> got = readFile(dir / "bad.KKD");
    ASSERT_EQ(got.size(), bytes.size());
    for (std::uint64_t s = 0; s < sectors; ++s) {
        const auto mine = std::span(got).subspan(s * 512, 512), real = std::span(bytes).subspan(s * 512, 512);
        // Only the two failing sectors are zeros. The rest of chunks 1 and 3 still hold the
        // device's bytes.
        if (s == C + 8 || s == 3 * C)
            EXPECT_TRUE(allZero(mine)) << s;
        else
            ASSERT_TRUE(std::equal(mine.begin(), mine.end(), real.begin())) << s;
    }
    const ImagingTotals t = LastImagingTotals();
    // Chunks 0 and 2 read clean, while chunks 1 and 3 each lost one sector: 2 sectors in all, 1024
    // bytes.
    EXPECT_EQ(t.chunksRead, 2u);
    EXPECT_EQ(t.chunksFailed, 2u);
    EXPECT_EQ(t.sectorsUnread, 2u);
    EXPECT_EQ(t.bytesFailed, 1024u);
    // Two lost sectors out of 4 * C keep the rate just under 100, shown as 99%.
    EXPECT_NE(text.find("镜像成功率: 99%"), std::string::npos) << text;
    EXPECT_NE(text.find("无法读取的扇区: 2 "), std::string::npos) << text;
    EXPECT_TRUE(text.starts_with("镜像完成！\n")) << text;
}

TEST_F(DiskImaging, StopEndsAtOnceWithTheStoppedSummary) {
    auto disk = backend.add("fake0", testing_support::LbaStampedImage(8 * C));
    // The first read is held until the Stop is in.
    disk->hold();
    // Frees the held read after 50 ms, so the Stop made right after Start lands while that read is
    // still pending.
    std::thread releaser([&] {
        std::this_thread::sleep_for(50ms);
        disk->release();
    });
    const std::string text = image(diskRecord(8 * C), dir / "stop.KKD", true);
    // Joined before the test returns, since the thread uses disk by reference.
    releaser.join();
    EXPECT_TRUE(text.starts_with("镜像停止！\n")) << text;
    // The Stop cut the copy short, so not all eight chunks were read.
    EXPECT_LT(LastImagingTotals().chunksRead, 8u);
}

TEST_F(DiskImaging, ATargetThatCannotBeWrittenEndsWithAFailureText) {
    const std::uint64_t sectors = 2 * C;
    backend.add("fake0", testing_support::LbaStampedImage(sectors));
    struct Case {
        const char* what;
        fs::path target;
        const char* reason;
    };
    // Two chunks' worth of 'x' bytes, closed at the end of the next block so they are on disk
    // before any imaging starts.
    const fs::path sourceFile = dir / "source.img";
    { std::ofstream(sourceFile, std::ios::binary) << std::string(2 * C * 512, 'x'); }
    // The targets are a folder that does not exist, no path at all, the very file being imaged,
    // and a device where every write fails for lack of space.
    for (const Case& c : {Case{"missing folder", dir / "no" / "such" / "x.KKD", "创建镜像文件失败"},
                          Case{"no path", fs::path(), "没有选择镜像保存路径"},
                          Case{"the source itself", sourceFile, "不能保存在被镜像的设备上"},
                          Case{"a full target", "/dev/full", "已满"}}) {
        SCOPED_TRACE(c.what);
        CPartInfo part = diskRecord(sectors);
        // In this case the source is the image file itself, so target and source are the same
        // file.
        if (c.target == sourceFile)
            part = testing_support::imageFileRecord(sourceFile.string(), "source", sectors);
        // Each case reruns the same CScanThreads and status word, and the state stays at stop
        // requested between cases.
        const std::string text = image(part, c.target);
        EXPECT_TRUE(text.starts_with("镜像失败！\n")) << text;
        EXPECT_NE(text.find(c.reason), std::string::npos) << text;
        EXPECT_EQ(text.find("镜像完成"), std::string::npos);
        EXPECT_EQ(state.load(), platform::kStatusStopRequested);
        // The target's fault is not counted against the source.
        EXPECT_NE(text.find("镜像失败: 0(B)"), std::string::npos) << text;
    }
    // The source image was never touched.
    EXPECT_EQ(readFile(sourceFile), std::vector<std::byte>(2 * C * 512, std::byte{'x'}));
}

}  // namespace
