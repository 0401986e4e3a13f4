// The recover command: the parsed volume goes into the found-files model as
// the scan's record, the chosen nodes are ticked, and the program's own
// recovery of the ticked files runs, answered by this tool instead of a user.
#include "tools/fsprobe/RecoverCommand.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "Base/AppServices.h"
#include "Base/Config.h"
#include "Base/DiskHandle.h"
#include "Base/LangText.h"
#include "Base/PathUtil.h"
#include "Base/SizeText.h"
#include "Base/TextUtil.h"
#include "FileModel/FoundFileModel.h"
#include "FileModel/NodeTable.h"
#include "FileModel/ScanSave/SaveOps.h"

namespace fsprobe {
namespace {

void printLines(const char* tag, const std::string& text) {
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        if (end > start)
            std::printf("%s\t%s\n", tag, text.substr(start, end - start).c_str());
        start = end + 1;
    }
}

// Answers the recovery's questions from the command line and prints what
// it would show.
class ToolServices final : public HeadlessAppServices {
public:
    explicit ToolServices(SaveSettings settings) : settings_(std::move(settings)) {
        scanState_ = platform::kStatusFinished;
        setAppServices(this);
    }
    ~ToolServices() override { setAppServices(nullptr); }

    std::int32_t ShowMessageDlg(const std::string& text, const std::string&, const std::string&) override {
        printLines("message", text);
        return 0;
    }
    bool RunSaveParamDlg(std::uint64_t, std::uint64_t, ViewHandle, SaveSettings& settings) override {
        settings = settings_;
        return true;
    }
    void ShowRecoveryEndDlg(const std::string& text, ViewHandle) override { printLines("end", text); }

private:
    SaveSettings settings_;
};

// The recovery's messages as fsprobe prints them, in English whatever the
// configured language; the names in the volume (the lost-files folder, the
// records' titles) keep the texts the program has loaded.
void useTexts() {
    for (auto [key, text] : {std::pair{"RecoverTotalInfo", "%u files recovered (%s)."},
                             {"RecoverTotalInfoOne", "%u file recovered (%s)."},
                             {"RecoverEncountErr", "RecoverEncountErr: %u reads failed."},
                             {"RecoverEncountErrOne", "RecoverEncountErr: %u read failed."},
                             {"RecoverFailInfo", "%u files could not be recovered whole."},
                             {"RecoverFailInfoOne", "%u file could not be recovered whole."},
                             {"RecoverTargetFull", "The target folder is full: the recovery ended early."},
                             {"RecoverEncryptedInfo",
                              "%u files are encrypted: they were recovered as stored and stay encrypted."},
                             {"RecoverEncryptedInfoOne",
                              "%u file is encrypted: it was recovered as stored and stays encrypted."},
                             {"MaybeUsbPoorContact", "A USB disk may have a poor contact."},
                             {"SaveDirInRecoverPart", "SaveDirInRecoverPart: the folder lies on the disk being recovered."},
                             {"SelRecoverFile", "Tick the files to recover first."},
                             {"RecoverTerminat", "The recovery was stopped."}})
        SetLangText(key, text);
    // Every file counts, whatever its type; nothing is classified.
    for (auto [key, value] : {std::pair{"ClassifyFile", "0"}, {"ParseFileSys", "1"}, {"ShowAllFile", "1"}})
        SetCfgValue(SoftCfgTable(), "Default-" + std::string(key) + ":", value);
    SoftCfgLoaded.store(1);
}

struct NodePath {
    std::vector<std::pair<std::u16string, bool>> steps;  // name, is a folder
};

// The names from the root down to the node (the model may renumber nodes
// when it compacts the table).
std::optional<NodePath> pathOf(CPartInfo& part, std::uint32_t id) {
    NodePath path;
    for (int depth = 0; id != kRootNodeId; ++depth) {
        CFileNode* node = GetFileNode(part, id);
        if (!node || depth > 256)
            return std::nullopt;
        path.steps.insert(path.steps.begin(), {std::u16string(NodeName(*node)), node->isFolder()});
        id = node->parentId;
    }
    return path;
}

std::optional<std::uint32_t> resolve(CFoundFileModel& model, std::uint32_t index, const NodePath& path) {
    std::uint32_t id = kRootNodeId;
    for (const auto& [name, folder] : path.steps) {
        std::vector<std::uint32_t> kids;
        model.GetChildIds(index, id, kids, false);
        bool found = false;
        for (std::uint32_t k : kids) {
            auto n = model.GetNode(index, k);
            if (n && n->name == name && n->isFolder() == folder) {
                id = k;
                found = true;
                break;
            }
        }
        if (!found)
            return std::nullopt;
    }
    return id;
}

}  // namespace

int runRecover(const Options& opt, CPartInfo& part, const PickOptions& pick) {
    if (opt.out.empty()) {
        std::fprintf(stderr, "fsprobe: recover needs --out DIR\n");
        return 1;
    }
    SaveSettings settings;
    settings.folder = opt.out;
    for (std::size_t i = 0; i + 1 < opt.extra.size(); ++i)
        if (opt.extra[i] == "--on-read-error")
            settings.readErrorChoice = static_cast<std::uint32_t>(std::strtoul(opt.extra[i + 1].c_str(), nullptr, 0));
    if (settings.readErrorChoice > kReadErrorCopyAll) {
        std::fprintf(stderr, "fsprobe: --on-read-error takes 0, 1 or 2\n");
        return 1;
    }
    std::string top = opt.out;
    if (!IsFolderOnSourceDevice(top, part) && !MakeFolder(top)) {
        std::fprintf(stderr, "fsprobe: cannot create %s\n", opt.out.c_str());
        return 1;
    }
    settings.folder = top;
    useTexts();
    std::vector<NodePath> wanted;
    for (std::uint32_t id : opt.nodeIds) {
        auto path = pathOf(part, id);
        if (!path) {
            std::fprintf(stderr, "fsprobe: no node %u\n", id);
            return 1;
        }
        wanted.push_back(*path);
    }

    std::vector<CPartInfo> parts = pickedRecords(part, pick);
    if (!pick.place)
        StoreScanPart(part);  // the volume itself is the scan's target
    CFoundFileModel& model = foundFileModel();
    model.AddHandScanResults(nullptr, parts);
    if (model.RecordCount() <= kFirstPartitionIndex) {
        std::printf("recovered\t0 files\t%s\n", FormatByteSize(0).c_str());
        return 0;
    }
    for (std::uint32_t index = kFirstPartitionIndex; index < model.RecordCount(); ++index)
        if (wanted.empty() && model.HasRoot(index))
            model.SetChecked(0, index, kRootNodeId);
    // A node may stand in several records (a folder holds existing and
    // deleted files); it is ticked in each.
    for (const NodePath& path : wanted) {
        bool found = false;
        for (std::uint32_t index = kFirstPartitionIndex; index < model.RecordCount(); ++index) {
            auto id = resolve(model, index, path);
            if (!id)
                continue;
            found = true;
            CheckState state = kCheckNone;
            if (!model.GetCheckState(index, *id, state) || state != kCheckOn)
                model.SetChecked(0, index, *id);
        }
        if (!found) {
            std::fprintf(stderr, "fsprobe: a node asked for is not in the model\n");
            return 1;
        }
    }
    std::uint64_t bytes = 0, files = 0;
    model.CountAllChecked(bytes, files);

    bool ran = false;
    {
        ToolServices services(settings);
        ran = RecoverSelectedFiles(static_cast<std::uint32_t>(files), bytes);
        WaitSaveWorkers(std::chrono::seconds(60));
    }
    if (!ran)
        return 1;
    for (const std::string& folder : GetLastRecordFolders())
        std::printf("folder\t%s\n", folder.c_str());
    const RecoveryCounters c = GetRecoveryCounters();
    std::printf("recovered\t%s\t%s\n", EnglishCount(c.lastFiles, "file").c_str(), FormatByteSize(c.lastBytes).c_str());
    if (c.lastFailed)
        std::printf("failed\t%s not written whole\n", EnglishCount(c.lastFailed, "file").c_str());
    // Each file not written whole by the path it got (the first ones of a
    // disk failing all over, and how many more).
    const std::vector<std::string> notWhole = GetLastNotWholeFiles();
    for (const std::string& path : notWhole)
        std::fprintf(stderr, "fsprobe: %s is not whole\n", path.c_str());
    if (c.lastFailed > notWhole.size())
        std::fprintf(stderr, "fsprobe: and %s more are not whole\n",
                     EnglishCount(c.lastFailed - notWhole.size(), "file").c_str());
    if (c.lastTargetFull)
        std::printf("failed\tthe target is full\n");
    if (OtherReadFails.load())
        std::printf("RecoverEncountErr\t%u of %u reads failed\n", OtherReadFails.load(), OtherReads.load());
    return c.lastFailed == 0 && !c.lastTargetFull ? 0 : 1;
}

}  // namespace fsprobe
