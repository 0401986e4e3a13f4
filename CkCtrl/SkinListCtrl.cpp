/*
 * Draws a report-style list and its column header by hand into an offscreen buffer, and supplies a
 * small table model for it. The list's paintEvent walks only the rows that meet the viewport and
 * hands each to the subclass's DrawItem, which uses DrawRowBackground, DrawCheckBox and
 * DrawItemIcon. All of them place things through RowRect and LabelLeft, so drawing and hit-testing
 * agree. Hover tracking, tick toggling and row repaints share hoverRow_ and CheckBoxRect.
 * ApplyTheme, which the constructor calls, copies every row colour and the row height from the
 * theme before any paint.
 */
#include "CkCtrl/SkinListCtrl.h"

#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <algorithm>

#include "CkCtrl/ProgramBitmaps.h"
#include "Platform/Ui/Controls.h"

using namespace platform::ui;

namespace {

// Background of every row, and of the empty area, while the list is disabled.
constexpr ColorRef kDisabledColour = 0xD8E9EC;
constexpr int kCheckRoom = 18;  // room left of the first label for the tick
constexpr int kIconRoom = 20;   // and for the small icon
// Side of each icon in the small image list and of the square it is drawn in.
constexpr int kSmallIcon = 20;

// Answers the list's one row height.
class RowHeightDelegate : public QStyledItemDelegate {
public:
    // Keeps a pointer rather than a value, so a new height from SetRowHeight reaches the view
    // through doItemsLayout without a new delegate.
    explicit RowHeightDelegate(const int* height, QObject* parent) : QStyledItemDelegate(parent), height_(height) {}
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        return {QStyledItemDelegate::sizeHint(option, index).width(), *height_};
    }

private:
    const int* height_;
};

}  // namespace

// ---- CSkinHeaderCtrl -------------------------------------------------------

CSkinHeaderCtrl::CSkinHeaderCtrl(QWidget* parent) : QHeaderView(Qt::Horizontal, parent) {
    setSectionsClickable(true);
    setHighlightSections(false);
    setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
}

// Success is judged by the up arrow alone.
bool CSkinHeaderCtrl::LoadSortIcons() {
    sortUp_ = ProgramBitmap(kIconSortUp);
    sortDown_ = ProgramBitmap(kIconSortDown);
    return !sortUp_.isNull();
}

// Resetting the minimum height lets a theme with a smaller font make the header lower again, and
// clearing rendered_ makes the next paint stretch the new background.
void CSkinHeaderCtrl::ApplyTheme() {
    LoadSortIcons();
    background_.LoadBitmap(kBmpHeaderBack);
    minHeight_ = 0;
    textColour = SkinTheme().headerTextColour;
    rendered_ = false;
    viewport()->update();
}

// minHeight_ is mutable because this const override raises it: a header that was once 28 pixels
// high keeps answering 28 even if the base hint later falls to 24.
QSize CSkinHeaderCtrl::sizeHint() const {
    const QSize base = QHeaderView::sizeHint();
    // The header never gets lower than it once was.
    minHeight_ = std::max(minHeight_, base.height());
    return {base.width(), minHeight_};
}

// A new size needs the background stretched again on the next paint.
void CSkinHeaderCtrl::resizeEvent(QResizeEvent* event) {
    QHeaderView::resizeEvent(event);
    rendered_ = false;
}

// Paints into an offscreen buffer and copies it to the viewport in one draw; if the buffer cannot
// be made, nothing is drawn.
void CSkinHeaderCtrl::paintEvent(QPaintEvent*) {
    const int W = viewport()->width();
    const int H = viewport()->height();
    // Render runs once per size or theme; while it keeps failing the header stays plain white.
    if (!rendered_)
        rendered_ = background_.Render(W, H);
    DeviceContext buffer;
    if (!buffer.createSurface(W, H))
        return;
    buffer.fillRect(QRect(0, 0, W, H), 0xFFFFFF);
    if (rendered_)
        buffer.bitBlt(0, 0, W, H, background_, 0, 0);
    buffer.setBkTransparent(true);
    buffer.setFont(font());
    buffer.setTextColor(textColour);
    const int th = buffer.textHeight();
    // Each section is placed by its viewport position, so moved or scrolled sections land where
    // the header has them, and sections wholly outside 0..W are skipped.
    for (int i = 0; i < count(); ++i) {
        if (isSectionHidden(i))
            continue;
        const int left = sectionViewportPosition(i);
        const int right = left + sectionSize(i);
        if (right <= 0 || left >= W)
            continue;
        const QString text = model() ? model()->headerData(i, orientation(), Qt::DisplayRole).toString() : QString();
        // Text starts 4 pixels into the section and is centred vertically; a section narrower than
        // 4 pixels gets a zero-width rectangle.
        buffer.drawText(text, QRect(left + 4, (H - th) / 2, std::max(right - left - 4, 0), th),
                        DT_END_ELLIPSIS | DT_NOPREFIX | DT_SINGLELINE);
        // The 16-pixel arrow sits 24 pixels left of the section's right edge and is left out when
        // the section is narrower than 24 pixels.
        if (i == sortColumn && right - 24 >= left)
            buffer.drawImage(QRect(right - 24, (H - 16) / 2, 16, 16), sortDirection ? sortUp_ : sortDown_);
        // The divider is 12 pixels wide, 6 pixels on either side of the boundary.
        if (!dividerIcon.isNull())
            buffer.drawImage(QRect(right - 6, (H - 16) / 2, 12, 16), dividerIcon);
    }
    KeepShownTexts(buffer, viewport()->pos());
    QPainter(viewport()).drawImage(0, 0, buffer.image());
}

// ---- CSkinListCtrlBase -----------------------------------------------------

CSkinListCtrlBase::CSkinListCtrlBase(QWidget* parent, int controlId, bool noColumnHeader)
    : QTreeView(parent), header_(new CSkinHeaderCtrl(this)) {
    setControlId(this, controlId);
    setHeader(header_);
    header_->setVisible(!noColumnHeader);
    // No tree decorations, whole-row selection and pixel scrolling, so RowRect follows the scroll
    // pixel by pixel.
    setRootIsDecorated(false);
    setItemsExpandable(false);
    setUniformRowHeights(true);
    setAllColumnsShowFocus(true);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    // The delegate reads rowHeight_ through a pointer; parenting it to this view makes Qt delete
    // it with the view.
    setItemDelegate(new RowHeightDelegate(&rowHeight_, this));
    setMouseTracking(true);
    // Tracking on the viewport delivers moves with no button held, which hover needs.
    viewport()->setMouseTracking(true);
    // The one-pixel Box frame draws in WindowText, which ApplyTheme sets to the border colour.
    setFrameStyle(QFrame::Box | QFrame::Plain);
    setLineWidth(1);
    ApplyTheme();
}

CSkinListCtrlBase::~CSkinListCtrlBase() = default;

void CSkinListCtrlBase::ApplyTheme() {
    header_->ApplyTheme();
    const CSkinTheme& t = SkinTheme();
    oddRowColour = t.listOddRowColour;
    evenRowColour = t.listEvenRowColour;
    selectionColour = t.listSelectionColour;
    inactiveSelectionColour = t.listInactiveSelectionColour;
    hoverColour = t.listHoverColour;
    textColour = t.listTextColour;
    selectedTextColour = t.listSelectedTextColour;
    borderColour = t.listBorderColour;
    QPalette pal = palette();
    pal.setColor(QPalette::WindowText, refToColor(borderColour));
    setPalette(pal);
    SetRowHeight(t.listRowHeight);
}

// Later calls return at once, so only the first call can switch the image lists on.
bool CSkinListCtrlBase::InitCtrl(bool withImageLists) {
    if (initDone_)
        return true;
    initDone_ = true;
    if (withImageLists)
        imageListsOn_ = true;
    viewport()->update();
    return true;
}

void CSkinListCtrlBase::SetRowHeight(int height) {
    // Heights below 1 become 1, which also keeps the divisions in paintEvent and DrawGridLines
    // away from zero.
    rowHeight_ = std::max(height, 1);
    doItemsLayout();
    viewport()->update();
}

bool CSkinListCtrlBase::EnableCheckBoxes() {
    // All three bitmaps must load, or the ticks stay off.
    const bool ok = checkImages_[0].LoadBitmap(kBmpCheckOff) && checkImages_[1].LoadBitmap(kBmpCheckOn) &&
                    checkImages_[2].LoadBitmap(kBmpCheckPartial);
    if (ok) {
        checkBoxes_ = true;
        viewport()->update();
    }
    return ok;
}

int CSkinListCtrlBase::AddIcon(const QImage& icon) {
    if (icon.isNull())
        return -1;
    // Both lists grow together, so one index names the same icon in each; the aspect ratio is
    // kept, so a non-square icon comes out smaller than the square on one side.
    largeImages_.push_back(icon.scaled(32, 32, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    smallImages_.push_back(icon.scaled(kSmallIcon, kSmallIcon, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    return static_cast<int>(smallImages_.size()) - 1;
}

bool CSkinListCtrlBase::RemoveItem(int row) {
    if (!model() || row < 0 || row >= model()->rowCount())
        return false;
    // A removed row must not stay marked as hovered.
    if (hoverRow_ == row)
        hoverRow_ = -1;
    return model()->removeRow(row);
}

// Spans the header's full length from its scrolled left edge, not the viewport width; a missing
// model or an out-of-range row gives an empty rectangle, which callers treat as nothing to draw or
// hit.
QRect CSkinListCtrlBase::RowRect(int row) const {
    if (!model() || row < 0 || row >= model()->rowCount())
        return {};
    const QRect r = visualRect(model()->index(row, 0));
    return {-horizontalOffset(), r.top(), std::max(header_->length(), 0), r.height()};
}

// Column 0's label is pushed right by 18 pixels for ticks and 20 for icons, for whichever are on;
// other columns start at their section edge.
int CSkinListCtrlBase::LabelLeft(int column) const {
    int x = header_->sectionViewportPosition(column);
    if (column == 0)
        x += (checkBoxes_ ? kCheckRoom : 0) + (imageListsOn_ ? kIconRoom : 0);
    return x;
}

QRect CSkinListCtrlBase::CheckBoxRect(int row) const {
    const QRect rowRect = RowRect(row);
    if (!checkBoxes_ || rowRect.isEmpty())
        return {};
    const bool checked = model()->index(row, 0).data(Qt::CheckStateRole).toInt() == Qt::Checked;
    const CBitmapDC& image = checkImages_[checked ? 1 : 0];
    // Taking the icon room off again makes the tick's place independent of icons: with the default
    // offset of -14 and ticks on, x is the column start plus 18 - 14 = 4, with or without icons.
    const int x = LabelLeft(0) + checkBoxOffset - (imageListsOn_ ? kIconRoom : 0);
    const int y = rowRect.top() + (rowRect.height() - image.height()) / 2;
    return {x, y, image.width(), image.height()};
}

bool CSkinListCtrlBase::IsRowSelected(int row) const {
    return selectionModel() && selectionModel()->isRowSelected(row, QModelIndex());
}

// The stripe runs to the viewport's right edge, so the area past the last column keeps the stripe
// colour, while selection and hover cover only the columns; the text colour left in dc is what
// DrawItem reads back.
void CSkinListCtrlBase::DrawRowBackground(DeviceContext& dc, int row, bool selected) {
    const QRect rowRect = RowRect(row);
    const QRect stripe(rowRect.left(), rowRect.top(), viewport()->width() - rowRect.left(), rowRect.height());
    const bool enabled = isEnabled();
    // Row 0 takes evenRowColour; a disabled list replaces both stripe colours.
    dc.fillRect(stripe, !enabled ? kDisabledColour : (row % 2 == 0 ? evenRowColour : oddRowColour));
    if (selected) {
        dc.setTextColor(selectedTextColour);
        // Without focus the selection turns to the inactive colour, unless showSelectionAlways is
        // set.
        dc.fillRect(rowRect, hasFocus() || showSelectionAlways ? selectionColour : inactiveSelectionColour);
    } else {
        dc.setTextColor(textColour);
        if (row == hoverRow_)
            dc.fillRect(rowRect, hoverColour);
    }
}

void CSkinListCtrlBase::DrawCheckBox(DeviceContext& dc, int row) {
    if (!checkBoxes_)
        return;
    const bool checked = model()->index(row, 0).data(Qt::CheckStateRole).toInt() == Qt::Checked;
    const CBitmapDC& image = checkImages_[checked ? 1 : 0];
    const QRect r = CheckBoxRect(row);
    dc.transparentBlt(r.x(), r.y(), r.width(), r.height(), image, 0, 0, image.width(), image.height(), 0);
}

void CSkinListCtrlBase::DrawItemIcon(DeviceContext& dc, int row) {
    if (!imageListsOn_)
        return;
    const QVariant deco = model()->index(row, 0).data(Qt::DecorationRole);
    QImage icon;
    // A QImage in DecorationRole is drawn as it is; an int picks from smallImages_, and an index
    // outside that list draws nothing.
    if (deco.userType() == QMetaType::QImage)
        icon = deco.value<QImage>();
    else if (deco.canConvert<int>() && deco.isValid()) {
        const int i = deco.toInt();
        if (i >= 0 && i < static_cast<int>(smallImages_.size()))
            icon = smallImages_[i];
    }
    if (icon.isNull())
        return;
    const QRect rowRect = RowRect(row);
    // The icon box starts 16 pixels left of the label, so with ticks also on it begins 22 pixels
    // into column 0 and overlaps the first 4 pixels of the label, where DrawItem's text begins
    // with two spaces.
    dc.drawImage(QRect(LabelLeft(0) - 16, rowRect.top() + (rowRect.height() - kSmallIcon) / 2, kSmallIcon,
                       kSmallIcon),
                 icon);
}

// Rebuilds the whole viewport into a buffer on every paint, whatever region was invalidated.
void CSkinListCtrlBase::paintEvent(QPaintEvent*) {
    const int W = viewport()->width();
    const int H = viewport()->height();
    DeviceContext buffer;
    if (!buffer.createSurface(W, H))
        return;
    buffer.fillRect(QRect(0, 0, W, H), isEnabled() ? 0xFFFFFF : kDisabledColour);
    buffer.setBkTransparent(true);
    buffer.setFont(font());
    buffer.setTextColor(textColour);
    if (model()) {
        const int rows = model()->rowCount();
        // Starts one row above the first visible one to cover a partly scrolled row: with rows 30
        // high and an offset of 95, 95 / 30 - 1 gives row 2; the clamp puts an empty model at row
        // 0, where the loop ends at once.
        int row = std::clamp(verticalOffset() / std::max(rowHeight_, 1) - 1, 0, std::max(rows - 1, 0));
        for (; row < rows; ++row) {
            const QRect r = RowRect(row);
            // Rows after one that starts below the viewport cannot show, so the walk ends there.
            if (r.top() >= H)
                break;
            if (r.bottom() < 0)
                continue;
            DrawItem(buffer, row);
        }
    }
    // Grid lines go over the rows so stripes and selection do not hide them.
    if (gridLines)
        DrawGridLines(buffer);
    QPainter(viewport()).drawImage(0, 0, buffer.image());
}

void CSkinListCtrlBase::DrawGridLines(DeviceContext& dc) {
    const int W = viewport()->width();
    const int H = viewport()->height();
    const int step = std::max(rowHeight_, 1);
    // On each row's last pixel line, and on as many below the rows.
    const int top = model() && model()->rowCount() > 0 ? visualRect(model()->index(0, 0)).top() : 0;
    // Puts the first line on the last pixel line of a row, brought into 0..step-1: with rows 30
    // high and row 0 at y = -10, (-10 + 29) % 30 = 19, the last line of row 0; the extra + step
    // and % step keep the result non-negative when top lies more than a row above the viewport.
    for (int y = ((top + step - 1) % step + step) % step; y < H; y += step)
        dc.fillRect(QRect(0, y, W, 1), gridLineColour);
    for (int c = 0; c < header_->count(); ++c) {
        if (header_->isSectionHidden(c))
            continue;
        // Each vertical line sits on the last pixel of its section.
        const int x = header_->sectionViewportPosition(c) + header_->sectionSize(c) - 1;
        if (x >= 0 && x < W)
            dc.fillRect(QRect(x, 0, 1, H), gridLineColour);
    }
}

void CSkinListCtrlBase::InvalidateRow(int row) {
    const QRect r = RowRect(row);
    // Repaints the row across the full viewport width, so the stripe past the last column is
    // redrawn too.
    if (!r.isEmpty())
        viewport()->update(QRect(0, r.top(), viewport()->width(), r.height()));
}

void CSkinListCtrlBase::mouseMoveEvent(QMouseEvent* event) {
    // Probes just inside column 0, so the row under the pointer is found from its height alone,
    // even to the right of the last column.
    const QModelIndex index = indexAt(QPoint(header_->sectionViewportPosition(0) + 1, event->position().toPoint().y()));
    const int row = index.isValid() ? index.row() : -1;
    if (row != hoverRow_) {
        // Selected rows do not show the hover colour, so they need no repaint.
        if (row >= 0 && !IsRowSelected(row))
            InvalidateRow(row);
        if (hoverRow_ >= 0 && !IsRowSelected(hoverRow_))
            InvalidateRow(hoverRow_);
        hoverRow_ = row;
    }
    QTreeView::mouseMoveEvent(event);
}

void CSkinListCtrlBase::leaveEvent(QEvent* event) {
    if (hoverRow_ >= 0)
        InvalidateRow(hoverRow_);
    hoverRow_ = -1;
    QTreeView::leaveEvent(event);
}

bool CSkinListCtrlBase::viewportEvent(QEvent* event) {
    // The mouse leaves the rows when it leaves the viewport.
    if (event->type() == QEvent::Leave && hoverRow_ >= 0) {
        InvalidateRow(hoverRow_);
        hoverRow_ = -1;
    }
    return QTreeView::viewportEvent(event);
}

// True only when the click hit a tick and toggled it; the callers still pass the event on, so the
// click also selects the row.
bool CSkinListCtrlBase::TryCheckBoxClick(QPoint pos) {
    if (!checkBoxes_ || !model())
        return false;
    const QModelIndex index = indexAt(QPoint(header_->sectionViewportPosition(0) + 1, pos.y()));
    if (!index.isValid())
        return false;
    const QRect box = CheckBoxRect(index.row());
    const int labelRight = header_->sectionViewportPosition(0) + header_->sectionSize(0);
    // A tick that sticks out past column 0's right edge, as in a column narrower than the tick,
    // takes no clicks.
    if (!box.contains(pos) || box.right() >= labelRight)
        return false;
    const QModelIndex first = model()->index(index.row(), 0);
    const bool checked = first.data(Qt::CheckStateRole).toInt() == Qt::Checked;
    // Any state other than Checked, the third state included, becomes Checked.
    model()->setData(first, checked ? Qt::Unchecked : Qt::Checked, Qt::CheckStateRole);
    InvalidateRow(index.row());
    return true;
}

void CSkinListCtrlBase::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton || event->button() == Qt::RightButton)
        TryCheckBoxClick(event->position().toPoint());
    QTreeView::mousePressEvent(event);
}

void CSkinListCtrlBase::mouseDoubleClickEvent(QMouseEvent* event) {
    // Handled here too because Qt delivers the second press of a double click as a double-click
    // event, not as a press.
    if (event->button() == Qt::LeftButton || event->button() == Qt::RightButton)
        TryCheckBoxClick(event->position().toPoint());
    QTreeView::mouseDoubleClickEvent(event);
}

// ---- CSkinListCtrl ---------------------------------------------------------

void CSkinListCtrl::DrawItem(DeviceContext& dc, int row) {
    // Background first, since it also sets the row's text colour; then each visible column's text;
    // then the tick and the icon over the text.
    const bool selected = IsRowSelected(row);
    DrawRowBackground(dc, row, selected);
    const QRect rowRect = RowRect(row);
    const int th = dc.textHeight();
    // Columns beyond either the model or the header are not drawn.
    const int columns = std::min(model()->columnCount(), Header()->count());
    const ColorRef rowColour = dc.textColor();
    for (int c = 0; c < columns; ++c) {
        if (Header()->isSectionHidden(c))
            continue;
        const QModelIndex index = model()->index(row, c);
        const QVariant fg = index.data(Qt::ForegroundRole);
        // A cell's ForegroundRole colour applies to that cell only; otherwise the colour
        // DrawRowBackground chose is used, which on a selected row is the selected-text colour.
        dc.setTextColor(fg.canConvert<QColor>() && fg.isValid() ? colorToRef(fg.value<QColor>()) : rowColour);
        const int left = LabelLeft(c);
        const int right = Header()->sectionViewportPosition(c) + Header()->sectionSize(c);
        const QRect cell(left, rowRect.top() + (rowRect.height() - th) / 2, std::max(right - left, 0), th);
        // Column 0's text is indented by two spaces and every other column's by one, all cut with
        // an ellipsis to fit the cell.
        const QString text = (c == 0 ? QStringLiteral("  ") : QStringLiteral(" ")) + index.data().toString();
        dc.drawText(text, cell, DT_END_ELLIPSIS | DT_NOPREFIX | DT_SINGLELINE);
    }
    // Restores the row colour so that per-cell colours do not carry over into the later drawing on
    // dc.
    dc.setTextColor(rowColour);
    DrawCheckBox(dc, row);
    DrawItemIcon(dc, row);
}

// ---- SkinListModel ---------------------------------------------------------

SkinListModel::SkinListModel(QStringList headers, QObject* parent)
    : QAbstractTableModel(parent), headers_(std::move(headers)) {}

int SkinListModel::rowCount(const QModelIndex& parent) const {
    // A flat table: any valid parent has no children, so the tree view never nests rows.
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int SkinListModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(headers_.size());
}

QVariant SkinListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= static_cast<int>(rows_.size()))
        return {};
    const Row& r = rows_[static_cast<std::size_t>(index.row())];
    switch (role) {
    // Missing trailing texts show as empty cells.
    case Qt::DisplayRole: return index.column() < r.texts.size() ? r.texts[index.column()] : QString();
    // The tick exists only on column 0, as an int, which readers compare with Qt::Checked.
    case Qt::CheckStateRole: return index.column() == 0 ? QVariant(static_cast<int>(r.check)) : QVariant();
    case Qt::ForegroundRole: {
        // A cell colour beats the row colour; 256 marks no row colour, and with neither set the
        // view uses its own colour.
        auto it = r.cellColours.find(index.column());
        if (it != r.cellColours.end())
            return refToColor(it->second);
        if (r.rowColour != 256)
            return refToColor(r.rowColour);
        return {};
    }
    default: return {};
    }
}

bool SkinListModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    // Only the column-0 tick can be set; any other role or column is refused, so no text can be
    // edited through the model.
    if (!index.isValid() || role != Qt::CheckStateRole || index.column() != 0)
        return false;
    rows_[static_cast<std::size_t>(index.row())].check = static_cast<Qt::CheckState>(value.toInt());
    emit dataChanged(index, index, {role});
    return true;
}

QVariant SkinListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < headers_.size())
        return headers_[section];
    return {};
}

Qt::ItemFlags SkinListModel::flags(const QModelIndex& index) const {
    return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable : Qt::NoItemFlags;
}

bool SkinListModel::removeRows(int row, int count, const QModelIndex& parent) {
    // Refuses an empty or out-of-range span rather than erasing part of it.
    if (parent.isValid() || row < 0 || count <= 0 || row + count > static_cast<int>(rows_.size()))
        return false;
    beginRemoveRows(parent, row, row + count - 1);
    rows_.erase(rows_.begin() + row, rows_.begin() + row + count);
    endRemoveRows();
    return true;
}

// Appends at the end with the tick off and no colours, and returns the new row's index.
int SkinListModel::AddRow(QStringList texts) {
    const int row = static_cast<int>(rows_.size());
    beginInsertRows({}, row, row);
    Row added;
    added.texts = std::move(texts);
    rows_.push_back(std::move(added));
    endInsertRows();
    return row;
}

void SkinListModel::Clear() {
    beginResetModel();
    rows_.clear();
    endResetModel();
}

void SkinListModel::SetRowTextColour(int row, ColorRef colour) {
    if (row < 0 || row >= static_cast<int>(rows_.size()))
        return;
    rows_[static_cast<std::size_t>(row)].rowColour = colour;
    // Signals the whole row, since its colour applies to every cell that has no colour of its own.
    emit dataChanged(index(row, 0), index(row, columnCount() - 1), {Qt::ForegroundRole});
}

void SkinListModel::SetCellTextColour(int row, int column, ColorRef colour) {
    if (row < 0 || row >= static_cast<int>(rows_.size()))
        return;
    rows_[static_cast<std::size_t>(row)].cellColours[column] = colour;
    emit dataChanged(index(row, column), index(row, column), {Qt::ForegroundRole});
}

// Resets every colour to none but keeps texts and ticks.
void SkinListModel::ClearItemStates() {
    for (Row& r : rows_) {
        r.rowColour = 256;
        r.cellColours.clear();
    }
    // No signal on an empty model, where index(-1, ...) would be invalid.
    if (!rows_.empty())
        emit dataChanged(index(0, 0), index(rowCount() - 1, columnCount() - 1), {Qt::ForegroundRole});
}

void SkinListModel::SetCheck(int row, bool checked) {
    // Goes through setData so that views are told; a row out of range gives an invalid index, and
    // nothing changes.
    setData(index(row, 0), checked ? Qt::Checked : Qt::Unchecked, Qt::CheckStateRole);
}

bool SkinListModel::GetCheck(int row) const {
    // False for a row out of range as well as for an unticked or third-state row.
    return row >= 0 && row < static_cast<int>(rows_.size()) &&
           rows_[static_cast<std::size_t>(row)].check == Qt::Checked;
}
