// Builds a table of two million nodes the way a parser of a large, damaged
// volume would: a tree of 20,000 folders, files spread over it, a loop of
// folders whose parent ids point at each other, and orphans whose parents are
// gone. Then links it with repair, groups the lost files, releases a tenth of
// the files and compacts. Prints the time of each step and the peak memory.
#include <sys/resource.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

#include "Base/LangText.h"
#include "Base/TaggedMemory.h"
#include "DiskScan/FileTypeCatalog.h"
#include "FileModel/NodeTable.h"
#include "bench/BenchStep.h"

namespace {

constexpr std::uint32_t kFolders = 20000;
constexpr std::uint32_t kLoopFolders = 1000;
constexpr std::uint32_t kOrphans = 50000;
constexpr std::uint32_t kTotal = 1990000;

std::uint32_t addNode(CPartInfo& part, std::uint32_t parent, const std::u16string& name, NodeKind kind,
                      std::uint64_t size, bool link) {
    CFileNode node;
    InitNamedNode(node, parent, name, kind);
    node.size = size;
    node.startLba = nextRandom();
    return AddFileNode(part, node, link);
}

}  // namespace

int main() {
    SetLangText("FileLost", "Lost Files");
    BuildFileTypeTable();
    const char16_t* extensions[] = {u".JPG", u".docx", u".mp4", u".txt", u".dat", u".CR2", u".zip", u""};
    CPartInfo part;
    {
        Step step("add 2,000,000 nodes with linking", 34);
        AddRootNodes(part);
        const std::uint32_t firstFolder = part.nodes().nodeCount;
        for (std::uint32_t k = 0; k < kFolders; ++k) {
            std::uint32_t parent = k < 20 ? kRootNodeId : firstFolder + nextRandom() % k;
            addNode(part, parent, u"folder" + std::u16string(1, u'A' + k % 26), kKindFolder, 0, true);
        }
        // A loop: each folder's parent is the next, the last's the first.
        const std::uint32_t firstLoop = part.nodes().nodeCount;
        for (std::uint32_t k = 0; k < kLoopFolders; ++k)
            addNode(part, firstLoop + (k + 1) % kLoopFolders, u"loop", kKindDeletedFolder, 0, true);
        std::uint32_t files = kTotal - part.nodes().nodeCount - kOrphans;
        for (std::uint32_t k = 0; k < files; ++k) {
            std::uint32_t r = nextRandom();
            std::uint32_t parent = r % 100 == 0 ? firstLoop + r % kLoopFolders : firstFolder + r % kFolders;
            std::u16string name = u"IMG_" + std::u16string(1, u'0' + k % 10) + extensions[r % 8];
            addNode(part, parent, name, k % 3 ? kKindFile : kKindDeletedFile, r % 5000000, true);
        }
        for (std::uint32_t k = 0; k < kOrphans; ++k)
            addNode(part, kMaxNodeId - 1 - k, u"orphan.pdf", kKindDeletedFile, 1000, true);
    }
    std::printf("nodes: %u, linked files: %u\n", part.nodes().nodeCount, part.nodes().fileCount);
    {
        Step step("link with repair", 34);
        LinkFileNodes(part, true);
    }
    std::printf("lost-files entries: %u\n", GetFileNode(part, kLostNodeId)->childCount);
    {
        Step step("group lost files", 34);
        GroupLostFiles(part);
    }
    {
        Step step("release a tenth of the files", 34);
        for (std::uint32_t id = kFolders + kLoopFolders + 6; id < part.nodes().nodeCount; id += 10)
            FreeFileNode(GetFileNode(part, id));
    }
    {
        Step step("compact", 34);
        CompactNodeTable(part);
    }
    std::printf("nodes after compaction: %u (count %u)\n", CountFileNodes(part), part.nodes().nodeCount);
    {
        Step step("relink with repair", 34);
        LinkFileNodes(part, true);
    }
    std::printf("tagged memory in use: %.1f MB\n", static_cast<double>(MemInUseBytes()) / (1 << 20));
    {
        Step step("free the table", 34);
        FreeNodeTable(part);
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("peak resident memory: %.1f MB\n", static_cast<double>(usage.ru_maxrss) / 1024);
    std::printf("sizeof(CFileNode): %zu bytes\n", sizeof(CFileNode));
    return 0;
}
