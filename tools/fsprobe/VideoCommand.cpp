// The video fragment scan of an image, headless, through the real threads.
#include "tools/fsprobe/Commands.h"
#include "tools/fsprobe/VideoCommand.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "Base/Config.h"
#include "Base/PackedTime.h"
#include "Base/TextUtil.h"
#include "Base/ThreadTrace.h"
#include "DiskScan/ChunkQueue.h"
#include "DiskScan/FindFilePart.h"
#include "DiskScan/MtsFragmentScan.h"
#include "DiskScan/ScanSession.h"
#include "DiskScan/ScanThreads.h"
#include "DiskScan/SectorIndex.h"
#include "FileModel/EngineSetup.h"
#include "FileModel/FoundFileModel.h"
#include "FileModel/ScanSave/NodeRuns.h"
#include "tools/fsprobe/CarveCommand.h"

namespace fsprobe {
namespace {

// Filled by parseVideoOptions from opt.extra. setEdition writes the cfg pairs into the
// configuration table, and runVideo writes the option pairs into the deep-scan parameters.
struct VideoOptions {
    std::vector<std::pair<std::string, std::string>> cfg;      // edition values
    std::vector<std::pair<std::string, std::string>> options;  // deep-scan options
    bool trace = false;
    bool mts = false;   // the MTS fragment scan in place of the MP4/MOV one
    bool runs = false;  // the MTS run records too
    // A prioritySectors of 0 means no priority range: runVideo then leaves the parameters'
    // priority fields as InitDeepScanParam set them.
    std::uint64_t priorityStart = 0, prioritySectors = 0;  // read first
};

bool parseVideoOptions(const Options& opt, VideoOptions& out, std::string& error) {
    for (std::size_t i = 0; i < opt.extra.size(); ++i) {
        const std::string& a = opt.extra[i];
        std::pair<std::string, std::string> kv;
        // Worked out before the option is known. --cfg and --option take the next argument only
        // when SplitPair accepts it; otherwise they fall to the error branch.
        const bool pair = i + 1 < opt.extra.size() && SplitPair(opt.extra[i + 1], kv);
        if (a == "--trace") {
            out.trace = true;
        } else if (a == "--mts") {
            out.mts = true;
        } else if (a == "--runs") {
            out.runs = true;
        } else if (a == "--priority" && i + 1 < opt.extra.size()) {
            if (!ParseLbaRange(opt.extra[++i], out.priorityStart, out.prioritySectors)) {
                error = "video: --priority needs LBA:COUNT";
                return false;
            }
        } else if (a == "--cfg" && pair) {
            out.cfg.push_back(kv);
            ++i;
        } else if (a == "--option" && pair) {
            out.options.push_back(kv);
            ++i;
        } else {
            error = "video: unknown or incomplete option " + a;
            return false;
        }
    }
    return true;
}

// The edition as the package would give it: "MovFragRecovery" on, the
// values asked for, and the switches cached from them as at start-up.
void setEdition(const VideoOptions& video) {
    // Marks the soft configuration as loaded, although no package is read.
    SoftCfgLoaded = 1;
    // The edition's own line wins over the common one: both are set.
    const std::string version = GetBaseCfg("Version");
    // Each key is written twice, with a trailing colon: under the Default- prefix and, when the
    // base configuration names a Version, under that version's prefix.
    auto set = [&](const std::string& key, const std::string& value) {
        SetCfgValue(SoftCfgTable(), "Default-" + key + ":", value);
        if (!version.empty())
            SetCfgValue(SoftCfgTable(), version + "-" + key + ":", value);
    };
    set(video.mts ? "MtsFragRecovery" : "MovFragRecovery", "1");
    for (const auto& [key, value] : video.cfg)
        set(key, value);
    // The two recovery switches come from --mts alone and exclude each other, even when a --cfg
    // pair gave the recovery keys another value.
    MovFragRecoveryFlag = video.mts ? 0 : 1;
    MtsFragRecoveryFlag = video.mts ? 1 : 0;
    const char* sampleKeys[4] = {"VideoSampleSize", "VideoSample01", "VideoSample02", "VideoSample20"};
    // Read back through GetSoftCfg after the --cfg values are set, so --cfg can turn a sample flag
    // on. Any value other than exactly "1" gives 0.
    for (int i = 0; i < 4; ++i)
        VideoSampleFlags[i] = GetSoftCfg(sampleKeys[i]) == "1" ? 1 : 0;
}

void printTrace(std::string_view text) { std::fprintf(stderr, "%.*s\n", static_cast<int>(text.size()), text.data()); }

std::string piecesOf(const CFileNode& node) {
    std::string text;
    auto add = [&](std::uint64_t lba, std::uint64_t sectors) {
        text += (text.empty() ? "" : ",") + std::to_string(lba) + ":" + std::to_string(sectors);
    };
    // A fragmented node keeps its piece count in startCluster and its pieces in `extra` as 16-byte
    // little-endian records: LBA at offset 0, sector count at offset 8. Each view spans the
    // records up to and including record i.
    if ((node.flags & kNodeFragments) && node.extra) {
        for (std::uint32_t i = 0; i < node.startCluster; ++i)
            add(leAt<std::uint64_t>(ByteView(reinterpret_cast<const std::byte*>(node.extra), 16 * (i + 1)), 16 * i),
                leAt<std::uint64_t>(ByteView(reinterpret_cast<const std::byte*>(node.extra), 16 * (i + 1)),
                                    16 * i + 8));
    } else {
        // An unfragmented node is a single piece, with size rounded up to whole sectors: 1000
        // bytes gives 2 sectors, 0 bytes gives 0.
        add(node.startLba, (node.size + 511) / 512);
    }
    return text;
}

int printVideoFiles(CPartInfo& record, const std::string& outDir) {
    if (!outDir.empty())
        std::filesystem::create_directories(outDir);
    int failures = 0;
    NodeWriter writer(record);
    std::printf("id\ttype\tsize\tctime\tskip\tpieces\tname\n");
    // Walks carved ids up to nodeCount. A slot is skipped when its node is missing, holds another
    // id, has no name or is a folder.
    for (std::uint32_t id = kFirstCarvedNodeId; id < record.nodes().nodeCount; ++id) {
        const CFileNode* node = foundFiles()->GetFileNode(record, id);
        if (!node || node->id != id || !node->name || node->isFolder())
            continue;
        const std::string name = utf16ToUtf8(node->name);
        bool whole = true;
        // Without an out folder nothing is written and `whole` stays true, so only the table row
        // is printed.
        if (!outDir.empty() && !writer.Write(*node, std::filesystem::path(outDir) / name, whole)) {
            std::fprintf(stderr, "fsprobe: cannot write %s\n", name.c_str());
            ++failures;
        } else if (!whole) {
            std::fprintf(stderr, "fsprobe: %s is not whole\n", name.c_str());
            ++failures;
        }
        // The skip column shows fileCount only for fragmented nodes, and 0 otherwise.
        const std::uint32_t skip = (node->flags & kNodeFragments) ? node->fileCount : 0;
        std::printf("%u\t%u\t%llu\t%s\t%u\t%s\t%s\n", node->id, node->typeId,
                    static_cast<unsigned long long>(node->size), FormatPackedTimeIso(node->ctime).c_str(), skip,
                    piecesOf(*node).c_str(), name.c_str());
    }
    // Any write failure or incomplete file makes the command return 1, though every row is still
    // printed.
    return failures ? 1 : 0;
}

// One line per MTS run record, in index order: start LBA, shift, end LBA,
// bytes of the last window, the four first and the four last counters.
std::string runLines() {
    std::string text;
    SectorIndex().ForEach([&](const CSectorInfo& r) {
        const auto* run = r.detailAs<CMtsRunInfo>();
        // Only start and continuation runs that carry run detail produce a line.
        if ((r.typeId != kMtsStartRun && r.typeId != kMtsContinuationRun) || !run)
            return true;
        text += "run\t" + std::to_string(run->runStartLba) + "\t" + std::to_string(run->shift) + "\t" +
                std::to_string(run->runEndLba) + "\t" + std::to_string(run->goodBytes);
        for (std::int32_t c : run->firstCounter)
            text += "\t" + std::to_string(c);
        for (std::int32_t c : run->lastCounter)
            text += "\t" + std::to_string(c);
        text += "\n";
        return true;
    });
    return text;
}

}  // namespace

int runVideo(const Options& opt) {
    VideoOptions video;
    std::string error;
    if (!parseVideoOptions(opt, video, error))
        return fail(error);
    if (opt.image.empty())
        return fail("video needs IMAGE");
    // The edition values are set before SetUpEngine, so they are in place when the engine is set
    // up.
    setEdition(video);
    SetUpEngine();
    if (video.trace)
        SetTraceSink(printTrace);

    CPartInfo target;
    if (!TargetRecord(opt, 1, target, error))
        return fail(error);
    SetScanPart(target);
    UpdateFollowUpFlag();  // as the settings step does: whole big disks get their 1 GiB probes
    CDeepScanParam param;
    InitDeepScanParam(1, param, target);
    for (const auto& [name, value] : video.options)
        if (!SetDeepScanOption(param, name, static_cast<std::uint8_t>(std::strtoul(value.c_str(), nullptr, 0))))
            return fail("video: unknown deep-scan option " + name);
    if (video.prioritySectors != 0) {
        param.PriorityStartLba = video.priorityStart;
        param.PrioritySectorCount = video.prioritySectors;
    }
    SetDeepScanParam(param);

    platform::StatusWord state{platform::kStatusStopRequested};
    if (!ScanThreads().Start(state))
        return fail("cannot start the scan");
    // Waits up to two hours for the scan threads; a scan still running after that is reported as a
    // failure.
    if (!ScanThreads().Join(std::chrono::hours(2)))
        return fail("the scan did not end");
    SetTraceSink(nullptr);
    // The run lines are collected here because they are read from the sector index, which the next
    // line frees.
    const std::string runs = video.runs ? runLines() : std::string();
    FreeSectorIndex();
    CPartInfo record;
    // The carved results come from the record at kCarvedRecordIndex, and that record must have the
    // carved file-system type.
    if (!foundFileModel().GetPart(kCarvedRecordIndex, record) || record.fileSysType != kFsCarved)
        return fail("the scan gave no video record");
    const int result = printVideoFiles(record, opt.out);
    // The run lines are printed on stdout after the file table.
    std::fputs(runs.c_str(), stdout);
    return result;
}

}  // namespace fsprobe
