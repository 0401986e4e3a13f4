// The thumbnail view: ids only, cells drawn on demand, payloads held by a
// shared reference while a cell is drawn (the cache may drop them meanwhile).
#include "CkCtrl/PicListCtrl.h"

#include <QContextMenuEvent>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <QToolTip>
#include <algorithm>

#include "Base/LangText.h"
#include "Base/TextUtil.h"
#include "CkCtrl/DrawPic.h"
#include "CkCtrl/ExplorerCommands.h"
#include "CkCtrl/ProgramBitmaps.h"
#include "FileModel/Preview/PreviewTypes.h"
#include "FileModel/Preview/PreviewWorker.h"
#include "FileModel/Preview/SysIcon.h"
#include "FileModel/ScanSave/SaveOps.h"
#include "Platform/Ui/Controls.h"
#include "Platform/Ui/UiDialogs.h"

using platform::ui::DeviceContext;

namespace {

using platform::ui::ColorRef;
// Pen colour of the cell outlines drawn by outline.
constexpr ColorRef kFramePen = 0xC0C0C0;
// Colour of the widget's own one-pixel frame, applied through the palette's WindowText role.
constexpr ColorRef kNcFrame = 0xCFCCCA;
// A file known to be damaged: its caption, and the disc of its mark.
constexpr ColorRef kLostCaption = 0x0000C0;
const QColor kLostMark(0xD0, 0x20, 0x20);

// Non-negative ViewMode values count as classification modes, which show one fixed record rather
// than a partition.
bool isTypeMode(ViewMode mode) { return static_cast<int>(mode) >= 0; }
// That record's id is kClassPartBase plus the mode's value, so mode 2 maps to kClassPartBase + 2.
PartId classPartOf(ViewMode mode) { return kClassPartBase + static_cast<PartId>(mode); }

// The one-pixel outline of a rectangle given by its corners (right and
// bottom excluded), as a pen of one pixel draws it.
void outline(DeviceContext& dc, int left, int top, int right, int bottom) {
    // A QRect built from two points includes both of them, hence the minus one: left 3 and right
    // 123 give an outline 120 pixels wide.
    dc.frameRect(QRect(QPoint(left, top), QPoint(right - 1, bottom - 1)), kFramePen);
}

}  // namespace

// registered_ routes platform messages to WindowProc. A classification view knows its record from
// the start, and the widget stays hidden until its host shows it.
CPicListCtrl::CPicListCtrl(QWidget* parent, ViewMode mode)
    : QAbstractScrollArea(parent),
      mode_(mode),
      registered_(this, [this](std::uint32_t m, std::uintptr_t w, std::intptr_t l) { return WindowProc(m, w, l); }) {
    platform::ui::setControlId(this, kControlId);
    // A flat one-pixel frame in the colour of the other views' frames.
    setFrameStyle(QFrame::Box | QFrame::Plain);
    setLineWidth(1);
    QPalette framePalette = palette();
    framePalette.setColor(QPalette::WindowText, platform::ui::refToColor(kNcFrame));
    setPalette(framePalette);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setFocusPolicy(Qt::StrongFocus);
    viewport()->setAutoFillBackground(false);
    // Dragging the thumb repaints everything once it is released.
    connect(verticalScrollBar(), &QScrollBar::sliderReleased, this, [this] { viewport()->update(); });
    if (isTypeMode(mode_))
        shownPart_ = classPartOf(mode_);
    hide();
}

CPicListCtrl::~CPicListCtrl() = default;

// Sets the model that every later model call checks for. The three tick images are indexed by
// check state, and the visible count is taken from the current size.
void CPicListCtrl::InitList(CFoundFileModel& model) {
    model_ = &model;
    tickImages_[0] = ProgramBitmap(kBmpCheckOff);
    tickImages_[1] = ProgramBitmap(kBmpCheckOn);
    tickImages_[2] = ProgramBitmap(kBmpCheckPartial);
    UpdateVisibleCount();
}

// ---- cells ----

int CPicListCtrl::Columns() const { return std::max(1, viewport()->width() / kCellWidth); }

// Cells fill rows left to right, and the rows move up by the scroll value. With 4 columns, index 6
// lies in column 2 of row 1, at x = 2 × kCellWidth and y = kCellHeight minus the scroll.
QRect CPicListCtrl::CellRect(int index) const {
    const int columns = Columns();
    const int x = (index % columns) * kCellWidth;
    const int y = (index / columns) * kCellHeight - verticalScrollBar()->value();
    return {x, y, kCellWidth, kCellHeight};
}

// Tests only the cells from firstVisible_ to firstVisible_ + visibleCount_, clamped to the last
// id; paintEvent sets firstVisible_. Returns -1 for empty space or an empty list.
int CPicListCtrl::HitTestCell(QPoint point) const {
    const int last = std::min<int>(firstVisible_ + visibleCount_, static_cast<int>(shownIds_.size()) - 1);
    for (int i = std::max(0, firstVisible_); i <= last; ++i)
        if (CellRect(i).contains(point))
            return i;
    return -1;
}

// The number of full columns times the rows that fit plus two, which covers a partly shown row at
// the top and at the bottom.
void CPicListCtrl::UpdateVisibleCount() {
    visibleCount_ = (viewport()->height() / kCellHeight + 2) * (viewport()->width() / kCellWidth);
}

// Rows round up, so 10 ids in 4 columns make 3 rows. The range ends where the last row's bottom
// meets the viewport's bottom, or at 0 when every row fits, and a single step scrolls a quarter
// cell.
void CPicListCtrl::UpdateScrollRange() {
    const int rows = (static_cast<int>(shownIds_.size()) + Columns() - 1) / Columns();
    QScrollBar* bar = verticalScrollBar();
    bar->setRange(0, std::max(0, rows * kCellHeight - viewport()->height()));
    bar->setPageStep(std::max(1, viewport()->height()));
    bar->setSingleStep(kCellHeight / 4);
}

// Looks the id up in the shown record; without a model, there is nothing to find.
std::optional<NodeInfo> CPicListCtrl::ResolveNode(std::uint32_t id) {
    return model_ ? model_->GetNode(shownPart_, id) : std::nullopt;
}

// Shortens the name with a trailing ellipsis so it fits the width in the widget's font; a width of
// zero or less keeps the name whole.
QString CPicListCtrl::CellCaption(const NodeInfo& node, int width) const {
    const QString name = QString::fromStdU16String(node.name);
    if (width <= 0)
        return name;
    return QFontMetrics(font()).elidedText(name, Qt::ElideRight, width);
}

// Only folders, deleted or not, get this line, which holds their file count in brackets.
QString CPicListCtrl::CellCountLine(const NodeInfo& node) {
    // On a line of its own: beside the name it left room for a few letters.
    if (node.kind() != kKindDeletedFolder && node.kind() != kKindFolder)
        return {};
    return QStringLiteral("(%1)").arg(QString::fromStdString(CountLangText(node.fileCount, LangKey("FileCount"))));
}

// Draws into the shared off-screen surface. Two outlines share the row at top + 119, with the
// picture box above and the caption box below; then come the picture, the damage mark, the tick
// and the text.
void CPicListCtrl::DrawIconItem(const NodeInfo& node, DeviceContext& dc, std::uint32_t nodeId, const QRect& bounds) {
    ++drawnCells_;
    const QRect frame = FrameRect(bounds);
    outline(dc, bounds.left() + 3, bounds.top(), bounds.left() + 123, bounds.top() + 120);
    outline(dc, bounds.left() + 3, bounds.top() + 119, bounds.left() + 123, bounds.bottom() + 1);

    // The payload is held for the whole drawing: the cache may drop it
    // meanwhile, and this reference keeps its bytes alive.
    PreviewPayloadPtr payload;
    // The payload is drawn only when the node has content and QueueContentCheck returns 1 and
    // hands back a pointer. Otherwise a folder or file icon stands in.
    bool showPayload = false;
    if (node.contentState() != kContentNothing)
        showPayload = QueueContentCheck(shownPart_, nodeId, &payload) == 1 && payload;

    if (showPayload) {
        // A thumbnail is drawn from its bytes, while a text payload is word-wrapped in black
        // inside the frame, inset by 2 pixels.
        if (payload->kind() == kPayloadThumbnail) {
            DrawThumbnail(dc, frame, payload->bytes());
        } else if (payload->kind() == kPayloadText) {
            dc.setTextColor(0);
            dc.setBkTransparent(true);
            dc.drawText(QString::fromStdU16String(payload->text()), frame.adjusted(2, 2, -2, -2),
                        platform::ui::DT_WORDBREAK | platform::ui::DT_EDITCONTROL);
        }
    } else if (node.kind() == kKindDeletedFolder || node.kind() == kKindFolder) {
        // The folder icon is drawn only when its index lies inside the system image list.
        const int index = SysIcon().FolderIndex();
        if (index >= 0 && index < SysIcon().ImageCount())
            DrawSysIconIndex(dc, frame, index);
    } else {
        DrawSysIcon(dc, frame, node.name);
    }

    // A file known to be damaged: a red disc with a white "!" in the
    // frame's corner, over the thumbnail, and a red caption.
    const bool marked = model_ && GetNodeMark(*model_, shownPart_, nodeId) != NodeMark::None;
    if (marked) {
        const QRect mark = LostMarkRect(bounds);
        dc.paint([&](QPainter& p) {
            p.setRenderHint(QPainter::Antialiasing);
            p.setPen(QPen(Qt::white, 1.5));
            p.setBrush(kLostMark);
            p.drawEllipse(QRectF(mark).adjusted(0.5, 0.5, -0.5, -0.5));
            QFont bang = font();
            bang.setBold(true);
            bang.setPixelSize(mark.height() - 4);
            p.setFont(bang);
            p.drawText(mark, Qt::AlignCenter, QStringLiteral("!"));
        });
    }

    const CheckState check = node.checkState();
    // Check states beyond kCheckPartly fall back to the unticked image, and a null image draws
    // nothing.
    const QImage& tick = tickImages_[check <= kCheckPartly ? check : 0];
    if (!tick.isNull())
        dc.drawImage(TickRect(bounds).left(), TickRect(bounds).top(), tick);

    // Marked files get a red caption. The colour goes back to black after the count line, so the
    // next cell on the same surface starts from black.
    dc.setTextColor(marked ? kLostCaption : 0);
    dc.setBkTransparent(true);
    constexpr unsigned kLine = platform::ui::DT_SINGLELINE | platform::ui::DT_VCENTER | platform::ui::DT_END_ELLIPSIS;
    // The caption is elided to its rectangle's width, then drawn on one vertically centred line.
    dc.drawText(CellCaption(node, CaptionRect(bounds).width()), CaptionRect(bounds), kLine);
    const QString count = CellCountLine(node);
    if (!count.isEmpty())
        dc.drawText(count, CountRect(bounds), kLine);
    dc.setTextColor(0);
}

// Returns None for an out-of-range cell, -1 included, so HitTestCell's result can be passed
// straight in.
NodeMark CPicListCtrl::CellMark(int cell) {
    if (!model_ || cell < 0 || cell >= static_cast<int>(shownIds_.size()))
        return NodeMark::None;
    return GetNodeMark(*model_, shownPart_, shownIds_[static_cast<std::size_t>(cell)]);
}

// Only marked cells get a tip: the mark's text, plus the text of a cached thumbnail payload when
// there is one.
QString CPicListCtrl::CellToolTip(int cell) {
    const NodeMark mark = CellMark(cell);
    if (mark == NodeMark::None)
        return {};
    const std::uint32_t id = shownIds_[static_cast<std::size_t>(cell)];
    const std::optional<NodeInfo> node = ResolveNode(id);
    if (!node)
        return {};
    QString text = QString::fromStdString(NodeMarkText(mark));
    // A thumbnail made of what was read says how much that was.
    PreviewPayloadPtr payload;
    if (node->contentState() == kContentCached && QueueContentCheck(shownPart_, id, &payload) == 1 && payload &&
        payload->kind() == kPayloadThumbnail && !payload->text().empty())
        text += QLatin1Char('\n') + QString::fromStdU16String(payload->text());
    return text;
}

bool CPicListCtrl::viewportEvent(QEvent* event) {
    // Tooltips for the cell under the pointer are answered here. Returning true keeps the base
    // class from showing one of its own, and an empty text hides any tip still shown.
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        const QString text = CellToolTip(HitTestCell(help->pos()));
        if (text.isEmpty())
            QToolTip::hideText();
        else
            QToolTip::showText(help->globalPos(), text, viewport());
        return true;
    }
    return QAbstractScrollArea::viewportEvent(event);
}

// Cells are drawn on white into a surface the size of the viewport (at least 1 by 1), and only the
// dirty rectangle is copied to the screen. firstVisible_ becomes the first index of the top
// visible row: a scroll of 2.5 cell heights with 4 columns gives 8.
void CPicListCtrl::paintEvent(QPaintEvent* event) {
    DeviceContext dc;
    if (!dc.createSurface(std::max(1, viewport()->width()), std::max(1, viewport()->height())))
        return;
    dc.fillRect(QRect(0, 0, dc.width(), dc.height()), 0xFFFFFF);
    dc.setFont(font());
    const int columns = Columns();
    const int scroll = verticalScrollBar()->value();
    firstVisible_ = (scroll / kCellHeight) * columns;
    const int count = static_cast<int>(shownIds_.size());
    const QRect dirty = event->rect();
    // The loop stops at the first cell below the viewport and skips cells outside the dirty
    // rectangle. A node that no longer resolves leaves its cell blank.
    for (int i = firstVisible_; i < count; ++i) {
        const QRect bounds = CellRect(i);
        if (bounds.top() >= viewport()->height())
            break;
        if (!bounds.intersects(dirty))
            continue;
        if (auto node = ResolveNode(shownIds_[static_cast<std::size_t>(i)]))
            DrawIconItem(*node, dc, shownIds_[static_cast<std::size_t>(i)], bounds);
    }
    QPainter p(viewport());
    p.drawImage(dirty.topLeft(), dc.image(), dirty);
}

// A new size can change the column count, so the visible count and the scroll range are both
// redone.
void CPicListCtrl::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    UpdateVisibleCount();
    UpdateScrollRange();
}

// The deltas are ignored: cell positions come from the scroll value, so the whole viewport is
// redrawn.
void CPicListCtrl::scrollContentsBy(int, int) { viewport()->update(); }

// The base class moves the scroll bar, and the repaint then shows the cells at the new position.
void CPicListCtrl::wheelEvent(QWheelEvent* event) {
    QAbstractScrollArea::wheelEvent(event);
    viewport()->update();
}

// ---- the model's folder ----

void CPicListCtrl::FetchIds(std::vector<std::uint32_t>& ids) {
    // slotsRead_ restarts at 0 and is handed with the ids to FetchShownIds, and later to
    // NewChildIds.
    ids.clear();
    slotsRead_ = 0;
    if (model_)
        FetchShownIds(*model_, shownPart_, shownFolder_, ids, slotsRead_);
}

// Loading a folder drops the selection and scrolls back to the top.
void CPicListCtrl::LoadFolder() {
    shownIds_.clear();
    selected_ = -1;
    FetchIds(shownIds_);
    // Sorted by name whatever their number: a folder of any size is sorted.
    if (!shownIds_.empty() && model_)
        model_->SortNodeList(shownIds_, shownPart_, 0, true);
    verticalScrollBar()->setValue(0);
    firstVisible_ = 0;
    UpdateScrollRange();
    viewport()->update();
}

// New ids go to the end in arrival order without being re-sorted, and the scroll position is kept.
void CPicListCtrl::AppendNewItems() {
    if (!model_)
        return;
    const std::vector<std::uint32_t> added = NewChildIds(*model_, shownPart_, shownFolder_, shownIds_, slotsRead_);
    if (added.empty())
        return;
    shownIds_.insert(shownIds_.end(), added.begin(), added.end());
    UpdateScrollRange();
    viewport()->update();
}

// For most messages, wParam carries the record and lParam the node id; the result is always 0.
std::intptr_t CPicListCtrl::WindowProc(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) {
    const auto part = static_cast<PartId>(wParam);
    const auto id = static_cast<std::uint32_t>(lParam);
    switch (message) {
    case WM_FILEVIEW_SHOWFOLDER:
        // A classification view follows only folders of its own record and ignores the folder it
        // already shows.
        if (isTypeMode(mode_)) {
            shownPart_ = classPartOf(mode_);
            if (part == shownPart_ && id != shownFolder_) {
                shownFolder_ = id;
                LoadFolder();
            }
        } else if (!(part & kClassPartBase) && !(part == shownPart_ && id == shownFolder_) && model_ &&
                   model_->GetViewMode() == mode_) {
            // A partition view reaches this only for a record without the kClassPartBase bit and a
            // folder not already shown, and only while the model is in this view's mode.
            shownPart_ = part;
            shownFolder_ = id;
            LoadFolder();
        }
        break;
    // A tick change in the shown record repaints every cell.
    case WM_FILEVIEW_CHECKCHANGED:
        if (part == shownPart_)
            viewport()->update();
        break;
    case WM_FILEVIEW_RESET:
        // A reset returns to the root: of the fixed record in a classification view, or of the
        // record passed.
        shownPart_ = isTypeMode(mode_) ? classPartOf(mode_) : part;
        shownFolder_ = kRootNodeId;
        LoadFolder();
        break;
    case WM_FILEVIEW_MODECHANGED:
        // Here wParam carries a mode, and the view repaints only when that mode is its own.
        if (static_cast<std::int32_t>(wParam) == static_cast<std::int32_t>(mode_))
            viewport()->update();
        break;
    case WM_FILEVIEW_SHOWPARTROOT:
        // Only the filter-result view follows a record's root.
        if (mode_ == ViewMode::FilterResult) {
            shownPart_ = part;
            shownFolder_ = kRootNodeId;
            LoadFolder();
        }
        break;
    case WM_FILEVIEW_PARTADDED:
        // Classification views append newly classified files.
        if (isTypeMode(mode_))
            AppendNewItems();
        break;
    case WM_FILEVIEW_FOUNDADDED:
        // Found files are appended only while the path view shows the carved record.
        if (mode_ == ViewMode::ByPath && shownPart_ == kCarvedRecordIndex)
            AppendNewItems();
        break;
    case WM_FILEVIEW_RENAMED:
        viewport()->update();
        break;
    case WM_FILEVIEW_CONTENTREADY:
        if (part == shownPart_) {
            // Repaints only the cell of that id within the range last painted; an off-screen cell
            // is drawn when it scrolls into view.
            const int end = std::min<int>(firstVisible_ + visibleCount_, static_cast<int>(shownIds_.size()));
            for (int i = std::max(0, firstVisible_); i < end; ++i)
                if (shownIds_[static_cast<std::size_t>(i)] == id)
                    viewport()->update(CellRect(i));
        }
        break;
    default:
        break;
    }
    return 0;
}

// ---- the user ----

void CPicListCtrl::mousePressEvent(QMouseEvent* event) {
    const QPoint pos = event->position().toPoint();
    const int cell = HitTestCell(pos);
    // A left press on a cell's tick asks the model, with this view's handle, to toggle that node,
    // then repaints the cell.
    if (event->button() == Qt::LeftButton && cell >= 0 && model_ &&
        TickHitRect(CellRect(cell)).contains(pos)) {
        model_->SetChecked(Handle(), shownPart_, shownIds_[static_cast<std::size_t>(cell)]);
        viewport()->update(CellRect(cell));
    }
    // What follows in any case: the selection moves to the cell.
    if (event->button() == Qt::LeftButton || event->button() == Qt::RightButton)
        selected_ = cell;
    if (event->button() == Qt::RightButton) {
        // The file menu, here and now: passed on, the press would reach the
        // main window, whose right click opens its own menu.
        event->accept();
        // The menu opens on the press, so contextMenuEvent then skips the mouse's own request.
        ShowContextMenu(cell, event->globalPosition().toPoint());
        return;
    }
    QAbstractScrollArea::mousePressEvent(event);
}

void CPicListCtrl::mouseDoubleClickEvent(QMouseEvent* event) {
    QAbstractScrollArea::mouseDoubleClickEvent(event);
    // Acts on the cell selected by the press: a folder is opened in the model, and a file goes to
    // onPreview when that callback is set.
    if (event->button() != Qt::LeftButton || selected_ < 0 ||
        selected_ >= static_cast<int>(shownIds_.size()))
        return;
    const std::uint32_t id = shownIds_[static_cast<std::size_t>(selected_)];
    auto node = ResolveNode(id);
    if (!node)
        return;
    if (node->isFolder())
        model_->OpenFolder(shownPart_, id);
    else if (onPreview)
        onPreview(shownPart_, id);
}

// clickedNode_ is -1 when the menu was opened on no cell.
bool CPicListCtrl::IsClickedFolder() {
    if (clickedNode_ < 0)
        return false;
    auto node = ResolveNode(static_cast<std::uint32_t>(clickedNode_));
    return node && node->isFolder();
}

// The items are Show detail, Recover, Open, Preview (only for a file or no cell) and Rename, each
// with the program bitmap passed to SetMenuBitmap.
std::vector<platform::ui::MenuItem> CPicListCtrl::BuildContextMenu(bool clickedFolder) const {
    std::vector<platform::ui::MenuItem> menu;
    const auto add = [&](int id, const char* key, int bitmap) {
        platform::ui::MenuItem item;
        item.id = id;
        item.text = QString::fromStdString(GetLangText(key));
        menu.push_back(item);
        SetMenuBitmap(menu, bitmap, id);
    };
    add(kIdShowDetail, "ShowDetail", 352);
    add(kIdRecover, "Recover", 351);
    add(kIdOpen, "Open", 388);
    if (!clickedFolder)
        add(kIdPreview, "Preview", 354);
    add(kIdRename, "Rename", 355);
    return menu;
}

void CPicListCtrl::contextMenuEvent(QContextMenuEvent* event) {
    event->accept();
    // A right click opened the menu on its press; the menu key opens it for
    // the selected cell.
    if (event->reason() == QContextMenuEvent::Mouse)
        return;
    // The keyboard menu opens at the selected cell's centre, or at the viewport's top-left when
    // nothing is selected.
    const int cell = selected_ >= 0 && selected_ < static_cast<int>(shownIds_.size()) ? selected_ : -1;
    const QPoint at = cell >= 0 ? CellRect(cell).center() : QPoint(0, 0);
    ShowContextMenu(cell, viewport()->mapToGlobal(at));
}

void CPicListCtrl::ShowContextMenu(int cell, QPoint globalPos) {
    // clickedNode_ keeps the node id for OnMenuCommand after the menu closes; a command of 0 means
    // none was chosen.
    clickedNode_ = cell >= 0 && cell < static_cast<int>(shownIds_.size())
                       ? static_cast<int>(shownIds_[static_cast<std::size_t>(cell)])
                       : -1;
    const auto menu = BuildContextMenu(IsClickedFolder());
    const int command = platform::ui::uiDialogs().popupMenu(this, menu, globalPos);
    if (command)
        OnMenuCommand(command);
}

void CPicListCtrl::ShowMessage(const char* key) { appServices().ShowMessageDlg(GetLangText(key), "", ""); }

// The node is resolved once. Recover and Open need a resolvable node and otherwise tell the user
// to right-click one. Rename needs only a cell: its onRename callback fills in the new name and
// must return true before RenameNode is tried and its outcome shown.
void CPicListCtrl::OnMenuCommand(int command) {
    const auto id = static_cast<std::uint32_t>(clickedNode_);
    const std::optional<NodeInfo> node = clickedNode_ >= 0 ? ResolveNode(id) : std::nullopt;
    switch (command) {
    case kIdShowDetail:
        if (onShowDetail)
            onShowDetail();
        break;
    case kIdRecover:
        if (!node)
            ShowMessage("RightClickToRecover");
        else
            SaveCurrentFiles(shownPart_, id, Handle());
        break;
    case kIdOpen:
        if (!node)
            ShowMessage("RightClickToOpen");
        else if (node->isFolder())
            model_->OpenFolder(shownPart_, id);
        else if (!OpenFoundFile(shownPart_, id, Handle()))
            ShowMessage("OpenFileFailed");
        break;
    case kIdPreview:
        // The preview window tells about a node it cannot resolve.
        if (onPreview)
            onPreview(shownPart_, id);
        break;
    case kIdRename: {
        if (clickedNode_ < 0) {
            ShowMessage("RightClickToRename");
            break;
        }
        std::u16string name;
        if (onRename && onRename(shownPart_, id, name))
            ShowMessage(model_->RenameNode(shownPart_, id, name) ? "RenameOK" : "RenameFailed");
        break;
    }
    default:
        break;
    }
}
