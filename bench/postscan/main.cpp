// Times the post-scan passes at the sizes of a large scan: five million
// sector records (carved files, a third without a size, with video and
// structure records between them) through the selection filter and the
// sizing; the carved files through the nested-file pass; and a parsed
// record of two million nodes, a tenth of whose starts a carved file
// repeats, through the duplicate pass, then split into its existing and
// its deleted files (a third of the files are deleted); the device claims of
// its live files, and every carved file's runs held against them. Beside its files
// the record holds a recycle bin of 50,000 $R/$I pairs whose companions
// are read off a scratch image while the table is linked, each entry then
// copied to its former place. Prints each step's time and the peak memory.
//
// Usage: postscan_bench [records] [nodes] [bin pairs]
#include <QCoreApplication>
#include <sys/resource.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "Base/FileTypeId.h"
#include "Base/LangText.h"
#include "Base/TextUtil.h"
#include "DiskScan/FileTypeCatalog.h"
#include "DiskScan/PostScan.h"
#include "FileModel/EngineSetup.h"
#include "FileModel/FoundFiles.h"
#include "FileModel/NodeTable.h"
#include "FileModel/Picking.h"
#include "ParseFileSystem/ClusterClaims.h"
#include "ParseFileSystem/DeviceClaims.h"
#include "bench/BenchStep.h"

namespace {

// A version-2 companion naming a file in one of a hundred folders.
std::string companionBytes(std::uint32_t k) {
    const std::string path = "C:\\Users\\me\\Docs" + std::to_string(k % 100) + "\\f" + std::to_string(k) + ".txt";
    std::string b(28, '\0');
    b[0] = 2;
    b[24] = static_cast<char>(path.size() + 1);
    for (char c : path)
        b += std::string{c, '\0'};
    b += std::string(2, '\0');
    return b;
}

// The bin's pairs under one user folder; each companion in a sector of its
// own of the scratch image, which becomes the scan's device.
void addRecycleBin(CPartInfo& part, std::uint32_t pairs, const std::string& image) {
    std::ofstream out(image, std::ios::binary | std::ios::trunc);
    CFileNode node;
    InitNamedNode(node, kRootNodeId, u"$RECYCLE.BIN", kKindFolder);
    const std::uint32_t bin = AddFileNode(part, node, false);
    InitNamedNode(node, bin, u"S-1-5-21-1001", kKindFolder);
    const std::uint32_t user = AddFileNode(part, node, false);
    for (std::uint32_t k = 0; k < pairs; ++k) {
        const std::u16string code = utf8ToUtf16(std::to_string(100000 + k)) + u".txt";
        InitNamedNode(node, user, u"$R" + code, kKindDeletedFile);
        node.size = 4096;
        node.startLba = 1000000 + k;
        AddFileNode(part, node, false);
        std::string bytes = companionBytes(k);
        InitNamedNode(node, user, u"$I" + code, kKindDeletedFile);
        node.size = bytes.size();
        node.startLba = k;
        AddFileNode(part, node, false);
        bytes.resize(512, '\0');
        out.write(bytes.data(), 512);
    }
    CPartInfo scan;
    scan.deviceKind = kDevImageFile;
    scan.openPath = image;
    scan.sectorCount = pairs;
    StoreScanPart(scan);
}

}  // namespace

int main(int argc, char** argv) {
    const auto qtApp = MakeToolApplication(argc, argv);  // first, on the main thread
    const std::uint64_t recordCount = argc > 1 ? std::strtoull(argv[1], nullptr, 0) : 5000000;
    const std::uint32_t nodeCount = argc > 2 ? static_cast<std::uint32_t>(std::strtoul(argv[2], nullptr, 0)) : 2000000;
    const std::uint32_t binPairs = argc > 3 ? static_cast<std::uint32_t>(std::strtoul(argv[3], nullptr, 0)) : 50000;
    const std::string scratch =
        (std::filesystem::temp_directory_path() / ("postscan-bin-" + std::to_string(::getpid()) + ".img")).string();
    SetLangText("RecycleBin", "Recycle Bin");
    SetLangText("FileLost", "Lost Files");
    BuildFileTypeTable();
    SetUpEngine();

    CPartInfo current;
    current.startLba = 0;
    current.sectorCount = recordCount * 40;
    current.recoveryMode = kRecoverWholeDevice;

    std::vector<CSectorInfo> infos;
    {
        Step step("build the sector records");
        infos.reserve(recordCount);
        std::uint64_t lba = 2048;
        for (std::uint64_t i = 0; i < recordCount; ++i) {
            const std::uint32_t r = nextRandom();
            CSectorInfo s;
            s.lba = lba;
            switch (r % 10) {
            case 0: s.typeId = kVideoFirstKind + r % 8; break;  // video record
            case 1: s.typeId = kSectorFileRecord; break;       // FILE record
            case 2: s.typeId = kSectorFatDir; break;           // FAT directory
            default:
                s.typeId = static_cast<std::uint8_t>(36 + r % 141);
                s.result = r % 3 == 0 ? 0 : 5;
                s.size = s.result == 5 ? (r % 64 + 1) * 4096 : 0;
            }
            infos.push_back(std::move(s));
            lba += 1 + r % 80;
        }
    }
    {
        Step step("FilterInfosBySelection (all selected)");
        FilterInfosBySelection(infos);
    }
    {
        CDeepScanParam param;
        param.ScanFat = 0;
        std::vector<CFileTypeInfo> types;
        GetFileTypeInfos(types, true);
        types[50].selected = 0;
        Step step("FilterInfosBySelection (FAT, one type off)");
        FilterInfosBySelection(infos, param, types);
    }
    {
        Step step("SizeOpenCarvedFiles");
        SizeOpenCarvedFiles(infos, current);
    }
    std::vector<CarvedFile> files;
    for (const CSectorInfo& s : infos)
        if (s.typeId <= FileTypeId::Last)
            files.push_back({s.typeId, static_cast<ValidateResult>(s.result), s.lba, s.size, nullptr});
    {
        Step step("DropNestedCarvedFiles");
        DropNestedCarvedFiles(files);
    }
    std::vector<CPartInfo> results(1);
    {
        Step step("build a parsed record of the nodes");
        CPartInfo& part = results[0];
        part.fileSysType = kFsFoundFat32;  // no FAT: a node's data runs on from its start
        AddRootNodes(part);
        std::uint32_t folder = kRootNodeId;
        // Room for the bin and the copies its repair adds: ids stop at two million.
        const std::uint32_t fileNodes = nodeCount - std::min(nodeCount, 4 * binPairs + 1000);
        for (std::uint32_t k = part.nodes().nodeCount; k < fileNodes; ++k) {
            CFileNode node;
            const std::uint32_t r = nextRandom();
            if (k % 1000 == 0) {  // a folder of a thousand files
                InitNamedNode(node, kRootNodeId, u"DCIM", kKindFolder);
                folder = AddFileNode(part, node, false);
                continue;
            }
            InitNamedNode(node, folder, u"IMG.JPG", r % 3 == 0 ? kKindDeletedFile : kKindFile);
            // A tenth starts where a carved file starts.
            node.startLba = r % 10 == 0 ? files[r % files.size()].lba : 1 + r;
            AddFileNode(part, node, false);
        }
        addRecycleBin(part, binPairs, scratch);
    }
    {
        Step step("DropDuplicateCarvedFiles");
        DropDuplicateCarvedFiles(files, results);
    }
    {
        Step step("LinkFileNodes (with the recycle bin's repair)");
        LinkFileNodes(results[0], true);
    }
    std::filesystem::remove(scratch);
    std::vector<CPartInfo> picked;
    {
        Step step("PickAndRecycle (existing and deleted files)");
        PickAndRecycle(picked, results[0], 1);
    }
    // The existing files' runs as a parsed volume gives them: each its own
    // clusters, one run from its start. The volume's claims are its parse's.
    auto eachLiveRun = [&](auto take) {
        DataRunList runs(1);
        for (CPartInfo& p : picked)
            for (std::uint32_t id = kRootNodeId + 1; id < p.nodes().nodeCount; ++id)
                if (const CFileNode* n = GetFileNode(p, id); n && n->kind() == kKindFile) {
                    runs[0] = CDataRun{0, 0, n->startLba, 8};
                    take(runs);
                }
    };
    ClusterClaimsBuilder volume;
    eachLiveRun([&](const DataRunList& runs) { volume.ClaimRuns(runs); });
    const auto volumeClaims = volume.Finish();
    std::shared_ptr<const DeviceFileClaims> device;
    {
        Step step("device claims of the live files");
        DeviceFileClaimsBuilder builder;
        eachLiveRun([&](const DataRunList& runs) { builder.AddFile(runs); });
        builder.AddVolume(*volumeClaims, 0, current.sectorCount);
        device = builder.Finish();
    }
    std::size_t contested = 0;
    {
        Step step("carved files against the live files");
        DataRunList runs(1);
        for (const CarvedFile& f : files) {
            if (f.result == ValidateResult::Invalid)
                continue;
            runs[0] = CDataRun{0, 0, f.lba, (f.size + 511) / 512};
            device->MarkCarvedRuns(runs);
            contested += runs[0].contested;
        }
    }
    std::printf("device claims: %zu stretches held, carved files over live ones: %zu\n", device->held().size(),
                contested);
    std::size_t dropped = 0;
    for (const CarvedFile& f : files)
        dropped += f.result == ValidateResult::Invalid;
    std::printf("records: %zu, carved files: %zu, dropped: %zu, parsed nodes: %u, bin pairs: %u\n", infos.size(),
                files.size(), dropped, results[0].nodes().nodeCount, binPairs);
    for (CPartInfo& p : picked)
        std::printf("pick state %u: %u nodes\n", p.pickState, CountFileNodes(p));
    for (CPartInfo& p : picked)
        FreeNodeTable(p);
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("peak resident memory: %.1f MB\n", static_cast<double>(usage.ru_maxrss) / 1024);
    return 0;
}
