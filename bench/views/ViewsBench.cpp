// Times the results page's views on the found-files model: a folder of
// 100,000 files loaded and sorted by each column, the folder ticked and the
// selection recounted, 100,000 carved files appended in blocks of 1,000
// while their folder is shown, and a branch of 20,000 folders expanded in
// the tree. Prints the time of each step and the peak memory.
#include <sys/resource.h>

#include <QApplication>
#include <cstdio>

#include "App/FdrexDlg.h"
#include "App/QtAppServices.h"
#include "Base/Config.h"
#include "Base/LangText.h"
#include "Base/TextUtil.h"
#include "CkCtrl/UiFonts.h"
#include "DiskScan/FileTypeCatalog.h"
#include "DiskScan/SectorInfo.h"
#include "FileModel/EngineSetup.h"
#include "FileModel/FoundFileModel.h"
#include "FileModel/NodeTable.h"
#include "bench/BenchStep.h"

namespace {

constexpr std::uint32_t kRows = 100000;
constexpr std::uint32_t kBranches = 200, kLeaves = 100;  // 20,000 folders
constexpr std::uint32_t kAppends = 100000, kBlock = 1000;

std::uint32_t addNode(CPartInfo& part, std::uint32_t parent, const std::u16string& name, NodeKind kind,
                      std::uint64_t size) {
    CFileNode node;
    InitNamedNode(node, parent, name, kind);
    node.size = size;
    node.mtime = PackDateTime(1 + nextRandom() % 12, 1 + nextRandom() % 28, 2005 + nextRandom() % 20, 12, 0, 0);
    node.ctime = node.mtime;
    return AddFileNode(part, node, true);
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    SetUpEngine();
    InitUiFontTable();
    SetCfgValue(SoftCfgTable(), "Default-ClassifyFile:", "1");
    SoftCfgLoaded.store(1);
    BuildFileTypeTable();
    QtAppServices services;
    services.onShowMessage = [](const std::string&, const std::string&, const std::string&) { return 0; };

    CFoundFileModel& model = foundFileModel();
    model.Rebuild(nullptr, false);
    CFdrexDlg page(nullptr, nullptr);
    page.resize(1124, 664);
    page.OnInitDialog();
    page.SetPageState(1);
    page.SetView(-2);
    page.InitResults(1);
    model.Rebuild(nullptr, true);

    CPartInfo part;
    part.fileSysType = kFsNtfs;
    part.label = "BENCH";
    AddRootNodes(part);
    const std::uint32_t big = addNode(part, kRootNodeId, u"big", kKindFolder, 0);
    for (std::uint32_t i = 0; i < kRows; ++i)
        addNode(part, big, u"IMG_" + utf8ToUtf16(std::to_string(nextRandom() % 1000000)) + u".jpg", kKindFile,
                nextRandom() % (8u << 20));
    const std::uint32_t branch = addNode(part, kRootNodeId, u"tree", kKindFolder, 0);
    for (std::uint32_t b = 0; b < kBranches; ++b) {
        const std::uint32_t f = addNode(part, branch, u"branch " + utf8ToUtf16(std::to_string(b)), kKindFolder, 0);
        for (std::uint32_t l = 0; l < kLeaves; ++l) {
            const std::uint32_t leaf = addNode(part, f, u"leaf " + utf8ToUtf16(std::to_string(l)), kKindFolder, 0);
            addNode(part, leaf, u"a.txt", kKindFile, 100);
        }
    }
    {
        Step s("take the partition (views follow)");
        model.AddParsedPart(part, nullptr, true);
        page.SetPageState(2);
        page.DisableViews();
        page.ShowResults();
        page.OnBnClickedListView();
        page.show();
        QApplication::processEvents();
    }
    CFdrDlg& view = *page.ViewOf(-2);
    CExplorerListCtrl& list = view.List();
    std::vector<std::uint32_t> rootIds;
    model.GetChildIds(kFirstPartitionIndex, kRootNodeId, rootIds, true);
    std::uint32_t bigId = 0, treeId = 0;
    for (std::uint32_t id : rootIds) {
        auto n = model.GetNode(kFirstPartitionIndex, id);
        if (n && n->name == u"big")
            bigId = id;
        if (n && n->name == u"tree")
            treeId = id;
    }
    {
        Step s("load 100,000 rows");
        model.OpenFolder(kFirstPartitionIndex, bigId);
    }
    std::printf("rows shown: %zu\n", list.ShownIds().size());
    for (int column = 0; column < 4; ++column) {
        static const char* names[] = {"sort by name", "sort by size", "sort by creation", "sort by modification"};
        Step s(names[column]);
        list.SortByColumn(column);
    }
    {
        Step s("draw the first screen");
        list.viewport()->repaint();
    }
    {
        Step s("tick 100,000 files and recount");
        model.SetChecked(0, kFirstPartitionIndex, bigId);
        QApplication::processEvents();
    }
    std::printf("ticked: %u files\n", page.SelectedCount());
    model.OpenFolder(kFirstPartitionIndex, kRootNodeId);
    {
        Step s("100,000 carved files appended, 1,000 a time");
        for (std::uint32_t b = 0; b < kAppends / kBlock; ++b) {
            std::vector<CSectorInfo> block;
            for (std::uint32_t i = 0; i < kBlock; ++i) {
                CSectorInfo info;
                info.typeId = 46;
                info.result = 5;
                info.lba = 0x1000 + (static_cast<std::uint64_t>(b) * kBlock + i) * 16;
                info.size = 4096;
                block.push_back(info);
            }
            model.AddDeepScanResults(block);
            if (b == 0)
                model.OpenFolder(kCarvedRecordIndex, 46);
        }
    }
    std::printf("rows shown: %zu\n", list.ShownIds().size());
    {
        Step s("expand 20,000 folders");
        QTreeWidgetItem* root = view.Tree().FindRootItem(kFirstPartitionIndex);
        view.Tree().SelectFolderItem(treeId, kFirstPartitionIndex);
        for (int i = 0; root && i < root->childCount(); ++i)
            if (root->child(i)->data(0, CExplorerTreeCtrl::kNodeRole).toUInt() == treeId) {
                QTreeWidgetItem* t = root->child(i);
                t->setExpanded(true);
                for (int k = 0; k < t->childCount(); ++k)
                    t->child(k)->setExpanded(true);
            }
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("peak memory: %ld MiB\n", usage.ru_maxrss / 1024);
    return 0;
}
