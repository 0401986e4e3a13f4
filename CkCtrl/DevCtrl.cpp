// The device panel's widgets: layout, mouse rule, drawing and the root's
// selection and record lookup. The place actions are in DevPlaceActions.cpp.
#include "CkCtrl/DevCtrl.h"

#include <QFontMetrics>
#include <algorithm>
#include <atomic>
#include <charconv>
#include <utility>

#include "Base/AppServices.h"
#include "Base/Config.h"
#include "Base/LangText.h"
#include "Base/Messages.h"
#include "Base/SizeText.h"
#include "CkCtrl/DevPlaces.h"
#include "CkCtrl/DevWnd.h"
#include "CkCtrl/DrawPic.h"
#include "CkCtrl/SkinSource.h"
#include "CkCtrl/UiText.h"
#include "DiskScan/ScanSession.h"
#include "Platform/Ui/Fonts.h"
#include "Platform/Ui/UiDialogs.h"

using platform::ui::DT_END_ELLIPSIS;
using platform::ui::DT_LEFT;
using platform::ui::DT_SINGLELINE;
using platform::ui::DT_VCENTER;

namespace {

// Every control draws a fresh id from this counter, both at construction and again in Create. Ids
// start at 1, so the root's selection value 0 names no control.
std::atomic<int> ctrlIdCounter{0};
int NextCtrlId() { return ++ctrlIdCounter; }

constexpr ColorRef kLineColour = 0xCFCCCA;
constexpr ColorRef kLostBarColour = 0x4D64FF;
constexpr ColorRef kBarKeyColour = 0x00FF00;
constexpr unsigned kTextFlags = DT_LEFT | DT_SINGLELINE | DT_VCENTER;
// A name longer than its cell ends in "…" rather than being cut mid-letter.
constexpr unsigned kCellTextFlags = kTextFlags | DT_END_ELLIPSIS;

void LoadSkin(CBitmapDC& dc, const char* name) { dc.LoadBitmap(GetSkinBytes(name)); }

QFont ArialFont(int height) { return platform::ui::fontByCellHeight("Arial", height, 400); }

// Font, transparent background and text colour 0 are set before each draw, so state left in the
// context by earlier drawing does not change the text.
void DrawTextIn(DeviceContext& dc, const QFont& font, const QString& text, const QRect& rect,
                unsigned flags = kCellTextFlags) {
    dc.setFont(font);
    dc.setBkTransparent(true);
    dc.setTextColor(0);
    dc.drawText(text, rect, flags);
}

// A name of a device, a volume or a file is the user's, and may be longer
// than any cell: it is shortened to the cell here, so what is drawn is what
// is seen. The program's own texts go through DrawTextIn and must fit.
void DrawNameIn(DeviceContext& dc, const QFont& font, const QString& name, const QRect& rect) {
    // The name is shortened by its measured width, not by character count. A reversed rect gives
    // width 0. The call below drops the ellipsis flag because the text already fits.
    const QString shown = QFontMetrics(font).elidedText(name, Qt::ElideRight, std::max(rect.width(), 0));
    DrawTextIn(dc, font, shown, rect, kTextFlags);
}

void DrawIcon(DeviceContext& dc, const QImage& icon, int x, int y) {
    // A skin image that failed to load is null and is skipped. Otherwise the icon is blended at
    // its own size.
    if (icon.isNull())
        return;
    CBitmapDC src;
    src.LoadImage(icon);
    dc.alphaBlend(x, y, icon.width(), icon.height(), src, 0, 0, icon.width(), icon.height());
}

void HLine(DeviceContext& dc, int x1, int x2, int y) {
    if (x2 > x1)
        dc.fillRect(QRect(x1, y, x2 - x1, 1), kLineColour);
}

}  // namespace

// ---- CCtrlBase ----

CCtrlBase::CCtrlBase(CCtrlBase* parent) : parent_(parent), id_(NextCtrlId()) {}

CCtrlBase::~CCtrlBase() = default;

// Binds the control to its host window and draws a new id, so the id taken in the constructor no
// longer finds this control.
int CCtrlBase::Create(CDevWnd* host) {
    host_ = host;
    id_ = NextCtrlId();
    return 0;
}

void CCtrlBase::Draw(DeviceContext&) {}

int CCtrlBase::OnMouse(std::uint32_t message, int x, int y) {
    if (visible_)
        TrackMouse(message, x, y);
    return 0;
}

// mouseState_ is 0 outside, 1 hovered and 2 pressed. A click needs a move inside (0 to 1), a
// button down while hovered (1 to 2) and a button up while still pressed, which calls OnClicked.
// Moving out resets the state to 0, so press, leave and release gives no click. Only a change of
// state repaints.
void CCtrlBase::TrackMouse(std::uint32_t message, int x, int y) {
    const int before = mouseState_;
    const bool inside = rect_.contains(x, y);
    switch (message) {
    case WM_MOUSEMOVE:
        if (!inside)
            mouseState_ = 0;
        else if (mouseState_ == 0)
            mouseState_ = 1;
        break;
    case WM_LBUTTONDOWN:
        // Not tested against the point: only the widget under the mouse is hovered.
        if (mouseState_ == 1)
            mouseState_ = 2;
        break;
    case WM_LBUTTONUP:
        if (mouseState_ == 2) {
            mouseState_ = 1;
            OnClicked();
        }
        break;
    // A double click is tested against the point and changes no state, so it triggers no repaint
    // here.
    case WM_LBUTTONDBLCLK:
        if (inside)
            OnDoubleClicked();
        break;
    default: return;
    }
    // A notification never frees a widget (rebuilds wait for the action),
    // so this one is still alive here.
    if (mouseState_ != before)
        InvalidateCtrlRect(rect_);
}

// Marks this control selected before the root, reached through the parent chain, clears every
// other selection.
void CCtrlBase::OnClicked() {
    selected_ = true;
    Notify(CTRLN_SELECT, id_);
}

void CCtrlBase::OnDoubleClicked() { Notify(CTRLN_ACTIVATE, id_); }

// Notifications climb parent by parent. CCtrlDev has no parent and overrides Notify, so it is
// where they are handled.
void CCtrlBase::Notify(int code, int id) {
    if (parent_)
        parent_->Notify(code, id);
}

// Walks the whole subtree. Every selected control other than id is cleared and repainted, and the
// one with id keeps its flag.
void CCtrlBase::ClearSelectionExcept(int id) {
    if (id_ != id && selected_) {
        selected_ = false;
        InvalidateCtrlRect(rect_);
    }
    for (auto& child : children_)
        child->ClearSelectionExcept(id);
}

void CCtrlBase::Measure(int, int) {}

void CCtrlBase::SetVisible(bool visible) { visible_ = visible; }

// A hidden control asks for no space, and CCtrlDev::SetRect then leaves it out of the stack.
QSize CCtrlBase::GetPreferredSize() const { return visible_ ? preferred_ : QSize(0, 0); }

void CCtrlBase::SetRect(int l, int t, int r, int b) { rect_ = RectLtrb(l, t, r, b); }

void CCtrlBase::RedrawCtrl(int id) {
    if (CCtrlBase* ctrl = FindCtrl(id))
        ctrl->InvalidateCtrlRect(ctrl->rect_);
}

// Repaint requests climb like notifications until the root passes them to its host window.
void CCtrlBase::InvalidateCtrlRect(const QRect& rect) {
    if (parent_)
        parent_->InvalidateCtrlRect(rect);
}

void CCtrlBase::DeleteChildren() { children_.clear(); }

void CCtrlBase::SetKind(int kind) { kind_ = kind; }

// Depth-first search that checks the control itself before its children; the first match wins.
const CCtrlBase* CCtrlBase::FindCtrl(int id) const {
    if (id_ == id)
        return this;
    for (const auto& child : children_)
        if (const CCtrlBase* found = child->FindCtrl(id))
            return found;
    return nullptr;
}

CCtrlBase* CCtrlBase::FindCtrl(int id) { return const_cast<CCtrlBase*>(std::as_const(*this).FindCtrl(id)); }

// A control that matches the id but has kind 0 falls through to its children. A result of 0 means
// no control with that id had a kind.
int CCtrlBase::GetCtrlKind(int id) const {
    if (id_ == id && kind_ != 0)
        return kind_;
    for (const auto& child : children_)
        if (const int kind = child->GetCtrlKind(id))
            return kind;
    return 0;
}

bool CCtrlBase::GetCtrlName(int id, std::string& name) const {
    const CCtrlBase* ctrl = FindCtrl(id);
    if (!ctrl)
        return false;
    name = ctrl->name_;
    return true;
}

// Sets name and caption on the first control, depth-first, whose kind equals kind. The result
// tells the caller whether any control had that kind.
bool CCtrlBase::SetNameOfKind(int kind, const std::string& text, const std::string& caption) {
    if (kind_ == kind) {
        name_ = text;
        caption_ = caption;
        return true;
    }
    for (auto& child : children_)
        if (child->SetNameOfKind(kind, text, caption))
            return true;
    return false;
}

// A caption wins. Otherwise the text after the last '/' is shown: "/mnt/a/b.img" shows "b.img",
// and a name without '/' is shown whole.
std::string CCtrlBase::ShownName() const {
    if (!caption_.empty())
        return caption_;
    const std::size_t slash = name_.find_last_of('/');
    return slash == std::string::npos ? name_ : name_.substr(slash + 1);
}

void CCtrlBase::DetachChildren() { children_.clear(); }

// Uses frames[2] when pressed or selected, frames[1] when hovered and frames[0] otherwise. A frame
// whose skin failed to load leaves the cell unframed.
void CCtrlBase::DrawCellFrame(DeviceContext& dc, const CBitmapDC frames[3]) const {
    const CBitmapDC& frame = (mouseState_ == 2 || selected_) ? frames[2] : mouseState_ == 1 ? frames[1] : frames[0];
    if (!frame.IsEmpty())
        dc.bitBlt(rect_.left(), rect_.top(), rect_.width(), rect_.height(), frame, 0, 0);
}

// ---- group header ----

CCtrlShowDevBtn::CCtrlShowDevBtn(CCtrlBase* parent) : CCtrlBase(parent), font_(ArialFont(16)) {
    LoadSkin(glyphs_, "Dev/ShowDev.bmp");
    LoadSkin(left_, "Dev/ShowDevBtnLeft.bmp");
    LoadSkin(right_, "Dev/ShowDevBtnRight.bmp");
}

// Maps a group kind to its caption key. The literal kind 3 shares the partitions caption, and any
// other kind falls to the default key.
const char* CCtrlShowDevBtn::CaptionKey(int kind) {
    switch (kind) {
    case kGroupVolumes: return "NormalPart";
    case kGroupPartitions:
    case 3: return "OtherPart";
    case kGroupDisks: return "Disk";
    default: return "SelLocale";
    }
}

void CCtrlShowDevBtn::Measure(int width, int) { preferred_ = QSize(width, kHeaderHeight); }

int CCtrlShowDevBtn::OnMouse(std::uint32_t message, int x, int y) {
    if (visible_)
        TrackMouse(message, x, y);
    return 1;
}

// Toggles the group open or shut, then asks the root through CTRLN_EXPAND to lay out again.
void CCtrlShowDevBtn::OnClicked() {
    expanded_ = !expanded_;
    Notify(CTRLN_EXPAND, id_);
}

void CCtrlShowDevBtn::Draw(DeviceContext& dc) {
    const int l = rect_.left(), t = rect_.top(), r = rect_.left() + rect_.width(), b = rect_.top() + rect_.height();
    const bool active = mouseState_ != 0;
    // The hover skins and the top and bottom lines appear only while the mouse is over or pressing
    // the header.
    if (active) {
        if (!left_.IsEmpty())
            dc.bitBlt(l, t, 91, 27, left_, 0, 0);
        if (!right_.IsEmpty())
            dc.bitBlt(r - 31, t, 31, 27, right_, 0, 0);
        HLine(dc, l + 10, r - 10, t);
        HLine(dc, l + 10, r - 10, b - 1);
    }
    // The glyph sheet holds four 10-pixel glyphs side by side. x is 0 when expanded or 20 when
    // collapsed, plus 10 when active, so a hovered collapsed header uses x 30.
    if (!glyphs_.IsEmpty())
        dc.bitBlt(l + 10, t + 8, 10, 10, glyphs_, (expanded_ ? 0 : 20) + (active ? 10 : 0), 0);
    const QString caption = Lang(CaptionKey(kind_));
    dc.setFont(font_);
    const int captionWidth = dc.textExtent(caption).width();
    // A caption longer than its place is not cut: the line starts after it.
    const int captionRight = std::max(l + 100 + (GetBaseCfg("Language") == "EN" ? 100 : 0), l + 30 + captionWidth);
    DrawTextIn(dc, font_, caption, RectLtrb(l + 30, t, captionRight, b), kTextFlags);
    // The middle rule starts 10 pixels after the caption text, which itself begins at l + 30, and
    // stops 2 pixels short of the right edge.
    HLine(dc, l + captionWidth + 40, r - 2, t + (b - t) / 2);
}

// ---- cells ----

std::string VolumeCellName(const CPartInfo& record) {
    // FindRecordByName matches volumes by this same function, so cell names and record keys stay
    // equal.
    return record.volumePath.empty() ? record.openPath : record.volumePath;
}

CellLook::CellLook() : nameFont(ArialFont(15)), infoFont(ArialFont(14)) {
    LoadSkin(frames[0], "Dev/DevNormal.bmp");
    LoadSkin(frames[1], "Dev/DevOver.bmp");
    LoadSkin(frames[2], "Dev/DevSel.bmp");
}

// The cell keeps copies of the record's numbers and name; the record itself is not held.
CCtrlPartInfo::CCtrlPartInfo(CCtrlBase* parent, const CPartInfo& record)
    : CCtrlBase(parent),
      volume_(record.deviceKind == kDevVolume),
      found_(record.deviceKind == kDevPartition),
      sizeOnly_((volume_ || found_) && !record.FreeSpaceKnown()),
      freeSectors_(record.freeSectors),
      startLba_(record.startLba),
      sectorCount_(record.sectorCount),
      displayName_(record.displayName) {
    kind_ = kGroupVolumes;
    preferred_ = QSize(kCellWidth, kCellHeight);
    // The cell name is what FindRecordByName later matches. A volume uses VolumeCellName. Any
    // other record uses its open path, a marker and its start LBA, for example "/dev/sdb>2048" for
    // a found partition and "/dev/sdb<2048" otherwise, which ParsePartCellName splits again.
    if (volume_)
        name_ = VolumeCellName(record);
    else
        name_ = record.openPath + (found_ ? ">" : "<") + std::to_string(record.startLba);
    LoadSkin(barUsed_, "Dev/PartUse.bmp");
    LoadSkin(barBack_, "Dev/PartSize.bmp");
    LoadSkinImage(volume_ ? "Dev/PartIco.png" : "Dev/PartSpace.png", icon_);
}

void CCtrlPartInfo::Draw(DeviceContext& dc) {
    const int l = rect_.left(), t = rect_.top(), r = rect_.left() + rect_.width(), b = rect_.top() + rect_.height();
    DrawCellFrame(dc, look_.frames);
    DrawNameIn(dc, look_.nameFont, QString::fromStdString(displayName_), RectLtrb(l + 56, t, r, t + 21));
    const bool known = volume_ || found_;
    // A volume whose free space could not be read (neither its mount nor
    // its file system's count tells it) shows its size alone: "0 free" and
    // a full bar would call it full.
    // Figures keep their hundredths: a stick's 241.95 MB is not 241.00 MB.
    const QString info = sizeOnly_ ? QString::fromStdString(FormatSectorSizeToHundredths(sectorCount_))
                         : known    ? QString::fromStdString(FillLangText(GetLangText("PartCapacityInfo"),
                                                                     {FormatSectorSizeToHundredths(freeSectors_),
                                                                      FormatSectorSizeToHundredths(sectorCount_)}))
                               : QString::fromStdString(FillLangText(GetLangText("LostPart"),
                                                                     {FormatSectorSizeToHundredths(startLba_),
                                                                      FormatSectorSizeToHundredths(sectorCount_)}));
    // A record that is neither a volume nor a found partition shows its start and its size through
    // the LostPart text.
    DrawTextIn(dc, look_.infoFont, info, RectLtrb(l + 56, t + 36, r, b));
    // No bar is drawn when only the size is shown or nothing is used; the test also keeps
    // sectorCount_ above 0 for the division. The used width scales to 185 pixels: 300 of 1000
    // sectors free gives 700 * 185 / 1000 = 129.
    if (!sizeOnly_ && freeSectors_ < sectorCount_) {
        if (!barBack_.IsEmpty())
            dc.bitBlt(l + 56, t + 21, 189, 15, barBack_, 0, 0);
        const int w = static_cast<int>((sectorCount_ - freeSectors_) * 185 / sectorCount_);
        if (w > 0) {
            // Volumes and found partitions use the used-bar skin, with kBarKeyColour drawn
            // transparent; other regions get a solid kLostBarColour fill.
            if (known) {
                if (!barUsed_.IsEmpty())
                    dc.transparentBlt(l + 58, t + 23, w, 11, barUsed_, 0, 0, barUsed_.width(), barUsed_.height(),
                                      kBarKeyColour);
            } else {
                dc.fillRect(QRect(l + 58, t + 23, w, 11), kLostBarColour);
            }
        }
    }
    DrawIcon(dc, icon_, l + 4, t + 9);
}

CCtrlDiskInfo::CCtrlDiskInfo(CCtrlBase* parent, const CPartInfo& record)
    : CCtrlBase(parent),
      displayName_(record.displayName),
      diskNumber_(record.diskNumber),
      sectorCount_(record.deviceSectorCount) {
    kind_ = kGroupDisks;
    preferred_ = QSize(kCellWidth, kCellHeight);
    // FindRecordByName compares this open path for disks.
    name_ = record.openPath;
    LoadSkinImage("Dev/DiskIco.png", icon_);
}

QString CCtrlDiskInfo::InfoLine() const {
    return QString("%1 %2     %3")
        .arg(Lang("Disk"))
        .arg(diskNumber_)
        .arg(QString::fromStdString(FormatSectorSizeToHundredths(sectorCount_)));
}

void CCtrlDiskInfo::Draw(DeviceContext& dc) {
    const int l = rect_.left(), t = rect_.top(), r = rect_.left() + rect_.width(), b = rect_.top() + rect_.height();
    DrawCellFrame(dc, look_.frames);
    DrawNameIn(dc, look_.nameFont, QString::fromStdString(displayName_), RectLtrb(l + 56, t + 12, r, t + 33));
    DrawTextIn(dc, look_.infoFont, InfoLine(), RectLtrb(l + 56, t + 31, r, b - 7));
    DrawIcon(dc, icon_, l + 4, t + 9);
}

CCtrlBtnInfo::CCtrlBtnInfo(CCtrlBase* parent) : CCtrlBase(parent) {
    kind_ = kGroupPlaces;
    preferred_ = QSize(kCellWidth, kCellHeight);
}

const char* CCtrlBtnInfo::TitleKey(int kind) {
    switch (kind) {
    case kDevSavedScan: return "LoadScanSave";
    case kDevFolder: return "SetScanLocal";
    case kDevImageFile: return "LoadDevImg";
    case kDevRecycleBins: return "RecycleBin";
    case kDevDesktop: return "Desktop";
    default: return "";
    }
}

// Changing the kind reloads the icon. An unknown kind leaves it null, so DrawIcon skips it.
void CCtrlBtnInfo::SetKind(int kind) {
    CCtrlBase::SetKind(kind);
    const char* icon = kind == kDevSavedScan     ? "Dev/LoadScanSaveIco.png"
                       : kind == kDevFolder      ? "Dev/SetScanLocalIco.png"
                       : kind == kDevImageFile   ? "Dev/LoadImgIco.png"
                       : kind == kDevRecycleBins ? "Dev/SetScanRecycleIco.png"
                       : kind == kDevDesktop     ? "Dev/SetScanDesktopIco.png"
                                                 : nullptr;
    icon_ = QImage();
    if (icon)
        LoadSkinImage(icon, icon_);
}

void CCtrlBtnInfo::Draw(DeviceContext& dc) {
    const int l = rect_.left(), t = rect_.top(), r = rect_.left() + rect_.width(), b = rect_.top() + rect_.height();
    DrawCellFrame(dc, look_.frames);
    QString sub;
    // Only the three picked places show a second line with the chosen name. With that line, the
    // title rect ends at t + 33 instead of t + 43, so the centred title sits higher.
    if (kind_ == kDevSavedScan || kind_ == kDevFolder || kind_ == kDevImageFile)
        sub = QString::fromStdString(ShownName());
    DrawTextIn(dc, look_.nameFont, Lang(TitleKey(kind_)), RectLtrb(l + 56, t + 12, r, sub.isEmpty() ? t + 43 : t + 33));
    if (!sub.isEmpty())
        DrawNameIn(dc, look_.infoFont, sub, RectLtrb(l + 56, t + 31, r, b - 7));
    DrawIcon(dc, icon_, l + 4, t + 8);
}

// ---- groups ----

CCtrlGroup::CCtrlGroup(CCtrlBase* parent) : CCtrlBase(parent) { AddChild<CCtrlShowDevBtn>(); }

// The header is always child 0 and cells start at index 1, which the layout, mouse and drawing
// loops rely on.
CCtrlShowDevBtn* CCtrlGroup::Header() const { return static_cast<CCtrlShowDevBtn*>(children_.front().get()); }

bool CCtrlGroup::Expanded() const { return Header()->Expanded(); }

int CCtrlGroup::CellsPerRow(int width) {
    // The host lays the panel out from 400 pixels on; a narrower rectangle
    // kept from before still gets one cell a row, never a division by 0.
    return std::max(1, (width - 18) / kCellWidth);
}

// A collapsed or empty group takes only the 30-pixel header band. An expanded one adds one cell
// height per row, rounded up: 7 cells at 3 a row take 3 rows.
void CCtrlGroup::Measure(int width, int height) {
    Header()->Measure(width, height);
    const int cells = CellCount();
    int h = 30;
    if (Expanded() && cells > 0) {
        const int perRow = CellsPerRow(width);
        h = 30 + kCellHeight * ((cells + perRow - 1) / perRow);
    }
    preferred_ = QSize(width, h);
}

// Cells fill rows from x l + 18 and y t + 30, with cell i in column i % perRow and row i / perRow.
// The same CellsPerRow as Measure keeps the rows equal to the measured height.
void CCtrlGroup::SetRect(int l, int t, int r, int b) {
    CCtrlBase::SetRect(l, t, r, b);
    Header()->SetRect(l, t, r, t + kHeaderHeight);
    const int perRow = CellsPerRow(r - l);
    for (int i = 0; i < CellCount(); ++i) {
        const int x = l + 18 + kCellWidth * (i % perRow);
        const int y = t + 30 + kCellHeight * (i / perRow);
        children_[i + 1]->SetRect(x, y, x + kCellWidth, y + kCellHeight);
    }
}

// Only the places group gets buttons. Which ones depends on the root's PageRecoveryMode, found by
// climbing the parent chain. In the formatted and lost-partition modes the desktop and folder
// buttons are left out.
void CCtrlGroup::SetKind(int kind) {
    CCtrlBase::SetKind(kind);
    Header()->SetKind(kind);
    if (kind != kGroupPlaces)
        return;
    int mode = 0;
    for (const CCtrlBase* p = parent_; p; p = p->Parent())
        if (const auto* root = dynamic_cast<const CCtrlDev*>(p))
            mode = root->PageRecoveryMode();
    const bool allPlaces = mode != kRecoverFormatted && mode != kRecoverLostPartitions;
    for (int placeKind : {kDevDesktop, kDevRecycleBins, kDevFolder, kDevSavedScan, kDevImageFile}) {
        if (!allPlaces && (placeKind == kDevDesktop || placeKind == kDevFolder))
            continue;
        AddChild<CCtrlBtnInfo>()->SetKind(placeKind);
    }
}

// Unlisted records get no cell, and kinds other than volume, region, partition and disk are
// dropped.
void CCtrlGroup::AddRecordCell(const CPartInfo& record) {
    if (!record.listed)
        return;
    switch (record.deviceKind) {
    case kDevVolume:
    case kDevRegion:
    case kDevPartition: AddChild<CCtrlPartInfo>(record); break;
    case kDevDisk: AddChild<CCtrlDiskInfo>(record); break;
    default: break;
    }
}

// A group with no cells ignores even its header, and only an expanded group passes the message on
// to its cells.
int CCtrlGroup::OnMouse(std::uint32_t message, int x, int y) {
    if (!visible_ || CellCount() == 0)
        return 0;
    // The cells are walked by index: a notification never frees them (the
    // root defers rebuilds), but the walk stays in bounds whatever happens.
    Header()->OnMouse(message, x, y);
    if (!Expanded())
        return 0;
    for (std::size_t i = 1; i < children_.size(); ++i)
        children_[i]->OnMouse(message, x, y);
    return 0;
}

void CCtrlGroup::Draw(DeviceContext& dc) {
    if (!visible_ || CellCount() == 0)
        return;
    // What the panel scrolled out of view is not drawn.
    const QRect seen(0, 0, dc.width(), dc.height());
    if (Header()->Rect().intersects(seen))
        Header()->Draw(dc);
    if (!Expanded())
        return;
    for (std::size_t i = 1; i < children_.size(); ++i)
        if (children_[i]->Rect().intersects(seen))
            children_[i]->Draw(dc);
}

// ---- the root ----

class ActionScope {
public:
    // Nested scopes count up, and only the outermost exit runs a deferred detach and rebuild.
    explicit ActionScope(CCtrlDev& root) : root_(root) { root_.EnterAction(); }
    ~ActionScope() { root_.LeaveAction(); }
    ActionScope(const ActionScope&) = delete;
    ActionScope& operator=(const ActionScope&) = delete;

private:
    CCtrlDev& root_;
};

CCtrlDev::CCtrlDev() : CCtrlBase(nullptr) {}

CCtrlDev::~CCtrlDev() = default;

// A detach runs before a rebuild. The list is moved into a local first, leaving pendingDevices_
// empty for the next deferral.
void CCtrlDev::LeaveAction() {
    if (--actionDepth_ > 0)
        return;
    if (pendingDetach_) {
        pendingDetach_ = false;
        DetachChildren();
    }
    if (pendingRebuild_) {
        pendingRebuild_ = false;
        std::vector<CPartInfo> list = std::move(pendingDevices_);
        pendingDevices_.clear();
        Rebuild(list);
    }
}

// Returns the first child of that kind. Rebuild adds only CCtrlGroup children to the root, which
// the static_cast relies on.
CCtrlGroup* CCtrlDev::Group(int kind) const {
    for (const auto& child : children_)
        if (child->Kind() == kind)
            return static_cast<CCtrlGroup*>(child.get());
    return nullptr;
}

void CCtrlDev::Draw(DeviceContext& dc) {
    for (auto& group : children_)
        if (group->Visible())
            group->Draw(dc);
}

// The scope holds back any SetDevices or DetachAll that a notification triggers until every group
// has seen the message.
int CCtrlDev::OnMouse(std::uint32_t message, int x, int y) {
    ActionScope scope(*this);
    for (std::size_t i = 0; i < children_.size(); ++i)
        if (children_[i]->Visible())
            children_[i]->OnMouse(message, x, y);
    return 0;
}

// Select and activate both select. Activate then posts CTRLN_ACTIVATE with the selected id to the
// host's queue, so the host acts after this call returns.
void CCtrlDev::Notify(int code, int id) {
    switch (code) {
    case CTRLN_SELECT: OnSelect(id); break;
    case CTRLN_ACTIVATE:
        OnSelect(id);
        if (host_)
            platform::ui::WindowRegistry::instance().post(host_->Handle(), WM_DEVWND_NOTIFY, CTRLN_ACTIVATE,
                                                          selectedId_);
        break;
    // Re-applies the current rect so every group is measured again in its new expanded state.
    case CTRLN_EXPAND: SetRect(rect_.left(), rect_.top(), rect_.left() + rect_.width(), rect_.top() + rect_.height());
        // The groups' height changed: the host's scroll range with it.
        if (host_)
            host_->RecalcLayout();
        break;
    default: break;
    }
}

// Groups are measured 6 pixels narrower than the root and stacked from t + 3. contentHeight_ is
// the stack plus both 3-pixel margins, so groups of 30 and 130 give 166.
void CCtrlDev::SetRect(int l, int t, int r, int b) {
    CCtrlBase::SetRect(l, t, r, b);
    for (auto& group : children_)
        group->Measure(r - l - 6, b - t - 6);
    int y = t + 3;
    for (auto& group : children_) {
        const QSize size = group->GetPreferredSize();
        // A hidden group with no size takes no place in the stack and keeps its old rect.
        if (size.isEmpty() && !group->Visible())
            continue;
        group->SetRect(l + 3, y, l + 3 + size.width(), y + size.height());
        y += size.height();
    }
    contentHeight_ = y + 3 - t;
}

// The root ends the repaint chain. Without a host, nothing is repainted.
void CCtrlDev::InvalidateCtrlRect(const QRect& rect) {
    if (host_)
        host_->update(rect);
}

// Inside an action the list is copied and applied at LeaveAction; a later call in the same action
// replaces it.
void CCtrlDev::SetDevices(const std::vector<CPartInfo>& list) {
    if (actionDepth_ > 0) {
        pendingRebuild_ = true;
        pendingDevices_ = list;
        return;
    }
    Rebuild(list);
}

// A deferred detach cancels a rebuild queued earlier in the same action, though a SetDevices after
// it queues a new one.
void CCtrlDev::DetachAll() {
    if (actionDepth_ > 0) {
        pendingDetach_ = true;
        pendingRebuild_ = false;
        return;
    }
    DetachChildren();
}

// Always creates the volume, partition and disk groups, at indices 0 to 2 of groups. A places
// group is added after them unless the Version setting equals the listed string.
void CCtrlDev::Rebuild(const std::vector<CPartInfo>& list) {
    devices_ = list;
    DeleteChildren();
    std::vector<CCtrlGroup*> groups;
    for (int kind : {kGroupVolumes, kGroupPartitions, kGroupDisks}) {
        CCtrlGroup* group = AddChild<CCtrlGroup>();
        group->SetKind(kind);
        groups.push_back(group);
    }
    if (GetBaseCfg("Version") != "DedeDidiv")
        AddChild<CCtrlGroup>()->SetKind(kGroupPlaces);
    // Volumes go to group 0, regions and found partitions to group 1 and disks to group 2. Records
    // of other kinds stay in devices_ without a cell.
    for (const CPartInfo& record : devices_) {
        if (!record.listed)
            continue;
        if (record.deviceKind == kDevVolume)
            groups[0]->AddRecordCell(record);
        else if (record.deviceKind == kDevRegion || record.deviceKind == kDevPartition)
            groups[1]->AddRecordCell(record);
        else if (record.deviceKind == kDevDisk)
            groups[2]->AddRecordCell(record);
    }
    // Layout is redone only when the rect has a width from 1 to 999998. Otherwise the groups stay
    // unplaced until the next SetRect.
    if (rect_.width() >= 1 && rect_.width() <= 999998)
        SetRect(rect_.left(), rect_.top(), rect_.left() + rect_.width(), rect_.top() + rect_.height());
    // More or fewer cells: the host's scroll range follows.
    if (host_)
        host_->RecalcLayout();
}

// The scope holds back rebuilds the pickers may trigger. Selecting the same id again skips the
// clearing but still runs the picker, so clicking a place again reopens its dialog.
void CCtrlDev::OnSelect(int id) {
    ActionScope scope(*this);
    if (id != selectedId_) {
        selectedId_ = id;
        ClearSelectionExcept(id);
    }
    if (selectedId_ == 0)
        return;
    const int selected = selectedId_;
    bool ready = false;
    switch (GetCtrlKind(selected)) {
    case kDevSavedScan: ready = PickSavedScan(); break;
    case kDevFolder: ready = PickScanFolder(); break;
    case kDevImageFile: ready = PickDiskImage(); break;
    // Recycle-bin and desktop places are added at once and post no CTRLN_PLACEREADY.
    case kDevRecycleBins: AddRecycleBinPlace(); return;
    case kDevDesktop: AddDesktopPlace(); return;
    default: return;
    }
    // Only a completed pick posts CTRLN_PLACEREADY, carrying the id captured before the picker
    // ran.
    if (ready && host_)
        platform::ui::WindowRegistry::instance().post(host_->Handle(), WM_DEVWND_NOTIFY, CTRLN_PLACEREADY, selected);
}

// With nothing selected, the root itself or a nameless control selected, a prompt for the expected
// kind is shown and false returned. For example, a saved-scan button without a chosen save asks
// for one.
bool CCtrlDev::OpenSelected(CPartInfo& record) {
    const CCtrlBase* ctrl = selectedId_ ? FindCtrl(selectedId_) : nullptr;
    int kind = ctrl ? ctrl->Kind() : 0;
    const std::string name = ctrl ? ctrl->Name() : std::string();
    if (ctrl == this)
        kind = 0;
    if (name.empty() || kind == 0) {
        const char* key = kind == kDevSavedScan   ? "PleaseSelSchedule"
                          : kind == kDevFolder    ? "PleaseSelScanDir"
                          : kind == kDevImageFile ? "PleaseSelImg"
                                                  : "PleaseSelScanDev";
        platform::ui::uiDialogs().messageBox(nullptr, Lang(key), QString(), platform::ui::BoxButtons::Ok);
        return false;
    }
    // A partition cell's own flags say what it stands for: a mount point is
    // never read for a "<" or ">" marker.
    if (const auto* part = dynamic_cast<const CCtrlPartInfo*>(ctrl))
        kind = part->IsVolume() ? kDevVolume : part->IsFound() ? kDevPartition : kDevRegion;
    // A saved scan is found by its data path through FindSavedScanRecord; every other kind by its
    // cell name in devices_.
    const bool found = kind == kDevSavedScan ? LoadSavedScanRecord(name, record) : FindRecordByName(kind, name, record);
    if (!found)
        platform::ui::uiDialogs().messageBox(nullptr, Lang("PleaseSelScanDev"), QString(),
                                             platform::ui::BoxButtons::Ok);
    return found;
}

// Tries '<' before '>', each at its last position. The text after the marker must be all decimal
// digits. "/dev/sdb>2048" gives kDevPartition, lba 2048 and name "/dev/sdb". A marker at index 0
// or a missing number leaves the name unchanged.
bool ParsePartCellName(std::string& name, int& kind, std::uint64_t& lba) {
    for (const auto& [marker, markerKind] : {std::pair{'<', kDevRegion}, std::pair{'>', kDevPartition}}) {
        const std::size_t at = name.rfind(marker);
        if (at == std::string::npos || at == 0)
            continue;
        std::uint64_t value = 0;
        const char* first = name.data() + at + 1;
        const char* last = name.data() + name.size();
        const auto [end, ec] = std::from_chars(first, last, value);
        if (ec != std::errc() || end != last || first == last)
            continue;
        kind = markerKind;
        lba = value;
        name.resize(at);
        return true;
    }
    return false;
}

// For partition kinds, the parsed marker replaces the passed kind. The first record of that kind
// whose key matches is copied out; every recycle-bin record matches, so the first one wins.
bool CCtrlDev::FindRecordByName(int kind, const std::string& cellName, CPartInfo& record) const {
    std::string name = cellName;
    std::uint64_t lba = 0;
    if ((kind == kDevRegion || kind == kDevPartition) && !ParsePartCellName(name, kind, lba))
        return false;
    // Paths compare exactly: two mount points or devices that differ only in
    // letter case are different places here.
    for (const CPartInfo& r : devices_) {
        if (static_cast<int>(r.deviceKind) != kind)
            continue;
        bool match = false;
        switch (kind) {
        case kDevVolume: match = name == VolumeCellName(r); break;
        case kDevRegion:
        case kDevPartition: match = name == r.openPath && r.startLba == lba; break;
        case kDevDisk:
        case kDevImageFile: match = name == r.openPath; break;
        case kDevFolder:
        case kDevDesktop: match = name == r.placePath; break;
        case kDevRecycleBins: match = true; break;
        default: break;
        }
        if (match) {
            record = r;
            return true;
        }
    }
    return false;
}

// ---- the root's place actions ----

bool CCtrlDev::StorePlace(const CPartInfo& place) {
    // Each place kind keeps one record in devices_: the first record of the same kind is
    // overwritten, or else the place is appended. The result says whether a button of that kind
    // took the place path as its name.
    bool replaced = false;
    for (CPartInfo& r : devices_)
        if (r.deviceKind == place.deviceKind) {
            r = place;
            replaced = true;
            break;
        }
    if (!replaced)
        devices_.push_back(place);
    const bool named = SetNameOfKind(static_cast<int>(place.deviceKind), place.placePath);
    if (host_)
        host_->update();
    return named;
}

bool CCtrlDev::PickScanFolder() {
    CPartInfo place;
    // The folder dialog works on a copy of devices_ taken before the pick.
    const std::vector<CPartInfo> list = devices_;
    return ChooseFolderPlace(list, place) && StorePlace(place);
}

bool CCtrlDev::AddDesktopPlace() {
    CPartInfo place;
    return MakeDesktopPlace(devices_, place) && StorePlace(place);
}

bool CCtrlDev::AddRecycleBinPlace() {
    CPartInfo place;
    return MakeRecycleBinPlace(devices_, place) && StorePlace(place);
}

bool CCtrlDev::PickDiskImage() {
    CPartInfo place;
    return ChooseImagePlace(place) && StorePlace(place);
}

// A saved scan adds no record to devices_. Only the button's name and caption change, and
// OpenSelected later loads the record by that name.
bool CCtrlDev::PickSavedScan() {
    const std::vector<CPartInfo> list = devices_;
    std::string dataPath;
    if (!ChooseSavedScan(list, dataPath))
        return false;
    // Two saves of one second share their save-time text: the data file is
    // the save's own name, the button shows the save time.
    const bool named = SetNameOfKind(kDevSavedScan, dataPath, SavedScanCaption(dataPath));
    if (host_)
        host_->update();
    return named;
}

bool CCtrlDev::LoadSavedScanRecord(const std::string& dataPath, CPartInfo& record) {
    return FindSavedScanRecord(devices_, dataPath, record);
}
