// The device panel's widget tree: light widgets (no windows of their own)
// inside one host window. The root holds up to four groups (mounted volumes,
// other partitions, disks, places), each a header that folds it and cells of
// 253 x 60 pixels. The tree lays itself out, tests the mouse against each
// widget's rectangle, keeps hover, pressed and selected states, and reports
// what the user did through notification codes that travel up to the root,
// which tells the host window with WM_DEVWND_NOTIFY.
#pragma once

#include <QFont>
#include <QImage>
#include <QRect>
#include <QSize>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Base/PartInfo.h"
#include "CkCtrl/SkinDraw.h"

class CDevWnd;

// Notification codes; the id is the notifying widget's.
constexpr int CTRLN_SELECT = 1145;      // a cell was clicked (button release)
constexpr int CTRLN_ACTIVATE = 1146;    // a cell was double-clicked
constexpr int CTRLN_EXPAND = 1147;      // a group header folded or unfolded its group
constexpr int CTRLN_PLACEREADY = 1148;  // a place action completed (wParam of WM_DEVWND_NOTIFY)

// The mouse messages the host forwards.
constexpr std::uint32_t WM_MOUSEMOVE = 0x0200;
constexpr std::uint32_t WM_LBUTTONDOWN = 0x0201;
constexpr std::uint32_t WM_LBUTTONUP = 0x0202;
constexpr std::uint32_t WM_LBUTTONDBLCLK = 0x0203;

// Group kinds and the fixed sizes of the layout.
constexpr int kGroupVolumes = 1;
constexpr int kGroupPartitions = 2;
constexpr int kGroupDisks = 4;
constexpr int kGroupPlaces = 5;
constexpr int kCellWidth = 253;
constexpr int kCellHeight = 60;
constexpr int kHeaderHeight = 27;

// The rectangle of left, top, right and bottom (right and bottom outside).
inline QRect RectLtrb(int l, int t, int r, int b) { return QRect(l, t, r - l, b - t); }

class CCtrlBase {
public:
    // Takes a new id; `parent` is the container that made the widget.
    explicit CCtrlBase(CCtrlBase* parent = nullptr);
    virtual ~CCtrlBase();
    CCtrlBase(const CCtrlBase&) = delete;
    CCtrlBase& operator=(const CCtrlBase&) = delete;

    // Sets the host and takes a new id; 0.
    virtual int Create(CDevWnd* host);
    virtual void Draw(DeviceContext& dc);
    // Hover, press and click; 0.
    virtual int OnMouse(std::uint32_t message, int x, int y);
    // Passes the notification to the parent.
    virtual void Notify(int code, int id);
    virtual void ClearSelectionExcept(int id);
    virtual void Measure(int width, int height);
    virtual void SetVisible(bool visible);
    // (0, 0) when hidden.
    virtual QSize GetPreferredSize() const;
    virtual void SetRect(int l, int t, int r, int b);
    // Invalidates the rectangle of the widget with that id.
    virtual void RedrawCtrl(int id);
    // Passes the rectangle up to the root, which invalidates it in the host.
    virtual void InvalidateCtrlRect(const QRect& rect);
    virtual void DeleteChildren();
    virtual void SetKind(int kind);

    // Depth-first searches of the subtree, children in order.
    int GetCtrlKind(int id) const;
    bool GetCtrlName(int id, std::string& name) const;
    // Names the first widget of the kind; `caption`, when given, is what
    // the widget shows in place of the name (the name stays its key).
    bool SetNameOfKind(int kind, const std::string& text, const std::string& caption = {});
    CCtrlBase* FindCtrl(int id);
    const CCtrlBase* FindCtrl(int id) const;
    // Destroys every widget below.
    void DetachChildren();

    int Id() const { return id_; }
    int Kind() const { return kind_; }
    const std::string& Name() const { return name_; }
    // What a place button shows of its name: the caption it was given,
    // else the name's last path part.
    std::string ShownName() const;
    const QRect& Rect() const { return rect_; }
    int MouseState() const { return mouseState_; }
    bool Selected() const { return selected_; }
    bool Visible() const { return visible_; }
    CCtrlBase* Parent() const { return parent_; }
    const std::vector<std::unique_ptr<CCtrlBase>>& Children() const { return children_; }

protected:
    // Appends a child made with this widget as its parent.
    template <class T, class... Args>
    T* AddChild(Args&&... args) {
        auto child = std::make_unique<T>(this, std::forward<Args>(args)...);
        T* raw = child.get();
        children_.push_back(std::move(child));
        return raw;
    }
    // The mouse rule: hover on a move inside, press from hover, a click on
    // the release of a press, a double click inside; repaints on a change.
    void TrackMouse(std::uint32_t message, int x, int y);
    // A cell is selected and tells its parent (CTRLN_SELECT).
    virtual void OnClicked();
    // CTRLN_ACTIVATE.
    virtual void OnDoubleClicked();
    // The frame of a cell by its state.
    void DrawCellFrame(DeviceContext& dc, const CBitmapDC frames[3]) const;

    bool visible_ = true;
    CDevWnd* host_ = nullptr;
    CCtrlBase* parent_ = nullptr;
    int id_ = 0;
    QRect rect_;
    int mouseState_ = 0;  // 0 normal, 1 hover, 2 pressed
    bool selected_ = false;
    QSize preferred_{0, 0};
    std::vector<std::unique_ptr<CCtrlBase>> children_;
    int kind_ = 0;
    std::string name_;
    std::string caption_;

    friend class CCtrlGroup;
};

// The group header: folds and unfolds its group.
class CCtrlShowDevBtn : public CCtrlBase {
public:
    explicit CCtrlShowDevBtn(CCtrlBase* parent);
    void Draw(DeviceContext& dc) override;
    int OnMouse(std::uint32_t message, int x, int y) override;
    void Measure(int width, int height) override;
    bool Expanded() const { return expanded_; }
    // The caption's language key for the group kind.
    static const char* CaptionKey(int kind);

protected:
    // Folds or unfolds the group (CTRLN_EXPAND); double clicks do nothing.
    void OnClicked() override;
    void OnDoubleClicked() override {}

private:
    QFont font_;
    CBitmapDC glyphs_;
    CBitmapDC left_;
    CBitmapDC right_;
    bool expanded_ = true;
};

// A cell's two fonts and three frames.
struct CellLook {
    QFont nameFont;
    QFont infoFont;
    CBitmapDC frames[3];  // normal, hover, selected
    CellLook();
};

// A partition cell: a mounted volume, a region without boot signature or a
// partition found from a boot sector.
class CCtrlPartInfo : public CCtrlBase {
public:
    CCtrlPartInfo(CCtrlBase* parent, const CPartInfo& record);
    void Draw(DeviceContext& dc) override;
    bool IsVolume() const { return volume_; }
    bool IsFound() const { return found_; }

private:
    bool volume_ = false;
    bool found_ = false;
    bool sizeOnly_ = false;  // free space unknown
    std::uint64_t freeSectors_ = 0;
    std::uint64_t startLba_ = 0;
    std::uint64_t sectorCount_ = 0;
    std::string displayName_;
    CellLook look_;
    CBitmapDC barUsed_;
    CBitmapDC barBack_;
    QImage icon_;
};

// A disk cell.
class CCtrlDiskInfo : public CCtrlBase {
public:
    CCtrlDiskInfo(CCtrlBase* parent, const CPartInfo& record);
    void Draw(DeviceContext& dc) override;
    // "Disk N     SIZE": the record's disk number.
    QString InfoLine() const;

private:
    std::string displayName_;
    std::uint32_t diskNumber_ = 0;
    std::uint64_t sectorCount_ = 0;
    CellLook look_;
    QImage icon_;
};

// A place button: desktop, recycle bins, folder, saved scan or disk image.
class CCtrlBtnInfo : public CCtrlBase {
public:
    explicit CCtrlBtnInfo(CCtrlBase* parent);
    void SetKind(int kind) override;
    void Draw(DeviceContext& dc) override;
    static const char* TitleKey(int kind);

private:
    CellLook look_;
    QImage icon_;
};

class CCtrlDev;

class CCtrlGroup : public CCtrlBase {
public:
    explicit CCtrlGroup(CCtrlBase* parent);
    void Draw(DeviceContext& dc) override;
    int OnMouse(std::uint32_t message, int x, int y) override;
    void Measure(int width, int height) override;
    void SetRect(int l, int t, int r, int b) override;
    // Also the header's kind; kind 5 appends the place buttons.
    void SetKind(int kind) override;
    // A cell for a listed record of kind 1 to 4.
    void AddRecordCell(const CPartInfo& record);

    CCtrlShowDevBtn* Header() const;
    int CellCount() const { return children_.empty() ? 0 : static_cast<int>(children_.size()) - 1; }
    bool Expanded() const;
    // Cells per row for a width (never below 1).
    static int CellsPerRow(int width);
};

// The root: the groups, the selection, the device list and the place actions.
class CCtrlDev : public CCtrlBase {
public:
    CCtrlDev();
    ~CCtrlDev() override;

    void Draw(DeviceContext& dc) override;
    int OnMouse(std::uint32_t message, int x, int y) override;
    void Notify(int code, int id) override;
    void SetRect(int l, int t, int r, int b) override;
    void InvalidateCtrlRect(const QRect& rect) override;
    // The height the groups need at the last layout, with the margins of 3
    // above and below: taller than the host, the host scrolls.
    int ContentHeight() const { return contentHeight_; }

    // Rebuilds the tree from a device list. While a place action waits for
    // its dialog the rebuild waits for the action to end: the widgets on
    // the call stack stay alive.
    void SetDevices(const std::vector<CPartInfo>& list);
    // Destroys the groups (leaving the device page); deferred like SetDevices.
    void DetachAll();
    // Fills the record of the current selection; tells the user and returns
    // false when nothing usable is selected.
    bool OpenSelected(CPartInfo& record);
    void OnSelect(int id);
    bool FindRecordByName(int kind, const std::string& name, CPartInfo& record) const;

    // Place actions (true when the place is ready).
    bool PickSavedScan();
    bool PickScanFolder();
    bool PickDiskImage();
    bool AddRecycleBinPlace();
    bool AddDesktopPlace();
    // The record of the saved scan whose data file is `dataPath`.
    bool LoadSavedScanRecord(const std::string& dataPath, CPartInfo& record);

    int SelectedId() const { return selectedId_; }
    const std::vector<CPartInfo>& Devices() const { return devices_; }
    CDevWnd* Host() const { return host_; }
    // The recovery mode of the page that shows the panel: the places group
    // offers the desktop and a folder only outside modes 3 and 6.
    void SetPageRecoveryMode(int mode) { pageRecoveryMode_ = mode; }
    int PageRecoveryMode() const { return pageRecoveryMode_; }
    bool InAction() const { return actionDepth_ > 0; }
    CCtrlGroup* Group(int kind) const;

private:
    // Replaces the record of the place's kind (or appends it) and names the
    // place button; the action's result.
    bool StorePlace(const CPartInfo& place);
    void Rebuild(const std::vector<CPartInfo>& list);
    void EnterAction() { ++actionDepth_; }
    void LeaveAction();

    int selectedId_ = 0;
    int contentHeight_ = 0;
    std::vector<CPartInfo> devices_;
    int pageRecoveryMode_ = 0;
    int actionDepth_ = 0;
    bool pendingRebuild_ = false;
    bool pendingDetach_ = false;
    std::vector<CPartInfo> pendingDevices_;
    friend class ActionScope;
};

// "<" (region) or ">" (found partition) and the LBA after it, at index 1 or
// later: the kind becomes 2 or 3, the name is cut before the marker. False
// (nothing changed) when the name has no marker with a number after it.
bool ParsePartCellName(std::string& name, int& kind, std::uint64_t& lba);
// The name of a volume's cell: its mount point, or its device when it is
// not mounted.
std::string VolumeCellName(const CPartInfo& record);
