// The thumbnail view and the picture window under load: a folder of 200,000
// files loaded into CPicListCtrl (ids only, sorted by name), one screen
// painted at 50 places while scrolling through it, and an 8000 x 6000 JPEG
// decoded and drawn by CPicWnd as the preview shows it.
#include <QApplication>
#include <QBuffer>
#include <QImage>
#include <QScrollBar>
#include <chrono>
#include <cstdio>
#include <string>

#include "Base/FileTypeId.h"
#include "Base/TextUtil.h"
#include "CkCtrl/PicListCtrl.h"
#include "CkCtrl/PicWnd.h"
#include "FileModel/EngineSetup.h"
#include "FileModel/FoundFileModel.h"
#include "FileModel/NodeTable.h"
#include "bench/BenchStep.h"

namespace {

// Each file is one id in the view; the step labels below say 200,000, so they go stale if this
// changes.
constexpr int kFiles = 200000;

// Milliseconds as a double on the steady clock, so paints shorter than a millisecond still add to
// the totals.
double msSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    SetUpEngine();
    CFoundFileModel& model = foundFileModel();
    model.Rebuild(nullptr, false);
    {
        Step step("model: 200,000 files in one folder");
        CPartInfo part;
        part.label = "BENCH";
        part.fileSysType = kFsFoundFat32;
        // The root nodes go in first, since every file below names kRootNodeId as its parent.
        AddRootNodes(part);
        for (int i = 0; i < kFiles; ++i) {
            CFileNode node;
            // Names in a shuffled order, so the view really sorts.
            char name[32];
            // 200,000 draws from a million six-digit numbers can repeat, so some names occur more
            // than once.
            std::snprintf(name, sizeof name, "IMG_%06u.JPG", (nextRandom() % 1000000));
            InitNamedNode(node, kRootNodeId, utf8ToUtf16(name), kKindFile);
            node.size = 0;  // no content check: the bench measures the view
            AddFileNode(part, node, true);
        }
        model.AddParsedPart(part, nullptr, false);
    }
    CPicListCtrl view(nullptr, ViewMode::ByPath);
    view.InitList(model);
    view.resize(1280, 800);
    view.show();
    // The window is shown and pending events are handled before any timing, so the work of showing
    // it is not counted in the load or paint steps.
    app.processEvents();
    {
        Step step("LoadFolder (200,000 ids, sorted by name)");
        view.WindowProc(WM_FILEVIEW_RESET, kFirstPartitionIndex, 0);
    }
    std::printf("cells: %zu\n", view.ShownIds().size());
    double total = 0, worst = 0;
    int cells = 0;
    QScrollBar* bar = view.verticalScrollBar();
    for (int i = 0; i < 50; ++i) {
        // Widened to long long so maximum times i cannot overflow int; i = 0 lands at the top and
        // i = 49 at the maximum, giving 50 evenly spread positions.
        bar->setValue(static_cast<int>(static_cast<long long>(bar->maximum()) * i / 49));
        const auto start = std::chrono::steady_clock::now();
        // Qt's repaint paints at once rather than queueing an update, so the time measured covers
        // the paint itself.
        view.viewport()->repaint();
        const double ms = msSince(start);
        total += ms;
        worst = std::max(worst, ms);
        // Summed over the 50 paints and divided by 50 below to give the cells drawn per screen.
        cells += view.TakeDrawnCells();
    }
    std::printf("%-40s %9.1f ms (worst %.1f ms, %d cells a screen)\n", "paint one screen while scrolling", total / 50,
                worst, cells / 50);

    QImage big(8000, 6000, QImage::Format_RGB32);
    for (int y = 0; y < big.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(big.scanLine(y));
        for (int x = 0; x < big.width(); ++x)
            line[x] = qRgb(x * 255 / 8000, y * 255 / 6000, (x ^ y) & 0xFF);
    }
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    big.save(&buffer, "JPG", 90);
    std::printf("JPEG: %lld bytes\n", static_cast<long long>(jpeg.size()));
    CPicWnd picture(nullptr);
    picture.resize(800, 520);
    picture.show();
    {
        Step step("preview: decode an 8000 x 6000 JPEG");
        // Decoding is timed on its own here; drawing the fitted picture is the next step.
        picture.SetPicture(std::as_bytes(std::span(jpeg.constData(), static_cast<std::size_t>(jpeg.size()))),
                           FileTypeId::Jpeg);
    }
    {
        Step step("preview: draw it fitted");
        picture.repaint();
    }
    std::printf("decoded: %dx%d\n", picture.Picture().width(), picture.Picture().height());
    // The exit code fails the run when the JPEG did not decode.
    return picture.HasPicture() ? 0 : 1;
}
