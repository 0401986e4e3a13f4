// The file-type tree of the deep-scan settings: the seven categories with
// their file types below, each with a check box. It works on private copies
// of the catalogue's group and type tables, keeps a category's box in step
// with its types while the user clicks, and writes the copies back only on
// SaveTypes (the settings dialog's OK), so a cancelled dialog changes nothing.
#pragma once

#include <QImage>
#include <QTreeWidget>
#include <vector>

#include "DiskScan/FileTypeCatalog.h"

class CFileFormatTreeCtrl : public QTreeWidget {
    Q_OBJECT
public:
    explicit CFileFormatTreeCtrl(QWidget* parent, int controlId = 0);

    // The state images, indexed by a check state + 1 (1 unchecked, 2
    // checked, 3 partly checked; 0 unused). Attach before LoadTypes.
    void SetStateImages(std::vector<QImage> images);

    // Replaces both copies with the catalogue's current tables and builds
    // the tree: categories 6-12 in order, each with its types by id.
    void LoadTypes();
    // Writes both copies back over the catalogue's tables, selection states
    // included; the number of type records.
    int SaveTypes();

    // Read or store one record of the copies. Only categories 6-12 and
    // types 36-176 are accepted (false otherwise).
    bool GetGroup(int category, CFileTypeGroup& out) const;
    bool SetGroupState(int category, int state);
    bool GetType(int typeId, CFileTypeInfo& out) const;
    bool SetTypeState(int typeId, int flag);
    // A category's state from its member types: 1 when no member is
    // unticked (also without members), 2 when some are ticked and some not,
    // 0 when none is ticked. False for a category outside 6-12.
    bool GetGroupState(int category, int& state) const;

    // A click on a box: a category sets all its types (partly checked
    // counts as unchecked), a type flips and its category follows.
    void ToggleGroup(QTreeWidgetItem* item);
    void ToggleType(QTreeWidgetItem* item);

    // The item of a category or type id, or nullptr; the check state it
    // shows (its state image - 1), or -1 for none.
    QTreeWidgetItem* ItemOf(int id) const;
    int ShownState(const QTreeWidgetItem* item) const;
    // Where an item's check box lies, in viewport coordinates.
    QRect StateIconRect(const QTreeWidgetItem* item) const;

    static int ItemId(const QTreeWidgetItem* item);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    void ShowState(QTreeWidgetItem* item, int state);
    static bool IsCategory(int id) { return id >= kFirstCategoryId && id <= kLastCategoryId; }
    static bool IsType(int id) { return id >= kFirstFileTypeId && id <= kLastFileTypeId; }

    std::vector<CFileTypeGroup> groups_;
    std::vector<CFileTypeInfo> types_;
    std::vector<QImage> stateImages_;
    // The item and whether its box was hit at the last left-button press.
    QTreeWidgetItem* pressedItem_ = nullptr;
    bool pressedOnBox_ = false;
};
