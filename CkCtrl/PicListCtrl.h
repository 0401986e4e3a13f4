// The thumbnail view of the found files: the contents of one folder of the
// model as a grid of 126 x 170 cells, each a frame with the file's
// thumbnail, text excerpt or type icon, a tick box and the name; a file
// known to be damaged (FileModel/NodeMarks.h) carries a red mark in its
// frame's corner, a red name and a tooltip that says why. The view
// keeps only node ids and draws only the cells on screen; a cell drawn for
// the first time asks the preview worker for a content check, and the
// worker's WM_FILEVIEW_CONTENTREADY repaints it with the payload.
#pragma once

#include <QAbstractScrollArea>
#include <QImage>
#include <QRect>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "FileModel/FoundFileModel.h"
#include "FileModel/NodeMarks.h"
#include "Platform/Ui/DeviceContext.h"
#include "Platform/Ui/UiDialogs.h"
#include "Platform/Ui/WindowRegistry.h"

class CPicListCtrl : public QAbstractScrollArea {
    Q_OBJECT
public:
    static constexpr int kControlId = 1004;
    static constexpr int kCellWidth = 126;
    static constexpr int kCellHeight = 170;
    // Context-menu commands.
    static constexpr int kIdShowDetail = 1235;
    static constexpr int kIdRecover = 1237;
    static constexpr int kIdOpen = 1236;
    static constexpr int kIdPreview = 1238;
    static constexpr int kIdRename = 1232;

    explicit CPicListCtrl(QWidget* parent, ViewMode mode);
    ~CPicListCtrl() override;

    // Once, by the owning view: the model and the tick pictures.
    void InitList(CFoundFileModel& model);
    // Reloads the cells of (shown part, shown folder), sorted by name.
    void LoadFolder();
    // Appends the ids new in the shown folder, keeping the order shown.
    void AppendNewItems();
    // The cell index under a point of the viewport, or -1.
    int HitTestCell(QPoint point) const;
    bool IsClickedFolder();
    // The context menu for the clicked node (Preview only for a file).
    std::vector<platform::ui::MenuItem> BuildContextMenu(bool clickedFolder) const;
    // Runs a context-menu command on the clicked node.
    void OnMenuCommand(int command);

    // The model's view messages; 0 in every case.
    std::intptr_t WindowProc(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam);
    platform::ui::WindowHandle Handle() const { return registered_.handle(); }

    // One cell into the surface at `bounds` (viewport pixels).
    void DrawIconItem(const NodeInfo& node, platform::ui::DeviceContext& dc, std::uint32_t nodeId,
                      const QRect& bounds);
    // A cell's bounds in viewport pixels.
    QRect CellRect(int index) const;
    static QRect FrameRect(const QRect& bounds) { return {bounds.left() + 3, bounds.top(), 120, 120}; }
    static QRect TickRect(const QRect& bounds) { return {bounds.left() + 7, bounds.top() + 124, 16, 16}; }
    static QRect TickHitRect(const QRect& bounds) { return {bounds.left() + 2, bounds.top() + 123, 20, 20}; }
    static QRect CaptionRect(const QRect& bounds) { return {bounds.left() + 25, bounds.top() + 119, 98, 25}; }
    // Below the name, in the caption box: a folder's file count.
    static QRect CountRect(const QRect& bounds) { return {bounds.left() + 25, bounds.top() + 140, 98, 22}; }
    static QRect LostMarkRect(const QRect& bounds) { return {bounds.left() + 102, bounds.top() + 3, 18, 18}; }
    // What a cell's tooltip says: why its file is marked damaged (and how
    // much of it could be read, from its thumbnail), or nothing.
    QString CellToolTip(int cell);
    // Whether and why a cell's file is marked damaged.
    NodeMark CellMark(int cell);

    ViewMode Mode() const { return mode_; }
    PartId ShownPart() const { return shownPart_; }
    std::uint32_t ShownFolder() const { return shownFolder_; }
    const std::vector<std::uint32_t>& ShownIds() const { return shownIds_; }
    int FirstVisible() const { return firstVisible_; }
    int VisibleCount() const { return visibleCount_; }
    int ClickedNode() const { return clickedNode_; }
    int SelectedCell() const { return selected_; }
    // The name line of a cell as drawn: the name, cut only where it is
    // wider than `width` pixels (0: no limit).
    QString CellCaption(const NodeInfo& node, int width = 0) const;
    // The line below a folder's name: its file count, "(6 files)"; empty
    // for a file.
    static QString CellCountLine(const NodeInfo& node);
    // Cells repainted since the last call (tests and the bench count them).
    int TakeDrawnCells() { return std::exchange(drawnCells_, 0); }

    // What the page does for the view: show the detail list, preview a file,
    // ask the rename dialog for a new name (false: cancelled).
    std::function<void()> onShowDetail;
    std::function<void(PartId part, std::uint32_t nodeId)> onPreview;
    std::function<bool(PartId part, std::uint32_t nodeId, std::u16string& newName)> onRename;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool viewportEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    // The file menu for the cell (-1: below the cells, its commands refuse).
    void ShowContextMenu(int cell, QPoint globalPos);
    void wheelEvent(QWheelEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    int Columns() const;
    void UpdateScrollRange();
    void UpdateVisibleCount();
    void FetchIds(std::vector<std::uint32_t>& ids);
    std::optional<NodeInfo> ResolveNode(std::uint32_t id);
    void ShowMessage(const char* key);

    CFoundFileModel* model_ = nullptr;
    ViewMode mode_;
    std::vector<std::uint32_t> shownIds_;
    std::uint32_t slotsRead_ = 0;  // of the shown path folder (FetchShownIds)
    PartId shownPart_ = 0;
    std::uint32_t shownFolder_ = 5;
    int firstVisible_ = 0;
    int visibleCount_ = 0;
    int clickedNode_ = -1;
    int selected_ = -1;
    int drawnCells_ = 0;
    QImage tickImages_[3];
    platform::ui::RegisteredWindow registered_;
};
