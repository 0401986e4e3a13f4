// Damaged copies of a volume: every parse must end, stay inside its buffers
// (run under the sanitizers) and keep its memory bounded.
#include <gtest/gtest.h>

#include <random>

#include "Base/TaggedMemory.h"
#include "Base/TextUtil.h"
#include "ParseFileSystem/ParseExfat/ExfatEntries.h"
#include "ParseFileSystem/ParseExfat/ExfatNodeRuns.h"
#include "ParseFileSystem/ParseExfat/ExfatVisitedDirs.h"
#include "ParseFileSystem/ParseExfat/ExfatVolume.h"
#include "tests/ParseFileSystem/ParseExfat/ExfatTestVolume.h"
#include "tests/ParseFileSystem/ParseExfat/FakeNodeTable.h"

namespace exfat_test {
namespace {

using namespace exfat;

constexpr std::uint32_t kClusters = 6000;

// A volume of 512-byte clusters: a root with files and folders, folders
// nested 1500 deep, a fragmented file.
TestVolume buildSample() {
    TestVolume v(0, kClusters);
    Bytes below;  // the entries of the folder being built, innermost first
    for (int depth = 0; depth < 1500; ++depth) {
        std::uint32_t c = v.addDir(below);
        SetSpec s;
        s.directory = true;
        s.cluster = c;
        s.length = v.dirClusters(below) * 512ull;
        s.deleted = depth % 7 == 3;
        below = concat({fileSet(utf8ToUtf16("level " + std::to_string(depth)), s),
                        fileSet(u"x.jpg", SetSpec{false, false, true, c, 700})});
    }
    std::uint32_t deep = v.addDir(below);
    std::uint32_t frag = v.alloc(8);
    v.chain({frag + 6, frag + 1, frag + 4, frag});
    SetSpec chained{false, false, false, frag + 6, 4 * 512};
    SetSpec dir{true, false, true, deep, v.dirClusters(below) * 512ull};
    v.setRoot(concat({fileSet(u"deep", dir), fileSet(u"frag.mov", chained)}));
    return v;
}

std::size_t parseCopy(TestVolume& v) {
    NodeTableUnderTest table;
    ClearExfatVisitedDirs();
    CPartInfo part = v.record();
    MemoryDisk disk = v.disk();
    platform::StatusWord running{platform::kStatusRunning};
    ParseExfatPartFrom(part, running, disk);
    // Every node's extents are bounded by the heap.
    for (const ListedNode& n : listNodes(part, false)) {
        CFileNode node{};
        node.startCluster = n.startCluster;
        node.size = n.size;
        node.flags = n.flags;
        DataRunList runs;
        GetExfatNodeRuns(runs, part, node);
        std::uint64_t sectors = 0;
        for (const CDataRun& r : runs)
            sectors += r.sectorCount;
        EXPECT_LE(sectors, kClusters);
    }
    EXPECT_LE(ExfatVisitedDirCount(), kClusters);
    return listNodes(part, false).size();
}

TEST(ExfatDamageTest, SampleParsesWhole) {
    TestVolume v = buildSample();
    EXPECT_EQ(parseCopy(v), 2u + 1500 * 2);
}

TEST(ExfatDamageTest, DamagedCopiesEndInBoundedMemory) {
    const TestVolume sample = buildSample();
    std::mt19937 rng(20240517);
    const std::uint64_t heapStart = sample.geometry.heapOffset;
    const std::uint64_t fatStart = sample.geometry.fatOffset;
    for (int round = 0; round < 60; ++round) {
        TestVolume v = sample;
        auto any = [&](std::uint64_t n) { return std::uniform_int_distribution<std::uint64_t>(0, n - 1)(rng); };
        for (int d = 0; d < 40; ++d) {
            switch (any(6)) {
            case 0:  // a FAT entry pointing anywhere, back into its own chain included
                v.setFat(static_cast<std::uint32_t>(any(kClusters + 2)),
                         static_cast<std::uint32_t>(any(2) ? any(kClusters + 2) : rng()));
                break;
            case 1: {  // a stream length of up to 2^63
                std::uint64_t entry = heapStart * 512 + any(kClusters) * 512 + 32 * any(16);
                if (std::to_integer<std::uint8_t>(v.image[entry]) & 0x40)
                    writeLe<std::uint64_t>(MutableByteView(v.image), entry + 8, 1ull << (32 + any(32)));
                break;
            }
            case 2: {  // a random entry
                std::uint64_t entry = heapStart * 512 + any(kClusters) * 512 + 32 * any(16);
                for (int b = 0; b < 32; ++b)
                    v.image[entry + b] = static_cast<std::byte>(rng());
                break;
            }
            case 3: {  // a first cluster moved, onto another folder perhaps
                std::uint64_t entry = heapStart * 512 + any(kClusters) * 512 + 32 * any(16);
                writeLe<std::uint32_t>(MutableByteView(v.image), entry + 20,
                                       static_cast<std::uint32_t>(any(kClusters + 4)));
                break;
            }
            case 4:  // a type byte flipped between live and deleted
                v.image[heapStart * 512 + any(kClusters) * 512 + 32 * any(16)] ^= std::byte{0x80};
                break;
            default:  // noise in the FAT
                v.image[fatStart * 512 + any(sample.geometry.fatLength * 512ull)] = static_cast<std::byte>(rng());
                break;
            }
        }
        std::uint64_t before = MemInUseBytes();
        parseCopy(v);
        EXPECT_LE(MemInUseBytes(), before + (1u << 20)) << "round " << round;
    }
}

TEST(ExfatDamageTest, DirectoryLoopsThroughTheFatEnd) {
    TestVolume v(0, 200);
    // A root whose chain points at itself, and a folder whose chain loops and that lists itself.
    std::uint32_t self = v.alloc(2);
    SetSpec s{true, false, false, self, 1ull << 63};
    Bytes entries = concat({fileSet(u"me", s), fileSet(u"file", SetSpec{false, false, false, self, 1ull << 63})});
    v.writeContiguous(self, entries);
    v.setFat(self, self + 1);
    v.setFat(self + 1, self);
    v.setRoot(fileSet(u"loop", s));
    v.setFat(TestVolume::kRootCluster, TestVolume::kRootCluster);
    EXPECT_EQ(parseCopy(v), 3u);
}

}  // namespace
}  // namespace exfat_test
