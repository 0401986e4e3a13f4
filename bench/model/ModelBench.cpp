// Times the found-files model on a partition of 200,000 files: taking it
// (count, prune, compact, classify by type and both dates), a search over
// it, sorting 100,000 entries by each key, and ticking and unticking the
// root. Prints the time of each step and the peak memory.
//
//   model_bench [LISTING]
//
// LISTING is the output of `fsprobe list IMAGE` for a real volume (for
// example the 200,000-file NTFS image of bench/ntfs): the node table is
// built from it as the parser left it. Without it, a table of the same
// shape is made up: 2,000 folders, photos, documents, videos and others
// with times spread over twenty years.
#include <sys/resource.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "Base/Config.h"
#include "Base/LangText.h"
#include "Base/TaggedMemory.h"
#include "Base/TextUtil.h"
#include "DiskScan/FileTypeCatalog.h"
#include "FileModel/FileFilter.h"
#include "FileModel/FoundFileModel.h"
#include "FileModel/NodeTable.h"

namespace {

constexpr std::uint32_t kFolders = 2000;
constexpr std::uint32_t kFiles = 200000;
constexpr std::uint32_t kSortEntries = 100000;

std::uint64_t rng = 0x9E3779B97F4A7C15ull;
std::uint32_t nextRandom() {
    rng ^= rng << 13;
    rng ^= rng >> 7;
    rng ^= rng << 17;
    return static_cast<std::uint32_t>(rng >> 11);
}

class Step {
public:
    explicit Step(const char* name) : name_(name), start_(std::chrono::steady_clock::now()) {}
    ~Step() {
        double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start_).count();
        std::printf("%-40s %9.1f ms\n", name_, ms);
    }

private:
    const char* name_;
    std::chrono::steady_clock::time_point start_;
};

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

PackedTime parseTime(const std::string& text) {
    unsigned y, mo, d, h, mi, s;
    if (std::sscanf(text.c_str(), "%u-%u-%u %u:%u:%u", &y, &mo, &d, &h, &mi, &s) != 6)
        return 0;
    return PackDateTime(mo, d, y, h, mi, s);
}

bool readListing(const char* path, CPartInfo& part) {
    std::ifstream in(path);
    std::string line;
    if (!std::getline(in, line))
        return false;
    while (std::getline(in, line)) {
        std::istringstream f(line);
        std::string id, parent, kind, size, lba, ctime, mtime, fullPath;
        if (!std::getline(f, id, '\t') || !std::getline(f, parent, '\t') || !std::getline(f, kind, '\t') ||
            !std::getline(f, size, '\t') || !std::getline(f, lba, '\t') || !std::getline(f, ctime, '\t') ||
            !std::getline(f, mtime, '\t') || !std::getline(f, fullPath))
            continue;
        NodeKind k = kind == "folder" ? kKindFolder
                   : kind == "deleted-folder" ? kKindDeletedFolder
                   : kind == "file" ? kKindFile : kKindDeletedFile;
        addNode(part, static_cast<std::uint32_t>(std::stoul(id)), static_cast<std::uint32_t>(std::stoul(parent)),
                utf8ToUtf16(fullPath.substr(fullPath.rfind('/') + 1)), k, std::stoull(size), parseTime(ctime),
                parseTime(mtime));
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    for (auto [key, text] : {std::pair{"FileLost", "Lost files"}, {"FindFile", "Files found"}, {"Files", "files"},
                             {"Year", "Year"}, {"Month", "Month"}, {"Day", "Day"}})
        SetLangText(key, text);
    SetCfgValue(SoftCfgTable(), "Default-ClassifyFile:", "1");
    SoftCfgLoaded.store(1);
    BuildFileTypeTable();
    InitFileFilter();

    CPartInfo part;
    part.label = "BENCH";
    part.fileSysType = kFsNtfs;
    {
        Step s(argc > 1 ? "read the listing" : "make up 200,000 files");
        AddRootNodes(part);
        if (argc > 1 ? !readListing(argv[1], part) : (makeUpPartition(part), false)) {
            std::fprintf(stderr, "cannot read %s\n", argv[1]);
            return 1;
        }
        LinkFileNodes(part, true);
    }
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
        Step s("ApplyFilter (keyword \"img 1\")");
        CFileFilter f;
        GetFileFilter(f);
        f.keyword = "img 1";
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
