// The extents of parsed files on the fixture volumes give back the bytes of
// the manifest: NTFS (resident and fragmented), FAT16 and exFAT, whose
// fragmented files follow their FAT chain; the same volumes as found
// volumes (types 15 and 16); the corpus's split video through its piece
// list. None of it depends on the edition code.
#include "FileModel/ScanSave/NodeRuns.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <cstdio>
#include <fstream>
#include <map>

#include "Base/Config.h"
#include "Base/DiskHandle.h"
#include "Base/FoundFileServices.h"
#include "Base/TaggedMemory.h"
#include "Base/TextUtil.h"
#include "FileModel/EngineSetup.h"
#include "FileModel/FoundFiles.h"
#include "ParseFileSystem/ParseExfat/ExfatDiskSource.h"
#include "ParseFileSystem/ParseExfat/ExfatVisitedDirs.h"
#include "ParseFileSystem/ParseExfat/ExfatVolume.h"
#include "ParseFileSystem/ParseFat/FatVisited.h"
#include "ParseFileSystem/ParseFat/FatVolume.h"
#include "ParseFileSystem/ParseNtfs/FileData.h"
#include "ParseFileSystem/ParseNtfs/Mft.h"
#include "ParseFileSystem/ParseNtfs/VolumeInfo.h"
#include "tests/FileModel/ModelTestUtil.h"
#include "tests/support/FixtureManifest.h"

namespace {

using testing_support::ManifestRow;
using testing_support::readManifest;
using testing_support::sha256Hex;

// Every fixture file is looked up under this directory: images.tsv (whose presence decides whether
// a test runs), each volume's .img and its .manifest.tsv.
const std::string kDir = FIXTURE_DIR;


// Editions that switched how piece lists are read; the extents must not care.
constexpr const char* kEditionCodes[] = {"1", "4", "22"};

// Marks the soft table as loaded, then sets the base table's General entry and the soft table's
// General-Key to the code. Every GetNodeRuns call that follows therefore sees this edition until
// the next call or ResetSoftCfgForTests.
void setEditionCode(const char* code) {
    SoftCfgLoaded.store(1);
    SetCfgValue(BaseCfgTable(), "Version:", "General");
    SetCfgValue(SoftCfgTable(), "General-Key:", code);
}

// For example, "fat16" gives FIXTURE_DIR/fat16.manifest.tsv.
std::vector<ManifestRow> manifestRows(const std::string& name) {
    return readManifest(kDir + "/" + name + ".manifest.tsv");
}

// The file's bytes as its runs give them, cut at its size.
std::string readRuns(CDiskHandle& disk, const DataRunList& runs, std::uint64_t size) {
    // Each run is read whole as sectorCount × 512 bytes, and holes stay zero-filled. Reading stops
    // once the size is covered, then the tail is trimmed. For example, size 1300 with runs of 2
    // and 3 sectors gives 1024 bytes, then 2560 ≥ 1300, so the loop breaks and the result is cut
    // to 1300. A failed read returns an empty string, so the hash comparison fails.
    std::string bytes;
    for (const CDataRun& r : runs) {
        std::string piece(r.sectorCount * 512, '\0');
        if (!r.hole && !ReadSectors(disk, std::as_writable_bytes(std::span(piece)), r.startLba,
                                    static_cast<std::uint32_t>(r.sectorCount)))
            return {};
        bytes += piece;
        if (bytes.size() >= size)
            break;
    }
    bytes.resize(std::min<std::size_t>(bytes.size(), size));
    return bytes;
}

// "/folder/name" by node id, for every named node below the root.
std::map<std::string, std::uint32_t> pathsOf(CPartInfo& part) {
    // The keys have no leading slash, so they match manifest paths. For a duplicate path, emplace
    // keeps the lowest node id.
    std::map<std::string, std::uint32_t> paths;
    // Ids start just past the root, so the root itself never gets an entry.
    for (std::uint32_t id = kRootNodeId + 1; id < part.nodes().nodeCount; ++id) {
        std::string path;
        std::uint32_t at = id;
        // The climb is capped at 64 levels, so a parent chain that loops back on itself still
        // ends.
        for (int depth = 0; depth < 64 && at != kRootNodeId; ++depth) {
            CFileNode* n = foundFiles()->GetFileNode(part, at);
            // A missing node anywhere on the chain drops the whole path.
            if (!n) {
                path.clear();
                break;
            }
            path = "/" + utf16ToUtf8(NodeName(*n)) + path;
            at = n->parentId;
        }
        // A path counts only if the climb reached the root. One that ran out of depth ends with at
        // not equal to the root and is skipped.
        if (!path.empty() && at == kRootNodeId)
            paths.emplace(path.substr(1), id);
    }
    return paths;
}

enum class Fs { Ntfs, Fat, Exfat };

class NodeRunsFixture : public testing::TestWithParam<std::pair<const char*, Fs>> {};

TEST_P(NodeRunsFixture, LiveFilesReadBackThroughTheirRuns) {
    // Without images.tsv the fixtures were never built, so the test skips instead of failing.
    if (!std::ifstream(kDir + "/images.tsv"))
        GTEST_SKIP() << "no fixture images in " << kDir;
    const auto [name, fs] = GetParam();
    const std::string image = kDir + "/" + name + ".img";
    SetUpEngine();
    CDiskHandle disk;
    ASSERT_TRUE(OpenDisk(image, disk));
    // The boot sector is sector 0 and the partition offset passed below is 0, since each image is
    // a bare volume.
    std::vector<std::byte> boot(512);
    ASSERT_TRUE(ReadSectors(disk, boot, 0, 1));
    CPartInfo part;
    platform::StatusWord run{0};
    switch (fs) {
    case Fs::Ntfs:
        ASSERT_TRUE(ntfs::MakeNtfsPartInfo(disk, boot, part, 0));
        part.openPath = image;
        ASSERT_TRUE(ntfs::ParseNtfsPart(run, part));
        break;
    case Fs::Fat:
        ASSERT_TRUE(fat::MakeFatPartInfo(part, boot, disk, 0));
        part.openPath = image;
        // The visited-directory set is process-wide, so it is cleared before each volume is
        // parsed.
        fat::ClearFatVisitedDirs();
        ASSERT_TRUE(fat::ParseFatVolume(part, run, disk));
        break;
    case Fs::Exfat: {
        exfat::DiskHandleSource source(disk);
        ASSERT_TRUE(exfat::MakeExfatPartInfo(part, boot, source, 0));
        part.openPath = image;
        // The same applies to the exFAT set, which would otherwise carry over from an earlier
        // volume.
        exfat::ClearExfatVisitedDirs();
        ASSERT_TRUE(exfat::ParseExfatPartFrom(part, run, source));
        break;
    }
    }
    const auto paths = pathsOf(part);
    const auto rows = manifestRows(name);

    // The parsed record, then the same volume as a found one whose FAT
    // (or exFAT tables) the record still holds.
    std::vector<FileSysType> kinds{part.fileSysType};
    // fat16 parses to another type, so it is checked only as parsed.
    if (part.fileSysType == kFsFat32)
        kinds.push_back(kFsFoundFat32);
    if (part.fileSysType == kFsExfat)
        kinds.push_back(kFsFoundExfat);
    for (const FileSysType kind : kinds) {
        for (const char* edition : kEditionCodes) {
            SCOPED_TRACE(std::string("type ") + std::to_string(kind) + ", edition " + edition);
            // The same parsed record is reused for every kind; only its type field changes between
            // passes.
            part.fileSysType = kind;
            setEditionCode(edition);
            std::size_t checked = 0, resident = 0, fragmented = 0;
            for (const auto& f : rows) {
                // Deleted rows, rows without a hash and empty files have no bytes to compare.
                if (f.state != "live" || f.sha256.empty() || f.size == 0)
                    continue;
                const std::uint64_t size = f.size;
                auto at = paths.find(f.path);
                ASSERT_NE(at, paths.end()) << f.path;
                CFileNode* node = foundFiles()->GetFileNode(part, at->second);
                ASSERT_NE(node, nullptr);
                DataRunList runs;
                ASSERT_TRUE(GetNodeRuns(runs, part, at->second)) << f.path;
                std::string bytes;
                // The resident data sits inside the record itself. ReadNtfsResidentData copies at
                // most size bytes into the 1024-byte buffer and returns how many it copied, which
                // sets the string's length.
                if (node->flags & kNodeResident) {
                    // One run of 2 sectors: the FILE record that holds the data.
                    ASSERT_EQ(runs.size(), 1u);
                    EXPECT_EQ(runs[0].startLba, node->startLba);
                    EXPECT_EQ(runs[0].sectorCount, 2u);
                    std::uint8_t data[1024] = {};
                    bytes.assign(reinterpret_cast<char*>(data),
                                 ntfs::ReadNtfsResidentData(data, disk, runs[0].startLba, 0, size));
                    ++resident;
                } else {
                    bytes = readRuns(disk, runs, size);
                    // Only files with more than one run count as fragmented; the bool adds 0 or 1.
                    fragmented += runs.size() > 1;
                }
                EXPECT_EQ(sha256Hex(bytes), f.sha256) << f.path;
                ++checked;
            }
            EXPECT_GT(checked, 20u);
            EXPECT_GT(fragmented, 0u) << "FRAG/A lies in pieces";
            // Only NTFS keeps small files inside their records, so the resident count is required
            // only there.
            if (fs == Fs::Ntfs) {
                EXPECT_GT(resident, 0u);
            }
        }
    }
    // The global config is reset and the image closed so that the next parameter starts clean.
    ResetSoftCfgForTests();
    CloseDisk(disk);
}

// A camera video rebuilt from pieces: its node holds the piece list (flag
// 0x40, the count in the cluster field, LBA and sector pairs in its extra
// block), which any record but an exFAT one reads as the file's extents.
TEST(NodeRunsCorpus, SplitVideoReadsThroughItsPieceList) {
    if (!std::ifstream(kDir + "/images.tsv"))
        GTEST_SKIP() << "no fixture images in " << kDir;
    SetUpEngine();
    CDiskHandle disk;
    ASSERT_TRUE(OpenDisk(kDir + "/corpus.img", disk));
    std::size_t checked = 0;
    for (const auto& f : manifestRows("corpus")) {
        if (f.fragments.empty())
            continue;
        std::vector<std::uint64_t> list;  // LBA, sectors, LBA, sectors ...
        for (const auto& [lba, sectors] : testing_support::filePieces(f)) {
            list.push_back(lba);
            list.push_back(sectors);
        }
        // The test needs at least two pieces (more than one LBA and sector pair); otherwise there
        // is nothing to stitch together.
        ASSERT_GT(list.size(), 2u) << f.path << " is in one piece";
        // exFAT is left out because, as the comment above says, an exFAT record does not read the
        // piece list.
        for (const FileSysType kind : {kFsCarved, kFsNtfs, kFsFoundFat32}) {
            model_test::PartBuilder b("X", kind);
            const std::uint32_t id = b.file(kRootNodeId, u"clip.mp4", f.size);
            CFileNode* node = GetFileNode(b.part, id);
            // The node's start LBA is set to the first piece's LBA, as the piece list sets it out.
            node->startLba = list[0];
            node->flags |= kNodeFragments;
            // The extra block needs 8 bytes per value, because each LBA and each sector count is a
            // uint64.
            node->extra = static_cast<std::uint8_t*>(MemAlloc(list.size() * 8, 1));
            std::memcpy(node->extra, list.data(), list.size() * 8);
            // The cluster field holds the pair count. For example, 3 pieces make 6 values, so it
            // holds 3.
            node->startCluster = static_cast<std::uint32_t>(list.size() / 2);
            for (const char* edition : kEditionCodes) {
                setEditionCode(edition);
                DataRunList runs;
                ASSERT_TRUE(GetNodeRuns(runs, b.part, id)) << f.path << " type " << kind << " edition " << edition;
                // One run per piece, in list order, is expected for each kind and edition.
                EXPECT_EQ(runs.size(), list.size() / 2);
                EXPECT_EQ(sha256Hex(readRuns(disk, runs, f.size)), f.sha256)
                    << f.path << " type " << kind << " edition " << edition;
            }
        }
        ++checked;
    }
    ResetSoftCfgForTests();
    CloseDisk(disk);
    // The corpus must hold at least two split files, so an empty or changed manifest cannot pass
    // silently.
    EXPECT_GE(checked, 2u);
}

// Parameter names may only use letters, digits and underscores, so "ntfs-512" becomes "ntfs_512".
INSTANTIATE_TEST_SUITE_P(Volumes, NodeRunsFixture,
                         testing::Values(std::pair{"ntfs-512", Fs::Ntfs}, std::pair{"ntfs-4k", Fs::Ntfs},
                                         std::pair{"fat16", Fs::Fat}, std::pair{"fat32-512", Fs::Fat},
                                         std::pair{"exfat-4k", Fs::Exfat}, std::pair{"exfat-32k", Fs::Exfat}),
                         [](const auto& info) {
                             std::string n = info.param.first;
                             std::replace(n.begin(), n.end(), '-', '_');
                             return n;
                         });

}  // namespace
