/*
 * Shows the file-type catalogue as a two-level check tree and edits private copies of its category
 * and type tables. LoadTypes fills groups_ and types_, then builds one top item per category with
 * its types as children. Each item keeps its id and its shown state in item data roles. A press on
 * an item's box is remembered, and a release on the same item toggles it: a category pushes its
 * state to every listed type, while a type flips and its category is recomputed from its types.
 * Only SaveTypes writes the copies back.
 */
#include "CkCtrl/FileFormatTreeCtrl.h"

#include <QHeaderView>
#include <QMouseEvent>
#include <QPixmap>

#include "Platform/Ui/Controls.h"

namespace {

// Item data roles: the category or type id, and the check state shown (-1 or absent for none).
constexpr int kIdRole = Qt::UserRole;
constexpr int kStateRole = Qt::UserRole + 1;
// Width and height of a state image, and also the tree's icon size, from which StateIconRect
// measures the box.
constexpr int kStateImageWidth = 16;

}  // namespace

// One unlabelled column, single selection and no in-place editing, so a click can only select,
// expand or toggle.
CFileFormatTreeCtrl::CFileFormatTreeCtrl(QWidget* parent, int controlId) : QTreeWidget(parent) {
    platform::ui::setControlId(this, controlId);
    setColumnCount(1);
    header()->hide();
    setIconSize(QSize(kStateImageWidth, kStateImageWidth));
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
}

void CFileFormatTreeCtrl::SetStateImages(std::vector<QImage> images) { stateImages_ = std::move(images); }

int CFileFormatTreeCtrl::ItemId(const QTreeWidgetItem* item) { return item ? item->data(0, kIdRole).toInt() : 0; }

// The stored state picks image state + 1, so state 0 shows image 1 (unchecked) and state 2 shows
// image 3 (partly). A negative state, or one without a loaded image, clears the icon but is still
// stored for ShownState.
void CFileFormatTreeCtrl::ShowState(QTreeWidgetItem* item, int state) {
    if (!item)
        return;
    item->setData(0, kStateRole, state);
    const std::size_t index = static_cast<std::size_t>(state + 1);
    if (state >= 0 && index < stateImages_.size() && !stateImages_[index].isNull())
        item->setIcon(0, QIcon(QPixmap::fromImage(stateImages_[index])));
    else
        item->setIcon(0, QIcon());
}

int CFileFormatTreeCtrl::ShownState(const QTreeWidgetItem* item) const {
    if (!item)
        return -1;
    const QVariant v = item->data(0, kStateRole);
    return v.isValid() ? v.toInt() : -1;
}

// Category items show the group's stored selected value, not one recomputed from the types. The
// type table is scanned once per category, and a category index past the end of the group table
// ends the loop.
void CFileFormatTreeCtrl::LoadTypes() {
    GetFileTypeGroups(groups_, true);
    GetFileTypeInfos(types_, true);
    clear();
    for (int category = kFirstCategoryId; category <= kLastCategoryId; ++category) {
        if (static_cast<std::size_t>(category) >= groups_.size())
            break;
        const CFileTypeGroup& group = groups_[category];
        auto* top = new QTreeWidgetItem(this);
        top->setText(0, QString::fromStdString(group.name));
        top->setData(0, kIdRole, category);
        ShowState(top, group.selected);
        for (int id = kFirstFileTypeId; id <= kLastFileTypeId && static_cast<std::size_t>(id) < types_.size(); ++id) {
            const CFileTypeInfo& type = types_[id];
            if (type.category != category)
                continue;
            auto* child = new QTreeWidgetItem(top);
            // The label is the description, three spaces and the extension list in brackets.
            child->setText(0, QString::fromStdString(type.description + "   (" + type.extensionList + ")"));
            child->setData(0, kIdRole, id);
            ShowState(child, type.selected);
        }
    }
}

// Returns types_.size(), which counts every slot of the copy, ids below kFirstFileTypeId included.
int CFileFormatTreeCtrl::SaveTypes() {
    SetFileTypeGroups(groups_);
    SetFileTypeInfos(types_);
    return static_cast<int>(types_.size());
}

bool CFileFormatTreeCtrl::GetGroup(int category, CFileTypeGroup& out) const {
    if (!IsCategory(category) || static_cast<std::size_t>(category) >= groups_.size())
        return false;
    out = groups_[category];
    return true;
}

bool CFileFormatTreeCtrl::SetGroupState(int category, int state) {
    if (!IsCategory(category) || static_cast<std::size_t>(category) >= groups_.size())
        return false;
    groups_[category].selected = state;
    return true;
}

bool CFileFormatTreeCtrl::GetType(int typeId, CFileTypeInfo& out) const {
    if (!IsType(typeId) || static_cast<std::size_t>(typeId) >= types_.size())
        return false;
    out = types_[typeId];
    return true;
}

bool CFileFormatTreeCtrl::SetTypeState(int typeId, int flag) {
    if (!IsType(typeId) || static_cast<std::size_t>(typeId) >= types_.size())
        return false;
    types_[typeId].selected = flag;
    return true;
}

// The state computed from the types can differ from the group's stored selected value, and
// ToggleType relies on that difference to decide whether to update the category.
bool CFileFormatTreeCtrl::GetGroupState(int category, int& state) const {
    CFileTypeGroup group;
    if (!GetGroup(category, group))
        return false;
    state = FileTypeGroupState(group, types_);
    return true;
}

// Any state but 1 becomes 1, so a partly ticked category (2) becomes fully ticked. The new state
// goes to each of the group's typeIds in the copy and to every child item shown.
void CFileFormatTreeCtrl::ToggleGroup(QTreeWidgetItem* item) {
    const int category = ItemId(item);
    CFileTypeGroup group;
    if (!GetGroup(category, group))
        return;
    const int state = group.selected == 1 ? 0 : 1;
    SetGroupState(category, state);
    ShowState(item, state);
    for (int id : group.typeIds)
        SetTypeState(id, state);
    for (int i = 0; i < item->childCount(); ++i)
        ShowState(item->child(i), state);
}

// A type flips between 0 and 1, and its category is then recomputed from all its types. The group
// record and the parent item change only when that result differs from the stored state; for
// example, ticking the last unticked type of a partly ticked category moves the category from 2 to
// 1.
void CFileFormatTreeCtrl::ToggleType(QTreeWidgetItem* item) {
    const int typeId = ItemId(item);
    CFileTypeInfo type;
    if (!GetType(typeId, type))
        return;
    const int flag = type.selected == 0 ? 1 : 0;
    SetTypeState(typeId, flag);
    ShowState(item, flag);
    int state = 0;
    CFileTypeGroup group;
    if (!GetGroupState(type.category, state) || !GetGroup(type.category, group) || group.selected == state)
        return;
    SetGroupState(type.category, state);
    ShowState(item->parent(), state);
}

// Searches top items first and then their children, in tree order, and returns the first item
// whose id matches.
QTreeWidgetItem* CFileFormatTreeCtrl::ItemOf(int id) const {
    for (int i = 0; i < topLevelItemCount(); ++i) {
        QTreeWidgetItem* top = topLevelItem(i);
        if (ItemId(top) == id)
            return top;
        for (int j = 0; j < top->childCount(); ++j)
            if (ItemId(top->child(j)) == id)
                return top->child(j);
    }
    return nullptr;
}

// The box spans the icon size plus four pixels from the cell's left edge and is centred
// vertically; with a 20-pixel row and 16-pixel icons, it starts 2 pixels below the row's top. The
// result is empty for a null or unshown item.
QRect CFileFormatTreeCtrl::StateIconRect(const QTreeWidgetItem* item) const {
    if (!item)
        return {};
    // The check box is the item's decoration, at the left of its cell.
    const QRect cell = visualItemRect(item);
    if (cell.isEmpty())
        return {};
    const int size = iconSize().width();
    return QRect(cell.left(), cell.top() + (cell.height() - size) / 2, size + 4, size);
}

// Records the pressed item and whether the press hit its box before the base class handles
// selection. Any other button clears both fields, so the later release toggles nothing.
void CFileFormatTreeCtrl::mousePressEvent(QMouseEvent* event) {
    pressedItem_ = nullptr;
    pressedOnBox_ = false;
    if (event->button() == Qt::LeftButton) {
        const QPoint at = event->position().toPoint();
        pressedItem_ = itemAt(at);
        pressedOnBox_ = pressedItem_ && StateIconRect(pressedItem_).contains(at);
    }
    QTreeWidget::mousePressEvent(event);
}

// The toggle waits for the release and runs after the base class. It happens only when the press
// hit a box and the release lands anywhere on the same item, and both fields are cleared
// afterwards.
void CFileFormatTreeCtrl::mouseReleaseEvent(QMouseEvent* event) {
    QTreeWidget::mouseReleaseEvent(event);
    if (event->button() != Qt::LeftButton || !pressedOnBox_ || !pressedItem_)
        return;
    // A click is a press and a release on the same item.
    QTreeWidgetItem* item = itemAt(event->position().toPoint());
    if (item == pressedItem_) {
        if (IsCategory(ItemId(item)))
            ToggleGroup(item);
        else if (IsType(ItemId(item)))
            ToggleType(item);
    }
    pressedItem_ = nullptr;
    pressedOnBox_ = false;
}

void CFileFormatTreeCtrl::mouseDoubleClickEvent(QMouseEvent* event) {
    // A double click on a box is two clicks on it, not an expand.
    const QPoint at = event->position().toPoint();
    QTreeWidgetItem* item = itemAt(at);
    // The double-click event stands in for the second press. Re-arming the pressed state lets the
    // following release toggle again, and skipping the base class keeps the item from expanding or
    // collapsing.
    if (event->button() == Qt::LeftButton && item && StateIconRect(item).contains(at)) {
        pressedItem_ = item;
        pressedOnBox_ = true;
        return;
    }
    QTreeWidget::mouseDoubleClickEvent(event);
}
