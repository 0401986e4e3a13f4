// The content checks after a scan, over the real model and a fake medium:
// the files of a rebuilt volume are read and marked as the walk reaches
// them; a file the medium does not give keeps no verdict; a walk gives way
// to the next and ends when asked.
#include "FileModel/ContentCheckService.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

#include "Base/DiskHandle.h"
#include "Base/FileTypeId.h"
#include "Base/TaggedMemory.h"
#include "FileModel/NodeTable.h"
#include "tests/FileModel/ModelTestUtil.h"
#include "tests/support/FakeBlockDevices.h"

using namespace model_test;
using namespace std::chrono_literals;

namespace {

using Bytes = std::vector<std::byte>;
constexpr const char* kMedium = "fake:content-checks";

void chunk(Bytes& png, std::string_view type, const Bytes& data) {
    auto be32 = [&](std::uint32_t v) {
        for (int s = 24; s >= 0; s -= 8)
            png.push_back(static_cast<std::byte>(v >> s));
    };
    be32(static_cast<std::uint32_t>(data.size()));
    const std::size_t typeAt = png.size();
    for (char c : type)
        png.push_back(static_cast<std::byte>(c));
    png.insert(png.end(), data.begin(), data.end());
    be32(static_cast<std::uint32_t>(crc32(0L, reinterpret_cast<const Bytef*>(png.data() + typeAt),
                                          static_cast<uInt>(png.size() - typeAt))));
}

// A PNG of grey noise, a few KB.
Bytes makePng(unsigned seed) {
    Bytes raw;
    for (int y = 0; y < 64; ++y) {
        raw.push_back(std::byte{0});
        for (int x = 0; x < 64; ++x) {
            seed = seed * 1103515245u + 12345u;
            raw.push_back(static_cast<std::byte>(seed >> 16));
        }
    }
    uLongf size = compressBound(static_cast<uLong>(raw.size()));
    Bytes packed(size);
    compress(reinterpret_cast<Bytef*>(packed.data()), &size, reinterpret_cast<const Bytef*>(raw.data()),
             static_cast<uLong>(raw.size()));
    packed.resize(size);
    Bytes png;
    for (char c : std::string_view("\x89PNG\r\n\x1A\n", 8))
        png.push_back(static_cast<std::byte>(c));
    const unsigned char ihdr[] = {0, 0, 0, 64, 0, 0, 0, 64, 8, 0, 0, 0, 0};
    chunk(png, "IHDR", Bytes(reinterpret_cast<const std::byte*>(ihdr), reinterpret_cast<const std::byte*>(ihdr) + 13));
    chunk(png, "IDAT", packed);
    chunk(png, "IEND", {});
    return png;
}

class ContentCheckServiceTest : public testing::Test {
protected:
    void SetUp() override {
        setUpConfig(false, true);
        m.model.Rebuild(nullptr, false);
    }
    void TearDown() override {
        service.Stop(10s);
        StoreScanPart(CPartInfo{});
    }
    // The medium with the files at their sectors, the scan's device.
    void attach() {
        disk = backend.add(kMedium, bytes);
        CPartInfo record;
        record.openPath = kMedium;
        record.sectorCount = bytes.size() / 512;
        StoreScanPart(record);
    }
    std::uint32_t put(PartBuilder& b, std::u16string name, std::uint64_t lba, const Bytes& file) {
        std::copy(file.begin(), file.end(), bytes.begin() + static_cast<std::ptrdiff_t>(lba * 512));
        const std::uint32_t id = b.file(kRootNodeId, std::move(name), file.size());
        GetFileNode(b.part, id)->startLba = lba;
        return id;
    }
    ContentCheck verdict(std::uint32_t id) {
        ContentCheck c = ContentCheck::Unchecked;
        m.model.WithNode(kFirstPartitionIndex, id, [&](CPartInfo&, CFileNode& n) { c = n.contentCheck(); });
        return c;
    }
    std::vector<std::uint32_t> toldOf() {
        std::vector<std::uint32_t> ids;
        for (const auto& s : m.sent(WM_FILEVIEW_CONTENTREADY))
            if (s.view == ModelWithViews::kThumbs)
                ids.push_back(static_cast<std::uint32_t>(s.lParam));
        return ids;
    }

    ModelWithViews m;
    ContentCheckService service{m.model};
    testing_support::FakeBlockBackend backend;
    std::shared_ptr<testing_support::FakeDisk> disk;
    Bytes bytes = Bytes(1000 * 512);
};

}  // namespace

TEST_F(ContentCheckServiceTest, TheWalkMarksTheFilesOfARebuiltVolumeThatFailTheirCheck) {
    PartBuilder b("X", kFsFoundFat32);
    const Bytes sound = makePng(1);
    Bytes damaged = makePng(2);
    damaged[damaged.size() / 2] ^= std::byte{1};
    const std::uint32_t soundId = put(b, u"sound.png", 10, sound);
    const std::uint32_t damagedId = put(b, u"damaged.png", 100, damaged);
    const std::uint32_t textId = put(b, u"notes.txt", 200, damaged);
    const std::uint32_t unreadId = put(b, u"unread.png", 300, makePng(3));
    attach();
    disk->failAt(301 * 512, platform::IoFailure::Media, EIO);
    m.add(b, false);

    ASSERT_TRUE(service.CheckModel());
    ASSERT_TRUE(service.WaitIdle(30s));
    EXPECT_EQ(verdict(soundId), ContentCheck::Sound);
    EXPECT_EQ(verdict(damagedId), ContentCheck::Damaged);
    EXPECT_EQ(verdict(textId), ContentCheck::Unchecked);
    EXPECT_EQ(verdict(unreadId), ContentCheck::Unchecked);  // the medium's loss, not the file's
    EXPECT_EQ(toldOf(), std::vector<std::uint32_t>{damagedId});

    // A file checked before is not read again: the walk leaves its verdict.
    m.model.WithNode(kFirstPartitionIndex, soundId, [](CPartInfo&, CFileNode& n) {
        n.setContentCheck(ContentCheck::Undecided);
    });
    ASSERT_TRUE(service.CheckModel());
    ASSERT_TRUE(service.WaitIdle(30s));
    EXPECT_EQ(verdict(soundId), ContentCheck::Undecided);
}

TEST_F(ContentCheckServiceTest, AWalkForAnOlderModelMarksNothing) {
    Bytes damaged = makePng(4);
    damaged[damaged.size() / 2] ^= std::byte{1};
    std::vector<std::uint32_t> ids;
    auto volume = [&] {
        PartBuilder b("X", kFsFoundFat32);
        ids.clear();
        for (int i = 0; i < 50; ++i)
            ids.push_back(put(b, u"damaged " + std::u16string(1, static_cast<char16_t>(u'A' + i % 26)) +
                                     std::u16string(1, static_cast<char16_t>(u'a' + i / 26)) + u".png",
                              10 + static_cast<std::uint64_t>(i) * 16, damaged));
        return b;
    };
    PartBuilder first = volume();
    attach();
    m.add(first, false);
    ASSERT_TRUE(service.CheckModel());
    // A new scan rebuilds the model with the same files under the same ids:
    // the walk of the old one marks none of them.
    m.model.Rebuild(nullptr, false);
    PartBuilder second = volume();
    m.add(second, false);
    ASSERT_TRUE(service.WaitIdle(30s));
    for (std::uint32_t id : ids)
        EXPECT_EQ(verdict(id), ContentCheck::Unchecked);
    // The walk of the new model does.
    ASSERT_TRUE(service.CheckModel());
    ASSERT_TRUE(service.WaitIdle(30s));
    for (std::uint32_t id : ids)
        EXPECT_EQ(verdict(id), ContentCheck::Damaged);
}

// A rebuilt volume's file in one piece where a carved file of its size and
// type starts takes the carved file's verdict; one of another size, or of
// another type, does not.
TEST(ShareCarvedContentChecksTest, AFileHoldingACarvedFilesBytesTakesItsVerdict) {
    PartBuilder carved("Files found", kFsCarved);
    PartBuilder volume("X", kFsFoundFat32);
    struct File {
        std::uint64_t lba, size;
        std::uint8_t typeId;
    };
    auto add = [](PartBuilder& b, const File& f, ContentCheck c) {
        const std::uint32_t id = b.file(kRootNodeId, u"f" + std::u16string(1, u'a' + f.lba % 26), f.size);
        CFileNode* n = GetFileNode(b.part, id);
        n->startLba = f.lba;
        n->typeId = f.typeId;
        n->setContentCheck(c);
        return id;
    };
    add(carved, {100, 5000, FileTypeId::Jpeg}, ContentCheck::Damaged);
    add(carved, {200, 5000, FileTypeId::Jpeg}, ContentCheck::Sound);
    add(carved, {300, 5000, FileTypeId::Png}, ContentCheck::Damaged);
    const std::uint32_t same = add(volume, {100, 5000, FileTypeId::Jpeg}, ContentCheck::Unchecked);
    const std::uint32_t sound = add(volume, {200, 5000, FileTypeId::Jpeg}, ContentCheck::Unchecked);
    const std::uint32_t longer = add(volume, {101, 6000, FileTypeId::Jpeg}, ContentCheck::Unchecked);
    const std::uint32_t otherType = add(volume, {300, 5000, FileTypeId::Jpeg}, ContentCheck::Unchecked);
    std::vector<CPartInfo> results{carved.part, volume.part};
    ShareCarvedContentChecks(results);
    EXPECT_EQ(GetFileNode(volume.part, same)->contentCheck(), ContentCheck::Damaged);
    EXPECT_EQ(GetFileNode(volume.part, sound)->contentCheck(), ContentCheck::Sound);
    EXPECT_EQ(GetFileNode(volume.part, longer)->contentCheck(), ContentCheck::Unchecked);
    EXPECT_EQ(GetFileNode(volume.part, otherType)->contentCheck(), ContentCheck::Unchecked);
}

// The scan spends no check on a carved file where a live file of a volume
// as it stands starts with its size: the carved file is Sound when that
// file lies in one piece (its bytes are the live file's own), and stays
// unchecked when it lies in pieces (the carve may have run on into another
// file), is of another size, or is deleted.
TEST(ShareCarvedContentChecksTest, ACarvedCopyOfALiveFileInOnePieceIsSound) {
    PartBuilder carved("Files found", kFsCarved);
    PartBuilder volume("C", kFsNtfs);
    auto add = [](PartBuilder& b, std::uint64_t lba, std::uint64_t size, NodeKind kind,
                  std::vector<std::pair<std::uint64_t, std::uint64_t>> pieces) {
        const std::uint32_t id = b.file(kRootNodeId, u"f" + std::u16string(1, u'a' + lba / 100 % 26), size, 0, 0, kind);
        CFileNode* n = GetFileNode(b.part, id);
        n->startLba = lba;
        n->typeId = FileTypeId::Jpeg;
        if (!pieces.empty()) {
            n->flags |= kNodeFragments;
            n->startCluster = static_cast<std::uint32_t>(pieces.size());
            n->extra = static_cast<std::uint8_t*>(MemAlloc(pieces.size() * 16, 1));
            for (std::size_t i = 0; i < pieces.size(); ++i) {
                std::memcpy(n->extra + i * 16, &pieces[i].first, 8);
                std::memcpy(n->extra + i * 16 + 8, &pieces[i].second, 8);
            }
        }
        return id;
    };
    const std::uint32_t copy = add(carved, 400, 5000, kKindFile, {});
    const std::uint32_t runsOn = add(carved, 500, 5000, kKindFile, {});
    const std::uint32_t shorter = add(carved, 600, 4000, kKindFile, {});
    const std::uint32_t overDeleted = add(carved, 700, 5000, kKindFile, {});
    add(volume, 400, 5000, kKindFile, {{400, 10}});
    add(volume, 500, 5000, kKindFile, {{500, 4}, {900, 6}});
    add(volume, 600, 5000, kKindFile, {{600, 10}});
    add(volume, 700, 5000, kKindDeletedFile, {{700, 10}});
    std::vector<CPartInfo> results{carved.part, volume.part};
    ShareCarvedContentChecks(results);
    EXPECT_EQ(GetFileNode(carved.part, copy)->contentCheck(), ContentCheck::Sound);
    EXPECT_EQ(GetFileNode(carved.part, runsOn)->contentCheck(), ContentCheck::Unchecked);
    EXPECT_EQ(GetFileNode(carved.part, shorter)->contentCheck(), ContentCheck::Unchecked);
    EXPECT_EQ(GetFileNode(carved.part, overDeleted)->contentCheck(), ContentCheck::Unchecked);
}
