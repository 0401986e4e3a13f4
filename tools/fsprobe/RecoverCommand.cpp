// The recover command: the save engine over one parsed volume.
#include "tools/fsprobe/RecoverCommand.h"

#include <cstdio>
#include <cstdlib>

#include "Base/DiskHandle.h"
#include "Base/PartitionTable.h"
#include "Base/PathUtil.h"
#include "Base/SizeText.h"
#include "FileModel/ScanSave/SaveEngine.h"

namespace fsprobe {

int runRecover(const Options& opt, CPartInfo& part) {
    if (opt.out.empty()) {
        std::fprintf(stderr, "fsprobe: recover needs --out DIR\n");
        return 1;
    }
    std::uint32_t choice = kReadErrorEmptyFile;
    for (std::size_t i = 0; i + 1 < opt.extra.size(); ++i)
        if (opt.extra[i] == "--on-read-error")
            choice = static_cast<std::uint32_t>(std::strtoul(opt.extra[i + 1].c_str(), nullptr, 0));
    if (choice > kReadErrorCopyAll) {
        std::fprintf(stderr, "fsprobe: --on-read-error takes 0, 1 or 2\n");
        return 1;
    }
    if (IsFolderOnSourceDevice(opt.out, part)) {
        std::fprintf(stderr, "fsprobe: SaveDirInRecoverPart: %s lies on the device being recovered\n",
                     opt.out.c_str());
        return 1;
    }
    std::string top = opt.out;
    if (!MakeFolder(top)) {
        std::fprintf(stderr, "fsprobe: cannot create %s\n", opt.out.c_str());
        return 1;
    }
    StoreScanPart(part);
    OtherReads = 0;
    OtherReadFails = 0;
    std::string saveDir = MakeSaveDir(top);
    std::string title = std::string(FileSysTypeName(part.fileSysType)) + " at " + std::to_string(part.startLba);
    std::string recordDir = JoinPath(saveDir, ReplaceColons(SanitizePathPart(title)));
    MakeFolder(recordDir);
    std::printf("folder\t%s\n", recordDir.c_str());

    RecordSaveSource source({&part});
    std::vector<std::uint32_t> ids = opt.nodeIds;
    if (ids.empty())
        source.GetSaveChildIds(0, kRootNodeId, ids);
    platform::StatusWord status{platform::kStatusRunning};
    SaveWorker worker(source, status, choice, saveDir);
    for (std::uint32_t id : ids) {
        if (id == kRootNodeId)
            continue;
        worker.SaveEntry(recordDir, 0, id, false);
        if (worker.ended())
            break;
    }
    UpdateRecoveryCounters(worker);
    std::printf("recovered\t%u files\t%s\n", worker.filesWhole, FormatByteSize(worker.progress.copy.bytesDone).c_str());
    if (worker.filesFailed)
        std::printf("failed\t%u files not written whole\n", worker.filesFailed);
    if (worker.targetFull)
        std::printf("failed\tthe target is full\n");
    if (OtherReadFails.load())
        std::printf("RecoverEncountErr\t%u of %u reads failed\n", OtherReadFails.load(), OtherReads.load());
    return worker.filesFailed == 0 && !worker.targetFull ? 0 : 1;
}

}  // namespace fsprobe
