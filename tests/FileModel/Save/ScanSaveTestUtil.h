// Records of every kind the scan-state file knows, and a scan set up in the
// engine's globals (record, chunk map, index) with a scratch ScanSave
// folder, for the scan-state tests.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Base/DiskHandle.h"
#include "Base/PartInfo.h"
#include "Base/TaggedMemory.h"
#include "DiskScan/ChunkQueue.h"
#include "DiskScan/FoundFileProps.h"
#include "DiskScan/ScanSteps.h"
#include "DiskScan/SectorIndex.h"
#include "DiskScan/Validators/VideoStream.h"
#include "FileModel/ScanSave/ScanSaveData.h"
#include "FileModel/ScanSave/ScanSaveIdx.h"
#include "ParseFileSystem/ParseExfat/ExfatDirInfo.h"
#include "ParseFileSystem/ParseFat/FatDirSector.h"
#include "ParseFileSystem/ParseNtfs/FoundRecord.h"

namespace scan_save_test {

// Serializes one record through WriteSectorInfoRecord into a ScanStateBuffer and returns its
// bytes; a failed write fails the calling test but still returns whatever the buffer holds.
inline std::vector<std::byte> bytesOf(const CSectorInfo& r) {
    ScanStateBuffer out;
    EXPECT_TRUE(WriteSectorInfoRecord(r, out));
    return out.Bytes();
}

// Appends one sample offset list per inner vector, each built with the same minimum; the array
// starts null, so with no inner vectors nothing is appended and null comes back.
inline CVideoListArray* listsOf(const std::vector<std::vector<std::uint32_t>>& lists, std::uint32_t minimum = 1) {
    CVideoListArray* array = nullptr;
    for (const auto& offsets : lists)
        AppendOffsetList(array, MakeSampleOffsetList(offsets, minimum));
    return array;
}

// The returned detail owns the array and frees it with FreeVideoListArray, so callers must not
// free it themselves.
inline SectorDetail adoptLists(CVideoListArray* lists) {
    return AdoptDetail(lists, [](void* p) { FreeVideoListArray(static_cast<CVideoListArray*>(p)); });
}

// One record of each payload form, in increasing LBA order inside chunk 0.
inline std::vector<CSectorInfo> everyKind() {
    std::vector<CSectorInfo> out;
    // Each record takes the current lba and then steps it by 97, so records sit at 8, 105, 202 and
    // so on, in increasing order as the file format expects.
    std::uint64_t lba = 8;
    auto add = [&](std::uint8_t type, std::uint8_t result, std::uint64_t size, SectorDetail detail = {}) {
        CSectorInfo r;
        r.typeId = type;
        r.result = result;
        r.lba = lba;
        lba += 97;
        r.size = size;
        r.detail = std::move(detail);
        out.push_back(std::move(r));
        // The pointer is only good until the next add, because push_back may move the vector's
        // elements; it is used at once, as for type 225 below.
        return &out.back();
    };
    add(46, 5, 123456, AdoptTaggedDetail(NewFoundFileProps("Maker", "Model", "", "2021-05-06")));
    add(61, 0, 0);
    add(177, 5, 7);
    add(200, 5, 510);
    CMoovDetail* moov = NewMoovDetail();
    moov->position = 0x1234567;
    moov->boxSize = 9000;
    moov->creationTime = 0x5A21A0C3;
    moov->duration = 12;
    moov->samples = listsOf({{10, 20, 30, 40, 50, 60}}, 5);
    add(201, 5, 0, AdoptDetail(moov, [](void* p) { FreeMoovDetail(static_cast<CMoovDetail*>(p)); }));
    // Allocated with MemAlloc and handed to AdoptTaggedDetail, so the detail releases it rather
    // than this code.
    auto* mdat = static_cast<CMdatDetail*>(MemAlloc(sizeof(CMdatDetail), 1));
    *mdat = {0xABCDEF, 0x100000010ull};
    add(202, 5, 0, AdoptTaggedDetail(mdat));
    add(203, 5, 0, adoptLists(listsOf({{1, 2, 3, 4, 5}})));
    add(204, 5, 0, adoptLists(listsOf({{4, 8}, {12}})));
    add(205, 5, 0, adoptLists(listsOf({{2}})));
    add(206, 5, 0, adoptLists(listsOf({{3, 300000}})));
    for (std::uint8_t t : {207, 208}) {
        auto* run = static_cast<CMtsRunInfo*>(MemAlloc(sizeof(CMtsRunInfo), 1));
        *run = {t == 207 ? 1u : 2u, 4096, 64, 0x60000, {-1, 1, 2, 3}, 8192, 1000, {4, 5, -1, 7}};
        add(t, 6, 0, AdoptTaggedDetail(run));
    }
    for (std::uint8_t t : {221, 223}) {
        // Fills 512 bytes with a pattern offset by the type, so the two sector payloads differ
        // byte for byte.
        auto* sector = static_cast<std::uint8_t*>(MemAlloc(512, 1));
        for (int i = 0; i < 512; ++i)
            sector[i] = static_cast<std::uint8_t>(i * 7 + t);
        add(t, 0, 0, AdoptTaggedDetail(sector));
    }
    auto rec = std::make_unique<ntfs::CFoundFileRecInfo>();
    // Five UTF-16 units: 'a', a surrogate pair, 'b', 'c'; nameLength counts units, not characters,
    // and the buffer leaves room for one unit more.
    const std::u16string name = u"a\U0001F600bc";
    rec->parentRef = 5;
    rec->recordNumber = 64;
    rec->nameLength = static_cast<std::uint16_t>(name.size());
    rec->name = static_cast<char16_t*>(MemAlloc(2 * (name.size() + 1), 1));
    std::copy(name.begin(), name.end(), rec->name);
    rec->runListLength = 3;
    rec->runList = static_cast<std::uint8_t*>(MemAlloc(3, 1));
    rec->runList[0] = 0x11;
    rec->runList[1] = 0x20;
    rec->runList[2] = 0x30;
    rec->dataSize = 123456789;
    rec->allocatedSize = 123457536;
    rec->flags = ntfs::kFoundRecInUse;
    add(224, 0, 0, AdoptFileRecordSummary(std::move(rec)));
    add(225, 0, 0)->detailValue = 0xDEADBEEF;
    add(228, 0, 0);
    // FAT and exFAT directory details are passed as shared pointers rather than adopted raw
    // memory.
    auto dir = std::make_shared<fat::CFatDirSectorInfo>();
    dir->kind = 2;
    dir->ownCluster = 33;
    dir->entries = 9;
    add(229, 0, 0, dir);
    auto exf = std::make_shared<exfat::CExfatDirInfo>();
    exf->kind = 2;
    exf->lba = 0x10000;
    exf->childCount = 2;
    exf->children[0] = {231, 12, 4096, 0x5A21A0C3};
    exf->children[1] = {46, 77, 123, 0};
    add(231, 0, 0, exf);
    add(232, 0, 0);
    add(234, 0, 0);
    return out;
}

struct TempFolder {
    std::string path;
    TempFolder() {
        // mkdtemp replaces the XXXXXX in place, which is why the writable buffer of tmpl is
        // passed.
        std::string tmpl = (std::filesystem::temp_directory_path() / "scansave-XXXXXX").string();
        path = ::mkdtemp(tmpl.data());
    }
    ~TempFolder() {
        // The error_code overload keeps the destructor from throwing if the folder is already
        // gone.
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
};

inline std::vector<std::byte> fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // Reads the whole file; a missing or empty file yields an empty vector, and the memcpy is
    // skipped then.
    std::vector<char> c((std::istreambuf_iterator<char>(in)), {});
    std::vector<std::byte> out(c.size());
    if (!c.empty())
        std::memcpy(out.data(), c.data(), c.size());
    return out;
}

inline void writeFileBytes(const std::string& path, const std::vector<std::byte>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A scan of a device of so many chunks, its map and index in the engine's
// globals, saving into a scratch ScanSave folder.
class ScanSaveFixture : public ::testing::Test {
protected:
    void SetUp() override { SetScanSaveFolder(folder.path + "/ScanSave"); }
    // Resets every engine global that setUpScan or a save touches, so the next test starts from an
    // empty map, index, record and zero read counters.
    void TearDown() override {
        SetScanSaveFolder("");
        ScanChunks().Free();
        FreeSectorIndex();
        StoreScanPart(CPartInfo{});
        ScanSectorReads = 0;
        ScanSectorReadFails = 0;
    }

    CPartInfo scanRecord(std::uint64_t chunks) const {
        CPartInfo part;
        part.displayName = "Disk 1 (fake)";
        part.diskDisplayName = "Fake disk";
        part.openPath = "/dev/fake-scan";
        part.deviceKind = kDevDisk;
        part.recoveryMode = 1;
        // Device and scan range are the same size, so by default the scan covers the whole device
        // from sector 0.
        part.deviceSectorCount = chunks * kScanChunkSize;
        part.sectorCount = chunks * kScanChunkSize;
        return part;
    }

    void setUpScan(std::uint64_t chunks, const std::vector<std::uint8_t>& states) {
        setUpScan(scanRecord(chunks), states);
    }
    // The map is sized to the whole device, then narrowed to the record's range; state i is set on
    // the first sector of chunk i. The read counters 200 and 50 give the 75% read rate the index
    // tests expect.
    void setUpScan(const CPartInfo& part, const std::vector<std::uint8_t>& states) {
        StoreScanPart(part);
        ScanChunks().NewMap(part.deviceSectorCount);
        ScanChunks().SetRange(part);
        for (std::size_t i = 0; i < states.size(); ++i)
            ScanChunks().SetState(i * kScanChunkSize, states[i]);
        SectorIndex().Alloc(part.deviceSectorCount);
        ScanSectorReads = 200;
        ScanSectorReadFails = 50;
    }
    // Groups records by chunk (lba / kScanChunkSize) and inserts each group at its chunk's first
    // sector.
    void putRecords(const std::vector<CSectorInfo>& records) {
        std::map<std::uint64_t, std::vector<CSectorInfo>> buckets;
        for (const CSectorInfo& r : records)
            buckets[r.lba / kScanChunkSize].push_back(r);
        for (auto& [bucket, group] : buckets)
            InsertSectorInfos(bucket * kScanChunkSize, group);
    }

    std::string saveFolder() const { return folder.path + "/ScanSave"; }
    void clearSaveFolder() {
        std::error_code ec;
        std::filesystem::remove_all(saveFolder(), ec);
    }
    // Counts .dat files plus any name containing ".idx.", each match adding one; a missing folder
    // counts as zero.
    std::size_t dataFiles() const {
        std::size_t n = 0;
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(saveFolder(), ec))
            n += e.path().extension() == ".dat" || e.path().filename().string().find(".idx.") != std::string::npos;
        return n;
    }
    std::vector<std::byte> indexBytes() const { return fileBytes(GetScanSaveIdxPath()); }
    void writeIndexBytes(const std::vector<std::byte>& bytes) {
        // The folder is made first because an ofstream does not create directories.
        std::filesystem::create_directories(saveFolder());
        writeFileBytes(GetScanSaveIdxPath(), bytes);
    }

    TempFolder folder;
    // Starts in the running state; the tests pass it to SaveScanState.
    platform::StatusWord status{platform::kStatusRunning};
};

}  // namespace scan_save_test
