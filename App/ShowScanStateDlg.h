// A diagnostic window that paints the map of the current scan's chunks:
// red for a scanned chunk, silver for any other, 400 chunks a row in cells
// of 2 x 2 pixels, so that the whole map fits 800 x 480 pixels; a map of
// more than 96,000 chunks gives each cell several chunks, red only when all
// of them are scanned.
#pragma once

#include <QDialog>
#include <QImage>
#include <cstdint>
#include <vector>

constexpr int kScanMapWidth = 800;
constexpr int kScanMapHeight = 480;
constexpr int kScanMapCellsPerRow = 400;
constexpr int kScanMapCells = kScanMapCellsPerRow * (kScanMapHeight / 2);

// The framed 800 x 480 picture of a chunk map (one byte a chunk, 2 = scanned).
QImage RenderScanStateMap(const std::vector<std::uint8_t>& map);

class CShowScanStateDlg : public QDialog {
    Q_OBJECT
public:
    explicit CShowScanStateDlg(QWidget* parent = nullptr);
    // The picture as the window paints it (the current scan's map, or only
    // the frame without one).
    QImage MapImage() const;

protected:
    void paintEvent(QPaintEvent* event) override;
};
