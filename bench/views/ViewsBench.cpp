// Times the results page's views on the found-files model of a 200,000-file
// NTFS volume: its folder of 100,000 files loaded and sorted by each column,
// the folder ticked and the selection recounted, 100,000 carved files
// appended in blocks of 1,000 while their folder is shown, and its branch of
// 20,000 folders expanded in the tree. Prints the time of each step and the
// peak memory.
//
//   views_bench               the image made by bench/model/make-image.sh
//                             with the "views" layout, built in the temp
//                             folder on first use (minutes; root and FUSE)
//   views_bench IMAGE [LBA]   an NTFS volume of that layout at LBA (2048)
#include <sys/resource.h>

#include <QApplication>
#include <cstdio>

#include "App/FdrexDlg.h"
#include "App/QtAppServices.h"
#include "Base/Config.h"
#include "Base/FileTypeId.h"
#include "Base/LangText.h"
#include "Base/TextUtil.h"
#include "CkCtrl/UiFonts.h"
#include "DiskScan/FileTypeCatalog.h"
#include "DiskScan/SectorInfo.h"
#include "FileModel/EngineSetup.h"
#include "FileModel/FoundFileModel.h"
#include "FileModel/NodeTable.h"
#include "bench/BenchStep.h"
#include "bench/NtfsBenchImage.h"

namespace {

constexpr std::uint32_t kFiles = 200000;
constexpr std::uint32_t kAppends = 100000, kBlock = 1000;

// The id of the folder NAME among the children of PARENT; 0 when none.
std::uint32_t findChild(CFoundFileModel& model, PartId part, std::uint32_t parent, const std::u16string& name) {
    std::vector<std::uint32_t> ids;
    model.GetChildIds(part, parent, ids, true);
    for (std::uint32_t id : ids)
        if (auto n = model.GetNode(part, id); n && n->name == name)
            return id;
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    SetUpEngine();
    InitUiFontTable();
    SetCfgValue(SoftCfgTable(), "Default-ClassifyFile:", "1");
    SetCfgValue(SoftCfgTable(), "Default-ParseFileSys:", "1");  // the NTFS parser reads it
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
    page.SetView(ViewMode::ByPath);
    page.InitResults(1);
    model.Rebuild(nullptr, true);

    const std::string image = argc > 1 ? argv[1] : BenchTempPath("views-bench-ntfs-200k.img");
    const std::uint64_t startLba = argc > 2 ? std::strtoull(argv[2], nullptr, 0) : 2048;
    if (!EnsureNtfsBenchImage(image, kFiles, "views")) {
        std::fprintf(stderr, "no image %s (run as root with FUSE)\n", image.c_str());
        return 1;
    }
    CPartInfo part;
    {
        Step s("parse the NTFS volume (not the views)");
        if (!ParseNtfsBenchImage(image, startLba, part)) {
            std::fprintf(stderr, "\ncannot parse an NTFS volume at LBA %llu of %s\n",
                         static_cast<unsigned long long>(startLba), image.c_str());
            return 1;
        }
    }
    std::printf("%u nodes\n", part.nodes().nodeCount);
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
    CFdrDlg& view = *page.ViewOf(ViewMode::ByPath);
    CExplorerListCtrl& list = view.List();
    const std::uint32_t bigId = findChild(model, kFirstPartitionIndex, kRootNodeId, u"big");
    const std::uint32_t treeId = findChild(model, kFirstPartitionIndex, kRootNodeId, u"tree");
    if (!bigId || !treeId) {
        std::fprintf(stderr, "%s has no folders big and tree (make-image.sh IMAGE FILES views)\n", image.c_str());
        return 1;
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
                info.typeId = FileTypeId::Jpeg;
                info.result = 5;
                info.lba = 0x1000 + (static_cast<std::uint64_t>(b) * kBlock + i) * 16;
                info.size = 4096;
                block.push_back(info);
            }
            model.AddDeepScanResults(block);
            if (b == 0)
                model.OpenFolder(kCarvedRecordIndex, FileTypeId::Jpeg);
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
