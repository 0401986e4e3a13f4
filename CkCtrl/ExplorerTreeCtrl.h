// The folder tree of a results view: a root per record of the found-files
// model (the partition records in the by-path and search modes, the one
// classification record in a type or time mode) and below it the folders
// that hold something, loaded when an item is first expanded. Each item
// shows the model's tick (unticked, ticked, partly ticked); a click on it
// asks the model to toggle the node. Selecting a folder makes the other
// views show it.
#pragma once

#include <QElapsedTimer>
#include <QTreeWidget>
#include <cstdint>
#include <optional>
#include <string>

#include "CkCtrl/ExplorerHost.h"
#include "FileModel/FoundFileModel.h"
#include "Platform/Ui/WindowRegistry.h"

class CExplorerTreeCtrl : public QTreeWidget {
    Q_OBJECT
public:
    static constexpr int kControlId = 1002;
    // Item data roles: the node id, a root's record, the tick (CheckState + 1;
    // 0 none).
    static constexpr int kNodeRole = Qt::UserRole;
    static constexpr int kPartRole = Qt::UserRole + 1;
    static constexpr int kStateRole = Qt::UserRole + 2;
    static constexpr int kTickSize = 16;

    explicit CExplorerTreeCtrl(QWidget* parent);
    ~CExplorerTreeCtrl() override;

    void InitImageLists();
    void AddPartRoot(PartId part, bool atFront = false);
    void ExpandPartRoot(PartId part);
    void ExpandItem(PartId part, QTreeWidgetItem* item, std::uint32_t folder);
    void RefreshChildren(PartId part, CFoundFileModel& model, QTreeWidgetItem* item);
    void SelectFolderItem(std::uint32_t folder, PartId part);
    QTreeWidgetItem* FindChildItem(PartId part, std::uint32_t id, QTreeWidgetItem* parent);
    QTreeWidgetItem* FindRootItem(PartId part);
    void UpdateChildStates(QTreeWidgetItem* item, PartId part);
    void UpdateRootState(PartId part, QTreeWidgetItem* root);
    void DeleteChildItems(QTreeWidgetItem* item);
    // The record of an item: the one its root item was made for.
    std::optional<PartId> GetItemPart(const QTreeWidgetItem* item) const;
    // The tick of an item (0 none, 1 unticked, 2 ticked, 3 partly).
    static int ItemStateImage(const QTreeWidgetItem* item);
    // Where an item's tick is drawn and clicked, in viewport pixels.
    QRect TickRect(const QTreeWidgetItem* item) const;

    // The context menu at a viewport point: shown only on an item.
    void OnRightClick(QPoint viewportPos);
    void OnCommand(int command);
    void OnRecover();
    void OnRename();

    std::intptr_t WindowProc(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam);
    platform::ui::WindowHandle Handle() const { return registered_.handle(); }

    CFoundFileModel* model = nullptr;
    IExplorerHost* host = nullptr;
    ViewMode viewMode = ViewMode::ByPath;
    PartId LastRootPart() const { return lastRootPart_; }
    PartId ClickedPart() const { return clickedPart_; }
    std::uint32_t ClickedNode() const { return clickedNode_; }

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    QTreeWidgetItem* MakeFolderItem(QTreeWidgetItem* parent, const QString& text, std::uint32_t id, int checkState,
                                    bool hasSubfolders);
    bool FetchChildren(PartId part, std::uint32_t id, std::vector<std::uint32_t>& ids, bool foldersOnly);
    bool IsValidPart(PartId part);
    void ToggleItem(QTreeWidgetItem* item);
    void OnItemExpanded(QTreeWidgetItem* item);
    void OnCurrentItemChanged(QTreeWidgetItem* item);
    void ResetRoots();
    void RefreshStates(PartId part);
    // Brings record 3's root up to date as carved files arrive: at once,
    // or, when the last refresh is under kCarvedRefreshMs old, once that
    // much time has passed (a refresh reads every child of the shown type
    // folders, so one per file would make a big scan quadratic).
    void OnCarvedFilesAdded();
    void RefreshCarvedRoot();

    PartId lastRootPart_ = 4096;
    PartId clickedPart_ = 0;
    std::uint32_t clickedNode_ = 0;
    QIcon driveIcon_, folderIcon_;
    static constexpr int kCarvedRefreshMs = 100;
    QElapsedTimer lastCarvedRefresh_;
    bool carvedRefreshDue_ = false;
    platform::ui::RegisteredWindow registered_;
};
