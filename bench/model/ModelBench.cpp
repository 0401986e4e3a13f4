// Times the found-files model on a partition of 200,000 files: taking it
// (count, prune, compact, classify by type and both dates), a search over
// it, sorting 100,000 entries by each key, and ticking and unticking the
// root. Prints the time of each step and the peak memory.
//
//   model_bench                 a 200,000-file NTFS image (make-image.sh),
//                               built in the temp folder on first use
//                               (minutes; needs root and FUSE) and kept there
//   model_bench IMAGE [LBA]     an NTFS volume at LBA (default 2048) of IMAGE
//   model_bench --made-up       a table of the same shape made up in memory:
//                               2,000 folders, photos, documents, videos and
//                               others with times spread over twenty years
//
// The image is parsed by the engine's NTFS parser, so the model gets the
// table as a scan hands it over.
#include <QCoreApplication>
#include <sys/resource.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "Base/Config.h"
#include "Base/LangText.h"
#include "Base/TaggedMemory.h"
#include "Base/TextUtil.h"
#include "DiskScan/FileTypeCatalog.h"
#include "FileModel/FileFilter.h"
#include "FileModel/FoundFileModel.h"
#include "FileModel/EngineSetup.h"
#include "FileModel/FoundFiles.h"
#include "FileModel/NodeTable.h"
#include "bench/BenchStep.h"
#include "bench/NtfsBenchImage.h"

namespace {

constexpr std::uint32_t kFolders = 2000;
constexpr std::uint32_t kFiles = 200000;
constexpr std::uint32_t kSortEntries = 100000;

void addNode(CPartInfo& part, std::uint32_t id, std::uint32_t parent, const std::u16string& name, NodeKind kind,
             std::uint64_t size, PackedTime ctime, PackedTime mtime) {
    CFileNode node;
    InitNamedNode(node, parent, name, kind);
    node.id = id;
    node.size = size;
    node.ctime = ctime;
    node.mtime = mtime;
    AddFileNode(part, node, false);
}

PackedTime randomTime() {
    return PackDateTime(1 + nextRandom() % 12, 1 + nextRandom() % 28, 2005 + nextRandom() % 20, nextRandom() % 24,
                        nextRandom() % 60, 0);
}

void makeUpPartition(CPartInfo& part) {
    const char16_t* kinds[] = {u"IMG_", u"DSC_", u"report ", u"clip", u"notes", u"song", u"data"};
    const char16_t* extensions[] = {u".jpg", u".JPG", u".docx", u".mp4", u".txt", u".mp3", u".bin"};
    std::uint32_t id = 6;
    for (std::uint32_t f = 0; f < kFolders; ++f, ++id) {
        std::uint32_t parent = f < 20 ? kRootNodeId : 6 + nextRandom() % f;
        addNode(part, id, parent, u"folder " + utf8ToUtf16(std::to_string(f)), kKindFolder, 0, randomTime(),
                randomTime());
    }
    for (std::uint32_t k = 0; k < kFiles; ++k, ++id) {
        std::uint32_t kind = nextRandom() % 7;
        std::u16string name = kinds[kind] + utf8ToUtf16(std::to_string(k)) + extensions[kind];
        PackedTime ctime = randomTime();
        addNode(part, id, 6 + nextRandom() % kFolders, name, nextRandom() % 10 ? kKindFile : kKindDeletedFile,
                nextRandom() % (8u << 20), ctime, nextRandom() % 4 ? ctime : randomTime());
    }
}

}  // namespace

int main(int argc, char** argv) {
    const auto qtApp = MakeToolApplication(argc, argv);  // first, on the main thread
    for (auto [key, text] : {std::pair{"FileLost", "Lost files"}, {"FindFile", "Files found"}, {"Files", "files"},
                             {"Year", "Year"}, {"Month", "Month"}, {"Day", "Day"}})
        SetLangText(key, text);
    SetCfgValue(SoftCfgTable(), "Default-ClassifyFile:", "1");
    SetCfgValue(SoftCfgTable(), "Default-ParseFileSys:", "1");  // the parsers read it
    SoftCfgLoaded.store(1);
    BuildFileTypeTable();
    InitFileFilter();

    SetUpEngine();
    const bool madeUp = argc > 1 && std::string(argv[1]) == "--made-up";
    const std::string image = madeUp ? "" : argc > 1 ? argv[1] : BenchTempPath("model-bench-ntfs-200k.img");
    const std::uint64_t startLba = argc > 2 ? std::strtoull(argv[2], nullptr, 0) : 2048;
    if (!madeUp && !EnsureNtfsBenchImage(image, kFiles, "folders")) {
        std::fprintf(stderr, "no image %s (run as root with FUSE, or use --made-up)\n", image.c_str());
        return 1;
    }
    CPartInfo part;
    {
        Step s(madeUp ? "make up 200,000 files" : "parse the NTFS volume (not the model)");
        if (madeUp) {
            part.label = "BENCH";
            part.fileSysType = kFsNtfs;
            AddRootNodes(part);
            makeUpPartition(part);
            LinkFileNodes(part, true);
        } else if (!ParseNtfsBenchImage(image, startLba, part)) {
            std::fprintf(stderr, "\ncannot parse an NTFS volume at LBA %llu of %s\n",
                         static_cast<unsigned long long>(startLba), image.c_str());
            return 1;
        }
    }
    std::printf("%u nodes, %.1f MB of tagged blocks\n", part.nodes().nodeCount, MemInUseBytes() / 1048576.0);
    CFoundFileModel model;
    {
        Step s("rebuild (calendar folders)");
        model.Rebuild(nullptr, false);
    }
    {
        Step s("AddParsedPart, classifying");
        model.AddParsedPart(part, nullptr, false);
    }
    std::string title;
    model.GetPartTitle(4, title);
    std::printf("%s\n", title.c_str());
    {
        const char* keyword = "img 1";
        std::printf("ApplyFilter: keyword \"%s\"\n", keyword);
        Step s("ApplyFilter");
        CFileFilter f;
        GetFileFilter(f);
        f.keyword = keyword;
        SetFileFilter(f);
        model.ApplyFilter();
    }
    std::vector<std::uint32_t> ids;
    model.Exclusive([&](ModelCore&, ModelOutbox&) {
        for (std::uint32_t id = 6; ids.size() < kSortEntries && id < part.nodes().nodeCount; ++id)
            if (GetFileNode(part, id))
                ids.push_back(id);
    });
    std::printf("sorting %zu entries\n", ids.size());
    const char* sortNames[] = {"sort by name", "sort by size", "sort by creation time", "sort by modification time"};
    for (std::uint32_t kind = 0; kind < 4; ++kind) {
        std::vector<std::uint32_t> list = ids;
        Step s(sortNames[kind]);
        model.SortNodeList(list, 4, kind, kind % 2 == 0);
    }
    {
        Step s("tick the root");
        model.SetChecked(0, 4, kRootNodeId);
    }
    std::uint64_t bytes = 0, files = 0;
    model.CountAllChecked(bytes, files);
    {
        Step s("untick the root");
        model.SetChecked(0, 4, kRootNodeId);
    }
    {
        Step s("tick the by-type root");
        model.SetChecked(0, kClassPartBase, kRootNodeId);
    }
    std::printf("ticked %llu files, %llu bytes\n", static_cast<unsigned long long>(files),
                static_cast<unsigned long long>(bytes));
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("peak memory %.1f MB, tagged blocks in use %.1f MB\n", usage.ru_maxrss / 1024.0,
                MemInUseBytes() / 1048576.0);
    return 0;
}
