// The report-style list of the program: owner-drawn rows of one fixed height
// in the theme's colours (stripes, hover, two selection colours), optional
// tick boxes and icons, a one-pixel border and a skinned column header. The
// list is a thin view: rows, texts, ticks and colours come from the model it
// is given, which it never copies.
//
// Model roles read: DisplayRole (cell text), CheckStateRole on column 0
// (tick), DecorationRole on column 0 (an int index into the small image list,
// or a QImage), ForegroundRole (a QColor for that cell's text).
#pragma once

#include <QAbstractTableModel>
#include <QHeaderView>
#include <QImage>
#include <QTreeView>
#include <map>
#include <vector>

#include "CkCtrl/SkinDraw.h"
#include "CkCtrl/ShownTexts.h"

class CSkinHeaderCtrl : public QHeaderView, public CShownTexts {
    Q_OBJECT
public:
    explicit CSkinHeaderCtrl(QWidget* parent);
    bool LoadSortIcons();
    // Background, minimum height 0, text colour from the theme.
    void ApplyTheme();
    int MinimumHeight() const { return minHeight_; }
    QSize sizeHint() const override;

    QImage dividerIcon;  // none until the owner sets it
    int sortColumn = -1;
    int sortDirection = 1;  // non-zero: the up arrow
    ColorRef textColour = 0x37342F;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    CStretchDC background_;
    bool rendered_ = false;
    QImage sortUp_;
    QImage sortDown_;
    mutable int minHeight_ = 0;
};

class CSkinListCtrlBase : public QTreeView {
    Q_OBJECT
public:
    explicit CSkinListCtrlBase(QWidget* parent, int controlId = 0, bool noColumnHeader = false);
    ~CSkinListCtrlBase() override;

    void ApplyTheme();
    // Once only: makes the image lists when asked; true.
    virtual bool InitCtrl(bool withImageLists);
    void SetRowHeight(int height);
    int RowHeight() const { return rowHeight_; }
    bool EnableCheckBoxes();
    bool CheckBoxesOn() const { return checkBoxes_; }
    // Adds an icon to both image lists; its index, or -1.
    int AddIcon(const QImage& icon);
    bool RemoveItem(int row);
    int HoverRow() const { return hoverRow_; }
    CSkinHeaderCtrl* Header() const { return header_; }

    // Where row `row`'s tick is drawn, in viewport pixels; the same
    // rectangle takes the clicks.
    QRect CheckBoxRect(int row) const;
    // Left of the text label of a column, in viewport pixels.
    int LabelLeft(int column) const;
    QRect RowRect(int row) const;

    bool showSelectionAlways = false;
    int checkBoxOffset = -14;
    // Grid lines of gridLineColour between the rows and the columns, over
    // the whole client area as a report list draws them.
    bool gridLines = false;
    static constexpr ColorRef gridLineColour = 0xF0F0F0;

    // Row colours, copied from the theme by ApplyTheme.
    ColorRef oddRowColour, evenRowColour, selectionColour, inactiveSelectionColour, hoverColour, textColour,
        selectedTextColour, borderColour;

protected:
    virtual void DrawCheckBox(DeviceContext& dc, int row);
    virtual void DrawItem(DeviceContext& dc, int row) = 0;
    void DrawRowBackground(DeviceContext& dc, int row, bool selected);
    void DrawGridLines(DeviceContext& dc);
    void DrawItemIcon(DeviceContext& dc, int row);
    bool IsRowSelected(int row) const;

    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    bool viewportEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void drawRow(QPainter*, const QStyleOptionViewItem&, const QModelIndex&) const override {}

    CBitmapDC checkImages_[3];  // unchecked, checked, third state
    std::vector<QImage> smallImages_;
    std::vector<QImage> largeImages_;
    bool imageListsOn_ = false;

private:
    bool TryCheckBoxClick(QPoint pos);
    void InvalidateRow(int row);

    CSkinHeaderCtrl* header_;
    int rowHeight_ = 30;
    int hoverRow_ = -1;
    bool checkBoxes_ = false;
    bool initDone_ = false;
};

class CSkinListCtrl : public CSkinListCtrlBase {
    Q_OBJECT
public:
    using CSkinListCtrlBase::CSkinListCtrlBase;

protected:
    void DrawItem(DeviceContext& dc, int row) override;
};

// A small list model that owns its rows, for dialogs whose lists hold a few
// texts (saved scans); large lists give the view their own model.
class SkinListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit SkinListModel(QStringList headers, QObject* parent = nullptr);
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    bool removeRows(int row, int count, const QModelIndex& parent = {}) override;

    int AddRow(QStringList texts);
    void Clear();
    // Text colours of a row or one cell (256 removes a row colour).
    void SetRowTextColour(int row, ColorRef colour);
    void SetCellTextColour(int row, int column, ColorRef colour);
    void ClearItemStates();
    void SetCheck(int row, bool checked);
    bool GetCheck(int row) const;

private:
    struct Row {
        QStringList texts;
        Qt::CheckState check = Qt::Unchecked;
        ColorRef rowColour = 256;
        std::map<int, ColorRef> cellColours;
    };
    QStringList headers_;
    std::vector<Row> rows_;
};
