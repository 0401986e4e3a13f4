/*
 * Makes one results view and wires it up. The constructor sets up the tree, the detail list and a
 * hidden grey bar. OnInitDialog then adds a thumbnail view and registers all three with the
 * found-file model. The layout follows splitterX_, which the mouse handlers change. A left press
 * on the gap between tree and list sets dragMode_ to 1. Each move redraws the bar at the pointer,
 * and the release applies the bar's last x through SetSplitterX.
 */
#include "App/FdrDlg.h"

#include <QMouseEvent>
#include <algorithm>

#include "Base/Config.h"
#include "Base/TextUtil.h"
#include "DiskScan/DeepScanParam.h"
#include "FileModel/FoundFileModel.h"
#include "Platform/Ui/Controls.h"

CFdrDlg::CFdrDlg(QWidget* page) : CSkinChildDialog(page), tree_(this), list_(this), bar_(this) {
    platform::ui::setControlId(&tree_, CExplorerTreeCtrl::kControlId);
    platform::ui::setControlId(&list_, CExplorerListCtrl::kControlId);
    bar_.setAutoFillBackground(true);
    QPalette p = bar_.palette();
    p.setColor(QPalette::Window, QColor(0x80, 0x80, 0x80));
    bar_.setPalette(p);
    // The bar is hidden until a splitter drag moves over the page.
    bar_.hide();
    // Tracking lets mouseMoveEvent switch the cursor over the gap while no button is held.
    setMouseTracking(true);
}

CFdrDlg::~CFdrDlg() = default;

bool CFdrDlg::OnInitDialog() {
    CSkinChildDialog::OnInitDialog();
    model_ = &foundFileModel();
    page_ = parentWidget();
    // The thumbnail view in the view's mode, answering through the page as
    // the detail list does.
    thumbnails_ = std::make_unique<CPicListCtrl>(this, viewMode);
    platform::ui::setControlId(thumbnails_.get(), kIdThumbnailView);
    // The host is read once here and captured by value. A host set on the list later does not
    // reach these callbacks, and a null host makes them do nothing.
    IExplorerHost* host = list_.host;
    thumbnails_->onShowDetail = [host] {
        if (host)
            host->OnBnClickedListView();
    };
    thumbnails_->onPreview = [this, host](PartId part, std::uint32_t nodeId) {
        if (host)
            host->ShowPreview(part, nodeId, thumbnails_->Handle());
    };
    thumbnails_->onRename = [this, host](PartId part, std::uint32_t nodeId, std::u16string& newName) {
        std::string name = utf16ToUtf8(newName);
        if (!host || !host->RunRenameDlg(part, nodeId, name, thumbnails_->Handle()))
            return false;
        newName = utf8ToUtf16(name);
        return true;
    };
    model_->AddView(tree_.Handle());
    model_->AddView(list_.Handle());
    model_->AddView(thumbnails_->Handle());
    tree_.model = model_;
    tree_.InitImageLists();
    list_.InitList(model_);
    thumbnails_->InitList(*model_);
    // Lays out again at the current size, because the thumbnail view did not exist when the
    // constructor ran.
    OnSizeChanged(width(), height());
    // A set MovFragRecoveryFlag opens on the detail list; otherwise the view opens on thumbnails.
    ShowListView(MovFragRecoveryFlag.load() != 0);
    return true;
}

void CFdrDlg::ShowListView(bool list) {
    list_.setVisible(list);
    if (thumbnails_)
        thumbnails_->setVisible(!list);
}

void CFdrDlg::EnableViews(bool enable) {
    tree_.setEnabled(enable);
    list_.setEnabled(enable);
    if (thumbnails_)
        thumbnails_->setEnabled(enable);
}

void CFdrDlg::OnSizeChanged(int cx, int cy) {
    // Tree and right side keep a 5-pixel margin at top and bottom. For example, cy 400 gives a
    // height of 390.
    const int h = std::max(cy - 10, 0);
    tree_.setGeometry(5, 5, splitterX_, h);
    // The right side never gets a negative width, whatever the splitter.
    const int w = std::max(cx - splitterX_ - 15, 0);
    // With cx 1000 and the splitter at 330, the right side starts at x 340 and is 655 wide.
    list_.setGeometry(splitterX_ + 10, 5, w, h);
    if (thumbnails_)
        thumbnails_->setGeometry(splitterX_ + 10, 5, w, h);
}

bool CFdrDlg::SetSplitterX(int x) {
    // kSplitterWidth 10 gives a margin of 7, so a page 600 wide accepts x from 7 to 593.
    const int margin = kSplitterWidth * 3 / 4;
    if (x < margin || x > width() - margin)
        return false;
    splitterX_ = x;
    OnSizeChanged(width(), height());
    return true;
}

bool CFdrDlg::HitTestSplitter(QPoint point) const {
    // With the splitter at 330, the tree ends at x 334 and the list starts at 340, so the gap is x
    // 335 to 339.
    const int left = tree_.geometry().right() + 1;
    const int right = list_.geometry().left();
    return point.x() >= left && point.x() < right && point.y() >= 5 && point.y() < height();
}

void CFdrDlg::DrawSplitterBar(int dragMode, bool draw, QPoint point) {
    (void)dragMode;
    // Hiding first means each call moves the single bar, and a call with draw false only hides it.
    bar_.hide();
    if (!draw)
        return;
    barX_ = point.x();
    // The bar is five pixels wide and centred on the pointer's x.
    bar_.setGeometry(barX_ - 2, 3, 5, std::max(height() - 7, 0));
    bar_.raise();
    bar_.show();
}

void CFdrDlg::OnDrawBkgnd(DeviceContext* dc) {
    dc->fillRect(QRect(0, 0, width(), height()), 0xFFFFFF);
    dc->frameRect(QRect(0, 0, width(), height()), kFrameColour);
    const bool classify = GetSoftCfg("ClassifyFile") == "1" && ClassifyAllowed.load() != 0;
    // Without classification, the gap always goes under the by-path tab, whatever viewMode is.
    DrawTabGap(*dc, classify ? viewMode : ViewMode::ByPath);
}

void CFdrDlg::DrawTabGap(DeviceContext& dc, ViewMode mode) {
    // The tabs in the row's order: by path, by type, by creation time, by
    // modification time, search result.
    const int k = mode == ViewMode::ByPath ? 0 : mode == ViewMode::FilterResult ? 4 : static_cast<int>(mode) + 1;
    dc.fillRect(QRect(k * 125 + 16, 0, 118, 1), 0xFFFFFF);
}

void CFdrDlg::ClearViews() {
    tree_.clear();
    // The list is pointed at the root of its current part and emptied, and any drag in progress is
    // dropped.
    list_.SetShown(list_.ShownPart(), kRootNodeId);
    list_.ClearItems();
    dragMode_ = 0;
}

void CFdrDlg::mousePressEvent(QMouseEvent* event) {
    const QPoint pos = event->position().toPoint();
    // Only a left press on the gap starts a drag. barX_ -1 marks that the bar has not moved yet.
    if (event->button() == Qt::LeftButton && HitTestSplitter(pos)) {
        dragMode_ = 1;
        barX_ = -1;
        setCursor(platform::ui::cursorShape(platform::ui::CursorKind::SizeWE));
    }
    CSkinChildDialog::mousePressEvent(event);
}

void CFdrDlg::mouseMoveEvent(QMouseEvent* event) {
    const QPoint pos = event->position().toPoint();
    if (dragMode_ == 0) {
        if (HitTestSplitter(pos))
            setCursor(platform::ui::cursorShape(platform::ui::CursorKind::SizeWE));
        else
            unsetCursor();
    } else if (rect().adjusted(kSplitterWidth, kSplitterWidth, -kSplitterWidth, -kSplitterWidth).contains(pos)) {
        DrawSplitterBar(dragMode_, true, pos);
    }
    CSkinChildDialog::mouseMoveEvent(event);
}

void CFdrDlg::mouseReleaseEvent(QMouseEvent* event) {
    if (dragMode_ == 1) {
        // The bar is hidden before the splitter moves and the views are laid out again.
        DrawSplitterBar(dragMode_, false, {});
        // Released where it started: the tree keeps its width.
        if (barX_ >= 0)
            SetSplitterX(barX_);
        dragMode_ = 0;
        barX_ = -1;
        unsetCursor();
    }
    CSkinChildDialog::mouseReleaseEvent(event);
}
