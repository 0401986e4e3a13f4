/*
 * Draws the current scan's chunk map into a fixed 800 x 480 image and paints it in a fixed-size
 * dialog with OK and Cancel buttons. The map is read again through GetScanStateMap on every paint,
 * so the window shows the state as of its last repaint.
 */
#include "App/ShowScanStateDlg.h"

#include <QDialogButtonBox>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include "CkCtrl/SkinDialog.h"
#include "DiskScan/ChunkQueue.h"
#include "Platform/Ui/Controls.h"

namespace {
const QColor kScanned(0xFF, 0x00, 0x00);
const QColor kNotScanned(0xC0, 0xC0, 0xC0);
// Matches the map's byte for a scanned chunk. Any other byte is drawn as not scanned.
constexpr std::uint8_t kMapChunkScanned = 2;
}  // namespace

QImage RenderScanStateMap(const std::vector<std::uint8_t>& map) {
    QImage image(kScanMapWidth, kScanMapHeight, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter p(&image);
    p.setPen(Qt::black);
    p.setBrush(Qt::white);
    p.drawRect(0, 0, kScanMapWidth - 1, kScanMapHeight - 1);
    if (map.empty())
        return image;
    // Chunks per cell: 1 up to 96,000 chunks, then as many as make the map fit.
    const std::size_t perCell = (map.size() + kScanMapCells - 1) / kScanMapCells;
    const std::size_t cells = (map.size() + perCell - 1) / perCell;
    for (std::size_t cell = 0; cell < cells; ++cell) {
        const std::size_t first = cell * perCell;
        const std::size_t last = std::min(map.size(), first + perCell);
        bool all = true;
        for (std::size_t i = first; i < last && all; ++i)
            all = map[i] == kMapChunkScanned;
        // Cell 401 lands at x 2, y 2. The last possible cell, 95,999, starts at y 478 and stays
        // inside the 480-pixel height.
        const int x = static_cast<int>(cell % kScanMapCellsPerRow) * 2;
        const int y = static_cast<int>(cell / kScanMapCellsPerRow) * 2;
        p.fillRect(x, y, 2, 2, all ? kScanned : kNotScanned);
    }
    return image;
}

CShowScanStateDlg::CShowScanStateDlg(QWidget* parent) : QDialog(parent) {
    setWindowTitle("Dialog");
    // The map at (10, 10), the two buttons below it.
    setFixedSize(kScanMapWidth + 20, kScanMapHeight + 60);
    auto* ok = new QPushButton("OK", this);
    auto* cancel = new QPushButton("Cancel", this);
    platform::ui::setControlId(ok, IDOK);
    platform::ui::setControlId(cancel, IDCANCEL);
    ok->setGeometry(width() - 240, height() - 40, 100, 28);
    cancel->setGeometry(width() - 120, height() - 40, 100, 28);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

QImage CShowScanStateDlg::MapImage() const {
    std::vector<std::uint8_t> map;
    GetScanStateMap(map);
    return RenderScanStateMap(map);
}

void CShowScanStateDlg::paintEvent(QPaintEvent* event) {
    QDialog::paintEvent(event);
    QPainter p(this);
    p.drawImage(10, 10, MapImage());
}
