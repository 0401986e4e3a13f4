/*
 * Shows the found-files model as a folder tree: one root per record, or one class root in by-type
 * views, with folders loaded only when their item is first expanded. Every item carries its node
 * id and its tick state plus one, where 0 draws no tick; only a root carries its part, which
 * descendants find by walking up. A "***" child stands for unloaded subfolders so the item can be
 * expanded. A tick click or Space asks the model to toggle, and the model's
 * WM_FILEVIEW_CHECKCHANGED, dispatched by WindowProc, reads the ticks back. Making an item current
 * tells the views to show its folder.
 */
#include "CkCtrl/ExplorerTreeCtrl.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QTimer>
#include <unordered_map>

#include "Base/LangText.h"
#include "Base/TextUtil.h"
#include "CkCtrl/ExplorerCommands.h"
#include "CkCtrl/ProgramBitmaps.h"
#include "FileModel/Preview/SysIcon.h"

namespace {

// The text of the dummy child that stands for unloaded subfolders; it gets no node id, so its id
// reads as 0.
const QString kPlaceholder = QStringLiteral("***");

// The tick pictures with their black made transparent: 1 unticked, 2
// ticked, 3 partly ticked (index 0 is never drawn).
QImage Keyed(int id) {
    // Converting to ARGB32 gives an alpha channel, so writing 0 over a pixel whose RGB is black
    // makes it fully transparent; other pixels keep their alpha.
    QImage image = ProgramBitmap(id).convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if ((image.pixel(x, y) & 0xFFFFFF) == 0)
                image.setPixel(x, y, 0);
    return image;
}

const QImage& TickImage(int state) {
    // Built once, on first use. A stored state of 1 selects index 0 (off), 2 on and 3 partial;
    // clamping sends anything out of range to the nearest end, so 7 draws partial.
    static const QImage images[3] = {Keyed(kBmpCheckOff), Keyed(kBmpCheckOn), Keyed(kBmpCheckPartial)};
    return images[std::clamp(state - 1, 0, 2)];
}

// Draws an item's tick left of its picture and text.
class TickDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        // The stored state is the model's tick plus one; 0, as on placeholders that have no state
        // role, draws no tick.
        const int state = index.data(CExplorerTreeCtrl::kStateRole).toInt();
        QStyleOptionViewItem rest = option;
        if (state > 0) {
            const QRect r = option.rect;
            const int size = CExplorerTreeCtrl::kTickSize;
            painter->drawImage(QRect(r.left(), r.top() + (r.height() - size) / 2, size, size), TickImage(state));
        }
        // The icon and text move right by the tick's width plus a 2-pixel gap even when no tick is
        // drawn, so all items line up.
        rest.rect.setLeft(option.rect.left() + CExplorerTreeCtrl::kTickSize + 2);
        QStyledItemDelegate::paint(painter, rest, index);
    }
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QSize s = QStyledItemDelegate::sizeHint(option, index);
        // Widens by the same tick width and gap that paint reserves; rows are at least 18 pixels
        // high so the tick fits.
        return {s.width() + CExplorerTreeCtrl::kTickSize + 2, std::max(s.height(), 18)};
    }
};

// Checks only the first child: a placeholder is added only to fresh items, and ExpandItem replaces
// all children at once, so it is never mixed with real children.
bool IsPlaceholder(const QTreeWidgetItem* item) {
    return item && item->childCount() > 0 && item->child(0)->text(0) == kPlaceholder &&
           item->child(0)->data(0, CExplorerTreeCtrl::kNodeRole).toUInt() == 0;
}

// Gives an item an expand arrow without reading its children; the first expansion replaces it.
void AddPlaceholder(QTreeWidgetItem* item) {
    auto* p = new QTreeWidgetItem(item);
    p->setText(0, kPlaceholder);
}

}  // namespace

CExplorerTreeCtrl::CExplorerTreeCtrl(QWidget* parent)
    : QTreeWidget(parent),
      registered_(this, [this](std::uint32_t m, std::uintptr_t w, std::intptr_t l) { return WindowProc(m, w, l); }) {
    setHeaderHidden(true);
    setColumnCount(1);
    setItemDelegate(new TickDelegate(this));
    setRootIsDecorated(true);
    setUniformRowHeights(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // The single column grows to its widest item, so deep names scroll horizontally rather than
    // being cut.
    header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    header()->setStretchLastSection(false);
    setStyleSheet(QStringLiteral("QTreeView { border: 1px solid #CACCCF; }"));
    // Expanding an item loads its subfolders; this also runs for expansions made in code, which
    // SelectFolderItem relies on.
    connect(this, &QTreeWidget::itemExpanded, this, [this](QTreeWidgetItem* item) { OnItemExpanded(item); });
    // Each change of the current item, by click, key or code, tells the views to show that folder.
    connect(this, &QTreeWidget::currentItemChanged, this,
            [this](QTreeWidgetItem* current, QTreeWidgetItem*) { OnCurrentItemChanged(current); });
}

CExplorerTreeCtrl::~CExplorerTreeCtrl() = default;

void CExplorerTreeCtrl::InitImageLists() {
    CSysIcon& icons = SysIcon();
    folderIcon_ = QIcon(QPixmap::fromImage(icons.Image(icons.FolderIndex())));
    QIcon drive = QIcon::fromTheme(QStringLiteral("drive-harddisk"));
    // Falls back to the folder picture where the icon theme has no drive icon.
    driveIcon_ = drive.isNull() ? folderIcon_ : drive;
    setIconSize(QSize(16, 16));
}

bool CExplorerTreeCtrl::FetchChildren(PartId part, std::uint32_t id, std::vector<std::uint32_t>& ids,
                                      bool foldersOnly) {
    // Cleared first, so the caller sees no ids on every failure.
    ids.clear();
    if (!model)
        return false;
    // A part with the kClassPartBase bit set is a class view's record; the class lookup takes the
    // node id before the part.
    if (part & kClassPartBase)
        return model->GetClassChildIds(id, part, ids, foldersOnly);
    return model->GetChildIds(part, id, ids, foldersOnly);
}

bool CExplorerTreeCtrl::IsValidPart(PartId part) {
    // Class parts are valid while their offset from kClassPartBase is below kClassRecordCount;
    // other parts must be below the model's record count.
    if (part & kClassPartBase)
        return part - kClassPartBase < kClassRecordCount;
    return model && part < model->RecordCount();
}

void CExplorerTreeCtrl::AddPartRoot(PartId part, bool atFront) {
    std::string title;
    if (!model || !model->HasRoot(part) || !model->GetPartTitle(part, title))
        return;
    // The carved files' record shows once it holds a file: a scan that
    // carved nothing shows its volumes alone, not an empty "00 (0 files)".
    if (part == kCarvedRecordIndex) {
        CPartInfo carved;
        // A carved record whose info cannot be read is skipped like an empty one.
        if (!model->GetPart(part, carved) || carved.nodes().fileCount == 0)
            return;
    }
    auto* root = new QTreeWidgetItem;
    root->setText(0, QString::fromStdString(title));
    root->setIcon(0, driveIcon_);
    root->setData(0, kNodeRole, kRootNodeId);
    // The record goes with the item: a renamed root keeps it.
    root->setData(0, kPartRole, part);
    // Unticked until the model's ticks are read (check-box trees start so).
    root->setData(0, kStateRole, kCheckNone + 1);
    // Every root starts expandable; its children are read when it is first expanded.
    AddPlaceholder(root);
    // atFront puts the root first, as the carved files' record needs; otherwise it goes last.
    if (atFront)
        insertTopLevelItem(0, root);
    else
        addTopLevelItem(root);
}

// Linear search by the part stored on each root; the first match wins.
QTreeWidgetItem* CExplorerTreeCtrl::FindRootItem(PartId part) {
    for (int i = 0; i < topLevelItemCount(); ++i) {
        QTreeWidgetItem* root = topLevelItem(i);
        if (root->data(0, kPartRole).toUInt() == part)
            return root;
    }
    return nullptr;
}

void CExplorerTreeCtrl::ExpandPartRoot(PartId part) {
    if (QTreeWidgetItem* root = FindRootItem(part))
        root->setExpanded(true);
}

// Only a root stores its part, so any item climbs to its top-level ancestor; a null item or a root
// without a part gives no part.
std::optional<PartId> CExplorerTreeCtrl::GetItemPart(const QTreeWidgetItem* item) const {
    if (!item)
        return std::nullopt;
    while (item->parent())
        item = item->parent();
    const QVariant part = item->data(0, kPartRole);
    if (!part.isValid())
        return std::nullopt;
    return static_cast<PartId>(part.toUInt());
}

int CExplorerTreeCtrl::ItemStateImage(const QTreeWidgetItem* item) {
    return item ? item->data(0, kStateRole).toInt() : 0;
}

QTreeWidgetItem* CExplorerTreeCtrl::MakeFolderItem(QTreeWidgetItem* parent, const QString& text, std::uint32_t id,
                                                   int checkState, bool hasSubfolders) {
    auto* item = new QTreeWidgetItem(parent);
    item->setText(0, text);
    item->setIcon(0, folderIcon_);
    item->setData(0, kNodeRole, id);
    // Stored plus one so that 0 is left to mean no tick.
    item->setData(0, kStateRole, checkState + 1);
    // A folder without subfolders gets no placeholder and so no expand arrow.
    if (hasSubfolders)
        AddPlaceholder(item);
    return item;
}

void CExplorerTreeCtrl::ExpandItem(PartId part, QTreeWidgetItem* item, std::uint32_t folder) {
    if (!item || !model)
        return;
    // An item with real children is loaded already; one with no children or only the placeholder
    // is (re)loaded.
    if (item->childCount() > 0 && !IsPlaceholder(item))
        return;  // loaded already
    DeleteChildItems(item);
    std::vector<std::uint32_t> ids;
    // Only subfolders become items; a node the model no longer resolves is skipped below.
    FetchChildren(part, folder, ids, true);
    for (std::uint32_t id : ids) {
        auto node = model->GetNode(part, id);
        if (!node)
            continue;
        std::string title;
        CheckState state = kCheckNone;
        // The model's folder title is preferred, else the node's UTF-16 name is shown as UTF-8;
        // the tick comes from the node, not from the state GetFolderTitle writes.
        if (!model->GetFolderTitle(id, part, title, state))
            title = utf16ToUtf8(node->name);
        MakeFolderItem(item, QString::fromStdString(title), id, node->checkState(), model->HasSubfolders(part, id));
    }
}

// Brings the loaded parts of a subtree up to date without rebuilding it: titles are renewed and
// new child folders appended, while existing items are never removed or reordered, so expansion
// and selection survive.
void CExplorerTreeCtrl::RefreshChildren(PartId part, CFoundFileModel& m, QTreeWidgetItem* item) {
    if (!item)
        return;
    // The children shown, each counted once; new ids are appended, none is
    // removed or moved.
    std::unordered_map<std::uint32_t, std::uint32_t> shown;
    // An item still holding its placeholder has nothing loaded to refresh.
    const bool loaded = !IsPlaceholder(item);
    for (int i = 0; loaded && i < item->childCount(); ++i) {
        QTreeWidgetItem* child = item->child(i);
        const std::uint32_t id = child->data(0, kNodeRole).toUInt();
        std::string title;
        CheckState state = kCheckNone;
        if (m.GetFolderTitle(id, part, title, state) && QString::fromStdString(title) != child->text(0))
            child->setText(0, QString::fromStdString(title));
        // Descends before counting, so grandchildren are refreshed too.
        RefreshChildren(part, m, child);
        ++shown[id];
    }
    if (!loaded)
        return;  // loaded from scratch when first expanded
    std::vector<std::uint32_t> ids;
    FetchChildren(part, item->data(0, kNodeRole).toUInt(), ids, true);
    for (std::uint32_t id : ids) {
        auto it = shown.find(id);
        // Matches model ids against shown items by count: with shown {5, 7} and model ids {5, 7,
        // 9}, 5 and 7 use up their counts and only 9 is appended; an id gets a second item only
        // when the model lists it twice.
        if (it != shown.end() && it->second > 0) {
            --it->second;
            continue;
        }
        std::string title;
        CheckState state = kCheckNone;
        // Unlike ExpandItem, a new id without a folder title is skipped, and its tick is the state
        // GetFolderTitle writes.
        if (m.GetFolderTitle(id, part, title, state))
            MakeFolderItem(item, QString::fromStdString(title), id, state, m.HasSubfolders(part, id));
    }
}

QTreeWidgetItem* CExplorerTreeCtrl::FindChildItem(PartId part, std::uint32_t id, QTreeWidgetItem* parent) {
    // The root id finds a top-level item whatever the parent, so an ancestor walk starts at a
    // root.
    if (id == kRootNodeId)
        return FindRootItem(part);
    if (!parent)
        return nullptr;
    for (int i = 0; i < parent->childCount(); ++i)
        if (parent->child(i)->data(0, kNodeRole).toUInt() == id && parent->child(i)->text(0) != kPlaceholder)
            return parent->child(i);
    return nullptr;
}

// Walks the ancestor list from its end, the root, downward, expanding each item so its children
// are loaded before the next step searches them.
void CExplorerTreeCtrl::SelectFolderItem(std::uint32_t folder, PartId part) {
    if (!model)
        return;
    std::vector<std::uint32_t> ancestors;
    // Class parts use the class ancestor lookup, which takes its arguments in a different order.
    const bool ok = (part & kClassPartBase) ? model->GetClassAncestors(part, folder, ancestors)
                                            : model->GetAncestors(folder, part, ancestors);
    if (!ok)
        return;
    QTreeWidgetItem* item = nullptr;
    for (auto it = ancestors.rbegin(); it != ancestors.rend(); ++it) {
        item = FindChildItem(part, *it, item);
        // A missing step leaves item null, so the current item is cleared below rather than left
        // on a partial ancestor.
        if (!item)
            break;
        item->setExpanded(true);
    }
    if (item)
        setCurrentItem(item);
    else
        setCurrentItem(nullptr);
}

// Rereads the tick of every loaded item under a root, depth first; an item the model cannot read
// keeps its old tick, and unloaded subtrees are skipped since they are read fresh when expanded.
void CExplorerTreeCtrl::UpdateChildStates(QTreeWidgetItem* item, PartId part) {
    if (!item || !model || item->childCount() == 0 || IsPlaceholder(item))
        return;
    for (int i = 0; i < item->childCount(); ++i) {
        QTreeWidgetItem* child = item->child(i);
        CheckState state = kCheckNone;
        if (model->GetCheckState(part, child->data(0, kNodeRole).toUInt(), state))
            child->setData(0, kStateRole, static_cast<int>(state) + 1);
        UpdateChildStates(child, part);
    }
}

// A root's tick comes from its direct children, files included: a partly ticked child, or a mix of
// ticked and unticked, gives partly; all ticked gives ticked; otherwise, even with no readable
// child, unticked. {on, on} gives on; {on, none} gives partly.
void CExplorerTreeCtrl::UpdateRootState(PartId part, QTreeWidgetItem* root) {
    if (!root || !model)
        return;
    std::vector<std::uint32_t> ids;
    FetchChildren(part, kRootNodeId, ids, false);
    bool ticked = false, unticked = false, partly = false;
    for (std::uint32_t id : ids) {
        CheckState state = kCheckNone;
        if (!model->GetCheckState(part, id, state))
            continue;
        if (state == kCheckPartly)
            partly = true;
        else if (state == kCheckOn)
            ticked = true;
        else if (state == kCheckNone)
            unticked = true;
        // Once the result is partly, no later child can change it.
        if (partly || (ticked && unticked))
            break;
    }
    const int result = partly || (ticked && unticked) ? kCheckPartly : ticked ? kCheckOn : kCheckNone;
    root->setData(0, kStateRole, result + 1);
}

void CExplorerTreeCtrl::DeleteChildItems(QTreeWidgetItem* item) {
    if (!item)
        return;
    // takeChildren detaches the items first, so deleting them leaves the parent empty.
    for (QTreeWidgetItem* child : item->takeChildren())
        delete child;
}

// The same rectangle TickDelegate paints in: the item's left edge, centred vertically; empty when
// the item has no tick, so a click there never toggles.
QRect CExplorerTreeCtrl::TickRect(const QTreeWidgetItem* item) const {
    if (!item || ItemStateImage(item) == 0)
        return {};
    const QRect r = visualItemRect(item);
    return {r.left(), r.top() + (r.height() - kTickSize) / 2, kTickSize, kTickSize};
}

void CExplorerTreeCtrl::ToggleItem(QTreeWidgetItem* item) {
    auto part = GetItemPart(item);
    if (!part || !model)
        return;
    // Only the model changes here; the item's tick follows when WM_FILEVIEW_CHECKCHANGED arrives.
    // Making the item current also shows its folder.
    model->SetChecked(0, *part, item->data(0, kNodeRole).toUInt());
    setCurrentItem(item);
}

void CExplorerTreeCtrl::mousePressEvent(QMouseEvent* event) {
    const QPoint pos = event->position().toPoint();
    QTreeWidgetItem* item = itemAt(pos);
    // Right clicks skip the base handling, so they open the menu without changing the selection.
    if (event->button() == Qt::RightButton) {
        OnRightClick(pos);
        return;
    }
    if (event->button() == Qt::LeftButton && item && TickRect(item).contains(pos)) {
        // The tick pictures the model: the model toggles, the view follows
        // its WM_FILEVIEW_CHECKCHANGED.
        ToggleItem(item);
        return;
    }
    QTreeWidget::mousePressEvent(event);
}

void CExplorerTreeCtrl::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Space && currentItem()) {
        ToggleItem(currentItem());
        return;
    }
    QTreeWidget::keyPressEvent(event);
}

void CExplorerTreeCtrl::OnItemExpanded(QTreeWidgetItem* item) {
    if (auto part = GetItemPart(item))
        ExpandItem(*part, item, item->data(0, kNodeRole).toUInt());
}

void CExplorerTreeCtrl::OnCurrentItemChanged(QTreeWidgetItem* item) {
    auto part = GetItemPart(item);
    // Nothing is sent for a cleared current item, an item without a part or a part out of range.
    if (!part || !model || !IsValidPart(*part))
        return;
    // This tree's handle goes with the message; wParam carries the part and lParam the node id, as
    // WindowProc reads them.
    model->NotifyViews(Handle(), WM_FILEVIEW_SHOWFOLDER, *part, item->data(0, kNodeRole).toUInt());
}

void CExplorerTreeCtrl::OnRightClick(QPoint viewportPos) {
    QTreeWidgetItem* item = itemAt(viewportPos);
    auto part = GetItemPart(item);
    if (!item || !part)
        return;
    // Stored because the commands run after the menu closes and read the clicked node from here.
    clickedPart_ = *part;
    clickedNode_ = item->data(0, kNodeRole).toUInt();
    std::vector<platform::ui::MenuItem> menu;
    AddMenuEntry(menu, kCmdRecover, "Recover");
    AddMenuEntry(menu, kCmdRename, "Rename");
    activateWindow();
    const int command = platform::ui::uiDialogs().popupMenu(this, menu, viewport()->mapToGlobal(viewportPos));
    // A result of 0 runs nothing.
    if (command)
        OnCommand(command);
}

void CExplorerTreeCtrl::OnCommand(int command) {
    if (command == kCmdRecover)
        OnRecover();
    else if (command == kCmdRename)
        OnRename();
}

void CExplorerTreeCtrl::OnRecover() {
    if (model)
        RecoverFoundNode(*model, clickedPart_, clickedNode_, Handle());
}

void CExplorerTreeCtrl::OnRename() {
    if (model)
        RenameFoundNode(host, *model, clickedPart_, clickedNode_, Handle());
}

// Rebuilds the roots from the model: in path views one per record from the carved files' record
// up, in class views the single root of the current class.
void CExplorerTreeCtrl::ResetRoots() {
    clear();
    if (!model)
        return;
    if (viewMode < ViewMode::ByType) {
        const std::uint32_t count = model->RecordCount();
        // AddPartRoot skips records without a root, and the carved record until it holds a file.
        for (std::uint32_t i = kCarvedRecordIndex; i < count; ++i)
            AddPartRoot(i);
        lastRootPart_ = count > 0 ? count - 1 : 4096;
    } else {
        lastRootPart_ = kClassPartBase + static_cast<PartId>(viewMode);
        AddPartRoot(lastRootPart_);
    }
    // Expanding every root loads its first level through itemExpanded.
    for (int i = 0; i < topLevelItemCount(); ++i)
        topLevelItem(i)->setExpanded(true);
}

void CExplorerTreeCtrl::RefreshStates(PartId part) {
    QTreeWidgetItem* root = FindRootItem(part);
    if (!root)
        return;
    // Children first, then the root, whose tick is read from the model rather than from its items.
    UpdateChildStates(root, part);
    UpdateRootState(part, root);
    viewport()->update();
}

void CExplorerTreeCtrl::OnCarvedFilesAdded() {
    // Refreshes at most once per kCarvedRefreshMs: the first call, or one after the interval has
    // passed, refreshes at once; a sooner call schedules one refresh for the rest of the interval,
    // and calls while it is pending are dropped.
    if (!lastCarvedRefresh_.isValid() || lastCarvedRefresh_.elapsed() >= kCarvedRefreshMs) {
        RefreshCarvedRoot();
        return;
    }
    if (carvedRefreshDue_)
        return;
    carvedRefreshDue_ = true;
    // With the last refresh x ms ago the timer waits kCarvedRefreshMs - x, so the delayed refresh
    // lands one full interval after the last.
    QTimer::singleShot(kCarvedRefreshMs - static_cast<int>(lastCarvedRefresh_.elapsed()), this, [this] {
        carvedRefreshDue_ = false;
        RefreshCarvedRoot();
    });
}

void CExplorerTreeCtrl::RefreshCarvedRoot() {
    // The interval restarts even when nothing is refreshed outside the by-path view.
    lastCarvedRefresh_.start();
    if (viewMode != ViewMode::ByPath || !model)
        return;
    // Painting pauses while roots and children change and resumes at the end.
    setUpdatesEnabled(false);
    // Record 3's own root, wherever it stands; the carved files' record
    // comes first when it first gets a root (with its first file), and
    // as the only root it is what every view shows.
    QTreeWidgetItem* root = FindRootItem(kCarvedRecordIndex);
    if (!root) {
        const bool hadRoot = topLevelItemCount() > 0;
        AddPartRoot(kCarvedRecordIndex, true);
        root = FindRootItem(kCarvedRecordIndex);
        // When the carved root is the first root, the model opens its root folder.
        if (root && !hadRoot)
            model->OpenFolder(kCarvedRecordIndex, kRootNodeId);
    }
    if (root) {
        RefreshChildren(kCarvedRecordIndex, *model, root);
        ExpandPartRoot(kCarvedRecordIndex);
        std::string title;
        // The title is renewed from the model whenever it differs from the shown text.
        if (model->GetPartTitle(kCarvedRecordIndex, title) && QString::fromStdString(title) != root->text(0))
            root->setText(0, QString::fromStdString(title));
    }
    setUpdatesEnabled(true);
}

std::intptr_t CExplorerTreeCtrl::WindowProc(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) {
    // For most messages wParam is a part; WM_FILEVIEW_MODECHANGED reads it as a view mode instead.
    const auto part = static_cast<PartId>(wParam);
    switch (message) {
    case WM_FILEVIEW_SHOWFOLDER:
        if (!model)
            break;
        if (viewMode < ViewMode::ByType) {
            // Path views ignore class parts and any folder sent while the model's view mode is not
            // this tree's.
            if ((part & kClassPartBase) || viewMode != model->GetViewMode())
                break;
        } else if (part != lastRootPart_) {
            break;
        }
        SelectFolderItem(static_cast<std::uint32_t>(lParam), part);
        break;
    case WM_FILEVIEW_CHECKCHANGED: RefreshStates(part); break;
    case WM_FILEVIEW_RESET: ResetRoots(); break;
    case WM_FILEVIEW_MODECHANGED:
        // Only the tree whose mode was named rereads its ticks.
        if (static_cast<ViewMode>(static_cast<std::intptr_t>(wParam)) != viewMode || !model)
            break;
        if (viewMode >= ViewMode::ByType) {
            RefreshStates(kClassPartBase + static_cast<PartId>(viewMode));
        } else {
            for (std::uint32_t i = kCarvedRecordIndex; i < model->RecordCount(); ++i)
                RefreshStates(i);
        }
        break;
    case WM_FILEVIEW_SHOWPARTROOT: {
        std::vector<std::uint32_t> parts;
        // Only the filter-result view rebuilds its roots from the parts the model shows.
        if (viewMode != ViewMode::FilterResult || !model || !model->GetShownParts(parts))
            break;
        clear();
        for (std::uint32_t p : parts)
            AddPartRoot(p);
        if (!parts.empty()) {
            // Remembered and expanded even if AddPartRoot skipped it, in which case no root is
            // found and nothing expands.
            lastRootPart_ = parts.back();
            ExpandPartRoot(lastRootPart_);
        }
        break;
    }
    case WM_FILEVIEW_PARTADDED: {
        if (!model || viewMode == ViewMode::FilterResult)
            break;
        setUpdatesEnabled(false);
        // The by-path view appends one root per new record; the first root also opens its root
        // folder in the model.
        if (viewMode == ViewMode::ByPath) {
            const bool hadRoot = topLevelItemCount() > 0;
            AddPartRoot(part);
            ExpandPartRoot(part);
            if (!hadRoot)
                model->OpenFolder(part, kRootNodeId);
        } else {
            // Other views keep one class root: its title and children are renewed when present,
            // otherwise it is created, expanded and made current.
            const PartId mine = kClassPartBase + static_cast<PartId>(viewMode);
            if (QTreeWidgetItem* root = topLevelItem(0)) {
                std::string title;
                if (model->GetPartTitle(mine, title) && QString::fromStdString(title) != root->text(0))
                    root->setText(0, QString::fromStdString(title));
                RefreshChildren(mine, *model, root);
            } else {
                lastRootPart_ = mine;
                AddPartRoot(mine);
                ExpandPartRoot(mine);
                if (topLevelItem(0))
                    setCurrentItem(topLevelItem(0));
            }
        }
        setUpdatesEnabled(true);
        break;
    }
    case WM_FILEVIEW_FOUNDADDED:
        // Found files reach the tree through the carved files' root, refreshed at a limited rate.
        if (viewMode == ViewMode::ByPath && model)
            OnCarvedFilesAdded();
        break;
    case WM_FILEVIEW_RENAMED: {
        if (!model)
            break;
        const auto id = static_cast<std::uint32_t>(lParam);
        std::vector<std::uint32_t> ancestors;
        const bool ok = (part & kClassPartBase) ? model->GetClassAncestors(part, id, ancestors)
                                                : model->GetAncestors(id, part, ancestors);
        if (!ok)
            break;
        QTreeWidgetItem* item = nullptr;
        // Unlike SelectFolderItem nothing is expanded here, so only a folder already loaded is
        // found and renamed; an unloaded one gets its name when first loaded.
        for (auto it = ancestors.rbegin(); it != ancestors.rend(); ++it)
            if (!(item = FindChildItem(part, *it, item)))
                break;
        auto node = model->GetNode(part, id);
        // A root's text is its part title, so it is never overwritten with a node name.
        if (item && node && id != kRootNodeId)
            item->setText(0, QString::fromStdU16String(node->name));
        break;
    }
    default: break;
    }
    return 0;
}
