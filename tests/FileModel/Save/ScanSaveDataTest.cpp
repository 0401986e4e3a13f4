// The scan-state data file: every record kind reads back as written, a
// damaged file is refused without leaking what was read, and a saved scan
// loads back into the same map and index.
#include "FileModel/ScanSave/ScanSaveData.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "Base/ProgressInfo.h"
#include "Base/TaggedMemory.h"
#include "Base/TextUtil.h"
#include "DiskScan/ChunkQueue.h"
#include "DiskScan/FoundFileProps.h"
#include "DiskScan/ScanSteps.h"
#include "DiskScan/SectorIndex.h"
#include "DiskScan/Validators/VideoStream.h"
#include "FileModel/ScanSave/ScanSaveFile.h"
#include "FileModel/ScanSave/ScanSaveIdx.h"
#include "FileModel/ScanSave/ScanSaveOps.h"
#include "ParseFileSystem/ParseExfat/ExfatDirInfo.h"
#include "ParseFileSystem/ParseFat/FatDirSector.h"
#include "ParseFileSystem/ParseNtfs/FoundRecord.h"
#include "tests/FileModel/Save/ScanSaveTestUtil.h"

namespace {

using scan_save_test::bytesOf;
using scan_save_test::everyKind;
using scan_save_test::ScanSaveFixture;

// Counts only the kind's payload: the record's written bytes less the kSectorInfoFixedBytes that
// every record starts with.
std::size_t payloadBytes(const CSectorInfo& r) { return bytesOf(r).size() - kSectorInfoFixedBytes; }

// Each kind from everyKind is written, read back from exactly its own bytes and written again.
// Equal bytes show that every payload byte survived the round trip.
TEST(ScanSaveRecord, EveryKindReadsBackAsWritten) {
    for (const CSectorInfo& r : everyKind()) {
        SCOPED_TRACE(testing::Message() << "type " << int(r.typeId) << " result " << int(r.result));
        const std::vector<std::byte> written = bytesOf(r);
        ScanStateBuffer in(written);
        CSectorInfo back;
        ASSERT_TRUE(ReadSectorInfoRecord(back, in));
        // The reader consumes the whole record and nothing more.
        EXPECT_EQ(in.BytesLeft(), 0u);
        EXPECT_EQ(back.typeId, r.typeId);
        EXPECT_EQ(back.result, r.result);
        EXPECT_EQ(back.lba, r.lba);
        EXPECT_EQ(back.size, r.size);
        // detailValue is kept only for the sector-index record kind; every other kind reads it
        // back as 0.
        EXPECT_EQ(back.detailValue, r.typeId == kSectorIndexRecord ? r.detailValue : 0u);
        EXPECT_EQ(bool(back.detail), bool(r.detail));
        if (r.detail) {
            EXPECT_NE(back.detail.get(), r.detail.get());  // a block of its own
        }
        EXPECT_EQ(bytesOf(back), written);  // every payload byte survived
    }
}

// Payload sizes are keyed by kind and by whether a detail was attached. The expected values are
// written as sums of their parts; for example, kind 201 with a detail gives 56 + 4 + (4 + 24 + 5)
// = 93 bytes.
TEST(ScanSaveRecord, PayloadSizesFollowTheKind) {
    std::map<std::pair<int, int>, std::size_t> sizes;
    for (const CSectorInfo& r : everyKind())
        sizes[{r.typeId, r.detail ? 1 : 0}] = payloadBytes(r);
    EXPECT_EQ((sizes[{46, 1}]), 1u + 280);
    EXPECT_EQ((sizes[{61, 0}]), 1u);
    EXPECT_EQ((sizes[{200, 0}]), 8u);
    EXPECT_EQ((sizes[{201, 1}]), 56u + 4 + (4 + 4 * 6 + 5));
    EXPECT_EQ((sizes[{202, 1}]), 16u);
    EXPECT_EQ((sizes[{204, 1}]), 4u + (4 + 8 + 5) + (4 + 4 + 5));
    EXPECT_EQ((sizes[{207, 1}]), 68u);
    EXPECT_EQ((sizes[{223, 1}]), 512u);
    EXPECT_EQ((sizes[{224, 1}]), 37u + 2 * 5 + 3);
    EXPECT_EQ((sizes[{225, 0}]), 4u);
    EXPECT_EQ((sizes[{229, 1}]), 28u);
    EXPECT_EQ((sizes[{231, 1}]), 352u);
    // These kinds write no payload at all.
    for (int silent : {177, 228, 232, 234})
        EXPECT_EQ((sizes[{silent, 0}]), 0u) << silent;
    CSectorInfo pending;
    pending.typeId = 201;
    pending.result = 3;
    EXPECT_EQ(payloadBytes(pending), 0u);  // a moov not validated carries nothing
}

// For these kinds, a record without a detail still writes bytes after the fixed part to keep its
// place, and it reads back with no detail.
TEST(ScanSaveRecord, AbsentDetailsKeepTheirPlaceAndStayAbsent) {
    for (std::uint8_t type : {201, 202, 203, 206, 207, 208, 221, 227, 224, 229, 231}) {
        CSectorInfo r;
        r.typeId = type;
        r.result = 5;
        r.lba = 99;
        const std::vector<std::byte> written = bytesOf(r);
        EXPECT_GT(written.size(), kSectorInfoFixedBytes) << int(type);
        ScanStateBuffer in(written);
        CSectorInfo back;
        ASSERT_TRUE(ReadSectorInfoRecord(back, in)) << int(type);
        EXPECT_FALSE(back.detail) << int(type);
        EXPECT_EQ(in.BytesLeft(), 0u);
    }
}

// Only records with a detail, or of the sector-index kind, are read back, each into the map slot
// of its kind.
TEST(ScanSaveRecord, FieldsOfTheDetailsSurvive) {
    std::map<int, CSectorInfo> back;
    for (const CSectorInfo& r : everyKind()) {
        if (!r.detail && r.typeId != kSectorIndexRecord)
            continue;
        ScanStateBuffer in(bytesOf(r));
        ASSERT_TRUE(ReadSectorInfoRecord(back[r.typeId], in));
    }
    const auto* rec = back[224].detailAs<ntfs::CFoundFileRecInfo>();
    ASSERT_TRUE(rec && rec->name && rec->runList);
    EXPECT_EQ(std::u16string(rec->name), u"a\U0001F600bc");  // terminated after its length
    EXPECT_EQ(rec->parentRef, 5u);
    EXPECT_EQ(rec->dataSize, 123456789u);
    // Kind 225's value comes back through detailValue, not through a detail block.
    EXPECT_EQ(back[225].detailValue, 0xDEADBEEFu);
    const auto* props = back[46].detailAs<CFoundFileProps>();
    EXPECT_EQ(FoundFilePropsText(props->title, 32), "Maker");
    EXPECT_EQ(FoundFilePropsText(props->date, 12), "2021-05-06");
    const auto* exf = back[231].detailAs<exfat::CExfatDirInfo>();
    ASSERT_EQ(exf->childCount, 2u);
    EXPECT_EQ(exf->children[1].firstCluster, 77u);
    EXPECT_EQ(exf->lba, 0x10000ull);
    // The moov detail's sample lists survive: the sixth offset of the first list reads 60.
    const auto* moov = back[201].detailAs<CMoovDetail>();
    ASSERT_TRUE(moov->samples && moov->samples->count == 1);
    EXPECT_EQ(moov->samples->lists()[0]->offsets()[5], 60u);
}

// One byte of the exFAT payload, at the fixed part + 348, is patched to 25. The reader refuses
// this child count, and with it the whole record.
TEST(ScanSaveRecord, ExfatSummaryWithTooManyChildrenIsRefused) {
    CSectorInfo r;
    r.typeId = kSectorExfatDir;
    auto info = std::make_shared<exfat::CExfatDirInfo>();
    info->kind = 2;
    r.detail = info;
    std::vector<std::byte> bytes = bytesOf(r);
    bytes[kSectorInfoFixedBytes + 348] = std::byte{25};
    ScanStateBuffer in(bytes);
    CSectorInfo back;
    EXPECT_FALSE(ReadSectorInfoRecord(back, in));
}

// The payload is all 'A' bytes with no terminator. The first byte is set to kind 46 and the first
// payload byte to 1, which gives the 1 + 280 bytes that kind has with a detail. The reader still
// ends the title at its 32nd character and the date at its 12th.
TEST(ScanSaveRecord, PropertyFieldsFromAFileEndInsideThemselves) {
    std::vector<std::byte> bytes(kSectorInfoFixedBytes + 1 + 280, std::byte{'A'});
    bytes[0] = std::byte{46};
    bytes[kSectorInfoFixedBytes] = std::byte{1};
    ScanStateBuffer in(bytes);
    CSectorInfo back;
    ASSERT_TRUE(ReadSectorInfoRecord(back, in));
    const auto* props = back.detailAs<CFoundFileProps>();
    EXPECT_EQ(props->title[31], u'\0');
    EXPECT_EQ(props->date[11], u'\0');
}

// A whole file in memory: header and one record of each kind.
std::vector<std::byte> wholeFile() {
    ScanSaveHeader h;
    h.diskName = u"disk \U0001F4BE";
    h.map = {2, 2, 1, 0, 2};
    h.cursor = 3 * kScanChunkSize;
    h.rangeEnd = 4 * kScanChunkSize;
    ScanStateBuffer out;
    EXPECT_TRUE(WriteScanSaveHeader(out, h));
    const auto records = everyKind();
    EXPECT_TRUE(WriteLe(out, static_cast<std::uint32_t>(records.size())));
    for (const CSectorInfo& r : records)
        EXPECT_TRUE(WriteSectorInfoRecord(r, out));
    return out.Bytes();
}

// A running status lets the record reader go on; the header must read successfully before the
// records are read.
bool readsWhole(const std::vector<std::byte>& bytes, ScanSaveHeader& h, std::vector<CSectorInfo>& records) {
    platform::StatusWord running{platform::kStatusRunning};
    ScanStateBuffer in(bytes);
    return ReadScanSaveHeader(in, h) && ReadScanSaveRecords(in, running, records);
}

TEST(ScanSaveFileForm, HeaderReadsBackWithOnlyScannedChunksKept) {
    ScanSaveHeader h;
    std::vector<CSectorInfo> records;
    ASSERT_TRUE(readsWhole(wholeFile(), h, records));
    EXPECT_EQ(std::string(h.magic.begin(), h.magic.end()), "KKD2");
    EXPECT_EQ(h.diskName, u"disk \U0001F4BE");
    // Only the 2 entries are kept; the 1 at index 2 reads back as 0.
    EXPECT_EQ(h.map, (std::vector<std::uint8_t>{2, 2, 0, 0, 2}));
    EXPECT_EQ(h.cursor, 3 * kScanChunkSize);
    EXPECT_EQ(h.rangeStart, 0u);
    EXPECT_EQ(h.rangeEnd, 4 * kScanChunkSize);
    EXPECT_EQ(records.size(), everyKind().size());
}

// Every prefix of the file, from 0 bytes up to one byte short, is refused. MemInUseBytes returning
// to its starting value shows that each refused read freed what it had taken.
TEST(ScanSaveFileForm, EveryCutIsRefusedAndFreesWhatItRead) {
    const std::vector<std::byte> bytes = wholeFile();
    const std::uint64_t before = MemInUseBytes();
    for (std::size_t n = 0; n < bytes.size(); ++n) {
        ScanSaveHeader h;
        std::vector<CSectorInfo> records;
        EXPECT_FALSE(readsWhole({bytes.begin(), bytes.begin() + n}, h, records)) << n;
    }
    EXPECT_EQ(MemInUseBytes(), before);
}

// The magic's four bytes sit at offset 0, and the name's byte length is a 32-bit value at 4. Only
// the fourth magic byte may differ: 'KKD3' loads. The length patches are little-endian: {2, 2, 0,
// 0} is 514, {1, 0, 0x80, 0} is 8 MB + 1, and {0, 0, 0x10, 0} is 1 MB, more than the file holds.
TEST(ScanSaveFileForm, MagicNameAndMapLimits) {
    struct Case {
        const char* what;
        std::size_t offset;
        std::vector<std::uint8_t> patch;
        bool loads;
    };
    const std::vector<std::byte> good = wholeFile();
    const std::size_t nameBytes = leAt<std::uint32_t>(ByteView(good), 4);
    // The map's length follows the name, and the record count follows the map's length, its five
    // bytes and 24 more header bytes.
    const std::size_t mapAt = 8 + nameBytes;
    const Case cases[] = {
        {"KKD3", 3, {'3'}, true},
        {"KKX2", 2, {'X'}, false},
        {"KJD2", 1, {'J'}, false},
        {"name of 514 bytes", 4, {2, 2, 0, 0}, false},
        {"map of 0 bytes", mapAt, {0, 0, 0, 0}, false},
        {"map over 8 MB", mapAt, {1, 0, 0x80, 0}, false},
        {"map past the end", mapAt, {0, 0, 0x10, 0}, false},
        {"record count past the end", mapAt + 4 + 5 + 24, {0xFF, 0xFF, 0xFF, 0x7F}, false},
    };
    for (const Case& c : cases) {
        std::vector<std::byte> bytes = good;
        for (std::size_t i = 0; i < c.patch.size(); ++i)
            bytes[c.offset + i] = std::byte{c.patch[i]};
        ScanSaveHeader h;
        std::vector<CSectorInfo> records;
        EXPECT_EQ(readsWhole(bytes, h, records), c.loads) << c.what;
    }
}

// With a stop requested the header still reads, but the record reader returns false.
TEST(ScanSaveFileForm, StopAfterTheRecordInProgress) {
    platform::StatusWord stop{platform::kStatusStopRequested};
    ScanStateBuffer in(wholeFile());
    ScanSaveHeader h;
    std::vector<CSectorInfo> records;
    ASSERT_TRUE(ReadScanSaveHeader(in, h));
    EXPECT_FALSE(ReadScanSaveRecords(in, stop, records));
}

// big is one and a half buffers plus 7 bytes, filled with a pattern that depends on the index, so
// any byte misplaced across a buffer boundary would show.
TEST(ScanSaveBufferedFile, LargeWritesReadBackAcrossTheBufferAndNamesAreNeverReused) {
    scan_save_test::TempFolder dir;
    const std::string path = dir.path + "/Save_x.dat";
    std::vector<std::byte> big(3 * kScanSaveBufferBytes / 2 + 7);
    for (std::size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<std::byte>(i * 31 + (i >> 13));
    {
        CScanSaveFile out;
        ASSERT_TRUE(out.Open(path, false));
        ASSERT_TRUE(out.Write(std::span(big).first(5)));
        ASSERT_TRUE(out.Write(std::span(big).subspan(5)));
        // The string adds 8 bytes: a 4-byte length of 4, then the 4 bytes of its two UTF-16 units.
        // The tail read below checks the 4 and then the 'a'.
        ASSERT_TRUE(out.WriteString(u"ab"));
        ASSERT_TRUE(out.Close());
    }
    CScanSaveFile again;
    EXPECT_FALSE(again.Open(path, false));  // an existing file is never replaced
    CScanSaveFile in;
    ASSERT_TRUE(in.Open(path, true));
    EXPECT_EQ(in.BytesLeft(), big.size() + 8);
    std::vector<std::byte> back(big.size());
    ASSERT_TRUE(in.Read(std::span(back).first(1)));
    ASSERT_TRUE(in.Read(std::span(back).subspan(1)));
    EXPECT_EQ(back, big);
    std::array<std::byte, 9> tail;
    EXPECT_FALSE(in.Read(tail));  // one byte short: nothing read
    ASSERT_TRUE(in.Read(std::span(tail).first(8)));
    EXPECT_EQ(tail[0], std::byte{4});
    EXPECT_EQ(tail[4], std::byte{'a'});

    {  // a write that is not closed leaves nothing
        CScanSaveFile dropped;
        ASSERT_TRUE(dropped.Open(dir.path + "/Save_y.dat", false));
        ASSERT_TRUE(dropped.Write(std::span(big).first(100)));
    }
    EXPECT_FALSE(std::filesystem::exists(dir.path + "/Save_y.dat"));
}

// ---- through the running scan's map and index ----

class ScanSaveRoundTrip : public ScanSaveFixture {};

// setUpScan sets up a scan of 10 chunks with this map, and putRecords fills the index. The index
// is kept as written bytes for comparison after loading.
TEST_F(ScanSaveRoundTrip, SavedScanLoadsIntoTheSameMapAndIndex) {
    setUpScan(10, {2, 2, 1, 0, 2, 0, 0, 0, 0, 0});
    const auto records = everyKind();
    putRecords(records);
    std::string path;
    // The save file is named as IsScanSaveFileName expects and lies in the save folder.
    ASSERT_TRUE(SaveScanState(status, &path));
    EXPECT_TRUE(IsScanSaveFileName(path));
    EXPECT_EQ(std::filesystem::path(path).parent_path(), std::filesystem::path(saveFolder()));
    std::vector<std::vector<std::byte>> saved;
    SectorIndex().ForEach([&](const CSectorInfo& r) {
        saved.push_back(bytesOf(r));
        return true;
    });

    // A fresh session on a device two chunks bigger loads it.
    setUpScan(12, {});
    // The load keeps the 2 entries, turns the 1 at index 2 into 0 and fills the two extra chunks
    // with 0.
    ASSERT_TRUE(LoadScanSaveData(status, path));
    std::vector<std::uint8_t> map;
    ASSERT_TRUE(ScanChunks().CopyMap(map));
    EXPECT_EQ(map, (std::vector<std::uint8_t>{2, 2, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0}));
    std::vector<std::vector<std::byte>> loaded;
    SectorIndex().ForEach([&](const CSectorInfo& r) {
        loaded.push_back(bytesOf(r));
        return true;
    });
    EXPECT_EQ(loaded, saved);
}

TEST_F(ScanSaveRoundTrip, FailedOrStoppedSavesLeaveNothing) {
    struct Case {
        const char* what;
        std::function<void()> arrange;
    };
    const Case cases[] = {
        {"no chunk map", [] { ScanChunks().Free(); }},
        {"stopped", [this] { status = platform::kStatusStopRequested; }},
        {"device path too long for its field",
         [] {
             // The device path is 1 + 130 = 131 characters, too long for its header field.
             CPartInfo part = GetScanPart();
             part.openPath = "/" + std::string(130, 'x');
             StoreScanPart(part);
         }},
        {"index unreadable", [this] { writeIndexBytes(std::vector<std::byte>(8 + 2180 + 1)); }},
    };
    // Each case starts from a fresh four-chunk scan with every kind indexed. A failing save must
    // leave no data file in the save folder and the index bytes as they were.
    for (const Case& c : cases) {
        clearSaveFolder();
        setUpScan(4, {2, 2, 0, 0});
        putRecords(everyKind());
        status = platform::kStatusRunning;
        c.arrange();
        const auto idxBefore = indexBytes();
        EXPECT_FALSE(SaveScanState(status)) << c.what;
        EXPECT_EQ(dataFiles(), 0u) << c.what;
        EXPECT_EQ(indexBytes(), idxBefore) << c.what;
    }
}

// All 3000 records share one kind. Progress is cleared first, so the first deposit after the save
// is the one taken.
TEST_F(ScanSaveRoundTrip, ProgressCountsTheRecordsWrittenAndRead) {
    setUpScan(4, {2, 2, 2, 2});
    std::vector<CSectorInfo> many(3000);
    for (std::size_t i = 0; i < many.size(); ++i) {
        many[i].typeId = 46;
        many[i].lba = i;
    }
    putRecords(many);
    std::string path;
    ClearProgressInfo();
    ASSERT_TRUE(SaveScanState(status, &path));
    CProgressInfo shown;
    ASSERT_TRUE(TakeProgressInfo(shown));  // the first one deposited
    EXPECT_EQ(shown.kind, kProgressSaveRecords);
    EXPECT_EQ(shown.count.total, 3000u);
    ASSERT_TRUE(LoadScanSaveData(status, path));
    // The load's progress is cleared before the file is read again, so the next deposit taken is
    // that of the read.
    ClearProgressInfo();
    ScanSaveHeader h;
    std::vector<CSectorInfo> records;
    ASSERT_TRUE(ReadScanSaveFile(path, status, h, records));
    ASSERT_TRUE(TakeProgressInfo(shown));
    EXPECT_EQ(shown.kind, kProgressLoadRecords);
    EXPECT_EQ(shown.count.total, 3000u);
    EXPECT_EQ(records.size(), 3000u);
}

TEST_F(ScanSaveRoundTrip, CopyWithAnotherNameLoadsTheSame) {
    setUpScan(6, {2, 0, 2, 0, 0, 0});
    putRecords(everyKind());
    std::string source;
    ASSERT_TRUE(SaveScanState(status, &source));
    const std::string copy = saveFolder() + "/Save_copy.dat";
    // The copy gets a new disk name but must keep the map, cursor, range end and every record's
    // bytes.
    ASSERT_TRUE(CopyScanSaveWithName(source, copy, u"another disk"));
    ScanSaveHeader a, b;
    std::vector<CSectorInfo> ra, rb;
    ASSERT_TRUE(ReadScanSaveFile(source, status, a, ra));
    ASSERT_TRUE(ReadScanSaveFile(copy, status, b, rb));
    EXPECT_EQ(b.diskName, u"another disk");
    EXPECT_EQ(b.map, a.map);
    EXPECT_EQ(b.cursor, a.cursor);
    EXPECT_EQ(b.rangeEnd, a.rangeEnd);
    ASSERT_EQ(ra.size(), rb.size());
    for (std::size_t i = 0; i < ra.size(); ++i)
        EXPECT_EQ(bytesOf(ra[i]), bytesOf(rb[i])) << i;

    // Never onto an existing file, the source least of all.
    const auto sourceBytes = scan_save_test::fileBytes(source);
    // Copying onto the source or onto the copy that now exists is refused, and the source's bytes
    // stay unchanged.
    EXPECT_FALSE(CopyScanSaveWithName(source, source, u"x"));
    EXPECT_FALSE(CopyScanSaveWithName(source, copy, u"x"));
    EXPECT_EQ(scan_save_test::fileBytes(source), sourceBytes);
}

TEST_F(ScanSaveRoundTrip, CopyNeedsACompleteHeaderWithTheExactMagic) {
    // A save with no added records and a two-chunk map is under 512 bytes yet complete, so it
    // copies.
    setUpScan(2, {2, 0});
    std::string source;
    ASSERT_TRUE(SaveScanState(status, &source));
    const auto bytes = scan_save_test::fileBytes(source);
    ASSERT_LT(bytes.size(), 512u);  // small, but whole: it copies
    EXPECT_TRUE(CopyScanSaveWithName(source, saveFolder() + "/Save_small.dat", u"n"));
    struct Case {
        const char* what;
        std::vector<std::byte> content;
    };
    std::vector<std::byte> kkd3 = bytes;
    kkd3[3] = std::byte{'3'};
    // The cases cut the file 24 bytes in, inside the map; drop its last 4 bytes; and change the
    // magic to 'KKD3', which the reader in MagicNameAndMapLimits accepts but the copy refuses.
    const Case cases[] = {
        {"cut inside the map", {bytes.begin(), bytes.begin() + 8 + 2 * 8}},
        {"cut before the record count", {bytes.begin(), bytes.end() - 4}},
        {"another version", kkd3},
    };
    for (const Case& c : cases) {
        const std::string src = saveFolder() + "/bad.dat";
        scan_save_test::writeFileBytes(src, c.content);
        const std::string dst = saveFolder() + "/Save_dst.dat";
        EXPECT_FALSE(CopyScanSaveWithName(src, dst, u"n")) << c.what;
        // A refused copy creates no destination file.
        EXPECT_FALSE(std::filesystem::exists(dst)) << c.what;
    }
}

}  // namespace
