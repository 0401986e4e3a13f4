// The detail list of a results view: one folder of the found-files model in
// four columns (name, size, creation and modification time) with a tick per
// row, file-type icons, sorting by column and a context menu; the row of a
// file known to be damaged (FileModel/NodeMarks.h) is red, with a tooltip
// that says why. The list is virtual: it keeps only the node ids of the
// folder shown and asks the model for a row's texts when the row is drawn. A tick only pictures the model's
// state; clicking it (or Space) asks the model to change it, and the model's
// WM_FILEVIEW_CHECKCHANGED repaints the list.
#pragma once

#include <QString>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "CkCtrl/ExplorerHost.h"
#include "CkCtrl/SkinListCtrl.h"
#include "FileModel/FoundFileModel.h"
#include "FileModel/NodeMarks.h"
#include "Platform/Ui/UiDialogs.h"
#include "Platform/Ui/WindowRegistry.h"

class CExplorerListCtrl : public CSkinListCtrl {
    Q_OBJECT
public:
    static constexpr int kControlId = 1003;
    static constexpr int kRowHeight = 25;
    // Folders with fewer rows than this are sorted by name when loaded.
    static constexpr std::size_t kSortOnLoadLimit = 10000;

    explicit CExplorerListCtrl(QWidget* parent);
    ~CExplorerListCtrl() override;

    // The model, the look, the icons and the columns; once.
    void InitList(CFoundFileModel* model);
    void InitFileIcons();
    void InsertColumns();
    void SetColumnWidths(int name, int size, int created, int modified);

    // Reloads the rows of (shown part, shown folder).
    void LoadFolder();
    // Appends ids new in the shown folder behind the rows shown, keeping
    // their order.
    void AppendNewItems();
    // No rows (a new scan starts).
    void ClearItems();
    void SortByColumn(int column);
    int GetIconIndex(const std::u16string& name, bool isFolder);
    // "      0 KB", "      1 KB" below 1 KB, else "%7llu KB" rounded at 500.
    static std::string FormatNodeSize(std::uint64_t size);
    void BuildContextMenu(std::vector<platform::ui::MenuItem>& menu, bool clickedFolder) const;
    bool IsClickedFolder();

    // The context menu's commands on the clicked node.
    void OnShowIcon();
    void OnOpen();
    void OnPreview();
    void OnRecover();
    void OnRename();
    void OnCommand(int command);
    // The right click at a viewport point: the clicked node, the menu, the
    // chosen command.
    void OnRightClick(QPoint viewportPos);
    // Opens the first selected row: a folder in every view, a file in the
    // preview.
    void OnDoubleClick();
    // The tick of a row toggled through the model.
    void ToggleRow(int row);

    // The model's view messages; 0.
    std::intptr_t WindowProc(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam);
    platform::ui::WindowHandle Handle() const { return registered_.handle(); }

    // The text of a row's column; empty when the node no longer resolves.
    QString RowText(int row, int column);
    // The model's tick of a row's node (0 when it cannot be read).
    CheckState RowCheckState(int row);
    // Whether and why a row's file is marked damaged (red, with a tooltip).
    NodeMark RowMark(int row);

    ViewMode viewMode = ViewMode::ByPath;
    IExplorerHost* host = nullptr;
    PartId ShownPart() const { return shownPart_; }
    std::uint32_t ShownFolder() const { return shownFolder_; }
    void SetShown(PartId part, std::uint32_t folder) { shownPart_ = part, shownFolder_ = folder; }
    const std::vector<std::uint32_t>& ShownIds() const { return shownIds_; }
    int SortColumn() const { return sortColumn_; }
    bool SortAscending() const { return sortAscending_; }
    std::int64_t ClickedNode() const { return clickedNode_; }
    const std::vector<std::u16string>& IconKeys() const { return iconKeys_; }

protected:
    void DrawCheckBox(DeviceContext& dc, int row) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    friend class ExplorerListModel;
    bool FetchIds(std::vector<std::uint32_t>& ids);
    std::optional<NodeInfo> ResolveRow(int row);
    std::optional<NodeInfo> ResolveClicked();
    void Repaint();

    CFoundFileModel* model_ = nullptr;
    std::vector<std::uint32_t> shownIds_;
    std::uint32_t slotsRead_ = 0;  // of the shown path folder (FetchShownIds)
    int sortColumn_ = -1;
    bool sortAscending_ = true;
    std::vector<std::u16string> iconKeys_;
    PartId shownPart_ = 0;
    std::uint32_t shownFolder_ = kRootNodeId;
    std::int64_t clickedNode_ = -1;
    class ExplorerListModel* rows_ = nullptr;
    platform::ui::RegisteredWindow registered_;
};
