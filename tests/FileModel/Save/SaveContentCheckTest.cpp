// The save engine and the content checks: a found file whose bytes fail
// their format's check is written whole, never counted whole, and its node
// learns the verdict; a file checked before keeps its verdict.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include <jpeglib.h>

#include "Base/FileTypeId.h"
#include "FileModel/NodeTable.h"
#include "FileModel/ScanSave/SaveEngine.h"
#include "SaveTestUtil.h"

namespace {

namespace fs = std::filesystem;
using save_test::readFile;
using save_test::TempDir;
using Bytes = std::vector<std::byte>;

Bytes makeJpeg(unsigned seed) {
    jpeg_compress_struct c{};
    jpeg_error_mgr err{};
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* out = nullptr;
    unsigned long outSize = 0;
    jpeg_mem_dest(&c, &out, &outSize);
    c.image_width = 256;
    c.image_height = 192;
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 90, TRUE);
    jpeg_start_compress(&c, TRUE);
    std::vector<unsigned char> row(256 * 3);
    unsigned state = seed;
    while (c.next_scanline < c.image_height) {
        for (unsigned char& v : row) {
            state = state * 1103515245u + 12345u;
            v = static_cast<unsigned char>(c.next_scanline + (state >> 20) % 96);
        }
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&c, &r, 1);
    }
    jpeg_finish_compress(&c);
    const auto* p = reinterpret_cast<const std::byte*>(out);
    Bytes bytes(p, p + outSize);
    jpeg_destroy_compress(&c);
    std::free(out);
    return bytes;
}

// A device holding files at given sectors, stored as the scan's record.
struct Device {
    testing_support::FakeBlockBackend backend;
    Bytes bytes = Bytes(4000 * 512);
    void put(std::uint64_t lba, const Bytes& file) {
        std::copy(file.begin(), file.end(), bytes.begin() + static_cast<std::ptrdiff_t>(lba * 512));
    }
    void install() {
        backend.add(save_test::kDiskPath, bytes);
        CPartInfo record;
        record.openPath = save_test::kDiskPath;
        record.sectorCount = bytes.size() / 512;
        StoreScanPart(record);
    }
    ~Device() { StoreScanPart(CPartInfo{}); }
};

struct Record {
    CPartInfo part;
    explicit Record(FileSysType fs) {
        part.fileSysType = fs;
        part.sectorCount = 4000;
        AddRootNodes(part);
    }
    std::uint32_t add(std::u16string name, NodeKind kind, std::uint64_t lba, std::uint64_t size,
                      int typeId = FileTypeId::Jpeg, ContentCheck check = ContentCheck::Unchecked) {
        CFileNode node;
        InitNamedNode(node, kRootNodeId, name, kind);
        node.size = size;
        node.startLba = lba;
        node.typeId = static_cast<std::uint8_t>(typeId);
        node.setCheckState(kCheckOn);
        node.setContentCheck(check);
        return AddFileNode(part, node, true);
    }
    ContentCheck checkOf(std::uint32_t id) {
        std::uint32_t page = 0, slot = 0;
        NodePageIndex(id, page, slot);
        return part.nodes().pages[page][slot].contentCheck();
    }
};

// Carved files (one run from their start): the sound one is whole, the
// one that runs on into another photo is written whole but not counted so,
// and both nodes learn their verdicts; a verdict known before is taken as
// it stands, whatever the bytes say.
TEST(SaveContentCheckTest, ACarvedFileThatFailsItsCheckIsWrittenButNeverWhole) {
    const Bytes sound = makeJpeg(1), other = makeJpeg(2);
    Bytes runOn(sound.begin(), sound.begin() + static_cast<std::ptrdiff_t>(sound.size() / 2));
    runOn.insert(runOn.end(), other.begin() + static_cast<std::ptrdiff_t>(sound.size() / 2), other.end());
    Device dev;
    dev.put(10, sound);
    dev.put(1000, runOn);
    dev.put(2000, other);
    dev.install();
    Record r(kFsCarved);
    const std::uint32_t soundId = r.add(u"sound.jpg", kKindFile, 10, sound.size());
    const std::uint32_t runOnId = r.add(u"runon.jpg", kKindFile, 1000, runOn.size());
    const std::uint32_t knownId = r.add(u"known.jpg", kKindFile, 2000, other.size(), FileTypeId::Jpeg,
                                        ContentCheck::Damaged);
    const std::uint32_t textId = r.add(u"notes.txt", kKindFile, 1000, runOn.size(), FileTypeId::Txt);
    RecordSaveSource source({&r.part});
    TempDir dir;
    platform::StatusWord status{0};
    SaveWorker w(source, status, kReadErrorEmptyFile, dir.str());
    w.SaveEntries(dir.str(), 0, {soundId, runOnId, knownId, textId}, false);

    EXPECT_EQ(w.filesWhole, 2u);  // sound.jpg and notes.txt
    EXPECT_EQ(w.filesFailed, 2u);
    EXPECT_EQ(w.notWholePaths, (std::vector<std::string>{(dir.path / "runon.jpg").string(),
                                                         (dir.path / "known.jpg").string()}));
    EXPECT_EQ(readFile(dir.path / "runon.jpg"), runOn);  // the user may want its first part
    EXPECT_EQ(readFile(dir.path / "known.jpg"), other);
    EXPECT_EQ(r.checkOf(soundId), ContentCheck::Sound);
    EXPECT_EQ(r.checkOf(runOnId), ContentCheck::Damaged);
    EXPECT_EQ(r.checkOf(knownId), ContentCheck::Damaged);
    EXPECT_EQ(r.checkOf(textId), ContentCheck::Unchecked);
}

// A file that lost bytes to the medium is not whole anyway: its check
// would judge zeros, not the file, and is not made.
TEST(SaveContentCheckTest, AFileThatLostBytesIsNotChecked) {
    const Bytes sound = makeJpeg(5);
    Device dev;
    // The device ends 10 sectors into the file.
    dev.put(3990, Bytes(sound.begin(), sound.begin() + 10 * 512));
    dev.install();
    Record r(kFsCarved);
    const std::uint32_t id = r.add(u"cut.jpg", kKindFile, 3990, sound.size());
    RecordSaveSource source({&r.part});
    TempDir dir;
    platform::StatusWord status{0};
    SaveWorker w(source, status, kReadErrorKeepPart, dir.str());
    w.SaveEntry(dir.str(), 0, id, false);
    EXPECT_EQ(w.filesFailed, 1u);
    EXPECT_EQ(r.checkOf(id), ContentCheck::Unchecked);
}

}  // namespace
