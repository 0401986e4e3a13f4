// Found files whose bytes may not be their own: a carved file or a lost
// volume's file over the clusters of a parsed volume's live files, and
// deleted files of one volume that claim the same clusters.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "Base/FileTypeId.h"
#include "FileModel/ContentCheckService.h"
#include "FileModel/EngineSetup.h"
#include "FileModel/NodeMarks.h"
#include "FileModel/Picking.h"
#include "FileModel/ScanSave/NodeRuns.h"
#include "ParseFileSystem/ClusterClaims.h"
#include "ParseFileSystem/DeviceClaims.h"
#include "ParseFileSystem/FoundClaims.h"
#include "ParseFileSystem/ParseNtfs/DataRuns.h"
#include "tests/FileModel/ModelTestUtil.h"
#include "tests/support/DiskImage.h"

using namespace model_test;

namespace {

using Runs = std::vector<std::pair<std::uint64_t, std::uint64_t>>;  // {first, sectors}

DataRunList runList(const Runs& runs) {
    DataRunList out;
    for (auto [first, sectors] : runs)
        out.push_back(CDataRun{0, 0, first, sectors});
    return out;
}

std::vector<bool> contested(const DataRunList& runs) {
    std::vector<bool> out;
    for (const CDataRun& r : runs) {
        out.push_back(r.contested);
        if (r.contested) {
            EXPECT_EQ(r.contestedBy, ContestReason::Shared);
        }
    }
    return out;
}

// The device of the cases: the live files' runs and the volume's claims,
// which hold the files and a folder's clusters.
//   A 100-110, one run; B 110-120, right after it (a card filled to its
//   last cluster); C 200-205 then 300-305; F 600-610, free sectors after
//   it; D 500-510 and E 505-515, crossed; a folder at 400-404.
//   G 800-810, which its volume does not name whole; D and E neither.
std::shared_ptr<const DeviceFileClaims> cardDevice() {
    const std::vector<std::pair<Runs, bool>> files = {
        {{{100, 10}}, true}, {{{110, 10}}, true}, {{{200, 5}, {300, 5}}, true}, {{{600, 10}}, true},
        {{{500, 10}}, false}, {{{505, 10}}, false}, {{{800, 10}}, false}};
    ClusterClaimsBuilder volume;
    DeviceFileClaimsBuilder device;
    for (const auto& [f, whole] : files) {
        volume.ClaimRuns(runList(f));
        device.AddFile(runList(f), whole);
    }
    volume.Claim(400, 4);
    volume.MarkInUse(700, 8);  // the bitmap's word alone holds no file's bytes
    device.AddVolume(*volume.Finish(), 0, 10000);
    return device.Finish();
}

}  // namespace

// A carved file reads what lies at its place: inside one run of a live
// file those are that file's bytes (a copy of it, a picture kept inside a
// document); past that run, or over another file's or a folder's clusters,
// they are another's. A copy of a whole one-run file may run on into
// sectors nobody holds; a copy of a fragmented file's first run may not.
TEST(DeviceFileClaims, CarvedRunsAgainstTheLiveFiles) {
    const auto device = cardDevice();
    const struct {
        const char* what;
        Runs pieces;
        std::vector<bool> contested;
    } cases[] = {
        {"in free sectors", {{1000, 8}}, {false}},
        {"over the bitmap's marks alone", {{700, 8}}, {false}},
        {"a copy of A", {{100, 10}}, {false}},
        {"A's head", {{100, 4}}, {false}},
        {"A's copy running on into B", {{100, 15}}, {true}},
        {"from free sectors into A", {{95, 10}}, {true}},
        {"inside A", {{102, 5}}, {false}},
        {"inside A, on into B", {{105, 10}}, {true}},
        {"C's first run", {{200, 5}}, {false}},
        {"C's first run, on into free sectors", {{200, 8}}, {true}},
        {"a copy of F, on into free sectors", {{600, 20}}, {false}},
        {"inside F, on into free sectors", {{605, 10}}, {true}},
        {"the folder's clusters", {{400, 2}}, {true}},
        {"where D and E cross", {{506, 2}}, {true}},
        {"C's pieces", {{200, 5}, {300, 5}}, {false, false}},
        {"a piece in A, one in B", {{102, 2}, {112, 2}}, {false, true}},
        {"a free piece, one in A", {{1000, 4}, {102, 2}}, {false, false}},
        {"a copy of F's head in pieces, on into free sectors", {{600, 10}, {610, 4}}, {false, false}},
        {"a piece running past A's end", {{1000, 4}, {108, 4}}, {false, true}},
    };
    for (const auto& c : cases) {
        DataRunList runs = runList(c.pieces);
        device->MarkCarvedRuns(runs);
        EXPECT_EQ(contested(runs), c.contested) << c.what;
    }
}

// A carved find that begins inside a run of a live file named whole, past
// that file's first sector, is a part of it and ends with the run: markup
// quoted in a script whose carve ran on over the files after it. One that
// ends inside the run keeps its own end (a picture inside a document); a
// copy from the file's first sector, a find from sectors before it, and a
// find in a file its volume does not name whole are held against the
// claims as they are.
TEST(DeviceFileClaims, ACarvedFindInsideALiveFileEndsWithItsRun) {
    const auto device = cardDevice();
    constexpr std::optional<std::uint64_t> kNone;
    const struct {
        const char* what;
        std::uint64_t first, end;
        std::optional<std::uint64_t> cut;
    } cases[] = {
        {"inside A, on into B", 105, 115, 110},
        {"from A's second sector, on into B", 101, 130, 110},
        {"A's last sector, on into free sectors past B", 109, 1000, 110},
        {"a copy of A from its first sector", 100, 115, kNone},
        {"a sector before A, on into it", 99, 115, kNone},
        {"inside A, ending inside it", 102, 108, kNone},
        {"inside A, ending with it", 102, 110, kNone},
        {"inside C's first run, on past it", 202, 210, 205},
        {"C's second run from its first sector", 300, 310, 305},
        {"inside F, on into free sectors", 605, 615, 610},
        {"inside G, not named whole", 802, 815, kNone},
        {"inside D, short of where E crosses it", 501, 520, kNone},
        {"where D and E cross", 506, 520, kNone},
        {"in the folder's clusters", 401, 420, kNone},
        {"in free sectors", 1000, 1010, kNone},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(device->PartOfLiveFileEnd(c.first, c.end), c.cut) << c.what;
        // Cut there, the find reads that file's bytes alone.
        if (c.cut) {
            DataRunList runs = runList({{c.first, *c.cut - c.first}});
            device->MarkCarvedRuns(runs);
            EXPECT_EQ(contested(runs), std::vector<bool>{false}) << c.what;
        }
    }
}

// Whether a live file is named whole is its volume's word, stricter than
// its own mark: a run one field moved over a free cluster or another
// file's, extents short of the size, or a damaged record give no cut.
TEST(DeviceFileClaims, OnlyALiveFileItsVolumeNamesWholeHoldsCarvedParts) {
    CPartInfo part;
    part.fileSysType = kFsNtfs;
    part.startLba = 0;
    part.sectorCount = 100000;
    part.openPath = "disk";
    part.bootSector[13] = 8;
    AddRootNodes(part);
    // Runs of 4 clusters of 8 sectors; the bitmap calls every cluster in use
    // but the one at 4032 (just past the fourth file's run) and the one at
    // 6024 (the last of the sixth's, past its size).
    ClusterClaimsBuilder volume;
    std::vector<std::uint8_t> bitmap(1600, 0xFF);
    for (std::uint64_t lba : {4032, 6024})
        bitmap[lba / 8 / 8] &= static_cast<std::uint8_t>(~(1u << ((lba / 8) % 8)));
    volume.MarkBitmapInUse(asBytes(bitmap.data(), bitmap.size()), 100000 / 8, 0, 8, true);
    const struct {
        const char16_t* name;
        std::uint64_t lba, size;
        std::uint16_t flags;
        bool whole;
    } files[] = {
        {u"whole.py", 1000, 32 * 512, 0, true},
        {u"crossed.py", 2000, 32 * 512, 0, false},       // claimed twice below
        {u"short.py", 3000, 40 * 512, 0, false},         // a size past its run
        {u"moved.py", 4008, 32 * 512, 0, false},         // its last cluster free by the bitmap
        {u"damaged.py", 5000, 32 * 512, kNodeDamaged, false},
        {u"long.py", 6000, 20 * 512, 0, false},  // its run one cluster longer than its size needs
    };
    for (const auto& f : files) {
        CFileNode n;
        InitNamedNode(n, kRootNodeId, f.name, kKindFile);
        n.size = f.size;
        n.flags |= f.flags;
        std::uint8_t pairs[16];
        std::uint32_t length = 0;
        ASSERT_TRUE(ntfs::EncodeSingleRun(8, 0, f.lba, 32 * 512, pairs, length));
        n.extra = static_cast<std::uint8_t*>(MemAlloc(length, 1));
        std::memcpy(n.extra, pairs, length);
        n.startCluster = length;
        AddFileNode(part, n, true);
        volume.Claim(f.lba, 32);
    }
    volume.Claim(2008, 8);  // another claimant over crossed.py's second cluster
    part.tables->claims = volume.Finish();
    const DeviceClaimsShare share = BuildDeviceFileClaims({part}, "disk");
    ASSERT_TRUE(share.claims);
    for (const auto& f : files) {
        const auto cut = share.claims->PartOfLiveFileEnd(f.lba + 2, f.lba + 100);
        EXPECT_EQ(cut.has_value(), f.whole) << utf16ToUtf8(f.name);
        if (cut) {
            EXPECT_EQ(*cut, f.lba + 32) << utf16ToUtf8(f.name);
        }
    }
}

// A lost or rebuilt volume's file reads where its entry points: over a live
// file's clusters those bytes are the live file's, unless the live file is
// the same one (it starts where the found one starts, and holds the rest).
TEST(DeviceFileClaims, EntryRunsAgainstTheLiveFiles) {
    const auto device = cardDevice();
    const struct {
        const char* what;
        Runs runs;
        std::vector<bool> contested;
    } cases[] = {
        {"in free sectors", {{1000, 8}}, {false}},
        {"over A from another start", {{105, 10}}, {true}},
        {"A itself", {{100, 10}}, {false}},
        {"C itself", {{200, 5}, {300, 5}}, {false, false}},
        {"C's start, then F's clusters", {{200, 5}, {600, 2}}, {false, true}},
        {"A's start, on into B", {{100, 15}}, {true}},
        {"C's start, then the folder", {{200, 5}, {400, 2}}, {false, true}},
        {"C's second run", {{300, 5}}, {true}},
        {"D's start, short of E", {{500, 5}}, {false}},
        {"D's start, over E", {{500, 10}}, {true}},
        {"a hole, then free sectors", {{0, 0}, {1000, 2}}, {false, false}},
    };
    for (const auto& c : cases) {
        DataRunList runs = runList(c.runs);
        if (c.runs.front().second == 0)
            runs.front().hole = true;
        device->MarkEntryRuns(runs);
        EXPECT_EQ(contested(runs), c.contested) << c.what;
    }
}

// A volume whose chains cross past the claims' bound: no sector of it is
// any one file's.
TEST(DeviceFileClaims, AVolumePastItsClaimsBoundHoldsItsWholeExtent) {
    ClusterClaimsBuilder volume(1);
    volume.Claim(2100, 8);
    volume.Claim(2200, 8);
    DeviceFileClaimsBuilder device;
    device.AddVolume(*volume.Finish(), 2000, 1000);
    auto claims = device.Finish();
    for (auto [first, want] : {std::pair{std::uint64_t{2500}, true}, {5000, false}, {1990, false}}) {
        DataRunList carved = runList({{first, 4}});
        claims->MarkCarvedRuns(carved);
        DataRunList entry = runList({{first, 4}});
        claims->MarkEntryRuns(entry);
        EXPECT_EQ(carved[0].contested, want) << first;
        EXPECT_EQ(entry[0].contested, want) << first;
    }
}

// The claims go to the records of found files on the device: the carved
// record, a lost volume's, a parsed volume inside another one listed
// before it; never to a volume whose files own the sectors, nor to a
// record on another device, nor to a volume inside one run of a live file
// (a virtual disk's). Each volume counts once, whichever of its records
// carries its claims.
TEST(DeviceFileClaims, GoToTheRecordsOfFoundFiles) {
    auto claimsOver = [](std::uint64_t first, std::uint64_t sectors) {
        ClusterClaimsBuilder b;
        b.Claim(first, sectors);
        return b.Finish();
    };
    auto record = [](FileSysType fs, std::uint64_t start, std::uint64_t sectors, std::string path,
                     std::shared_ptr<const ClusterClaims> claims) {
        CPartInfo r;
        r.fileSysType = fs;
        r.startLba = start;
        r.sectorCount = sectors;
        r.openPath = std::move(path);
        r.tables->claims = std::move(claims);
        return r;
    };
    const auto other = claimsOver(9000, 10), old = claimsOver(7000, 10);
    ClusterClaimsBuilder volume;
    volume.Claim(5000, 10);
    volume.Claim(12000, 4000);  // a virtual disk file
    const auto ntfs = volume.Finish();
    std::vector<CPartInfo> records = {
        record(kFsNtfs, 2048, 20000, "disk", ntfs),      // existing files
        record(kFsNtfs, 2048, 20000, "disk", ntfs),      // its deleted files
        record(kFsFat32, 6000, 4000, "disk", old),       // an old volume inside it
        record(kFsFat32, 40000, 4000, "other", other),   // another device
        record(kFsFoundFat32, 30000, 100, "disk", nullptr),
        record(kFsVirtualNtfs, 2048, 100, "disk", nullptr),
        record(kFsCarved, 0, 0, "disk", nullptr),
        record(kFsFoundFat32, 12100, 1000, "disk", nullptr),  // inside the virtual disk file
    };
    {
        // The virtual disk's live file, in the existing files' record: one
        // run of 500 clusters of 8 sectors at LBA 12000.
        CPartInfo& existing = records[0];
        existing.bootSector[13] = 8;
        AddRootNodes(existing);
        CFileNode n;
        InitNamedNode(n, kRootNodeId, u"disk.vhd", kKindFile);
        n.size = 4000 * 512;
        std::uint8_t pairs[16];
        std::uint32_t length = 0;
        ASSERT_TRUE(ntfs::EncodeSingleRun(8, existing.startLba, 12000, n.size, pairs, length));
        n.extra = static_cast<std::uint8_t*>(MemAlloc(length, 1));
        std::memcpy(n.extra, pairs, length);
        n.startCluster = length;
        AddFileNode(existing, n, true);
    }
    const DeviceClaimsShare share = BuildDeviceFileClaims(records, "disk");
    ASSERT_TRUE(share.claims);
    EXPECT_EQ(share.owners.size(), 1u);
    AttachDeviceFileClaims(records, "disk", share);
    const std::vector<bool> attached = {false, false, true, false, true, true, true, false};
    for (std::size_t i = 0; i < records.size(); ++i)
        EXPECT_EQ(records[i].tables->deviceClaims != nullptr, attached[i]) << i;
    // The old volume's claims are no live file's: only the NTFS volume's count.
    DataRunList runs = runList({{7000, 2}, {5002, 2}});
    share.claims->MarkCarvedRuns(runs);
    EXPECT_EQ(contested(runs), (std::vector<bool>{false, true}));
    EXPECT_FALSE(BuildDeviceFileClaims(records, "nowhere").claims);
}

// Through the readers' run lists: a carved file and a lost volume's file
// over a live file's clusters are marked as sharing them, before any read.
TEST(DeviceFileClaims, MarkTheFoundRecordsRuns) {
    setUpConfig(false, true);
    DeviceFileClaimsBuilder device;
    device.AddFile(runList({{5001, 4}}));
    ClusterClaimsBuilder volume;
    volume.Claim(5001, 4);
    device.AddVolume(*volume.Finish(), 0, 100000);
    const auto claims = device.Finish();
    for (FileSysType fs : {kFsCarved, kFsFoundFat32}) {
        PartBuilder b("X", fs);
        const std::uint32_t id = b.file(kRootNodeId, u"a.jpg", 1000);
        GetFileNode(b.part, id)->startLba = 5000;
        DataRunList runs;
        ASSERT_TRUE(GetNodeRuns(runs, b.part, id));
        EXPECT_FALSE(AnyRunUntrusted(runs)) << fs << ": no claims given yet";
        b.part.tables->deviceClaims = claims;
        ASSERT_TRUE(GetNodeRuns(runs, b.part, id));
        EXPECT_TRUE(AnyRunUntrusted(runs)) << fs;
        EXPECT_EQ(JudgeExtents(runs, 1000, "", std::nullopt), NodeMark::ClustersShared) << fs;
    }
}

namespace {

// A record of deleted files on an image of 64 sectors: each file
// contiguous from its start (as a deleted FAT file is read), its bytes
// ending in its last sector as `fills` says.
struct DeletedFiles {
    struct File {
        const char* name;
        std::uint64_t startLba;
        std::uint64_t size;
        std::uint16_t flags = 0;
        // Pieces apart {LBA, sectors} as a chain gives them; none: contiguous.
        std::vector<std::pair<std::uint64_t, std::uint64_t>> chain = {};
        std::uint32_t hour = 12;  // of its times
        bool created = true;      // its creation time is kept (else only its modification time)
        std::uint8_t typeId = FileTypeId::Txt;
        ContentCheck check = ContentCheck::Unchecked;
        std::uint32_t createdLater = 0;  // hours its creation time lies past its modification time
    };
    parts_test::TempDir dir;
    PartBuilder b{"X", kFsFoundExfat};
    std::vector<std::uint32_t> ids;

    // `exactAt`: sectors holding a tail that ends at byte `tail` of them,
    // zeros after it; `heads`: sectors that begin with the bytes given;
    // every other sector is zeros.
    DeletedFiles(const std::vector<File>& files, const std::vector<std::pair<std::uint64_t, std::size_t>>& exactAt,
                 const std::vector<std::pair<std::uint64_t, std::string_view>>& heads = {},
                 std::uint32_t liveBefore = 0) {
        SetUpEngine();
        for (std::uint32_t i = 0; i < liveBefore; ++i)
            b.file(kRootNodeId, utf8ToUtf16("LIVE" + std::to_string(i) + ".TXT"), 0);
        std::vector<char> image(64 * 512, 0);
        for (auto [lba, tail] : exactAt)
            for (std::size_t i = 0; i < tail; ++i)
                image[lba * 512 + i] = 'x';
        for (auto [lba, head] : heads)
            std::copy(head.begin(), head.end(), image.begin() + static_cast<std::ptrdiff_t>(lba * 512));
        b.part.openPath = dir.file("deleted.img");
        std::ofstream(b.part.openPath, std::ios::binary)
            .write(image.data(), static_cast<std::streamsize>(image.size()));
        for (const File& f : files) {
            const PackedTime time = day(2024, 1, 1, f.hour);
            const PackedTime created = f.created ? day(2024, 1, 1, f.hour + f.createdLater) : 0;
            const std::uint32_t id = b.file(kRootNodeId, utf8ToUtf16(f.name), f.size, created, time, kKindDeletedFile);
            CFileNode* n = GetFileNode(b.part, id);
            n->startLba = f.startLba;
            n->flags |= f.flags;
            n->typeId = f.typeId;
            n->setContentCheck(f.check);
            ids.push_back(id);
        }
        ClusterClaimsBuilder claims;
        claims.SetFoundClaims(ClaimFoundFiles(b.part, [&](const CFileNode& node, DataRunList& runs) {
            for (std::size_t i = 0; i < ids.size(); ++i)
                if (GetFileNode(b.part, ids[i]) == &node && !files[i].chain.empty()) {
                    runs.clear();
                    for (auto [lba, sectors] : files[i].chain)
                        runs.push_back(CDataRun{0, 0, lba, sectors});
                    return true;
                }
            return GetCarvedFileRuns(runs, node) && !runs.empty();
        }));
        b.part.tables->claims = claims.Finish();
    }
    bool whole(std::size_t i) {
        DataRunList runs;
        EXPECT_TRUE(GetNodeRuns(runs, b.part, ids[i]));
        return !AnyRunUntrusted(runs);
    }
    void setCheck(std::size_t i, ContentCheck c) { GetFileNode(b.part, ids[i])->setContentCheck(c); }
};

}  // namespace

// Deleted files that claim the same sectors: one holds its bytes at most,
// the one they prove (its content check passed, or the exact fill of its
// last sector, which proves that sector only), else the newest by creation
// time, else none. An entry listed twice is one file, and a guessed start
// is no claim, but a newer one leaves no file the owner by its time.
TEST(FoundClaims, DeletedFilesOverOneClusterAreWholeOnlyWhereTheyOwnIt) {
    using F = DeletedFiles::File;
    constexpr auto jpeg = FileTypeId::Jpeg;
    const struct {
        const char* what;
        std::vector<F> files;
        std::vector<std::pair<std::uint64_t, std::size_t>> exactAt;
        std::vector<bool> whole;
    } cases[] = {
        {"two entries of one size at one cluster, its tail there", {{"WW.TXT", 8, 3000}, {"OTHER.TXT", 8, 3000}},
         {{13, 3000 % 512}}, {false, false}},
        {"two at one cluster, no tail there", {{"WW.TXT", 8, 3000}, {"OTHER.TXT", 8, 3000}}, {}, {false, false}},
        {"two at one cluster, one newer", {{"WW.TXT", 8, 3000, 0, {}, 13}, {"OTHER.TXT", 8, 3000}}, {},
         {true, false}},
        // The fill proves the last sector, not the sectors before it.
        {"the sizes differ, the tail is one's", {{"A.TXT", 8, 3000}, {"B.TXT", 8, 2700}}, {{13, 3000 % 512}},
         {false, false}},
        // The newer file's bytes end first in the sector: written last, it
        // left the older tail and its zeros standing past its own.
        {"the tail is the older one's", {{"A.TXT", 8, 3000}, {"B.TXT", 8, 2700, 0, {}, 13}}, {{13, 3000 % 512}},
         {false, true}},
        {"an old file's tail past the newer one inside it", {{"OLD.TXT", 8, 20000, 0, {}, 9}, {"NEW.TXT", 8, 1000}},
         {{8 + 39, 20000 % 512}, {9, 1000 % 512}}, {false, true}},
        {"files of whole sectors under a newer one",
         {{"OLD1.BIN", 8, 1024, 0, {}, 9}, {"OLD2.BIN", 10, 1024, 0, {}, 9}, {"NEW.BIN", 8, 1900}},
         {{9, 512}, {11, 1900 % 512}},
         {false, false, false}},
        // C oldest; A over C's start; B newest over A's: each owns what it wrote last.
        {"three generations", {{"C.TXT", 16, 3000, 0, {}, 9}, {"A.TXT", 8, 5000, 0, {}, 10}, {"B.TXT", 8, 1024, 0, {}, 11}},
         {{17, 5000 % 512}}, {false, false, true}},
        {"three generations, A a photo its check fails",
         {{"C.TXT", 16, 3000, 0, {}, 9}, {"A.JPG", 8, 5000, 0, {}, 10, true, jpeg, ContentCheck::Damaged},
          {"B.TXT", 8, 1024, 0, {}, 11}},
         {{17, 5000 % 512}}, {false, false, true}},
        // A damaged start names an older photo's cluster: the photo's check
        // proves it, the newer entry's time does not.
        {"a proven photo under a newer entry", {{"OLD.JPG", 8, 3000, 0, {}, 9, true, jpeg, ContentCheck::Sound},
                                                {"NEW.TXT", 8, 2000, 0, {}, 13}},
         {}, {true, false}},
        {"two proven", {{"A.JPG", 8, 3000, 0, {}, 9, true, jpeg, ContentCheck::Sound},
                        {"B.JPG", 8, 3000, 0, {}, 13, true, jpeg, ContentCheck::Sound}},
         {}, {false, false}},
        // A check read to the format's end at its size outweighs a fill: a
        // newer photo's tail over an older file's last bytes leaves that
        // file's fill standing.
        {"a proven photo's last sector another's fill", {{"OLD.JPG", 8, 3000, 0, {}, 9, true, jpeg, ContentCheck::Sound},
                                                         {"NEW.TXT", 8, 2900, 0, {}, 13}},
         {{13, 2900 % 512}}, {true, false}},
        // The sectors past a file's last byte hold none of its bytes: an
        // older file's fill there does not contest it.
        {"an older file's fill past a newer one's end", {{"OLD.TXT", 8, 3000, 0, {}, 9}, {"NEW.TXT", 8, 1000, 0, {{8, 8}}, 13}},
         {{13, 3000 % 512}}, {false, true}},
        // A check still to come may prove the older photo: nobody owns it yet.
        {"an older photo not checked yet", {{"OLD.JPG", 8, 3000, 0, {}, 9, true, jpeg}, {"NEW.TXT", 8, 2000, 0, {}, 13}},
         {}, {false, false}},
        {"a newer photo not checked yet", {{"OLD.TXT", 8, 3000, 0, {}, 9}, {"NEW.JPG", 8, 2000, 0, {}, 13, true, jpeg}},
         {}, {false, true}},
        {"a time lost", {{"A.TXT", 8, 1000, 0, {}, 9, false}, {"B.TXT", 8, 1000, 0, {}, 13}}, {}, {false, false}},
        // A bit flipped in the older entry's creation time: its two times disagree.
        {"an older file's creation time later", {{"OLD.TXT", 8, 3000, 0, {}, 9, true, FileTypeId::Txt,
                                                  ContentCheck::Unchecked, 8}, {"NEW.TXT", 8, 2000, 0, {}, 13}},
         {}, {false, false}},
        {"apart", {{"A.TXT", 8, 1000}, {"B.TXT", 16, 1000}}, {}, {true, true}},
        // One place of the two it reads twice is wrong.
        {"runs that cross each other", {{"X.BIN", 8, 4096, 0, {{8, 4}, {10, 4}}, 13}}, {}, {false}},
        {"one entry listed twice", {{"A.TXT", 8, 1000}, {"A.TXT", 8, 1000}}, {}, {true, true}},
        {"a guessed start over another: no claim on it", {{"A.TXT", 8, 1000}, {"G.TXT", 8, 1000, kNodeStartGuessed}},
         {}, {true, true}},
        // mtools leaves a sector's old bytes past a file's tail: no sign
        // against the newer file.
        {"a newer file whose last sector holds others' bytes past its tail",
         {{"OLD.TXT", 8, 3000, 0, {}, 9}, {"NEW.TXT", 8, 1025, 0, {}, 13}}, {{10, 200}}, {false, true}},
        // A deleted file of no known place may have been written over both.
        {"a newer file of a guessed place", {{"OLD.TXT", 8, 3000, 0, {}, 9}, {"NEW.TXT", 8, 2000, 0, {}, 13},
                                             {"LOST.TXT", 40, 1000, kNodeStartGuessed, {}, 14}},
         {}, {false, false, true}},
        {"an older file of a guessed place", {{"OLD.TXT", 8, 3000, 0, {}, 9}, {"NEW.TXT", 8, 2000, 0, {}, 13},
                                              {"LOST.TXT", 40, 1000, kNodeStartGuessed, {}, 11}},
         {}, {false, true, true}},
        {"three, the newest one's tail", {{"A.TXT", 8, 1000, 0, {}, 13}, {"B.TXT", 8, 1100}, {"C.TXT", 9, 600}},
         {{9, 1000 % 512}}, {true, false, false}},
        // Where no creation time is kept, a file of pieces written into the
        // holes older deleted files left: its chain and its time say the
        // bytes are its own, theirs are gone.
        {"a newer chain through older files' holes",
         {{"F1.BIN", 8, 1024, 0, {}, 9, false}, {"F3.BIN", 12, 1024, 0, {}, 9, false},
          {"PIECES.BIN", 8, 1800, 0, {{8, 2}, {12, 2}}, 13, false}},
         {}, {false, false, true}},
        {"an older chain under a newer file",
         {{"NEW.BIN", 8, 1024, 0, {}, 13, false}, {"OLD.BIN", 8, 1800, 0, {{8, 2}, {12, 2}}, 9, false}}, {},
         {false, false}},
        {"an older chain under a newer file, created so", {{"NEW.BIN", 8, 1024, 0, {}, 13}, {"OLD.BIN", 8, 1800, 0, {{8, 2}, {12, 2}}, 9}},
         {}, {true, false}},
        {"a chain of one time with the other", {{"A.BIN", 8, 1024}, {"B.BIN", 8, 1800, 0, {{8, 2}, {12, 2}}}},
         {}, {false, false}},
        {"a chain whose pieces touch is one piece",
         {{"A.BIN", 8, 1024, 0, {}, 9, false}, {"B.BIN", 8, 1800, 0, {{8, 2}, {10, 2}}, 13, false}}, {},
         {false, false}},
    };
    for (const auto& c : cases) {
        DeletedFiles d(c.files, c.exactAt);
        for (std::size_t i = 0; i < c.files.size(); ++i)
            EXPECT_EQ(d.whole(i), c.whole[i]) << c.what << ": " << c.files[i].name;
    }
}

// The times name the newer file the owner only where the bytes do not
// speak against its having been written over the older: a newer file read
// in one piece (its chain gone) may run over clusters it jumped, another
// file's that was deleted later. An older file whose first sector lies in
// the shared stretch and still opens its type, or holds no signature, was
// not shown written over; one whose first sector shows another format now
// was, and one whose start lies outside the stretch leaves the times to
// decide.
TEST(FoundClaims, TheTimesDecideOnlyWhereTheOlderStartWasWrittenOver) {
    using F = DeletedFiles::File;
    using std::string_view_literals::operator""sv;
    const auto mp4 = "\0\0\0\x18" "ftypisom\0\0\x02\0isomiso2"sv;
    const auto jpeg = "\xFF\xD8\xFF\xE0\0\x10JFIF\0"sv;
    const struct {
        const char* what;
        std::vector<F> files;
        std::vector<std::pair<std::uint64_t, std::string_view>> heads;
        std::vector<bool> whole;
    } cases[] = {
        {"an older untyped file inside the newer", {{"G.BIN", 12, 1024, 0, {}, 9}, {"B.BIN", 8, 4096, 0, {}, 13}}, {},
         {false, false}},
        {"an older video inside the newer, its header standing",
         {{"G.MP4", 12, 1024, 0, {}, 9, true, FileTypeId::Mp4}, {"B.MP4", 8, 4096, 0, {}, 13, true, FileTypeId::Mp4}},
         {{8, mp4}, {12, mp4}}, {false, false}},
        {"an older text whose first sector holds a photo's start now",
         {{"G.TXT", 12, 1024, 0, {}, 9}, {"B.BIN", 8, 4096, 0, {}, 13}}, {{12, jpeg}}, {false, true}},
        {"an older file whose start lies before the newer's",
         {{"A.BIN", 6, 2048, 0, {}, 9}, {"B.BIN", 8, 2048, 0, {}, 13}}, {}, {false, true}},
        {"the same first sector", {{"A.BIN", 8, 4096, 0, {}, 9}, {"B.BIN", 8, 2048, 0, {}, 13}}, {}, {false, true}},
    };
    for (const auto& c : cases) {
        DeletedFiles d(c.files, {}, c.heads);
        for (std::size_t i = 0; i < c.files.size(); ++i)
            EXPECT_EQ(d.whole(i), c.whole[i]) << c.what << ": " << c.files[i].name;
    }
}

// A record picked from the volume's (its deleted files apart from its live
// ones) is numbered anew: the claims still name the files it keeps, so a
// deleted file gets the answer it gets in the volume's own record.
TEST(FoundClaims, APickedRecordGivesTheVolumesAnswer) {
    DeletedFiles d({{"OLD.TXT", 8, 3000, 0, {}, 9}, {"NEW.TXT", 8, 2000, 0, {}, 13}}, {}, {}, 2500);
    ASSERT_FALSE(d.whole(0));
    ASSERT_TRUE(d.whole(1));
    CPartInfo deleted;
    ASSERT_TRUE(PickNodes(d.b.part, deleted));
    std::map<std::u16string, bool> whole;
    for (std::uint32_t id = kRootNodeId + 1; id < deleted.nodes().nodeCount; ++id)
        if (const CFileNode* n = GetFileNode(deleted, id); n && n->kind() == kKindDeletedFile) {
            EXPECT_LT(id, d.ids[0]) << "the picked record is numbered anew";
            DataRunList runs;
            ASSERT_TRUE(GetNodeRuns(runs, deleted, id));
            whole[std::u16string(NodeName(*n))] = !AnyRunUntrusted(runs);
        }
    EXPECT_EQ(whole, (std::map<std::u16string, bool>{{u"OLD.TXT", false}, {u"NEW.TXT", true}}));
}

// A newer file over an older photo is whole once the photo's check has
// failed, and not before: the save checks the rival first. More claimants
// of one sector than can be told apart leave it nobody's.
TEST(FoundClaims, OwnershipFollowsTheRivalsVerdicts) {
    using F = DeletedFiles::File;
    DeletedFiles d({{"OLD.JPG", 8, 3000, 0, {}, 9, true, FileTypeId::Jpeg}, {"NEW.TXT", 8, 2000, 0, {}, 13}}, {});
    EXPECT_FALSE(d.whole(1));
    DataRunList runs;
    ASSERT_TRUE(GetNodeRuns(runs, d.b.part, d.ids[1]));
    const ClaimantCheckOf checks = PartClaimantChecks(d.b.part);
    EXPECT_EQ(FoundChecksPending(*FoundClaimsOf(d.b.part), *GetFileNode(d.b.part, d.ids[1]), runs, checks, 16),
              std::vector<std::uint32_t>{d.ids[0]});
    EXPECT_EQ(FoundChecksPending(*FoundClaimsOf(d.b.part), *GetFileNode(d.b.part, d.ids[1]), runs, checks, 0),
              std::vector<std::uint32_t>{});
    // Read from the image, OLD.JPG's bytes are zeros: no photo.
    SettleFoundRivals(d.b.part, *GetFileNode(d.b.part, d.ids[1]));
    EXPECT_NE(GetFileNode(d.b.part, d.ids[0])->contentCheck(), ContentCheck::Unchecked);
    EXPECT_TRUE(d.whole(1));
    d.setCheck(0, ContentCheck::Sound);
    EXPECT_FALSE(d.whole(1));
    EXPECT_TRUE(d.whole(0));

    std::vector<F> crowd;
    std::vector<std::string> names;
    for (std::uint32_t i = 0; i < 17; ++i)
        names.push_back("F" + std::to_string(i) + ".TXT");
    for (std::uint32_t i = 0; i < 17; ++i)
        crowd.push_back({names[i].c_str(), 8, 1000 + i, 0, {}, i});
    DeletedFiles many(crowd, {});
    EXPECT_FALSE(many.whole(16));
    crowd.pop_back();
    DeletedFiles fewer(crowd, {});
    EXPECT_TRUE(fewer.whole(15));
}

TEST(FoundClaims, ExactFillOfTheLastSector) {
    auto sector = [](std::size_t nonZero, std::size_t at = 0) {
        std::vector<std::byte> s(512, std::byte{0});
        for (std::size_t i = at; i < nonZero; ++i)
            s[i] = std::byte{'x'};
        return s;
    };
    const struct {
        std::vector<std::byte> sector;
        std::uint64_t size;
        bool exact;
    } cases[] = {
        {sector(440), 3000, true},
        {sector(440), 3001, false},      // a byte of zeros past the tail's last byte...
        {sector(441), 3000, false},      // ...or the file ends before a non-zero byte
        {sector(439), 3000, true},       // its last word holds a non-zero byte
        {sector(438), 3000, false},      // its last word is zeros
        {sector(512), 1024, false},      // a full last sector: any bytes fill it
        {sector(504), 1528, true},       // eight bytes of zeros past the tail...
        {sector(505), 1529, false},      // ...and no fewer
        {sector(0), 1000, false},
        {sector(440), 0, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SectorFillExact(ByteView(c.sector.data(), c.sector.size()), c.size), c.exact) << c.size;
}
