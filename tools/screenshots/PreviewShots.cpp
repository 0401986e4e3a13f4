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
#include <QBuffer>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLinearGradient>
#include <QPainter>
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
#include "Base/PackedTime.h"
#include "Base/PartitionTable.h"
#include "Base/TextUtil.h"
#include "CkCtrl/ExplorerListCtrl.h"
#include "CkCtrl/PicListCtrl.h"
#include "DiskScan/FileTypeCatalog.h"
#include "FileModel/EngineSetup.h"
#include "FileModel/FoundFileModel.h"
#include "FileModel/NodeMarks.h"
#include "FileModel/NodeTable.h"
#include "FileModel/Preview/PreviewTypes.h"
#include "FileModel/Preview/PreviewWorker.h"
#include "FileModel/ScanSave/ReadFoundFile.h"
#include "ParseFileSystem/FileSystems.h"

namespace {

// Runs the Qt event loop in slices of up to 10 ms until `done` returns true or `timeoutMs` has
// passed. It returns nothing, so callers that need the outcome test their condition again
// afterwards, as the damaged-photo check does with `looked()`.
void waitUntil(const std::function<bool()>& done, int timeoutMs) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < timeoutMs)
        QApplication::processEvents(QEventLoop::AllEvents, 10);
}

// Keeps events flowing for `ms` milliseconds through a condition that is never true, so queued
// paints and worker results arrive before a window is saved.
void waitFor(int ms) {
    waitUntil([] { return false; }, ms);
}

// The volume of the image parsed into a record; false when none parses.
bool ParseImageVolume(const std::string& path, CPartInfo& part) {
    CDiskHandle disk;
    if (!OpenDisk(path, disk))
        return false;
    // lastLba is the last addressable sector, so the count is one more: an image whose last LBA is
    // 2047 holds 2048 sectors.
    const std::uint64_t sectors = disk.lastLba + 1;
    // Sector 0 is tried first, for a bare volume, then each start in the image's partition table;
    // the first start that probes as a file system is the one parsed.
    std::vector<std::uint64_t> starts{0};
    {
        // The table is read through a record that spans the whole image and is also the only disk
        // passed in the list.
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
        // A sector that cannot be read, or that does not probe, moves the loop on to the next
        // candidate start.
        std::array<std::byte, 512> boot{};
        if (ReadSectors(disk, boot, lba, 1) && ProbeFileSystemAt(disk, boot, lba, part)) {
            found = true;
            break;
        }
    }
    // The disk is closed before the parse; the record keeps the image path in openPath for
    // everything that reads it later.
    CloseDisk(disk);
    if (!found)
        return false;
    part.openPath = path;
    part.deviceSectorCount = sectors;
    part.diskDisplayName = path;
    // Stored as the scan's partition before parsing; SavePreviewShots resets it with an empty
    // record when it is done.
    StoreScanPart(part);
    // The volume's own file system is read whatever the edition says.
    const std::string key = GetBaseCfg("Version") + "-ParseFileSys:";
    // The edition's ParseFileSys value is saved, the version-prefixed key is forced to 1 for the
    // parse, and the saved value is written back under that key afterwards, whatever the parse
    // returned.
    const std::string parse = GetSoftCfg("ParseFileSys");
    SetCfgValue(SoftCfgTable(), key, "1");
    // The status starts as running, so the parse proceeds rather than treating the call as
    // stopped.
    platform::StatusWord status{platform::kStatusRunning};
    const bool parsed = ParseVolumeOnItsOwn(status, part) != 0;
    SetCfgValue(SoftCfgTable(), key, parse);
    return parsed;
}

// What FindFiles picks: the folder of the first usable picture and that folder's path, plus one
// picture, one text and one video id. An id of 0 means nothing was found, and callers test the ids
// for that.
struct Found {
    std::uint32_t folder = 0;
    std::string folderPath;
    std::uint32_t picture = 0, text = 0, video = 0;
};

// Joins a parent path and the node's UTF-16 name as UTF-8. The root's path is empty, so "" and
// "DCIM" give "/DCIM".
std::string PathOf(const std::string& folderPath, const NodeInfo& node) {
    return folderPath + "/" + utf16ToUtf8(node.name);
}

// The first folder (breadth first) with a picture, and the first text and
// video anywhere.
Found FindFiles(CFoundFileModel& model, PartId part, std::map<std::uint32_t, std::string>& paths) {
    Found found;
    // The vector is read by index as a queue, so folders are walked breadth first. The walk ends
    // after 10000 folders even if more remain queued.
    std::vector<std::pair<std::uint32_t, std::string>> queue{{kRootNodeId, ""}};
    for (std::size_t i = 0; i < queue.size() && i < 10000; ++i) {
        std::vector<std::uint32_t> ids;
        model.GetChildIds(part, queue[i].first, ids, false);
        // Children are sorted before the walk, so the first picture, text and video follow the
        // model's sort order rather than the table's order.
        model.SortNodeList(ids, part, 0, true);
        for (std::uint32_t id : ids) {
            auto node = model.GetNode(part, id);
            if (!node)
                continue;
            const std::string path = PathOf(queue[i].second, *node);
            // Every entry's path is recorded, including folders, so PrintDrawn can look up any
            // shown id later.
            paths[id] = path;
            if (node->isFolder()) {
                queue.emplace_back(id, path);
                continue;
            }
            // Empty files are never picked for any of the three roles.
            if (node->size == 0)
                continue;
            // Only the first picture no larger than kMaxContentCheckSize sets the folder. Because
            // the walk is breadth first, that folder is the shallowest one holding such a picture.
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

// Only the PNG's file name is printed, not its folder.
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
    // When the library is missing where the program looks but exists beside the tool, a link is
    // made to it. Success is judged by whether the wanted path exists afterwards, so a link that
    // fails still reports false.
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

// Each shot goes through `save` under `out` with `suffix` appended. A failed save or check clears
// `ok`, but the later shots are still taken. The function returns false at once only when no
// volume parses or no folder holds pictures.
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
    // The model is emptied, then filled with the one parsed volume, which takes the first
    // partition slot below.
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
    // The worker is started only after the model holds the volume, and it is stopped before the
    // model is cleared at the end.
    StartPreviewWorker();
    bool ok = true;

    // The thumbnail view of that folder, once every thumbnail is in.
    {
        CPicListCtrl view(nullptr, ViewMode::ByPath);
        view.InitList(model);
        model.AddView(view.Handle());
        // The width fits four cells plus a 2-pixel border and the scroll bar; the height is 3 *
        // 170 + 30 = 540 pixels.
        view.resize(4 * CPicListCtrl::kCellWidth + 2 + view.verticalScrollBar()->sizeHint().width(), 3 * 170 + 30);
        view.show();
        view.WindowProc(WM_FILEVIEW_RESET, partId, 0);
        view.WindowProc(WM_FILEVIEW_SHOWFOLDER, partId, found.folder);
        // True once no shown node is still queued or unknown, that is, once the worker has judged
        // every shown file.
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
        // Cell rectangles are in viewport coordinates; the viewport's offset inside the view
        // converts them to the pixels of the saved widget.
        const QPoint origin = view.viewport()->mapTo(&view, QPoint(0, 0));
        for (int i = 0; i < static_cast<int>(view.ShownIds().size()); ++i) {
            const QRect cell = view.CellRect(i);
            if (cell.top() >= view.viewport()->height())
                break;
            const std::uint32_t id = view.ShownIds()[static_cast<std::size_t>(i)];
            PreviewPayloadPtr payload;
            // Only a result of 1 with a thumbnail payload counts; any other result leaves that
            // cell out of the printed lines.
            if (QueueContentCheck(partId, id, &payload) != 1 || !payload || payload->kind() != kPayloadThumbnail)
                continue;
            QImage thumb;
            const auto bytes = payload->binary();
            if (!thumb.loadFromData(reinterpret_cast<const uchar*>(bytes.data()), static_cast<int>(bytes.size())))
                continue;
            const QRect frame = CPicListCtrl::FrameRect(cell);
            // The thumbnail is centred in its frame: a 120-pixel-wide image in a 160-pixel frame
            // starting at x 10 lands at x 30.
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
    // Registering the dialog makes ShowPreview deliver its content to this window; the
    // registration is cleared again before returning.
    services.SetPreviewWindow(dlg.Handle());
    // Shows node `id`, waits up to 20 s for the dialog to become ready and then 100 ms more for
    // painting, and returns whether it became ready.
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
        // DrawnRect is in the picture pane's coordinates, so it is shifted by the pane's position
        // inside the dialog.
        PrintDrawn(png, paths[found.picture], picture.DrawnRect().translated(picture.mapTo(&dlg, QPoint(0, 0))));

        CPicWnd alone(nullptr);
        alone.resize(480, 360);
        alone.show();
        // The window as the pane holds it: the same picture, in a window of its own.
        std::vector<std::byte> bytes(static_cast<std::size_t>(model.GetNode(partId, found.picture)->size));
        // The whole picture is read using the node's size, and the standalone window is shown and
        // saved only when every byte comes back.
        if (ReadPreviewData(partId, found.picture, bytes, bytes.size()) == bytes.size()) {
            alone.SetPicture(bytes, model.GetNode(partId, found.picture)->typeId);
            const QString windowPng = out + QStringLiteral("/picture-window") + suffix;
            ok = save(alone, windowPng) && ok;
            PrintDrawn(windowPng, paths[found.picture], alone.DrawnRect());
        }
    } else {
        // A picture that never previews fails the run; a missing text or video only skips its
        // shots.
        ok = false;
    }
    if (found.text && preview(found.text)) {
        ok = save(dlg, out + QStringLiteral("/preview-text") + suffix) && ok;
        // A single pass of events lets the hex tab paint before the dialog is saved again.
        dlg.Pane().OnHexTab();
        QApplication::processEvents();
        ok = save(dlg, out + QStringLiteral("/preview-hex") + suffix) && ok;
    }
    // A video without the player library fails the run without any preview attempt; when no video
    // was found, neither branch runs.
    if (found.video && !FindPlayerLibrary()) {
        ok = false;
    } else if (found.video && preview(found.video)) {
        CPreviewChildDlg& pane = dlg.Pane();
        pane.OnPlay();
        // Waits until the player reports a duration or the playback state drops to 0, whichever
        // comes first.
        waitUntil([&] { return pane.video.Duration() > 0 || pane.PlaybackState() == 0; }, 20000);
        if (!pane.video.GetPlayer() || pane.video.Duration() <= 0) {
            std::fprintf(stderr, "%s does not play: %s\n", paths[found.video].c_str(),
                         pane.playerLabel.DrawnText().toUtf8().constData());
            ok = false;
        } else if (pane.PlaybackState() == 1) {
            pane.OnPlay();  // paused
            if (Player* player = pane.video.GetPlayer())
                player->Seek(1500);
            // One second is given for the frame at the new position to arrive before the dialog is
            // saved.
            waitFor(1000);
            const QString png = out + QStringLiteral("/preview-video") + suffix;
            ok = save(dlg, png) && ok;
            const QImage frame = pane.video.LastFrame();
            if (!frame.isNull()) {
                // The rectangle is computed, not read back: the frame is scaled to fit the widget
                // keeping its aspect ratio, then centred. A 1280×720 frame in a 640×480 widget
                // becomes 640×360 at y 60.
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
        // Playback is stopped whenever the video preview came up, including the failure paths.
        pane.StopPlayback();
    }
    // Teardown runs in reverse order: unregister the dialog, stop the worker, clear the model and
    // reset the stored partition, so the next language's call starts empty.
    dlg.hide();
    services.SetPreviewWindow(0);
    StopPreviewWorker();
    model.Clear();
    StoreScanPart(CPartInfo{});
    return ok;
}

// ---- a damaged photo ----

namespace {

// A photo-like scene: sky, sun, sea and sand, or hills, in one of four
// moods; fine detail keeps its JPEG many sectors long.
QImage Scene(int mood) {
    // A fixed 640×480 canvas; `mood` indexes four-entry tables, so it must be between 0 and 3.
    QImage image(640, 480, QImage::Format_RGB32);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor skies[4][2] = {{QColor(70, 140, 230), QColor(200, 230, 250)},
                                {QColor(40, 90, 170), QColor(170, 210, 240)},
                                {QColor(120, 60, 130), QColor(250, 170, 90)},
                                {QColor(90, 130, 200), QColor(230, 235, 245)}};
    QLinearGradient sky(0, 0, 0, 300);
    sky.setColorAt(0, skies[mood][0]);
    sky.setColorAt(1, skies[mood][1]);
    p.fillRect(0, 0, 640, 300, sky);
    p.setPen(Qt::NoPen);
    p.setBrush(mood == 2 ? QColor(255, 120, 40) : QColor(255, 230, 120));
    // The sun moves 60 pixels left per mood and sits 30 pixels lower in mood 2: mood 2 puts its
    // centre at (340, 140).
    p.drawEllipse(QPointF(460 - 60 * mood, 110 + 30 * (mood == 2)), 46, 46);
    if (mood == 3) {
        p.setBrush(QColor(110, 120, 140));
        p.drawPolygon(QPolygonF({QPointF(0, 300), QPointF(180, 90), QPointF(330, 300)}));
        p.drawPolygon(QPolygonF({QPointF(220, 300), QPointF(420, 60), QPointF(640, 300)}));
        p.setBrush(Qt::white);
        p.drawPolygon(QPolygonF({QPointF(380, 107), QPointF(420, 60), QPointF(460, 107)}));
    }
    QLinearGradient sea(0, 300, 0, 480);
    sea.setColorAt(0, mood == 1 ? QColor(40, 110, 90) : QColor(30, 100, 170));
    sea.setColorAt(1, mood == 1 ? QColor(20, 70, 50) : QColor(10, 50, 110));
    p.fillRect(0, 300, 640, 180, sea);
    if (mood == 0) {
        p.setBrush(QColor(225, 205, 160));
        p.drawPolygon(QPolygonF({QPointF(0, 400), QPointF(640, 360), QPointF(640, 480), QPointF(0, 480)}));
    }
    // Ripples and grain.
    std::uint32_t seed = 12345u + static_cast<std::uint32_t>(mood);
    // A linear congruential step. The seed starts from the mood, so each scene's grain differs
    // between moods but is the same on every run.
    for (int i = 0; i < 3000; ++i) {
        seed = seed * 1103515245u + 12345u;
        // Both shifts leave at most 28 bits, so the ints are non-negative and the remainders stay
        // inside 640×480.
        const int x = static_cast<int>(seed >> 8) % 640, y = static_cast<int>(seed >> 4) % 480;
        // Each stroke is the pixel under it, lightened by 0 to 29 percent.
        const QColor c = QColor(image.pixel(x, y)).lighter(100 + static_cast<int>(seed % 30));
        p.setPen(c);
        p.drawLine(x, y, x + static_cast<int>(seed % 9), y);
    }
    p.end();
    return image;
}

// Encodes at quality 90 into memory. If encoding fails, the buffer stays empty and so does the
// result.
std::vector<std::byte> JpegOf(const QImage& image) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPG", 90);
    const auto* p = reinterpret_cast<const std::byte*>(bytes.constData());
    return {p, p + bytes.size()};
}

}  // namespace

// Builds a card image of four JPEG photos, one cut short, and describes them by hand as a found
// FAT32 volume with a DCIM folder. It then hands `visitor` the list, the thumbnails, and the
// damaged photo's preview and hex view. Failed checks clear `ok`, but the later windows are still
// visited.
bool VisitDamagedFilePreview(ShotVisitor& visitor, bool chinese, const QTemporaryDir& scratch) {
    SetUpEngine();
    const std::u16string names[4] = {chinese ? u"海滩.jpg" : u"beach.jpg", chinese ? u"湖边.jpg" : u"lake.jpg",
                                      chinese ? u"日落.jpg" : u"sunset.jpg", chinese ? u"雪山.jpg" : u"mountain.jpg"};
    // Index 0 is the photo cut short.
    const int damaged = 0;
    // The card: the photos one after another from sector 64; the dump ends
    // half-way into the damaged one, which is placed last.
    std::vector<std::byte> card(64 * 512);
    // Starts and byte sizes by photo index; the recorded sizes are the full JPEG sizes, even for
    // the photo that was cut.
    std::uint64_t lbas[4] = {}, sizes[4] = {};
    for (int k = 0; k < 4; ++k) {
        // For k = 0 to 3 this writes photos 1, 2, 3 and then 0, so photo 0 sits last and the card
        // ends inside it.
        const int i = (k + 1) % 4;  // the damaged photo last
        const std::vector<std::byte> jpeg = JpegOf(Scene(i));
        // The start is taken before the bytes are appended, so the first photo begins at sector
        // 64.
        lbas[i] = card.size() / 512;
        sizes[i] = jpeg.size();
        // The damaged photo keeps 55% of its bytes, rounded down to whole sectors; the others are
        // padded up. A 100000-byte JPEG keeps 55000 bytes, which is 107 sectors or 54784 bytes, or
        // takes 196 sectors (100352 bytes) when whole.
        const std::size_t kept = i == damaged ? jpeg.size() * 11 / 20 / 512 * 512 : (jpeg.size() + 511) / 512 * 512;
        // The min caps the copy at the JPEG's length; the next line pads a rounded-up photo with
        // zero bytes.
        card.insert(card.end(), jpeg.begin(), jpeg.begin() + static_cast<std::ptrdiff_t>(std::min(kept, jpeg.size())));
        card.resize(card.size() + (kept > jpeg.size() ? kept - jpeg.size() : 0));
    }
    const QString path = scratch.path() + QStringLiteral("/damaged-card.img");
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) ||
        file.write(reinterpret_cast<const char*>(card.data()), static_cast<qint64>(card.size())) !=
            static_cast<qint64>(card.size())) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return false;
    }
    file.close();

    CPartInfo device;
    device.openPath = path.toStdString();
    device.sectorCount = card.size() / 512;
    device.deviceSectorCount = device.sectorCount;
    // The whole card is stored as the carved scan device; the FAT32 record below sits on the same
    // file.
    device.fileSysType = kFsCarved;
    StoreScanPart(device);
    CPartInfo part;
    part.label = "CARD";
    part.fileSysType = kFsFoundFat32;
    part.openPath = device.openPath;
    part.sectorCount = device.sectorCount;
    AddRootNodes(part);
    CFileNode folderNode;
    InitNamedNode(folderNode, kRootNodeId, u"DCIM", kKindFolder);
    const std::uint32_t folder = AddFileNode(part, folderNode, true);
    std::uint32_t ids[4] = {};
    for (int i = 0; i < 4; ++i) {
        CFileNode n;
        InitNamedNode(n, folder, names[i], kKindFile);
        n.size = sizes[i];
        n.startLba = lbas[i];
        // Each photo gets its own date and time, derived from its index.
        n.ctime = n.mtime = PackDateTime(7, 14 + static_cast<std::uint32_t>(i), 2026, 9, 12 + 7 * static_cast<std::uint32_t>(i), 30);
        ids[i] = AddFileNode(part, n, true);
    }
    QtAppServices services;
    // Messages are answered with 0 without being shown, so no dialog waits for input.
    services.onShowMessage = [](const std::string&, const std::string&, const std::string&) { return 0; };
    CFoundFileModel& model = foundFileModel();
    model.Rebuild(nullptr, false);
    model.AddParsedPart(part, nullptr, false);
    const PartId partId = kFirstPartitionIndex;
    bool ok = true;

    // The list first, before anything has read a photo: the dump's end
    // marks the damaged one already.
    {
        CExplorerListCtrl list(nullptr);
        list.InitList(&model);
        model.AddView(list.Handle());
        list.resize(720, 8 + 6 * CExplorerListCtrl::kRowHeight);
        list.show();
        list.WindowProc(WM_FILEVIEW_RESET, partId, 0);
        list.WindowProc(WM_FILEVIEW_SHOWFOLDER, partId, folder);
        QApplication::processEvents();
        // The preview worker is started only after this check. A photo with no mark at this point
        // fails the run, though the list is still handed to the visitor.
        if (GetNodeMark(model, partId, ids[damaged]) == NodeMark::None) {
            std::fprintf(stderr, "the damaged photo was not marked before it was read\n");
            ok = false;
        }
        ok = visitor.Window(list, QStringLiteral("list-damaged")) && ok;
    }
    StartPreviewWorker();

    // The thumbnails, once the worker has looked at every photo.
    {
        CPicListCtrl view(nullptr, ViewMode::ByPath);
        view.InitList(model);
        model.AddView(view.Handle());
        // One row of four cells: 170 + 30 = 200 pixels high.
        view.resize(4 * CPicListCtrl::kCellWidth + 2 + view.verticalScrollBar()->sizeHint().width(), 170 + 30);
        view.show();
        view.WindowProc(WM_FILEVIEW_RESET, partId, 0);
        view.WindowProc(WM_FILEVIEW_SHOWFOLDER, partId, folder);
        view.viewport()->repaint();
        const auto looked = [&] {
            for (std::uint32_t id : ids) {
                auto node = model.GetNode(partId, id);
                if (!node || node->contentState() == kContentQueued || node->contentState() == kContentUnknown)
                    return false;
            }
            // Beyond every photo being judged, the wait also needs the damaged photo to report
            // lost bytes.
            return model.GetNode(partId, ids[damaged])->readLost();
        };
        waitUntil(looked, 20000);
        waitFor(100);
        // Tested again because waitUntil gives no result of its own.
        if (!looked()) {
            std::fprintf(stderr, "the damaged photo was not found damaged\n");
            ok = false;
        }
        ok = visitor.Window(view, QStringLiteral("thumbnails-damaged")) && ok;
    }

    // The preview of the damaged photo, and its bytes.
    {
        CPreviewDlg dlg;
        services.SetPreviewWindow(dlg.Handle());
        // The damaged photo is previewed directly, by its id, without going through the thumbnail
        // view.
        CPreviewDlg::ShowPreview(partId, ids[damaged]);
        waitUntil([&] { return dlg.Ready(); }, 20000);
        waitFor(100);
        if (!dlg.Ready()) {
            std::fprintf(stderr, "the damaged photo's preview did not come\n");
            ok = false;
        }
        ok = visitor.Window(dlg, QStringLiteral("preview-damaged")) && ok;
        dlg.Pane().OnHexTab();
        QApplication::processEvents();
        ok = visitor.Window(dlg, QStringLiteral("preview-damaged-hex")) && ok;
        dlg.hide();
        services.SetPreviewWindow(0);
    }
    StopPreviewWorker();
    model.Clear();
    StoreScanPart(CPartInfo{});
    return ok;
}
