/*
 * Builds and drives the results page. The constructor connects each tab, toggle and bottom button
 * to a handler. OnInitDialog registers the page with the found-file model, styles the controls and
 * creates five CFdrDlg views, one per kModes entry, with only one visible at a time. Tab handlers
 * set the model's view mode, recompute its ticks and broadcast WM_FILEVIEW_MODECHANGED before
 * swapping the visible view. SetPageState moves the progress strip and the views between the
 * scanning, classified and finished layouts, and OnSizeChanged and PlaceBottomRow place every
 * control from stripY_, viewsTop_ and pageState_. Check changes arrive through WindowProc and
 * refresh the count label and the totals that Recover uses.
 */
#include "App/FdrexDlg.h"

#include "App/MainWindowHost.h"
#include "App/QtAppServices.h"
#include "Base/AppServices.h"
#include "Base/Config.h"
#include "Base/LangText.h"
#include "Base/PartInfo.h"
#include "Base/Report.h"
#include "Base/SizeText.h"
#include "CkCtrl/DrawPic.h"
#include "CkCtrl/OpenUrl.h"
#include "CkCtrl/ProgramBitmaps.h"
#include "CkCtrl/SkinSource.h"
#include "CkCtrl/UiFonts.h"
#include "CkCtrl/UiText.h"
#include "DiskScan/DeepScanParam.h"
#include "DiskScan/ScanClock.h"
#include "DiskScan/ScanSession.h"
#include "FileModel/FileFilter.h"
#include "FileModel/ScanSave/SaveOps.h"
#include "Platform/Ui/Controls.h"

namespace {

// Index i here is index i of views_: ViewOf and ShowOnlyView map a mode to its view through this
// order, and CreateViews registers the views with the model in it.
constexpr ViewMode kModes[5] = {ViewMode::ByPath, ViewMode::FilterResult, ViewMode::ByType, ViewMode::ByCreationTime,
                                 ViewMode::ByModificationTime};

// Goes through the signed type first, so a negative mode such as ByPath becomes its
// two's-complement bit pattern and casts back to the same mode on the receiving side.
std::uintptr_t ModeParam(ViewMode mode) { return static_cast<std::uintptr_t>(static_cast<std::intptr_t>(mode)); }

// Null when the application services are not the Qt implementation; every caller checks it, and
// the hook it needs, before calling.
QtAppServices* WindowServices() { return dynamic_cast<QtAppServices*>(&appServices()); }

// Record 3's folders of rebuilt videos and of video fragments.
constexpr std::uint32_t kMovFolder = 67;
constexpr std::uint32_t kMtsFolder = 88;

}  // namespace

// The controls get their resource ids here. The handlers do nothing until OnInitDialog has set
// model_, because SetView and OnBnClickedClassView return while it is null. The path tab goes
// straight to SetView, while the type and time tabs go through OnBnClickedClassView.
CFdrexDlg::CFdrexDlg(IMainWindowHost* mainDlg, QWidget* parent)
    : CSkinChildDialog(parent),
      mainDlg_(mainDlg),
      title_(this, kIdResTitle),
      strip_(this),
      byPath_(this, kIdResByPath),
      search_(this, kIdResSearch),
      byType_(this, kIdResByType),
      byCreateTime_(this, kIdResByCreateTime),
      byFixTime_(this, kIdResByFixTime),
      back_(this, kIdResBack),
      recover_(this, kIdResRecover),
      videoHelp_(this, kIdResVideoHelp),
      countLabel_(this, kIdResCount),
      listToggle_(this, kIdResListToggle),
      thumbToggle_(this, kIdResThumbToggle) {
    connect(&byPath_, &QAbstractButton::clicked, this, [this] { SetView(ViewMode::ByPath); });
    connect(&byType_, &QAbstractButton::clicked, this, [this] { OnBnClickedClassView(ViewMode::ByType); });
    connect(&byCreateTime_, &QAbstractButton::clicked, this,
            [this] { OnBnClickedClassView(ViewMode::ByCreationTime); });
    connect(&byFixTime_, &QAbstractButton::clicked, this,
            [this] { OnBnClickedClassView(ViewMode::ByModificationTime); });
    connect(&search_, &QAbstractButton::clicked, this, [this] { OnBnClickedSearch(); });
    connect(&back_, &QAbstractButton::clicked, this, [this] { OnBnClickedBack(); });
    connect(&recover_, &QAbstractButton::clicked, this, [this] { OnBnClickedRecover(); });
    connect(&videoHelp_, &QAbstractButton::clicked, this, [this] { OnBnClickedVideoHelp(); });
    connect(&listToggle_, &QAbstractButton::clicked, this, [this] { OnBnClickedListView(); });
    connect(&thumbToggle_, &QAbstractButton::clicked, this, [this] { OnBnClickedThumbnailView(); });
}

CFdrexDlg::~CFdrexDlg() = default;

bool CFdrexDlg::OnInitDialog() {
    // InitResults and SetPageState call this again on each use, and the guard keeps the model
    // registration and the five views from being made twice.
    if (initDone_)
        return true;
    CSkinChildDialog::OnInitDialog();
    model_ = &foundFileModel();
    // The page hears the model before its views.
    model_->AddView(Handle());
    // Provisional geometry only: OnSizeChanged at the end places the strip from stripY_ once
    // initDone_ is set.
    strip_.setGeometry(0, 0, 600, 80);
    strip_.show();
    for (CSkinButton* tab : {&byPath_, &search_, &byType_, &byCreateTime_, &byFixTime_}) {
        tab->SetBitmaps(kBmpTabNormal, kBmpTabHover, kBmpTabPressed, kBmpTabNormal, kBmpTabNormal);
        tab->textColour = 0;
        tab->disabledTextColour = 0x99A8AC;
        CloneFont(&MinBtnFont(), tab->font);
    }
    // Must follow the model_ assignment: CreateViews ends in SetView(ByPath), which returns at
    // once while model_ is null.
    CreateViews();
    listToggle_.SetImages(ProgramBitmap(kBmpListToggleNormal), ProgramBitmap(kBmpListToggleHover));
    thumbToggle_.SetImages(ProgramBitmap(kBmpThumbToggleNormal), ProgramBitmap(kBmpThumbToggleHover));
    // The disabled toggle names the kind of view already shown.
    const bool listFirst = MovFragRecoveryFlag.load() != 0;
    listToggle_.setEnabled(!listFirst);
    thumbToggle_.setEnabled(listFirst);
    pageFont = std::make_unique<QFont>(CreateUiFont("GuideBtn"));
    const struct {
        CSkinButton* button;
        int icon;
        ColorRef colour;
    } bottom[] = {{&back_, kIconBack, 0x303030}, {&videoHelp_, kIconVideoHelp, 0x303030},
                  {&recover_, kIconRecover, 0xFFFFFF}};
    for (const auto& b : bottom) {
        CloneFont(pageFont.get(), b.button->font);
        b.button->textColour = b.colour;
        b.button->disabledTextColour = 0x99A8AC;
        b.button->icon = ProgramBitmap(b.icon);
        b.button->iconSize = 16;
    }
    // The pressed state reuses the hover bitmap.
    recover_.SetBitmaps(kBmpBlueButtonNormal, kBmpBlueButtonHover, kBmpBlueButtonHover, kBmpBlueButtonNormal,
                        kBmpBlueButtonNormal);
    countLabel_.textColour = 0x0000FF;
    // The header stays on one line: a long device name is cut at its end.
    title_.centreVertically = true;
    title_.endEllipsis = true;
    // Runs while initDone_ is still false, so it skips PlaceBottomRow; the OnSizeChanged call
    // below lays out everything once.
    SetCaptions();
    initDone_ = true;
    // OnSizeChanged returns at once until initDone_ is true, which is why the flag is set just
    // before it.
    OnSizeChanged(width(), height());
    return true;
}

void CFdrexDlg::CreateViews() {
    // Each view carries its mode on itself, its tree and its list, and has this page as host, so
    // previews and renames come back through ShowPreview and RunRenameDlg.
    for (int i = 0; i < 5; ++i) {
        auto view = std::make_unique<CFdrDlg>(this);
        const ViewMode mode = kModes[i];
        view->viewMode = mode;
        view->Tree().viewMode = mode;
        view->List().viewMode = mode;
        view->Tree().host = this;
        view->List().host = this;
        // Registers the view's controls with the model, in mode order.
        view->OnInitDialog();
        // Hidden until ShowOnlyView picks it; OnSizeChanged later gives it its real place.
        view->setGeometry(0, 60, 600, 400);
        view->hide();
        views_[static_cast<std::size_t>(i)] = std::move(view);
    }
    // currentMode_ still holds kNoMode here, so SetView's same-mode check does not skip this call.
    SetView(ViewMode::ByPath);
}

void CFdrexDlg::SetCaptions() {
    const std::pair<QAbstractButton*, const char*> captions[] = {
        {&byPath_, "SortFilePath"}, {&byType_, "SortFileType"}, {&byCreateTime_, "SortCreateTime"},
        {&byFixTime_, "SortFixTime"}, {&search_, "FileSearch"},   {&back_, "Back"},
        {&recover_, "Recover"},     {&videoHelp_, "VideoHelp"}};
    for (auto [button, key] : captions)
        button->setText(Lang(key));
    // Every caption refresh also puts the count label back to the no-selection text, whatever was
    // selected.
    countLabel_.SetText(Lang("NoSelFile"));
    // The buttons' widths follow their captions.
    if (initDone_)
        PlaceBottomRow();
}

// Linear search over kModes; kNoMode or any other value outside the table gives nullptr.
CFdrDlg* CFdrexDlg::ViewOf(ViewMode mode) {
    for (int i = 0; i < 5; ++i)
        if (kModes[i] == mode)
            return views_[static_cast<std::size_t>(i)].get();
    return nullptr;
}

// kNoMode matches no table entry, so passing it hides all five views; empty slots are skipped.
void CFdrexDlg::ShowOnlyView(ViewMode mode) {
    for (int i = 0; i < 5; ++i)
        if (views_[static_cast<std::size_t>(i)])
            views_[static_cast<std::size_t>(i)]->setVisible(kModes[i] == mode);
}

void CFdrexDlg::SetView(ViewMode mode) {
    if (mode == currentMode_ || !model_)
        return;
    currentMode_ = mode;
    // A value outside ByPath..ByModificationTime, such as kNoMode, leaves the model's mode
    // untouched, and the ticks and the message below then use whatever mode the model already has.
    if (mode >= ViewMode::ByPath && mode <= ViewMode::ByModificationTime)
        model_->SetViewMode(mode);
    // Reads the mode back from the model rather than using mode, so the refresh and the message
    // match what the model actually holds.
    const ViewMode now = model_->GetViewMode();
    model_->RefreshCheckStates(now);
    model_->NotifyViews(0, WM_FILEVIEW_MODECHANGED, ModeParam(now), 0);
    ShowOnlyView(mode);
}

// Unlike SetView, this refreshes only the folder ticks of that mode's class part, starting at the
// root: ByType gives part kClassPartBase + 0 and ByModificationTime gives kClassPartBase + 2.
void CFdrexDlg::OnBnClickedClassView(ViewMode mode) {
    if (mode == currentMode_ || !model_)
        return;
    currentMode_ = mode;
    model_->SetViewMode(mode);
    CheckState state = kCheckNone;
    model_->UpdateClassFolderChecks(kClassPartBase + static_cast<PartId>(mode), kRootNodeId, state);
    model_->NotifyViews(0, WM_FILEVIEW_MODECHANGED, ModeParam(mode), 0);
    ShowOnlyView(mode);
}

void CFdrexDlg::OnBnClickedSearch() {
    QtAppServices* services = WindowServices();
    // A missing hook, a missing model or a cancelled filter dialog ends here with nothing changed.
    if (!model_ || !services || !services->onRunFileFilterDlg || !services->onRunFileFilterDlg(Handle()))
        return;
    if (!model_->ApplyFilter()) {
        appServices().ShowMessageDlg(GetLangText("NoFileFilter"), "", "");
        return;
    }
    // Kept so that the model can go back to it when no part passes the filter.
    const ViewMode before = model_->GetViewMode();
    model_->SetViewMode(ViewMode::FilterResult);
    if (model_->ShowFilteredParts()) {
        // A new search from the search view recomputes its ticks too.
        if (currentMode_ == ViewMode::FilterResult)
            currentMode_ = kNoMode;
        SetView(ViewMode::FilterResult);
        return;
    }
    // Nothing matched: currentMode_ was not touched, so the page keeps showing the view it had,
    // and the model returns to its earlier mode.
    appServices().ShowMessageDlg(GetLangText("NoFileFilter"), "", "");
    model_->SetViewMode(before);
}

void CFdrexDlg::OnBnClickedBack() {
    platform::StatusWord& state = appServices().ScanState();
    // While the scan runs, an answer of 1 keeps the page and the scan; any other answer goes on to
    // stop it. With no scan running, the question is asked only when files were found, so an empty
    // result leaves without a dialog.
    if (state.load() == platform::kStatusRunning) {
        if (appServices().ShowMessageDlg(GetLangText("WaitScanMinute"), GetLangText("Yes"), GetLangText("No")) == 1)
            return;
    } else if (FoundFileCount() > 0 &&
               appServices().ShowMessageDlg(GetLangText("DropScanResults"), GetLangText("Yes"), GetLangText("No")) !=
                   1) {
        // Hours of scanning are not dropped by a stray click: No keeps them.
        return;
    }
    // A running or paused scan is asked to stop; a finished one keeps its 3.
    std::int32_t s = state.load();
    // On failure compare_exchange_weak reloads s, so a state that changed meanwhile (running to
    // paused, say) is tried again, one that became anything else ends the loop without a write,
    // and a spurious failure is retried.
    while ((s == platform::kStatusRunning || s == platform::kStatusPaused) &&
           !state.compare_exchange_weak(s, platform::kStatusStopRequested)) {
    }
    // With no host the scan is still asked to stop, but the page stays.
    if (mainDlg_)
        mainDlg_->ShowDevicePage();
}

void CFdrexDlg::OnBnClickedRecover() {
    // Uses the totals kept by the last OnSelectionChanged rather than counting again.
    RecoverSelectedFiles(selectedCount_, selectedBytes_);
}

void CFdrexDlg::OnBnClickedVideoHelp() {
    std::string address = GetSoftCfg("VideoHelp");
    // An empty VideoHelp setting falls back to the WEB address.
    if (address.empty())
        address = GetSoftCfg("WEB");
    OpenUrl(address);
}

// The two toggles always swap their enabled states, and all five views switch together, so
// changing tab keeps the chosen kind of view.
void CFdrexDlg::OnBnClickedThumbnailView() {
    thumbToggle_.setEnabled(false);
    listToggle_.setEnabled(true);
    for (auto& view : views_)
        view->ShowListView(false);
}

void CFdrexDlg::OnBnClickedListView() {
    listToggle_.setEnabled(false);
    thumbToggle_.setEnabled(true);
    for (auto& view : views_)
        view->ShowListView(true);
}

void CFdrexDlg::SetCountLabel(const QString& text) { countLabel_.SetText(text); }

// The selection totals are cleared before the show check, so even a hide discards them.
void CFdrexDlg::InitResults(int show) {
    SetCountLabel(Lang("SelAndSave"));
    selectedCount_ = 0;
    selectedBytes_ = 0;
    if (!show) {
        hide();
        return;
    }
    // Covers a page that is shown before it was ever initialised; otherwise a no-op.
    OnInitDialog();
    strip_.ResetForScan();
    for (auto& view : views_)
        view->ClearViews();
    const CPartInfo part = GetScanPart();
    // A partition or a volume is told as one, even where it fills its disk.
    const bool wholeDisk = part.deviceKind == kDevDisk || part.deviceKind == kDevImageFile ||
                           (part.deviceKind != kDevPartition && part.deviceKind != kDevVolume &&
                            part.sectorCount == part.deviceSectorCount);
    // A volume that fills its disk still gets RecoverPartData, while a device of another kind
    // whose sectorCount equals deviceSectorCount gets RecoverDiskData.
    std::string title = GetLangText(wholeDisk ? "RecoverDiskData" : "RecoverPartData") + " ";
    title += part.recoveryMode == kRecoverOpenedPartition ? std::string("Recycle Bin") : part.displayName;
    title_.SetText(QString::fromStdString(title));
    show ? this->show() : hide();
}

// Sums the files found under the root of each record from kCarvedRecordIndex up to RecordCount() -
// 1; a record whose CountFolder fails adds nothing, and no model gives 0.
std::uint64_t CFdrexDlg::FoundFileCount() const {
    if (!model_)
        return 0;
    std::uint64_t files = 0;
    const std::uint32_t records = model_->RecordCount();
    for (std::uint32_t i = kCarvedRecordIndex; i < records; ++i) {
        FileTotals totals;
        if (model_->CountFolder(i, kRootNodeId, totals))
            files += totals.files;
    }
    return files;
}

// Both are needed: the ClassifyFile setting must be exactly "1" and the runtime flag must be
// nonzero.
bool CFdrexDlg::ClassifyShown() const { return GetSoftCfg("ClassifyFile") == "1" && ClassifyAllowed.load() != 0; }

void CFdrexDlg::ShowControls(bool show) {
    if (!show) {
        // Hides the views through kNoMode; Back and the two toggles are left as they are.
        ShowOnlyView(kNoMode);
        for (QWidget* w : std::initializer_list<QWidget*>{&byPath_, &search_, &byType_, &byCreateTime_, &byFixTime_,
                                                          &title_, &countLabel_, &videoHelp_, &recover_})
            w->hide();
        return;
    }
    ShowOnlyView(currentMode_);
    const bool classify = ClassifyShown();
    // The type and time tabs and the title show only with classification on, while path, search,
    // the count and Recover always show. Video help shows only when HelpFileSel is set.
    for (QWidget* w : std::initializer_list<QWidget*>{&byType_, &byCreateTime_, &byFixTime_, &title_})
        w->setVisible(classify);
    for (QWidget* w : std::initializer_list<QWidget*>{&byPath_, &search_, &countLabel_, &recover_})
        w->show();
    videoHelp_.setVisible(!GetSoftCfg("HelpFileSel").empty());
}

// Repeating the current state returns at once. An unknown state keeps the old positions but is
// still laid out and redrawn.
void CFdrexDlg::SetPageState(int state) {
    if (state == pageState_)
        return;
    OnInitDialog();
    pageState_ = state;
    switch (state) {
    case 1:
        // Centres the strip vertically: a 500-pixel page and the 60-pixel strip give y = 250 - 30
        // = 220.
        stripY_ = height() / 2 - stripHeight_ / 2;
        ShowControls(false);
        strip_.show();
        break;
    case 2:
        stripY_ = 2;
        // The tabs start 7 pixels under the 60-pixel strip, at 67.
        viewsTop_ = stripHeight_ + 7;
        ShowControls(true);
        break;
    case 3:
        // The strip stays on top and says that the scan has finished.
        stripY_ = 2;
        viewsTop_ = stripHeight_ + 7;
        strip_.show();
        ShowControls(true);
        break;
    default: break;
    }
    OnSizeChanged(width(), height());
    // The background corner is drawn from the page size, so it is redrawn after each relayout.
    InvalidateBkgnd();
}

void CFdrexDlg::DisableViews() {
    // Read back through ViewsEnabled while the model is being filled.
    viewsEnabled_ = false;
    for (auto& view : views_)
        if (view)
            view->EnableViews(false);
    // The model is being filled: no tab, search or recovery meanwhile.
    for (QWidget* w : std::initializer_list<QWidget*>{&byPath_, &search_, &byType_, &byCreateTime_, &byFixTime_,
                                                      &recover_})
        w->setEnabled(false);
}

void CFdrexDlg::ShowResults() {
    // State 3 first, so the strip is already on top when it is told that the scan has finished.
    SetPageState(3);
    // The scan's own time: a pause or a box still open is not part of it.
    strip_.ShowFinished(ScanClock().ActiveSeconds(), FoundFileCount());
    OnSizeChanged(width(), height());
    viewsEnabled_ = true;
    for (auto& view : views_)
        if (view)
            view->EnableViews(true);
    for (QWidget* w : std::initializer_list<QWidget*>{&byPath_, &search_, &byType_, &byCreateTime_, &byFixTime_,
                                                      &recover_})
        w->setEnabled(true);
    // Only one report is sent: MOV rebuilding wins over MTS, and the Canon fragment check runs
    // only when neither flag is set.
    if (MovFragRecoveryFlag.load())
        ReportMovRebuild();
    else if (MtsFragRecoveryFlag.load())
        ReportMtsRebuild();
    else
        ReportCanonFragments();
}

void CFdrexDlg::OnSizeChanged(int cx, int cy) {
    if (!initDone_)
        return;
    strip_.setGeometry(0, stripY_, cx, stripHeight_);
    // The toggles hide only while the strip sits low outside state 3, which happens in state 1: a
    // centred strip has stripY_ at 10 or more, while states 2 and 3 put it at 2.
    const bool togglesShown = !(stripY_ >= 10 && pageState_ != 3);
    listToggle_.setVisible(togglesShown);
    thumbToggle_.setVisible(togglesShown);
    // 120 pixels a tab, or wider where a language's caption needs it.
    byPath_.setGeometry(15, viewsTop_, byPath_.FitWidth(120), 30);
    int x = 20 + byPath_.width();
    // Tests the runtime flag alone, not ClassifyShown: when it is off, search follows the path tab
    // directly with no gap kept for the hidden tabs.
    if (ClassifyAllowed.load()) {
        for (CSkinButton* tab : {&byType_, &byCreateTime_, &byFixTime_}) {
            tab->setGeometry(x, viewsTop_, tab->FitWidth(120), 30);
            x += tab->width() + 5;
        }
    }
    search_.setGeometry(x, viewsTop_, search_.FitWidth(120), 30);
    // With this shift the title starts 20 pixels after the search tab's right edge and ends 58
    // pixels before the page edge, which leaves room for the toggles at cx - 55; its width never
    // goes below 0.
    x += search_.width() - 120;
    title_.setGeometry(x + 140, viewsTop_, std::max(cx - 58 - (x + 140), 0), 30);
    thumbToggle_.setGeometry(cx - 29, viewsTop_ + 1, 24, 24);
    listToggle_.setGeometry(cx - 55, viewsTop_ + 1, 24, 24);
    for (auto& view : views_)
        view->setGeometry(0, viewsTop_ + 30, cx, std::max(cy - viewsTop_ - 78, 0));
    PlaceBottomRow();
}

// In state 1 only Back shows, at the bottom right. Otherwise the count sits at the left, and
// Recover, Back and video help go right to left with 10-pixel gaps: on a 600-pixel page with
// 88-pixel buttons they sit at x 504, 406 and 308.
void CFdrexDlg::PlaceBottomRow() {
    const int w = width();
    const int h = height();
    // 88 pixels a button, or wider where a language's caption needs it.
    if (pageState_ == 1) {
        const int backWidth = back_.FitWidth(88);
        back_.setGeometry(w - 8 - backWidth, h - 40, backWidth, 32);
        back_.show();
        return;
    }
    countLabel_.setGeometry(10, h - 30, 450, 18);
    int right = w - 8;
    for (CSkinButton* button : {&recover_, &back_, &videoHelp_}) {
        const int buttonWidth = button->FitWidth(88);
        button->setGeometry(right - buttonWidth, h - 40, buttonWidth, 32);
        right -= buttonWidth + 10;
    }
    back_.show();
}

void CFdrexDlg::OnDrawBkgnd(DeviceContext* dc) {
    // A skin without the corner image draws nothing; otherwise it goes 536 pixels from the right
    // and 100 from the bottom.
    const auto corner = GetSkinBytes("Dlg/DlgCorner.bmp");
    if (!corner.empty())
        DrawPic(corner, *dc, width() - 536, height() - 100);
}

std::intptr_t CFdrexDlg::OnSelectionChanged() {
    std::uint64_t bytes = 0, files = 0;
    if (model_)
        model_->CountAllChecked(bytes, files);
    // Checked files that hold zero bytes still show the prompt text rather than a count.
    if (bytes > 0)
        SetCountLabel(QString::fromStdString(
            CountLangText(files, LangKey("SelFileCount"), {FormatByteSize(bytes)})));
    else
        SetCountLabel(Lang("SelAndSave"));
    // A file count above UINT32_MAX is stored as UINT32_MAX.
    selectedCount_ = static_cast<std::uint32_t>(std::min<std::uint64_t>(files, UINT32_MAX));
    selectedBytes_ = bytes;
    return 0;
}

std::intptr_t CFdrexDlg::WindowProc(std::uint32_t message, std::uintptr_t, std::intptr_t) {
    // Every other message is ignored and returns 0.
    if (message == WM_FILEVIEW_CHECKCHANGED)
        return OnSelectionChanged();
    return 0;
}

void CFdrexDlg::ReportMovRebuild() {
    std::uint32_t count = 0;
    // A failed count or a count of 0 sends nothing and opens nothing. Otherwise the report goes
    // out, the folder of rebuilt videos in the carved record is opened, and the user is told the
    // count.
    if (!model_ || !model_->CountRebuiltVideos(kMovFolder, count) || count == 0)
        return;
    SendReportEvent(26, "Rebuild mov: " + std::to_string(count), true);
    model_->OpenFolder(kCarvedRecordIndex, kMovFolder);
    appServices().ShowMessageDlg(CountLangText(count, LangKey("VideosRebuilt")), "", "");
}

void CFdrexDlg::ReportMtsRebuild() {
    std::uint32_t count = 0;
    if (!model_ || !model_->CountRebuiltVideos(kMtsFolder, count) || count == 0)
        return;
    SendReportEvent(26, "Rebuild mts: " + std::to_string(count), true);
    model_->OpenFolder(kCarvedRecordIndex, kMtsFolder);
    appServices().ShowMessageDlg(CountLangText(count, LangKey("MtsVideosRebuilt")), "", "");
}

void CFdrexDlg::ReportCanonFragments() {
    std::uint32_t total = 0, fragments = 0;
    if (!model_ || !model_->GetFragmentCounts(total, fragments))
        return;
    // The integer half rounds down: with 9 files found, 4 fragments are enough, while 3 fragments
    // are never enough, whatever the total.
    if (fragments >= 4 && fragments >= total / 2)
        SendReportEvent(25, "Find Canon fragment: " + std::to_string(fragments) + " / " + std::to_string(total), true);
}

void CFdrexDlg::ShowPreview(PartId part, std::uint32_t nodeId, ViewHandle from) {
    // A missing hook makes this a no-op, and RunRenameDlg below then returns false.
    if (QtAppServices* services = WindowServices(); services && services->onShowPreview)
        services->onShowPreview(part, nodeId, from);
}

bool CFdrexDlg::RunRenameDlg(PartId part, std::uint32_t nodeId, std::string& newName, ViewHandle from) {
    QtAppServices* services = WindowServices();
    return services && services->onRunRenameDlg && services->onRunRenameDlg(part, nodeId, newName, from);
}
