// Found files whose bytes may not be their own: deleted files of one volume
// that claim the same clusters.
#include <gtest/gtest.h>

#include <fstream>
#include <vector>

#include "FileModel/NodeMarks.h"
#include "FileModel/ScanSave/NodeRuns.h"
#include "ParseFileSystem/ClusterClaims.h"
#include "ParseFileSystem/FoundClaims.h"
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

}  // namespace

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
    };
    parts_test::TempDir dir;
    PartBuilder b{"X", kFsFoundExfat};
    std::vector<std::uint32_t> ids;

    // `exactAt`: sectors holding a tail that ends at byte `tail` of them,
    // zeros after it; every other sector is zeros.
    DeletedFiles(const std::vector<File>& files, const std::vector<std::pair<std::uint64_t, std::size_t>>& exactAt) {
        std::vector<char> image(64 * 512, 0);
        for (auto [lba, tail] : exactAt)
            for (std::size_t i = 0; i < tail; ++i)
                image[lba * 512 + i] = 'x';
        b.part.openPath = dir.file("deleted.img");
        std::ofstream(b.part.openPath, std::ios::binary)
            .write(image.data(), static_cast<std::streamsize>(image.size()));
        for (const File& f : files) {
            const std::uint32_t id =
                b.file(kRootNodeId, utf8ToUtf16(f.name), f.size, 0, day(2024, 1, 1), kKindDeletedFile);
            CFileNode* n = GetFileNode(b.part, id);
            n->startLba = f.startLba;
            n->flags |= f.flags;
            ids.push_back(id);
        }
        ClusterClaimsBuilder claims;
        claims.SetFoundClaims(ClaimFoundFiles(b.part, [](const CFileNode& node, DataRunList& runs) {
            return GetCarvedFileRuns(runs, node) && !runs.empty();
        }));
        b.part.tables->claims = claims.Finish();
    }
    bool whole(std::size_t i) {
        DataRunList runs;
        EXPECT_TRUE(GetNodeRuns(runs, b.part, ids[i]));
        return !AnyRunUntrusted(runs);
    }
};

}  // namespace

// Deleted files that claim the same sectors: one holds its bytes at most.
// Neither is whole unless its last sector, where the other claims too,
// ends exactly at its size, and the other's does not; an entry listed
// twice is one file, and a guessed start is no claim.
TEST(FoundClaims, DeletedFilesOverOneClusterAreWholeOnlyConfirmed) {
    using F = DeletedFiles::File;
    const struct {
        const char* what;
        std::vector<F> files;
        std::vector<std::pair<std::uint64_t, std::size_t>> exactAt;
        std::vector<bool> whole;
    } cases[] = {
        {"two entries of one size at one cluster, its tail there", {{"WW.TXT", 8, 3000}, {"OTHER.TXT", 8, 3000}},
         {{13, 3000 % 512}}, {false, false}},
        {"two at one cluster, no tail there", {{"WW.TXT", 8, 3000}, {"OTHER.TXT", 8, 3000}}, {}, {false, false}},
        {"the sizes differ, the tail is one's", {{"A.TXT", 8, 3000}, {"B.TXT", 8, 2700}}, {{13, 3000 % 512}},
         {true, false}},
        {"an old file's tail past the newer one inside it", {{"OLD.TXT", 8, 20000}, {"NEW.TXT", 8, 1000}},
         {{8 + 39, 20000 % 512}, {9, 1000 % 512}}, {false, true}},
        {"files of whole sectors under a newer one",
         {{"OLD1.BIN", 8, 1024}, {"OLD2.BIN", 10, 1024}, {"NEW.BIN", 8, 1900}},
         {{9, 512}, {11, 1900 % 512}},
         {false, false, true}},
        {"apart", {{"A.TXT", 8, 1000}, {"B.TXT", 16, 1000}}, {}, {true, true}},
        {"one entry listed twice", {{"A.TXT", 8, 1000}, {"A.TXT", 8, 1000}}, {}, {true, true}},
        {"a guessed start over another: no claim on it", {{"A.TXT", 8, 1000}, {"G.TXT", 8, 1000, kNodeStartGuessed}},
         {}, {true, true}},
        {"three, one confirmed", {{"A.TXT", 8, 1000}, {"B.TXT", 8, 1100}, {"C.TXT", 9, 600}}, {{9, 1000 % 512}},
         {true, false, false}},
    };
    for (const auto& c : cases) {
        DeletedFiles d(c.files, c.exactAt);
        for (std::size_t i = 0; i < c.files.size(); ++i)
            EXPECT_EQ(d.whole(i), c.whole[i]) << c.what << ": " << c.files[i].name;
    }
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
