// The preview worker with the real model and queue over a fake device: the
// order requests are served in, what is dropped, the cache and the nodes'
// content states, scan restarts and shut-downs in the middle of the work.
#include <gtest/gtest.h>

#include <Magick++.h>
#include <QImage>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

#include "Base/LangText.h"
#include "Base/TaggedMemory.h"
#include "Base/TextUtil.h"
#include "Base/SizeText.h"
#include "FileModel/Preview/PictureDecode.h"
#include "FileModel/Preview/PreviewTypes.h"
#include "FileModel/Preview/PreviewWorker.h"
#include "tests/FileModel/ModelTestUtil.h"
#include "tests/support/FakeBlockDevices.h"

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::byte>;
constexpr PartId kPart = kFirstPartitionIndex;

Bytes picture(const char* coder, int width, int height) {
    InitPictureLibrary();
    Magick::Image image;
    image.size(Magick::Geometry(width, height));
    image.read("gradient:red-blue");
    image.magick(coder);
    Magick::Blob blob;
    image.write(&blob);
    const auto* p = static_cast<const std::byte*>(blob.data());
    return Bytes(p, p + blob.length());
}

bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout = 10s) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// The scanned device: an image in memory with files placed at LBAs. The
// service that reads it is stopped before the device goes: its worker may
// still be opening it for a request the test no longer waits for.
struct Device {
    static constexpr const char* kPath = "fake:preview-disk";
    PreviewService& service;
    testing_support::FakeBlockBackend backend;
    std::shared_ptr<testing_support::FakeDisk> disk;
    Bytes bytes;

    Device(PreviewService& reader, std::uint64_t sectors)
        : service(reader), bytes(testing_support::LbaStampedImage(sectors)) {}
    void put(std::uint64_t lba, const Bytes& data) { std::memcpy(bytes.data() + lba * 512, data.data(), data.size()); }
    void attach() {
        disk = backend.add(kPath, bytes);
        CPartInfo record;
        record.openPath = kPath;
        record.sectorCount = bytes.size() / 512;
        record.fileSysType = kFsCarved;
        StoreScanPart(record);
    }
    ~Device() {
        service.Stop(10s);
        StoreScanPart(CPartInfo{});
    }
};

struct FileSpec {
    std::u16string name;
    std::uint64_t lba;
    std::uint64_t size;
    NodeKind kind = kKindFile;
};

class PreviewWorkerTest : public testing::Test {
protected:
    void SetUp() override {
        model_test::setUpConfig(false, true);
        SetLangText("EmptyFile", "This file is empty.");
        SetLangText("ReadDataFailed", "Could not read.");
        m.model.Rebuild(nullptr, false);
        m.app.onPreviewMessage([this](std::uint32_t message, std::uintptr_t w, std::intptr_t l) -> std::intptr_t {
            if (message != WM_PREVIEW_READY || !takePreviews)
                return 0;
            std::lock_guard lock(mutex);
            previews.push_back(TakePreviewPayload(w));
            previewRequests.push_back(l ? std::optional(*reinterpret_cast<const PreviewRequest*>(l)) : std::nullopt);
            return 1;
        });
    }
    void TearDown() override { service.Stop(10s); }

    // The files as a found volume's nodes (one run each), in order of ids.
    std::vector<std::uint32_t> addFiles(const std::vector<FileSpec>& files) {
        model_test::PartBuilder b("X", kFsFoundFat32);
        std::vector<std::uint32_t> ids;
        for (const FileSpec& f : files) {
            // "folder/name" goes into the folder added last.
            const bool inside = f.name.find(u'/') != std::u16string::npos;
            const std::uint32_t parent = inside && !ids.empty() ? ids.back() : kRootNodeId;
            const std::u16string name = inside ? f.name.substr(f.name.find(u'/') + 1) : f.name;
            const std::uint32_t id = f.kind == kKindFolder ? b.folder(parent, name) : b.file(parent, name, f.size);
            GetFileNode(b.part, id)->startLba = f.lba;
            ids.push_back(id);
        }
        m.add(b, false);
        return ids;
    }
    ContentState state(std::uint32_t id) {
        auto n = m.model.GetNode(kPart, id);
        return n ? n->contentState() : kContentUnknown;
    }
    std::size_t previewCount() {
        std::lock_guard lock(mutex);
        return previews.size();
    }
    std::vector<std::uint32_t> contentReady() {
        std::vector<std::uint32_t> ids;
        for (const auto& s : m.sent(WM_FILEVIEW_CONTENTREADY))
            if (s.view == model_test::ModelWithViews::kThumbs)
                ids.push_back(static_cast<std::uint32_t>(s.lParam));
        return ids;
    }

    model_test::ModelWithViews m;
    PreviewService service{m.model};
    std::mutex mutex;
    std::atomic<bool> takePreviews{true};
    std::vector<std::unique_ptr<PreviewPayload>> previews;
    std::vector<std::optional<PreviewRequest>> previewRequests;
};

TEST_F(PreviewWorkerTest, PreviewsOfEmptyBigUntypedAndTextFiles) {
    Device dev(service, 8000);
    dev.put(100, Bytes(3 << 20, std::byte{0x33}));
    dev.put(10, Bytes{std::byte{'o'}, std::byte{'k'}, std::byte{'\n'}});
    dev.attach();
    const auto ids = addFiles({{u"empty.dat", 0, 0},
                               {u"huge.bin", 100, 100ull << 20},
                               {u"blob.qqq", 20, 3000},
                               {u"notes.log", 10, 3}});
    service.Start();
    struct Case {
        const char* what;
        std::uint32_t id;
        int kind;
        std::size_t binary;
        std::u16string text;
    };
    const Case cases[] = {
        {"empty: the text twice, nothing read", ids[0], 161, 38, u"This file is empty."},
        {"100 MB: its first 1 MB as bytes", ids[1], 149, 1 << 20, u""},
        {"no type: bytes", ids[2], 149, 3000, u""},
        {"no type but named .log: text", ids[3], 161, 3, u"ok\n"},
    };
    for (const Case& c : cases) {
        const auto readsBefore = dev.disk->reads().size();
        ASSERT_TRUE(service.QueuePreview(kPreviewForWindow, kPart, c.id)) << c.what;
        ASSERT_TRUE(waitFor([&] { return previewCount() == 1; })) << c.what;
        std::lock_guard lock(mutex);
        const PreviewPayload& p = *previews[0];
        EXPECT_EQ(p.kind(), c.kind) << c.what;
        EXPECT_EQ(p.binaryLength(), c.binary) << c.what;
        EXPECT_EQ(p.text(), c.text) << c.what;
        if (c.id == ids[0]) {
            EXPECT_EQ(dev.disk->reads().size(), readsBefore) << c.what;
            EXPECT_FALSE(previewRequests[0]) << "an empty file's payload stands alone";
        } else {
            ASSERT_TRUE(previewRequests[0]);
            EXPECT_EQ(previewRequests[0]->nodeId, c.id);
        }
        if (c.id == ids[1]) {
            std::uint64_t read = 0;
            for (auto [offset, length] : dev.disk->reads())
                read += length;
            EXPECT_LE(read, (1u << 20) + 65536) << "only the head is read";
            EXPECT_EQ(std::memcmp(p.binary().data(), dev.bytes.data() + 100 * 512, 1 << 20), 0);
        }
        previews.clear();
        previewRequests.clear();
    }
}

TEST_F(PreviewWorkerTest, ListOrderAndItsLimit) {
    Device dev(service, 2000);
    dev.attach();
    std::vector<FileSpec> files;
    for (int i = 0; i < 300; ++i)
        files.push_back({u"p" + utf8ToUtf16(std::to_string(i)) + u".jpg", 1000, 600});
    files.push_back({u"a.txt", 1, 40});
    files.push_back({u"b.txt", 2, 40});
    const auto ids = addFiles(files);
    const std::uint32_t a = ids[300], b = ids[301];

    // Two previews before the worker wakes: the second replaces the first;
    // a content check goes behind the waiting preview.
    ASSERT_TRUE(service.QueuePreview(kPreviewForWindow, kPart, a));
    ASSERT_TRUE(service.QueuePreview(kPreviewForWindow, kPart, b));
    EXPECT_EQ(service.QueueContentCheck(kPart, ids[0]), 0);
    EXPECT_EQ(state(ids[0]), kContentQueued);
    EXPECT_EQ(service.PendingRequests(), 2u);
    PreviewRequest r;
    ASSERT_TRUE(service.TakePreviewRequest(r));
    EXPECT_EQ(r.kind, kPreviewForWindow) << "the waiting preview first";
    EXPECT_EQ(r.nodeId, b);
    ASSERT_TRUE(service.TakePreviewRequest(r));
    EXPECT_EQ(r.nodeId, ids[0]);
    EXPECT_FALSE(service.TakePreviewRequest(r));

    // 300 content checks: 256 stay, the 44 oldest go back to state 0, the
    // newest is served first.
    m.model.WithNode(kPart, ids[0], [](CPartInfo&, CFileNode& n) { n.setContentState(kContentUnknown); });
    for (int i = 0; i < 300; ++i)
        EXPECT_EQ(service.QueueContentCheck(kPart, ids[i]), 0);
    EXPECT_EQ(service.PendingRequests(), 300u);
    ASSERT_TRUE(service.TakePreviewRequest(r));
    EXPECT_EQ(r.nodeId, ids[299]);
    EXPECT_EQ(service.PendingRequests(), 255u);
    for (int i = 0; i < 44; ++i)
        EXPECT_EQ(state(ids[i]), kContentUnknown) << i;
    EXPECT_EQ(state(ids[44]), kContentQueued);

    // Cleared: every dropped node is at state 0 again.
    service.ClearPreviewQueue();
    EXPECT_EQ(service.PendingRequests(), 0u);
    EXPECT_EQ(state(ids[200]), kContentUnknown);
    EXPECT_FALSE(service.TakePreviewRequest(r));
}

TEST_F(PreviewWorkerTest, WhoGetsAContentCheck) {
    Device dev(service, 100);
    dev.attach();
    const auto ids = addFiles({{u"folder", 0, 0, kKindFolder},
                               {u"folder/inside.bin", 1, 10},
                               {u"zero.jpg", 1, 0},
                               {u"over.jpg", 1, kMaxContentCheckSize + 1},
                               {u"text.txt", 1, 100},
                               {u"movie.mp4", 1, 100},
                               {u"edge.jpg", 1, kMaxContentCheckSize},
                               {u"report.docx", 1, 100}});
    struct Case {
        std::uint32_t id;
        ContentState after;
    };
    const Case cases[] = {{ids[0], kContentNothing}, {ids[2], kContentNothing}, {ids[3], kContentNothing},
                          {ids[4], kContentNothing}, {ids[5], kContentNothing}, {ids[6], kContentQueued},
                          {ids[7], kContentQueued}};
    for (const Case& c : cases) {
        EXPECT_EQ(service.QueueContentCheck(kPart, c.id), 0) << c.id;
        EXPECT_EQ(state(c.id), c.after) << c.id;
    }
    EXPECT_EQ(service.PendingRequests(), 2u);
    // Asked again while queued: nothing more is queued.
    EXPECT_EQ(service.QueueContentCheck(kPart, ids[6]), 0);
    EXPECT_EQ(service.PendingRequests(), 2u);
    EXPECT_EQ(service.QueueContentCheck(kPart, 9999), 0) << "no such node";
}

TEST_F(PreviewWorkerTest, ThumbnailsAreCachedSharedAndCheckedAgainWhenGone) {
    Device dev(service, 400);
    const Bytes jpeg = picture("JPEG", 500, 250);
    dev.put(10, jpeg);
    dev.attach();
    const auto ids = addFiles({{u"wide.jpg", 10, jpeg.size()}, {u"same place.jpg", 10, jpeg.size()},
                               {u"short.jpg", 390, 20 * 512}});
    service.Start();
    EXPECT_EQ(service.QueueContentCheck(kPart, ids[0]), 0);
    // The node's state is set before the view is told: wait for both.
    ASSERT_TRUE(waitFor([&] { return state(ids[0]) == kContentCached && !contentReady().empty(); }));
    EXPECT_EQ(contentReady(), std::vector<std::uint32_t>{ids[0]});
    PreviewPayloadPtr first;
    ASSERT_EQ(service.QueueContentCheck(kPart, ids[0], &first), 1);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->kind(), kPayloadThumbnail);
    QImage thumb;
    ASSERT_TRUE(thumb.loadFromData(reinterpret_cast<const uchar*>(first->binary().data()),
                                   static_cast<int>(first->binaryLength()), "JPG"));
    EXPECT_EQ(thumb.size(), QSize(118, 59));

    // A second file at the same start LBA overwrites the entry; the first
    // node still draws its own payload.
    // Each caching tells the view once, after the node's state is set.
    auto told = contentReady().size();
    EXPECT_EQ(service.QueueContentCheck(kPart, ids[1]), 0);
    ASSERT_TRUE(waitFor([&] { return state(ids[1]) == kContentCached && contentReady().size() == told + 1; }));
    PreviewPayloadPtr second, again;
    ASSERT_EQ(service.QueueContentCheck(kPart, ids[1], &second), 1);
    EXPECT_NE(second.get(), first.get());
    EXPECT_EQ(service.FindPreviewCache(10).get(), second.get());
    ASSERT_EQ(service.QueueContentCheck(kPart, ids[0], &again), 1);
    EXPECT_EQ(again.get(), first.get());

    // The cache is cleared: what a view holds lives on, and the nodes are
    // checked again.
    service.ClearPreviewCache();
    EXPECT_EQ(first->binaryLength(), static_cast<std::uint32_t>(first->binary().size()));
    told = contentReady().size();
    EXPECT_EQ(service.QueueContentCheck(kPart, ids[0]), 0);
    ASSERT_TRUE(waitFor([&] { return state(ids[0]) == kContentCached && contentReady().size() == told + 1; }));
    EXPECT_EQ(service.QueueContentCheck(kPart, ids[0]), 1);

    // A read that comes back short, its bytes no picture: state 1, nothing
    // cached; the node is marked, and the views are told once.
    const auto readyBefore = contentReady().size();
    EXPECT_EQ(service.QueueContentCheck(kPart, ids[2]), 0);
    ASSERT_TRUE(waitFor([&] { return state(ids[2]) == kContentNothing && contentReady().size() == readyBefore + 1; }));
    EXPECT_TRUE(m.model.GetNode(kPart, ids[2])->readLost());
    EXPECT_EQ(service.FindPreviewCache(390), nullptr);
}

// A photo of a found volume read whole for its thumbnail is checked on the
// bytes read: one that runs on into another photo's bytes is marked (the
// views hear of it), a sound one is not; each node keeps its verdict.
TEST_F(PreviewWorkerTest, AThumbnailsReadChecksTheContentOfAFoundFile) {
    Device dev(service, 800);
    const Bytes sound = picture("JPEG", 300, 300);
    Bytes other = picture("JPEG", 320, 320);
    ASSERT_GT(other.size(), sound.size());
    Bytes runOn(sound.begin(), sound.begin() + static_cast<std::ptrdiff_t>(sound.size() / 2));
    runOn.insert(runOn.end(), other.begin() + static_cast<std::ptrdiff_t>(sound.size() / 2), other.end());
    dev.put(10, sound);
    dev.put(400, runOn);
    dev.attach();
    const auto ids = addFiles({{u"sound.jpg", 10, sound.size()}, {u"runon.jpg", 400, runOn.size()}});
    service.Start();
    for (std::uint32_t id : ids)
        EXPECT_EQ(service.QueueContentCheck(kPart, id), 0);
    auto verdict = [&](std::uint32_t id) {
        ContentCheck c = ContentCheck::Unchecked;
        m.model.WithNode(kPart, id, [&](CPartInfo&, CFileNode& n) { c = n.contentCheck(); });
        return c;
    };
    // The views hear of both: a thumbnail of the one, the mark of the other.
    auto toldOf = [&](std::uint32_t id) {
        const auto told = contentReady();
        return std::find(told.begin(), told.end(), id) != told.end();
    };
    ASSERT_TRUE(waitFor([&] { return toldOf(ids[0]) && toldOf(ids[1]); }));
    EXPECT_EQ(verdict(ids[0]), ContentCheck::Sound);
    EXPECT_EQ(verdict(ids[1]), ContentCheck::Damaged);
}

// A picture with an unreadable sector in its second half: the preview and
// the thumbnail show its top (the decoder leaves the rest grey) and say how
// much could be read; the node is marked once a read found the loss, and
// only then.
TEST_F(PreviewWorkerTest, AFileReadInPartShowsItsTopAndIsMarked) {
    SetLangText("PreviewPartRead", "Only %s of %s");
    Device dev(service, 400);
    const Bytes jpeg = picture("JPEG", 300, 300);  // red at the top, blue at the foot
    ASSERT_GT(jpeg.size(), 8u * 512);
    dev.put(10, jpeg);
    const std::uint64_t goodBytes = jpeg.size() / 2 / 512 * 512;
    dev.attach();
    dev.disk->failAt(10 * 512 + goodBytes, platform::IoFailure::Media, 5);
    const auto ids = addFiles({{u"half.jpg", 10, jpeg.size()},
                               {u"lost.jpg", 10 + goodBytes / 512, 3000},
                               {u"whole.jpg", 10, goodBytes},
                               {u"unasked.jpg", 10, jpeg.size()}});
    const std::u16string partRead =
        utf8ToUtf16("Only " + FormatByteSize(goodBytes) + " of " + FormatByteSize(jpeg.size()));
    // Red above, grey below: the top part decoded, the rest left empty.
    const auto expectTopOnly = [](const QImage& shown, const char* what) {
        ASSERT_FALSE(shown.isNull()) << what;
        const QRgb top = shown.pixel(shown.width() / 2, 2), foot = shown.pixel(shown.width() / 2, shown.height() - 3);
        EXPECT_GT(qRed(top), qBlue(top) + 100) << what << ": the top is there";
        EXPECT_LT(std::abs(qRed(foot) - qBlue(foot)), 30) << what << ": grey where nothing was read";
    };
    service.Start();

    ASSERT_TRUE(service.QueuePreview(kPreviewForWindow, kPart, ids[0]));
    ASSERT_TRUE(waitFor([&] { return previewCount() == 1 && contentReady().size() == 1; }));
    {
        std::lock_guard lock(mutex);
        EXPECT_EQ(previews[0]->kind(), 46);
        EXPECT_EQ(previews[0]->text(), partRead);
        ASSERT_EQ(previews[0]->binaryLength(), goodBytes) << "the bytes read, nothing after them";
        EXPECT_EQ(std::memcmp(previews[0]->binary().data(), jpeg.data(), goodBytes), 0);
        PictureImage image;
        ASSERT_TRUE(DecodeImageFromMemory(previews[0]->binary(), image, kImageJpeg));
        EXPECT_EQ(image.width(), 300);
        expectTopOnly(image.toQImage(), "preview");
    }
    EXPECT_TRUE(m.model.GetNode(kPart, ids[0])->readLost());
    EXPECT_EQ(contentReady(), std::vector<std::uint32_t>{ids[0]}) << "the views hear of the mark";

    // The thumbnail: the top part too, with the same line.
    EXPECT_EQ(service.QueueContentCheck(kPart, ids[0]), 0);
    ASSERT_TRUE(waitFor([&] { return state(ids[0]) == kContentCached && contentReady().size() == 2; }));
    PreviewPayloadPtr thumb;
    ASSERT_EQ(service.QueueContentCheck(kPart, ids[0], &thumb), 1);
    EXPECT_EQ(thumb->kind(), kPayloadThumbnail);
    EXPECT_EQ(thumb->text(), partRead);
    QImage small;
    ASSERT_TRUE(small.loadFromData(reinterpret_cast<const uchar*>(thumb->binary().data()),
                                   static_cast<int>(thumb->binaryLength()), "JPG"));
    expectTopOnly(small, "thumbnail");

    // Nothing read at all: the text alone, no bytes; marked too.
    ASSERT_TRUE(service.QueuePreview(kPreviewForWindow, kPart, ids[1]));
    ASSERT_TRUE(waitFor([&] { return previewCount() == 2; }));
    {
        std::lock_guard lock(mutex);
        EXPECT_EQ(previews[1]->kind(), kPayloadText);
        EXPECT_EQ(previews[1]->text(), u"Could not read.");
        EXPECT_EQ(previews[1]->binaryLength(), 0u);
    }
    ASSERT_TRUE(waitFor([&] { return m.model.GetNode(kPart, ids[1])->readLost(); }));

    // A file read whole, and one nobody looked at, are not marked.
    EXPECT_EQ(service.QueueContentCheck(kPart, ids[2]), 0);
    ASSERT_TRUE(waitFor([&] { return state(ids[2]) != kContentQueued; }));
    EXPECT_FALSE(m.model.GetNode(kPart, ids[2])->readLost());
    EXPECT_FALSE(m.model.GetNode(kPart, ids[3])->readLost());
}

TEST_F(PreviewWorkerTest, ResultsForAnOlderModelAreDropped) {
    Device dev(service, 400);
    const Bytes jpeg = picture("JPEG", 200, 100);
    dev.put(10, jpeg);
    dev.attach();
    const std::vector<FileSpec> files = {{u"a.jpg", 10, jpeg.size()}};
    const auto ids = addFiles(files);
    service.Start();
    dev.disk->hold();
    EXPECT_EQ(service.QueueContentCheck(kPart, ids[0]), 0);
    ASSERT_TRUE(service.QueuePreview(kPreviewForWindow, kPart, ids[0]));
    ASSERT_TRUE(waitFor([&] { return !dev.disk->reads().empty(); }));
    // A new scan: the model is rebuilt under the worker's feet and holds a
    // file of the same id again.
    m.model.Rebuild(nullptr, false);
    const auto again = addFiles(files);
    ASSERT_EQ(again[0], ids[0]);
    dev.disk->release();
    ASSERT_TRUE(waitFor([&] { return service.PendingRequests() == 0 && dev.disk->completedReads() >= 2; }));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(state(ids[0]), kContentUnknown);
    EXPECT_TRUE(contentReady().empty());
    EXPECT_EQ(service.cache().Count(), 0u);
    EXPECT_EQ(previewCount(), 0u) << "nor does the old preview reach the window";
}

TEST_F(PreviewWorkerTest, ShutDownInTheMiddleIsBoundedAndFreesWhatNobodyTook) {
    Device dev(service, 200000);
    const Bytes big = picture("PNG", 2500, 2500);
    dev.put(10, big);
    dev.attach();
    const auto ids = addFiles({{u"big.png", 10, big.size()}, {u"other.png", 10, big.size()}});
    takePreviews = false;  // no preview window: the payload comes back
    const std::uint64_t memBefore = MemInUseBytes();

    // Stopped while a read hangs: the stop reports that it did not end in
    // time; once the read returns the worker ends and the stop joins it.
    service.Start();
    dev.disk->hold();
    ASSERT_TRUE(service.QueuePreview(kPreviewForWindow, kPart, ids[0]));
    ASSERT_TRUE(waitFor([&] { return !dev.disk->reads().empty(); }));
    EXPECT_FALSE(service.Stop(100ms));
    dev.disk->release();
    EXPECT_TRUE(service.Stop(10s));
    EXPECT_FALSE(service.Running());

    // Stopped in the middle of a decode: cancelled, not waited for.
    service.Start();
    const int readsBefore = dev.disk->completedReads();
    EXPECT_EQ(service.QueueContentCheck(kPart, ids[1]), 0);
    ASSERT_TRUE(waitFor([&] { return dev.disk->completedReads() > readsBefore; }));
    std::this_thread::sleep_for(20ms);
    // Within the bound, and the decode never finished: it was cancelled.
    // (No tighter clock check: a loaded sanitizer run takes what it takes.)
    EXPECT_TRUE(service.Stop(10s));
    EXPECT_NE(state(ids[1]), kContentQueued);
    EXPECT_NE(state(ids[1]), kContentCached);
    service.ClearPreviewCache();
    EXPECT_EQ(MemInUseBytes(), memBefore) << "read buffers and the untaken payload are freed";
}

// Views draw shared payloads while the cache is cleared and rebuilt under
// them (run under ThreadSanitizer in CI); a node whose payload was built
// across a clear is asked about again, never left with nothing to show.
TEST_F(PreviewWorkerTest, DrawingWhileTheCacheClears) {
    Device dev(service, 400);
    const Bytes jpeg = picture("JPEG", 160, 120);
    std::vector<FileSpec> files;
    for (int i = 0; i < 8; ++i) {
        dev.put(10 + 20 * i, jpeg);
        files.push_back({u"p" + utf8ToUtf16(std::to_string(i)) + u".jpg", 10u + 20u * i, jpeg.size()});
    }
    dev.attach();
    const auto ids = addFiles(files);
    service.Start();
    std::atomic<bool> done{false};
    std::atomic<int> drawn{0};
    std::thread view([&] {
        while (!done) {
            for (std::uint32_t id : ids) {
                PreviewPayloadPtr p;
                if (service.QueueContentCheck(kPart, id, &p) == 1) {
                    // What drawing reads: every byte of the thumbnail.
                    unsigned sum = 0;
                    for (std::byte b : p->binary())
                        sum += std::to_integer<unsigned>(b);
                    drawn += sum != 0;
                }
            }
        }
    });
    // Each clear comes once something was drawn since the last one, so that
    // clears and draws interleave however slow the decoding (a sanitizer).
    int clears = 0;
    for (; clears < 40; ++clears) {
        const int before = drawn.load();
        if (!waitFor([&] { return drawn.load() > before; }, 20s))
            break;
        service.ClearPreviewCache();
    }
    done = true;
    view.join();
    EXPECT_EQ(clears, 40);
}

}  // namespace
