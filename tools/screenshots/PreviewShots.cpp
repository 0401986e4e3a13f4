// The thumbnail view, the preview window and the picture window over the
// found files of a disk image (--image FILE): the image's volume (a bare
// volume at sector 0, or the first of its partition table) is parsed into
// the model, and the first folder that holds pictures is shown; the first
// video plays in the preview window, paused at 1.5 s. For each
// picture or frame of a found file drawn it prints
//   drawn<TAB>PNG name<TAB>path in its volume<TAB>x<TAB>y<TAB>w<TAB>h
// with the rectangle in that PNG.
#include "tools/screenshots/PreviewShots.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QScrollBar>
#include <array>
#include <cstdio>
#include <map>

#include "App/PreviewDlg.h"
#include "App/QtAppServices.h"
#include "App/VideoWndUI.h"
#include "Base/Config.h"
#include "Base/DiskHandle.h"
#include "Base/FoundFileServices.h"
#include "Base/PartitionTable.h"
#include "Base/TextUtil.h"
#include "CkCtrl/PicListCtrl.h"
#include "DiskScan/FileTypeCatalog.h"
#include "FileModel/EngineSetup.h"
#include "FileModel/FoundFileModel.h"
#include "FileModel/Preview/PreviewTypes.h"
#include "FileModel/Preview/PreviewWorker.h"
#include "FileModel/ScanSave/ReadFoundFile.h"
#include "ParseFileSystem/FileSystems.h"

namespace {

void waitUntil(const std::function<bool()>& done, int timeoutMs) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < timeoutMs)
        QApplication::processEvents(QEventLoop::AllEvents, 10);
}

void waitFor(int ms) {
    waitUntil([] { return false; }, ms);
}

// The volume of the image parsed into a record; false when none parses.
bool ParseImageVolume(const std::string& path, CPartInfo& part) {
    CDiskHandle disk;
    if (!OpenDisk(path, disk))
        return false;
    const std::uint64_t sectors = disk.lastLba + 1;
    std::vector<std::uint64_t> starts{0};
    {
        CPartInfo whole;
        whole.openPath = path;
        whole.sectorCount = sectors;
        whole.deviceSectorCount = sectors;
        std::vector<CPartInfo> table;
        if (ReadPartitionTable(whole, {whole}, table))
            for (const CPartInfo& p : table)
                starts.push_back(p.startLba);
    }
    bool found = false;
    for (std::uint64_t lba : starts) {
        std::array<std::byte, 512> boot{};
        if (ReadSectors(disk, boot, lba, 1) && ProbeFileSystemAt(disk, boot, lba, part)) {
            found = true;
            break;
        }
    }
    CloseDisk(disk);
    if (!found)
        return false;
    part.openPath = path;
    part.deviceSectorCount = sectors;
    part.diskDisplayName = path;
    StoreScanPart(part);
    // The volume's own file system is read whatever the edition says.
    const std::string key = GetBaseCfg("Version") + "-ParseFileSys:";
    const std::string parse = GetSoftCfg("ParseFileSys");
    SetCfgValue(SoftCfgTable(), key, "1");
    platform::StatusWord status{platform::kStatusRunning};
    const bool parsed = ParseVolumeOnItsOwn(status, part) != 0;
    SetCfgValue(SoftCfgTable(), key, parse);
    return parsed;
}

struct Found {
    std::uint32_t folder = 0;
    std::string folderPath;
    std::uint32_t picture = 0, text = 0, video = 0;
};

std::string PathOf(const std::string& folderPath, const NodeInfo& node) {
    return folderPath + "/" + utf16ToUtf8(node.name);
}

// The first folder (breadth first) with a picture, and the first text and
// video anywhere.
Found FindFiles(CFoundFileModel& model, PartId part, std::map<std::uint32_t, std::string>& paths) {
    Found found;
    std::vector<std::pair<std::uint32_t, std::string>> queue{{kRootNodeId, ""}};
    for (std::size_t i = 0; i < queue.size() && i < 10000; ++i) {
        std::vector<std::uint32_t> ids;
        model.GetChildIds(part, queue[i].first, ids, false);
        model.SortNodeList(ids, part, 0, true);
        for (std::uint32_t id : ids) {
            auto node = model.GetNode(part, id);
            if (!node)
                continue;
            const std::string path = PathOf(queue[i].second, *node);
            paths[id] = path;
            if (node->isFolder()) {
                queue.emplace_back(id, path);
                continue;
            }
            if (node->size == 0)
                continue;
            if (IsPictureType(node->typeId) && node->size <= kMaxContentCheckSize && !found.folder) {
                found.folder = queue[i].first;
                found.folderPath = queue[i].second;
                found.picture = id;
            } else if (IsTextType(node->typeId) && !found.text) {
                found.text = id;
            } else if (IsVideoType(node->typeId) && !found.video) {
                found.video = id;
            }
        }
    }
    return found;
}

void PrintDrawn(const QString& png, const std::string& path, const QRect& r) {
    std::printf("drawn\t%s\t%s\t%d\t%d\t%d\t%d\n", qPrintable(QFileInfo(png).fileName()), path.c_str(), r.x(), r.y(),
                r.width(), r.height());
}

}  // namespace

namespace {

// The player library the program loads from its own folder. This tool's
// program folder is a scratch folder holding its configuration: the
// library built beside the tool is linked in there.
bool FindPlayerLibrary() {
    const QString wanted = QString::fromStdString(GetPlayerLibraryPath());
    const QString built = QCoreApplication::applicationDirPath() + QLatin1Char('/') +
                          QString::fromLatin1(kPlayerLibraryName);
    if (!wanted.isEmpty() && !QFileInfo::exists(wanted) && QFileInfo::exists(built))
        QFile::link(built, wanted);
    if (wanted.isEmpty() || !QFileInfo::exists(wanted)) {
        std::fprintf(stderr, "no player library at %s: the video window is not drawn\n", qPrintable(built));
        return false;
    }
    return true;
}

}  // namespace

bool SavePreviewShots(const QString& out, const QString& suffix, const std::string& image,
                      const std::function<bool(QWidget&, const QString&)>& save) {
    // The found-files services, the file-system probe and the type tables,
    // as this language's configuration sets them up.
    SetUpEngine();
    // Parsed again for each language, as a scan of it would be.
    CPartInfo part;
    if (!ParseImageVolume(image, part)) {
        std::fprintf(stderr, "no volume parses in %s\n", image.c_str());
        return false;
    }
    QtAppServices services;
    CFoundFileModel& model = foundFileModel();
    model.Rebuild(nullptr, false);
    model.AddParsedPart(part, nullptr, false);
    const PartId partId = kFirstPartitionIndex;
    std::map<std::uint32_t, std::string> paths;
    const Found found = FindFiles(model, partId, paths);
    if (!found.folder) {
        std::fprintf(stderr, "no folder with pictures in %s (%u records, %zu entries)\n", image.c_str(),
                     model.RecordCount(), paths.size());
        return false;
    }
    StartPreviewWorker();
    bool ok = true;

    // The thumbnail view of that folder, once every thumbnail is in.
    {
        CPicListCtrl view(nullptr, ViewMode::ByPath);
        view.InitList(model);
        model.AddView(view.Handle());
        view.resize(4 * CPicListCtrl::kCellWidth + 2 + view.verticalScrollBar()->sizeHint().width(), 3 * 170 + 30);
        view.show();
        view.WindowProc(WM_FILEVIEW_RESET, partId, 0);
        view.WindowProc(WM_FILEVIEW_SHOWFOLDER, partId, found.folder);
        const auto idle = [&] {
            for (std::uint32_t id : view.ShownIds()) {
                auto node = model.GetNode(partId, id);
                if (node && (node->contentState() == kContentQueued || node->contentState() == kContentUnknown))
                    return false;
            }
            return true;
        };
        view.viewport()->repaint();
        waitUntil(idle, 60000);
        waitFor(100);
        const QString png = out + QStringLiteral("/thumbnails") + suffix;
        ok = save(view, png) && ok;
        const QPoint origin = view.viewport()->mapTo(&view, QPoint(0, 0));
        for (int i = 0; i < static_cast<int>(view.ShownIds().size()); ++i) {
            const QRect cell = view.CellRect(i);
            if (cell.top() >= view.viewport()->height())
                break;
            const std::uint32_t id = view.ShownIds()[static_cast<std::size_t>(i)];
            PreviewPayloadPtr payload;
            if (QueueContentCheck(partId, id, &payload) != 1 || !payload || payload->kind() != kPayloadThumbnail)
                continue;
            QImage thumb;
            const auto bytes = payload->binary();
            if (!thumb.loadFromData(reinterpret_cast<const uchar*>(bytes.data()), static_cast<int>(bytes.size())))
                continue;
            const QRect frame = CPicListCtrl::FrameRect(cell);
            const QRect drawn(frame.left() + (frame.width() - thumb.width()) / 2,
                              frame.top() + (frame.height() - thumb.height()) / 2, thumb.width(), thumb.height());
            // Only what shows whole: a cell cut by the view's edge is left out.
            if (!view.viewport()->rect().contains(drawn) || !frame.contains(drawn))
                continue;
            PrintDrawn(png, paths[id], drawn.translated(origin));
        }
    }

    // The preview window on the picture, a text and its bytes.
    CPreviewDlg dlg;
    services.SetPreviewWindow(dlg.Handle());
    const auto preview = [&](std::uint32_t id) {
        CPreviewDlg::ShowPreview(partId, id);
        waitUntil([&] { return dlg.Ready(); }, 20000);
        waitFor(100);
        return dlg.Ready();
    };
    if (preview(found.picture)) {
        const QString png = out + QStringLiteral("/preview-picture") + suffix;
        ok = save(dlg, png) && ok;
        CPicWnd& picture = dlg.Pane().picture;
        PrintDrawn(png, paths[found.picture], picture.DrawnRect().translated(picture.mapTo(&dlg, QPoint(0, 0))));

        CPicWnd alone(nullptr);
        alone.resize(480, 360);
        alone.show();
        // The window as the pane holds it: the same picture, in a window of its own.
        std::vector<std::byte> bytes(static_cast<std::size_t>(model.GetNode(partId, found.picture)->size));
        if (ReadPreviewData(partId, found.picture, bytes, bytes.size()) == bytes.size()) {
            alone.SetPicture(bytes, model.GetNode(partId, found.picture)->typeId);
            const QString windowPng = out + QStringLiteral("/picture-window") + suffix;
            ok = save(alone, windowPng) && ok;
            PrintDrawn(windowPng, paths[found.picture], alone.DrawnRect());
        }
    } else {
        ok = false;
    }
    if (found.text && preview(found.text)) {
        ok = save(dlg, out + QStringLiteral("/preview-text") + suffix) && ok;
        dlg.Pane().OnHexTab();
        QApplication::processEvents();
        ok = save(dlg, out + QStringLiteral("/preview-hex") + suffix) && ok;
    }
    if (found.video && !FindPlayerLibrary()) {
        ok = false;
    } else if (found.video && preview(found.video)) {
        CPreviewChildDlg& pane = dlg.Pane();
        pane.OnPlay();
        waitUntil([&] { return pane.video.Duration() > 0 || pane.PlaybackState() == 0; }, 20000);
        if (!pane.video.GetPlayer() || pane.video.Duration() <= 0) {
            std::fprintf(stderr, "%s does not play: %s\n", paths[found.video].c_str(),
                         pane.playerLabel.DrawnText().toUtf8().constData());
            ok = false;
        } else if (pane.PlaybackState() == 1) {
            pane.OnPlay();  // paused
            if (Player* player = pane.video.GetPlayer())
                player->Seek(1500);
            waitFor(1000);
            const QString png = out + QStringLiteral("/preview-video") + suffix;
            ok = save(dlg, png) && ok;
            const QImage frame = pane.video.LastFrame();
            if (!frame.isNull()) {
                const QSize fitted = frame.size().scaled(pane.video.size(), Qt::KeepAspectRatio);
                const QRect r(QPoint((pane.video.width() - fitted.width()) / 2,
                                     (pane.video.height() - fitted.height()) / 2),
                              fitted);
                PrintDrawn(png, paths[found.video], r.translated(pane.video.mapTo(&dlg, QPoint(0, 0))));
            } else {
                std::fprintf(stderr, "%s: the player drew no frame\n", paths[found.video].c_str());
                ok = false;
            }
        }
        pane.StopPlayback();
    }
    dlg.hide();
    services.SetPreviewWindow(0);
    StopPreviewWorker();
    model.Clear();
    StoreScanPart(CPartInfo{});
    return ok;
}
