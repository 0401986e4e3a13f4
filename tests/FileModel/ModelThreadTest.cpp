// The model between a scan thread, the preview worker and the UI thread.
// Run under ThreadSanitizer in the tsan build.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "DiskScan/SectorInfo.h"
#include "tests/FileModel/ModelTestUtil.h"

using namespace model_test;

namespace {

// Views whose message handler asks the model again, as the window layer's
// do on the UI thread; a model that kept its lock while sending would
// deadlock here.
class ReentrantViews : public testing_support::FakeAppServices {
public:
    std::intptr_t SendViewMessage(ViewHandle view, std::uint32_t message, std::uintptr_t wParam,
                                  std::intptr_t lParam) override {
        std::intptr_t r = FakeAppServices::SendViewMessage(view, message, wParam, lParam);
        if (handler)
            handler(message, wParam, lParam);
        return r;
    }
    std::intptr_t SendMainMessage(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) override {
        std::intptr_t r = FakeAppServices::SendMainMessage(message, wParam, lParam);
        if (handler)
            handler(message, wParam, lParam);
        return r;
    }
    std::function<void(std::uint32_t, std::uintptr_t, std::intptr_t)> handler;
};

// The file count of record 3 as a view sees it while a scan adds files:
// whether it ever went back.
struct FileCountWatch {
    std::uint64_t lastFiles = 0;
    bool shrank = false;
    void look(CFoundFileModel& model) {
        FileTotals t;
        if (model.CountFolder(3, 5, t)) {
            shrank = shrank || t.files < lastFiles;
            lastFiles = t.files;
        }
    }
};

class ModelThreadTest : public ::testing::Test {
protected:
    void SetUp() override {
        setUpConfig();
        app.liveViews = {1, 2};
        model.AddView(1);
        model.AddView(2);
    }
    ReentrantViews app;
    CFoundFileModel model;
};

TEST_F(ModelThreadTest, ViewsMayAskTheModelWhileAMessageIsSent) {
    int answered = 0;
    app.handler = [&](std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) {
        std::vector<std::uint32_t> ids;
        FileTotals t;
        if (message == WM_FILEVIEW_PARTADDED || message == WM_FILEVIEW_CHECKCHANGED)
            model.CountFolder(static_cast<std::uint32_t>(wParam), 5, t);
        if (message == WM_FILEVIEW_FOUNDADDED)
            model.GetChildIds(3, 5, ids, false);
        if (message == WM_FILEVIEW_SHOWFOLDER)
            model.GetNode(static_cast<PartId>(wParam), static_cast<std::uint32_t>(lParam));
        ++answered;
    };
    model.Rebuild(nullptr, true);
    PartBuilder p;
    std::uint32_t f = p.folder(5, u"f");
    p.file(f, u"a.jpg", 1);
    model.AddParsedPart(p.part, nullptr, true);
    model.AddFoundFile(46, nullptr, 1, 1);
    model.SetChecked(0, 4, f);
    model.OpenFolder(4, f);
    EXPECT_GE(answered, 11);
}

// A scan thread adds carved files and partitions while the UI thread
// browses, counts, sorts and ticks.
TEST_F(ModelThreadTest, LiveAddsBesideUiReads) {
    model.Rebuild(nullptr, false);
    std::atomic<bool> done{false};
    std::thread scan([&] {
        for (std::uint32_t i = 0; i < 400; ++i) {
            model.AddFoundFile(46 + i % 2 * 15, nullptr, 0x800 + i, 512 * (i + 1));
            if (i % 100 == 0) {
                PartBuilder p;
                p.file(p.folder(5, u"d"), u"x.jpg", i, day(2020, 1, 1 + i % 28));
                model.AddParsedPart(p.part, nullptr, true);
            }
        }
        done = true;
    });
    FileCountWatch watch;
    while (!done) {
        watch.look(model);
        std::vector<std::uint32_t> ids;
        if (model.GetChildIds(3, 46, ids, false)) {
            model.SortNodeList(ids, 3, 1, false);
            std::string title;
            CheckState s;
            for (std::uint32_t id : ids)
                model.GetFolderTitle(id, 3, title, s);
        }
        model.GetClassChildIds(5, kClassPartBase + 1, ids, false);
        model.SetChecked(0, 3, 5);
    }
    scan.join();
    EXPECT_FALSE(watch.shrank);
    FileTotals t;
    ASSERT_TRUE(model.CountFolder(3, 5, t));
    EXPECT_EQ(t.files, 400u);
    EXPECT_EQ(model.RecordCount(), 8u);
}

// A deep scan shows each block with its neighbours while the UI thread
// browses record 3: a start that comes back with its final size stays one
// file, and the counts a view sees never go back.
TEST_F(ModelThreadTest, LiveDeepScanBlocksBesideUiReads) {
    model.Rebuild(nullptr, false);
    constexpr std::uint64_t kBlocks = 200, kPerBlock = 4;
    auto lbaOf = [](std::uint64_t k) { return 0x4000 * (k / kPerBlock) + 0x100 * (k % kPerBlock); };
    auto record = [&](std::uint64_t k, std::uint64_t size) {
        CSectorInfo i;
        i.typeId = static_cast<std::uint8_t>(k % 3 ? 46 : 72);
        i.result = 5;
        i.lba = lbaOf(k);
        i.size = size;
        return i;
    };
    std::atomic<bool> done{false};
    std::thread scan([&] {
        for (std::uint64_t b = 0; b < kBlocks; ++b) {
            std::vector<CSectorInfo> block;
            if (b > 0)
                block.push_back(record(b * kPerBlock - 1, 1000 + b));  // the last block's end, now sized
            for (std::uint64_t k = b * kPerBlock; k < (b + 1) * kPerBlock - 1; ++k)
                block.push_back(record(k, 1000 + k));
            model.AddDeepScanResults(block);
        }
        model.AddDeepScanResults({record(kBlocks * kPerBlock - 1, 7)});
        done = true;
    });
    FileCountWatch watch;
    while (!done) {
        watch.look(model);
        std::vector<std::uint32_t> ids;
        if (model.GetChildIds(3, 46, ids, false)) {
            model.SortNodeList(ids, 3, 1, true);
            for (std::uint32_t id : ids)
                model.GetNode(3, id);
        }
        model.SetChecked(0, 3, 46);
        std::uint64_t bytes = 0, files = 0;
        model.CountAllChecked(bytes, files);
    }
    scan.join();
    EXPECT_FALSE(watch.shrank);
    FileTotals t;
    ASSERT_TRUE(model.CountFolder(3, 5, t));
    EXPECT_EQ(t.files, kBlocks * kPerBlock);
    std::uint64_t bytes = 7;
    for (std::uint64_t k = 0; k + 1 < kBlocks * kPerBlock; ++k)
        bytes += 1000 + (k % kPerBlock == kPerBlock - 1 ? (k + 1) / kPerBlock : k);
    EXPECT_EQ(t.bytes, bytes);
    EXPECT_EQ(model.GetNode(3, 7)->size + model.GetNode(3, 10)->size, bytes) << "folder totals follow each resize";
}

// The preview worker records content states while the user ticks the same
// nodes: both fields share one flag word, and neither change may be lost.
TEST_F(ModelThreadTest, ContentStatesAndTicksDoNotLoseEachOther) {
    model.Rebuild(nullptr, false);
    PartBuilder p;
    std::vector<std::uint32_t> files;
    for (int i = 0; i < 64; ++i)
        files.push_back(p.file(5, u"f.jpg", 1));
    model.AddParsedPart(p.part, nullptr, false);
    constexpr int kRounds = 201;  // odd: every file ends ticked
    std::thread preview([&] {
        for (int r = 0; r < kRounds; ++r)
            for (std::uint32_t id : files)
                model.SetContentState(4, id, r % 2 ? kContentQueued : kContentCached);
    });
    for (int r = 0; r < kRounds; ++r)
        for (std::uint32_t id : files)
            model.SetChecked(0, 4, id);
    preview.join();
    for (std::uint32_t id : files) {
        auto n = model.GetNode(4, id);
        ASSERT_TRUE(n);
        EXPECT_EQ(n->checkState(), kCheckOn);
        EXPECT_EQ(n->contentState(), kContentCached);
    }
}

// A new scan's rebuild frees the pages the views were reading: queries
// hand out copies, so a reader never holds a pointer into them.
TEST_F(ModelThreadTest, RebuildBesideReaders) {
    std::atomic<bool> done{false};
    std::thread scan([&] {
        for (int i = 0; i < 8; ++i) {
            model.Rebuild(nullptr, false);
            PartBuilder p;
            p.file(5, u"x.jpg", 1);
            model.AddParsedPart(p.part, nullptr, false);
        }
        done = true;
    });
    while (!done) {
        if (auto n = model.GetNode(4, 5)) {
            EXPECT_FALSE(n->name.empty());
        }
        model.WithNode(0, 46, [](CPartInfo&, CFileNode& n) { EXPECT_TRUE(n.isFolder()); });
    }
    scan.join();
}

}  // namespace
