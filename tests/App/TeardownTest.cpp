// The end of a run with real scan threads and doubles of the windows: every
// started thread is asked to stop and joined before anything it may use is
// freed; past the bound nothing is freed at all.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <QBuffer>
#include <QImage>
#include <QPainter>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <regex>
#include <thread>

#include "App/BrenmoorApp.h"
#include "App/Teardown.h"
#include "Base/AppState.h"
#include "Base/DiskHandle.h"
#include "Base/FoundFileServices.h"
#include "Base/Registry.h"
#include "Base/Report.h"
#include "Base/LangText.h"
#include "DiskScan/ChunkQueue.h"
#include "DiskScan/DeepScanParam.h"
#include "DiskScan/ScanSession.h"
#include "DiskScan/ScanThreads.h"
#include "FileModel/EngineSetup.h"
#include "FileModel/FoundFileModel.h"
#include "FileModel/Preview/PreviewWorker.h"
#include "Platform/Clock.h"
#include "ScratchInstall.h"
#include "tests/support/FakeAppServices.h"
#include "tests/support/FakeBlockDevices.h"
#include "tests/support/ImageScan.h"

using namespace std::chrono_literals;
using testing_support::FakeAppServices;
using testing_support::RecordingReportSink;
using testing_support::ScratchInstall;

namespace {

// The window layer as the end sees it: what was called, in order.
struct WindowDoubles {
    // Names of the window calls in the order they happened. Each lambda from windows() appends one
    // fixed name, so comparing with kCleanOrder checks both which steps ran and their order.
    std::vector<std::string> calls;
    // Builds the five callbacks in the order TeardownWindows takes them. They capture this, so the
    // doubles must outlive any RunTeardown call that uses them.
    TeardownWindows windows() {
        return {[this] { calls.push_back("splash"); }, [this] { calls.push_back("closing"); },
                [this] { calls.push_back("preview"); }, [this] { calls.push_back("main"); },
                [this] { calls.push_back("lock"); }};
    }
};

// The full sequence a clean end produces. An end that stops early leaves only a prefix of it, as
// the stalled cases show with splash and closing alone.
const std::vector<std::string> kCleanOrder{"splash", "closing", "preview", "main", "lock"};

// A picture file as a camera card holds it.
QByteArray PictureFile(int seed) {
    // Draws 40 coloured squares whose places and hues depend on seed, so the 16 pictures differ.
    // For seed 1 the first square sits at (11, 1) with hue 7. The image is then encoded as PNG
    // into memory.
    QImage image(320, 240, QImage::Format_RGB32);
    QPainter p(&image);
    for (int i = 0; i < 40; ++i)
        p.fillRect(QRect((i * 37 + seed * 11) % 300, (i * 53 + seed) % 220, 20, 20),
                   QColor::fromHsv((i * 29 + seed * 7) % 360, 200, 230));
    // Painting ends before the image is encoded, so the save sees the finished picture.
    p.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// A sparse image file: pictures every 4 MiB at the front, then zeros, long
// enough that the scan still runs when the end comes.
std::string CarvingImage(const std::filesystem::path& folder, std::uint64_t bytes) {
    const std::string path = (folder / "carving.img").string();
    // ftruncate sets the length without writing data, so the 1 GiB file stays sparse. Picture i
    // goes at i << 22, i times 4 MiB, so picture 15 starts at byte 62914560 and everything after
    // it reads as zeros.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::ftruncate(fd, static_cast<off_t>(bytes)), 0);
    for (int i = 0; i < 16; ++i) {
        const QByteArray file = PictureFile(i);
        EXPECT_EQ(::pwrite(fd, file.constData(), static_cast<std::size_t>(file.size()), off_t{i} << 22), file.size());
    }
    ::close(fd);
    return path;
}

class TeardownTest : public testing::Test {
protected:
    // Engine, program-end flag and deep scan parameters are shared between cases, so each case
    // starts from them set up afresh.
    void SetUp() override {
        SetUpEngine();
        app_state::setProgramEnding(false);
        ResetDeepScanParam();
    }
    void TearDown() override {
        // Whatever a failed case left running ends before the next one.
        ScanThreads().Stop();
        ScanThreads().Join(60s);
        // Restores the read timeout that the stall cases shorten or lengthen, and clears the
        // program-end flag that ReportProgramEnd sets, before the found files are emptied.
        SetReadPieceTimeout(kDefaultReadPieceTimeout);
        app_state::setProgramEnding(false);
        if (IFoundFileServices* files = foundFiles())
            files->Clear();
    }
    // Stores the part, edits the scan parameters for it and starts the threads on the fake's scan
    // state. The ASSERT inside is why callers wrap this in ASSERT_NO_FATAL_FAILURE to end the case
    // on failure.
    void StartScan(const CPartInfo& part) {
        SetScanPart(part);
        EditDeepScanParam();
        ASSERT_TRUE(ScanThreads().Start(services_.ScanState()));
    }

    ScratchInstall install_;
    FakeAppServices services_;
    RecordingReportSink reports_;
    WindowDoubles doubles_;
};

// Real time, with both clocks moved ahead on demand: a scan can look ten
// minutes old (its clock runs on the monotonic one), long enough for its
// handler to offer saving it.
class AgedClock : public platform::Clock {
public:
    // Wraps the clock installed at construction and installs itself until destroyed, so every
    // clock read in between goes through the offset.
    AgedClock() : real_(platform::clock()) { platform::setClock(this); }
    ~AgedClock() override { platform::setClock(nullptr); }
    // offset is in seconds: 600 moves the wall clock ten minutes ahead and the monotonic one by
    // 600000 ms. Sleeping stays real, so the scan's waits are not shortened.
    std::int64_t nowUnixSeconds() override { return real_.nowUnixSeconds() + offset.load(); }
    std::uint64_t monotonicMs() override {
        return real_.monotonicMs() + static_cast<std::uint64_t>(offset.load()) * 1000;
    }
    void sleepMs(std::uint32_t ms) override { real_.sleepMs(ms); }
    std::atomic<std::int64_t> offset{0};

private:
    platform::Clock& real_;
};

// Waits until the scan handled `chunks` chunks and its files reach the model.
bool WaitForScanned(std::uint64_t chunks) {
    // Polls every 5 ms for at most 12000 rounds, about 60 s. Each round checks the chunk state at
    // (chunks - 1) * 16384, which is 311296 for 20 chunks, and that the model holds at least one
    // record.
    for (int i = 0; i < 12000; ++i) {
        if (ScanChunks().State((chunks - 1) * 16384) == kChunkScanned && foundFiles()->ModelRecordCount() > 0)
            return true;
        std::this_thread::sleep_for(5ms);
    }
    return false;
}

// Counts only boxes whose text is exactly the save question set through SetLangText, so any other
// box the run shows does not count.
std::size_t SaveQuestions(FakeAppServices& services) {
    std::size_t n = 0;
    for (const auto& box : services.messageBoxes())
        n += box.text == "Save the scan data?";
    return n;
}

TEST_F(TeardownTest, ExitDuringACarvingScanJoinsItAndAsksNothing) {
    // The question text is set so that SaveQuestions can recognise it among the fake's message
    // boxes.
    SetLangText("IfSaveScanData", "Save the scan data?");
    AgedClock clock;
    // A 1 GiB image, 2097152 sectors of 512 bytes, so the scan is far from done when the end
    // comes.
    const std::uint64_t bytes = std::uint64_t{1} << 30;
    const std::string image = CarvingImage(install_.path(), bytes);
    const CPartInfo part = testing_support::imageFileRecord(image, "carving", bytes / 512);

    // A user's stop after ten minutes is offered the save: the case is real.
    ASSERT_NO_FATAL_FAILURE(StartScan(part));
    ASSERT_TRUE(WaitForScanned(20));
    // Moving both clocks 600 s ahead makes the running scan look ten minutes old just before the
    // user's stop.
    clock.offset = 600;
    ScanThreads().Stop();
    ASSERT_TRUE(ScanThreads().Join(60s));
    ASSERT_EQ(SaveQuestions(services_), 1u);

    // The clock goes back before the second start so the new scan's age begins at zero. It is then
    // moved ahead again, so only the end path, not the age, decides whether a question appears.
    clock.offset = 0;
    ASSERT_NO_FATAL_FAILURE(StartScan(part));
    ASSERT_TRUE(WaitForScanned(20)) << "the files found so far reach the model while the scan runs";
    clock.offset = 600;
    ASSERT_TRUE(ScanThreads().Running()) << "the end comes mid-scan";

    // ReportProgramEnd records run info state 1, which runInfoStates checks below.
    ReportProgramEnd("ID: 1 ");  // what Exit does first
    // The scan and save workers get 20 s to stop. clean means each was joined, and only then do
    // all five window steps run.
    const TeardownResult result = RunTeardown(doubles_.windows(), {ScanWorker(), SaveWorkers()}, 20s);
    EXPECT_TRUE(result.clean);
    EXPECT_TRUE(result.stillRunning.empty());
    EXPECT_FALSE(ScanThreads().Running());
    EXPECT_EQ(doubles_.calls, kCleanOrder);
    EXPECT_EQ(SaveQuestions(services_), 1u) << "no save question on the way out";
    EXPECT_EQ(services_.runInfoStates(), std::vector<std::uint32_t>{1});
    EXPECT_EQ(foundFiles()->ModelRecordCount(), 0u) << "the model was cleared after the join";
}

TEST_F(TeardownTest, AReadStalledPastTheBoundFreesNothing) {
    testing_support::FakeBlockBackend backend;
    // 64 MiB of zeros, 131072 sectors, behind a fake device whose reads block while it is held.
    const std::uint64_t bytes = 64 << 20;
    auto disk = backend.add("/fake/stalled", std::vector<std::byte>(bytes));
    disk->hold();
    // A 60 s read timeout is far longer than the 300 ms bound below, so the scan thread is still
    // in its read when the end gives up.
    SetReadPieceTimeout(60s);
    ASSERT_NO_FATAL_FAILURE(StartScan(testing_support::imageFileRecord("/fake/stalled", "stalled", bytes / 512)));
    // Waits at most 2000 rounds of 5 ms, about 10 s, for the first read to reach the held disk.
    ASSERT_TRUE([&] {
        for (int i = 0; i < 2000 && disk->reads().empty(); ++i)
            std::this_thread::sleep_for(5ms);
        return !disk->reads().empty();
    }()) << "the reader is in its read";

    const auto started = std::chrono::steady_clock::now();
    // With a live thread past the bound, the end stops after the closing step and names the scan.
    // The later steps would free what that thread may still use.
    const TeardownResult result = RunTeardown(doubles_.windows(), {ScanWorker(), SaveWorkers()}, 300ms);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s) << "bounded";
    EXPECT_FALSE(result.clean);
    EXPECT_EQ(result.stillRunning, std::vector<std::string>{"scan"});
    EXPECT_EQ(doubles_.calls, (std::vector<std::string>{"splash", "closing"})) << "nothing freed under a live thread";

    // Releasing the disk lets the read return, so the thread ends and TearDown does not find it
    // running.
    disk->release();
    EXPECT_TRUE(ScanThreads().Join(30s)) << "the scan ends once its read returns";
}

TEST_F(TeardownTest, AReadThatTimesOutWithinTheBoundIsJoined) {
    testing_support::FakeBlockBackend backend;
    const std::uint64_t bytes = 64 << 20;
    auto disk = backend.add("/fake/slow", std::vector<std::byte>(bytes));
    disk->hold();
    // A 200 ms read timeout lets the held read fail well inside the 10 s bound. The scan thread
    // then ends and is joined even though the disk stays held.
    SetReadPieceTimeout(200ms);
    ASSERT_NO_FATAL_FAILURE(StartScan(testing_support::imageFileRecord("/fake/slow", "slow", bytes / 512)));
    while (disk->reads().empty())
        std::this_thread::sleep_for(5ms);
    const TeardownResult result = RunTeardown(doubles_.windows(), {ScanWorker(), SaveWorkers()}, 10s);
    EXPECT_TRUE(result.clean);
    EXPECT_EQ(doubles_.calls, kCleanOrder);
    // Released only after the checks, so the join above relied on the read timeout alone.
    disk->release();
}

// The preview worker in the middle of a content check's read: past the
// bound the end frees nothing (the cache and the model stay for it); within
// the bound it is joined and the list is empty.
TEST_F(TeardownTest, ThePreviewWorkerIsJoinedBeforeTheCacheGoes) {
    // A 1 MiB card with one found file, 4096 bytes at LBA 8, stored as a carved part, so a content
    // check has something to read from the held disk.
    testing_support::FakeBlockBackend backend;
    auto disk = backend.add("/fake/card", std::vector<std::byte>(1 << 20));
    CPartInfo record = testing_support::imageFileRecord("/fake/card", "card", (1 << 20) / 512);
    record.fileSysType = kFsCarved;
    StoreScanPart(record);
    CPartInfo part;
    part.fileSysType = kFsFoundFat32;
    foundFiles()->AddRootNodes(part);
    CFileNode node;
    InitNamedNode(node, kRootNodeId, u"photo.jpg", kKindFile);
    node.size = 4096;
    node.startLba = 8;
    const std::uint32_t id = foundFiles()->AddFileNode(part, node, true);
    // The model is rebuilt and given the part so the preview worker's request can find the node by
    // its id.
    foundFileModel().Rebuild(nullptr, false);
    foundFileModel().AddParsedPart(part, nullptr, false);

    disk->hold();
    StartPreviewWorker();
    // 0 means the request was queued. The worker then blocks in its read on the held disk.
    EXPECT_EQ(QueueContentCheck(kFirstPartitionIndex, id), 0);
    for (int i = 0; i < 2000 && disk->reads().empty(); ++i)
        std::this_thread::sleep_for(5ms);
    ASSERT_FALSE(disk->reads().empty()) << "the worker is in its read";
    // A 300 ms bound against a read that does not return: only splash and closing run, and the
    // worker is named in stillRunning.
    TeardownResult result = RunTeardown(doubles_.windows(), {PreviewWorker()}, 300ms);
    EXPECT_FALSE(result.clean);
    EXPECT_EQ(result.stillRunning, std::vector<std::string>{"preview"});
    EXPECT_EQ(doubles_.calls, (std::vector<std::string>{"splash", "closing"})) << "nothing freed under a live thread";

    disk->release();
    // The recorded calls are cleared so the second end's sequence is compared on its own.
    doubles_.calls.clear();
    // After the release, the same end joins the worker within 10 s and leaves no pending requests.
    result = RunTeardown(doubles_.windows(), {PreviewWorker()}, 10s);
    EXPECT_TRUE(result.clean);
    EXPECT_EQ(doubles_.calls, kCleanOrder);
    EXPECT_FALSE(previewService().Running());
    EXPECT_EQ(previewService().PendingRequests(), 0u);
    // Clears the stored scan part so later cases do not see this card's record.
    StoreScanPart(CPartInfo{});
}

// A report queue with its worker, as the report client keeps one: packets
// go out one by one until the worker is asked to stop.
class QueuedReports : public IReportSink {
public:
    // Registers itself as the report sink, then starts a worker that takes one packet at a time
    // from the queue.
    QueuedReports() {
        setReportSink(this);
        worker_.start([this](std::stop_token stop) {
            std::unique_lock lock(mutex_);
            while (!stop.stop_requested()) {
                // Wakes on a new packet, on a stop, or after 10 ms at most, so a stop is seen even
                // without a notify.
                cv_.wait_for(lock, 10ms, [&] { return !queue_.empty() || stop.stop_requested(); });
                if (!queue_.empty()) {
                    queue_.pop_front();
                    ++sent_;
                    // The lock is dropped for the 2 ms send so that send() can keep adding packets
                    // meanwhile.
                    lock.unlock();
                    std::this_thread::sleep_for(2ms);  // the packet on its way
                    lock.lock();
                }
            }
        });
    }
    ~QueuedReports() override { setReportSink(nullptr); }
    // Code 0 marks a start-up report. It is counted apart so the test can tell whether the
    // start-up thread sent one.
    void send(std::uint32_t code, const std::string& text, bool) override {
        std::lock_guard lock(mutex_);
        if (code == 0)
            ++startUpReports_;
        queue_.push_back(std::to_string(code) + " " + text);
        cv_.notify_one();
    }
    // Wraps the worker for RunTeardown: a stop request, then a join that gives up at the deadline.
    StoppableWorker worker() {
        return {"reports", [this] { worker_.requestStop(); },
                [this](std::chrono::steady_clock::time_point deadline) { return worker_.joinUntil(deadline); }};
    }
    bool running() const { return worker_.running(); }
    int startUpReports() {
        std::lock_guard lock(mutex_);
        return startUpReports_;
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::string> queue_;
    int sent_ = 0;
    int startUpReports_ = 0;
    platform::BoundedThread worker_;
};

TEST_F(TeardownTest, QueuedReportsAndTheStartUpThreadAreJoined) {
    QueuedReports reports;
    // 200 packets at 2 ms each keep the report worker busy for about 400 ms, so the end meets a
    // worker with work left.
    for (int i = 0; i < 200; ++i)
        SendReportEvent(28, "Recovery all file", true);

    CBrenmoorApp app;
    std::atomic<bool> fetching{false};
    // An update fetch still in flight at the end: it notices the stop.
    app.checkUpdate = [&](std::stop_token stop) {
        fetching = true;
        while (!stop.stop_requested())
            std::this_thread::sleep_for(1ms);
    };
    app.StartStartUpThread();
    // Waiting for fetching makes sure the thread is inside the fetch when the end comes.
    while (!fetching)
        std::this_thread::sleep_for(1ms);

    std::vector<StoppableWorker> workers = app.Workers();
    workers.push_back(reports.worker());
    // The report worker is appended to the app's own, so one end stops and joins the start-up
    // thread and the queue together.
    const TeardownResult result = RunTeardown(doubles_.windows(), workers, 10s);
    EXPECT_TRUE(result.clean);
    EXPECT_FALSE(reports.running());
    EXPECT_FALSE(app.StartUpThreadRunning());
    EXPECT_EQ(doubles_.calls, kCleanOrder);
    EXPECT_EQ(reports.startUpReports(), 0) << "stopped before its report";
}

TEST(StartUpReportTest, TheStartUpThreadSendsTheStartUpReport) {
    ScratchInstall install;
    SetCfgValue(BaseCfgTable(), "Owner:", "dr");
    RecordingReportSink reports;
    app_state::setSystemVersionText("6.1.64");
    app_state::setChannelCode(GetDetailCode());
    CBrenmoorApp app;
    app.StartStartUpThread();
    // The last entry of Workers() is joined within 10 s. The test takes that entry to be the
    // start-up thread.
    ASSERT_TRUE(app.Workers().back().joinUntil(std::chrono::steady_clock::now() + 10s));
    const auto events = reports.eventsWithCode(0);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_TRUE(events[0].queued);
    // The start-up id is "ID: " with one to six digits and a trailing space, the same shape passed
    // to ReportProgramEnd in the first case.
    const std::string id = app_state::startUpIdText();
    EXPECT_TRUE(std::regex_match(id, std::regex(R"(ID: \d{1,6} )"))) << id;
    // The OS field carries the 6.1.64 text set above, and the memory figures are optional in the
    // pattern.
    EXPECT_TRUE(std::regex_match(events[0].text,
                                 std::regex("0 1 DR-GENERAL-0 ver: " + std::string(PROGRAM_VERSION) +
                                            R"(   Svn: \d+   OS: 6\.1\.64   ID: \d+ (   AllMem: \d+ FreeMem: \d+)?)")))
        << events[0].text;
}

}  // namespace
