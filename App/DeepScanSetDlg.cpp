/*
 * Shows the deep-scan settings as a modal dialog with a range page and a file-type page behind two
 * tab buttons. The range page keeps a reference to the dialog's `param` block, so
 * RunDeepScanSetDlg fills that block before DoModal, and OnInitDialog → PlacePages initialises
 * both pages from it. The range page reads its four edits and option boxes back over a copy of the
 * block in BuildParam. GrowForTexts widens the dialog, its pages and its right-hand buttons by
 * whatever the range page's LayOut or the hint text needs beyond the 500-pixel page. OK stores the
 * settings and saves the tree's type choice, but only after the range page accepts its input.
 */
#include "App/DeepScanSetDlg.h"

#include <QRegularExpressionValidator>

#include "Base/AppServices.h"
#include "Base/Config.h"
#include "Base/LangText.h"
#include "Base/SizeText.h"
#include "CkCtrl/OpenUrl.h"
#include "CkCtrl/ProgramBitmaps.h"
#include "CkCtrl/UiText.h"
#include "DiskScan/ScanSession.h"
#include "Platform/Ui/Controls.h"

namespace {

// Colour of the one-pixel frame that DrawPageFrame draws around each page.
constexpr platform::ui::ColorRef kPageFrameColour = 0xCFCCCA;
// 2^21 sectors of 512 bytes is 2^30 bytes, so `sectors >> 21` gives whole GB.
constexpr int kSectorsPerGbShift = 21;
// 2048 sectors of 512 bytes is 1 MB.
constexpr std::uint64_t kSectorsPerMb = 2048;
// Twelve digits at most keeps toULongLong far below the 64-bit limit, since 999,999,999,999 fits
// with room to spare.
constexpr int kMaxRangeDigits = 12;
// The scan count text must have at least this many characters: "4096" is refused and "10000"
// passes.
constexpr int kMinScanCountChars = 5;
constexpr int kPageWidth = 500;  // the pages' width where their texts fit

void OkBox(const QString& text) { appServices().ShowMessageDlg(text.toStdString(), "", ""); }

// The option boxes in the page's member order, with the option byte each
// one shows.
struct OptionBoxDef {
    // Matched against the button's control id by OptionBox.
    int id;
    const char* textKey;
    std::uint8_t CDeepScanParam::*option;  // null: not in the block
    bool lockedWhenFixed;                  // disabled while the byte is 2 or more
    bool alwaysFromBox;                    // taken from the box even when fixed
};
// Entry i describes boxes_[i]: the constructor, LayOut, SetOptionChecks and BuildParam all rely on
// this pairing. The two entries with a null option are hidden and skipped when options are read or
// written.
constexpr OptionBoxDef kOptionBoxes[13] = {
    {1082, LangKey("ScanOptAlign"), &CDeepScanParam::AlignFileStarts, false, false},
    {1083, LangKey("ScanOptShowAll"), &CDeepScanParam::ShowAllFiles, true, false},
    {1085, LangKey("ScanOptFat"), &CDeepScanParam::ScanFat, false, false},
    {1086, LangKey("ScanOptNtfs"), &CDeepScanParam::ScanNtfs, false, false},
    {1087, LangKey("ScanOptExfat"), &CDeepScanParam::ScanExfat, true, false},
    {1088, LangKey("ScanOptGpt"), &CDeepScanParam::ScanGpt, true, false},
    {kIdTextFilesBox, LangKey("ScanOptTextFiles"), nullptr, false, false},
    {1089, LangKey("ScanOptReRead"), &CDeepScanParam::ReReadFailed, false, false},
    {1090, LangKey("ScanOptOffice"), &CDeepScanParam::PreciseOffice, true, false},
    {1092, LangKey("ScanOptFixNames"), &CDeepScanParam::RepairNames, false, true},
    {1091, LangKey("ScanOptNoDuplicates"), &CDeepScanParam::DropDuplicates, false, true},
    {1093, LangKey("ScanOptShowWhileScanning"), &CDeepScanParam::ShowWhileScanning, false, true},
    {kIdSmartScanBox, LangKey("ScanOptSmart"), nullptr, false, false},
};

// The four edits: their GB labels and their messages while typing.
struct RangeEditDef {
    // gbId is the static control that shows the edit's size figure; captionId is the text to the
    // left of the edit.
    int editId, gbId;
    const char* captionKey;
    int captionId;
    const char* typingErrorKey;
};
// Row order on the page, and the index order of the values array in FillRangeFields.
constexpr RangeEditDef kRangeEdits[4] = {
    {kIdScanStartEdit, kIdScanStartGb, LangKey("ScanStartLabel"), 1069, LangKey("ScanLbaErr")},
    {kIdScanCountEdit, kIdScanCountGb, LangKey("ScanSizeLabel"), 1071, LangKey("ScanRangeErr")},
    {kIdPriorityStartEdit, kIdPriorityStartGb, LangKey("PriorityStartLabel"), 1074, LangKey("PriorityStartTypedErr")},
    {kIdPriorityCountEdit, kIdPriorityCountGb, LangKey("PrioritySizeLabel"), 1076, LangKey("PriorityRangeTypedErr")},
};

QString TypingError(const RangeEditDef& def) { return Lang(def.typingErrorKey); }

// An empty edit passes ParseGbField and reads as 0, so an empty start edit means LBA 0.
std::uint64_t ReadNumber(const QString& text) { return text.isEmpty() ? 0 : text.toULongLong(); }

// A page's frame, open under its own tab.
void DrawPageFrame(DeviceContext* dc, int gapFrom, int gapTo) {
    // A context under 2×2 pixels has no room for a frame, so nothing is drawn.
    if (!dc || dc->width() < 2 || dc->height() < 2)
        return;
    const int w = dc->width(), h = dc->height();
    // The top edge is drawn in two pieces, leaving x = gapFrom..gapTo open under the page's tab;
    // for the range page (16, 89) it covers x 0–15 and 90 to the right edge.
    dc->fillRect(QRect(0, 0, gapFrom, 1), kPageFrameColour);
    dc->fillRect(QRect(gapTo + 1, 0, w - gapTo - 1, 1), kPageFrameColour);
    dc->fillRect(QRect(0, h - 1, w, 1), kPageFrameColour);
    dc->fillRect(QRect(0, 0, 1, h), kPageFrameColour);
    dc->fillRect(QRect(w - 1, 0, 1, h), kPageFrameColour);
}

// The dialog's base size; GrowForTexts adds its extra width onto 520.
DialogTemplate SetDlgTemplate() {
    DialogTemplate t;
    t.size = QSize(520, 350);
    return t;
}

}  // namespace

// ---- the range page ----

CDeepScanNormalSetDlg::CDeepScanNormalSetDlg(QWidget* parent, const CDeepScanParam& block)
    : CSkinChildDialog(parent),
      block_(block),
      edits_{CSkinEdit(this, 1078), CSkinEdit(this, 1079), CSkinEdit(this, 1080), CSkinEdit(this, 1081)},
      boxes_{CSkinCRButton(this, CRButtonKind::CheckBox, 1082), CSkinCRButton(this, CRButtonKind::CheckBox, 1083),
             CSkinCRButton(this, CRButtonKind::CheckBox, 1085), CSkinCRButton(this, CRButtonKind::CheckBox, 1086),
             CSkinCRButton(this, CRButtonKind::CheckBox, 1087), CSkinCRButton(this, CRButtonKind::CheckBox, 1088),
             CSkinCRButton(this, CRButtonKind::CheckBox, 1084), CSkinCRButton(this, CRButtonKind::CheckBox, 1089),
             CSkinCRButton(this, CRButtonKind::CheckBox, 1090), CSkinCRButton(this, CRButtonKind::CheckBox, 1092),
             CSkinCRButton(this, CRButtonKind::CheckBox, 1091), CSkinCRButton(this, CRButtonKind::CheckBox, 1093),
             CSkinCRButton(this, CRButtonKind::CheckBox, 1094)},
      labels_{CTransparentStatic(this, 1068), CTransparentStatic(this, 1069), CTransparentStatic(this, 1070),
              CTransparentStatic(this, 1071), CTransparentStatic(this, 1072), CTransparentStatic(this, 1073),
              CTransparentStatic(this, 1074), CTransparentStatic(this, 1075), CTransparentStatic(this, 1076),
              CTransparentStatic(this, 1077)} {
    resize(kPageWidth, 230);
    for (const RangeEditDef& def : kRangeEdits) {
        static_cast<CTransparentStatic*>(platform::ui::findControl(this, def.captionId))->SetText(Lang(def.captionKey));
        // Every keystroke re-parses the edit and refreshes its size label, or shows that edit's
        // typing message.
        connect(&Edit(def.editId), &QLineEdit::textChanged, this, [this, id = def.editId] { OnEnChangeRange(id); });
    }
    // The priority edits take digits only.
    for (int id : {kIdPriorityStartEdit, kIdPriorityCountEdit})
        Edit(id).setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), this));
    // Controls 1068 and 1073 are given their texts and then hidden; LayOut gives them no place.
    for (int id : {1068, 1073}) {
        auto* hidden = static_cast<CTransparentStatic*>(platform::ui::findControl(this, id));
        hidden->SetText(Lang(id == 1068 ? LangKey("ScanRangeLabel") : LangKey("PriorityRangeLabel")));
        hidden->hide();
    }
    // Boxes with no option byte are hidden here. OnInitDialog shows the smart-scan box again for
    // some editions.
    for (int i = 0; i < 13; ++i) {
        boxes_[i].setText(Lang(kOptionBoxes[i].textKey));
        if (kOptionBoxes[i].option == nullptr)
            boxes_[i].hide();
    }
    // Runs in the constructor because the dialog's constructor calls GrowForTexts, which reads
    // NeededWidth.
    LayOut();
}

void CDeepScanNormalSetDlg::LayOut() {
    // The resource's places fit the Chinese captions; longer ones (English)
    // move the edits right and widen the three option columns, and the
    // dialog grows by what the page needs beyond its own width.
    int captionWidth = 110;
    for (const RangeEditDef& def : kRangeEdits) {
        const auto* caption = static_cast<CTransparentStatic*>(platform::ui::findControl(this, def.captionId));
        captionWidth = std::max(captionWidth, caption->TextWidth() + 8);
    }
    for (int row = 0; row < 4; ++row) {
        const RangeEditDef& def = kRangeEdits[row];
        // Rows are 30 pixels apart, at y = 15, 45, 75 and 105.
        const int y = 15 + row * 30;
        platform::ui::findControl(this, def.captionId)->setGeometry(20, y + 2, captionWidth, 20);
        Edit(def.editId).setGeometry(20 + captionWidth, y, 150, 22);
        GbLabel(def.editId).setGeometry(30 + captionWidth + 150, y + 2, 120, 20);
    }
    int columnWidth = 155;
    for (const CSkinCRButton& box : boxes_)
        columnWidth = std::max(columnWidth, box.CaptionWidth() + 4);
    int shown = 0;
    for (int i = 0; i < 13; ++i) {
        if (kOptionBoxes[i].option == nullptr)
            continue;
        // The n-th shown box goes to column n % 3 and row n / 3. The 11 shown boxes fill rows 0–3
        // and end at column 1 of row 3.
        boxes_[i].setGeometry(20 + (shown % 3) * (columnWidth + 5), 140 + (shown / 3) * 22, columnWidth, 20);
        ++shown;
    }
    // The smart-scan box takes the last free place when an edition shows it.
    OptionBox(kIdSmartScanBox)
        ->setGeometry(20 + (shown % 3) * (columnWidth + 5), 140 + (shown / 3) * 22, columnWidth, 20);
    // The third column's right edge and the GB labels', 5 pixels inside the page.
    neededWidth_ =
        std::max({kPageWidth, 20 + 2 * (columnWidth + 5) + columnWidth + 5, 30 + captionWidth + 150 + 120 + 5});
}

// Linear search by control id; an unknown id falls back to the first edit.
CSkinEdit& CDeepScanNormalSetDlg::Edit(int id) {
    for (CSkinEdit& e : edits_)
        if (platform::ui::controlId(&e) == id)
            return e;
    return edits_[0];
}

// Returns null for an id not among the boxes; callers pass ids from kOptionBoxes or
// kIdSmartScanBox.
CSkinCRButton* CDeepScanNormalSetDlg::OptionBox(int id) {
    for (CSkinCRButton& b : boxes_)
        if (platform::ui::controlId(&b) == id)
            return &b;
    return nullptr;
}

// An edit id not in kRangeEdits falls back to labels_[0].
CTransparentStatic& CDeepScanNormalSetDlg::GbLabel(int editId) {
    for (const RangeEditDef& def : kRangeEdits)
        if (def.editId == editId)
            return *static_cast<CTransparentStatic*>(platform::ui::findControl(this, def.gbId));
    return labels_[0];
}

bool CDeepScanNormalSetDlg::OnInitDialog() {
    CSkinChildDialog::OnInitDialog();
    // Lays out again after the base initialisation, then fills the edits and boxes from the block.
    LayOut();
    FillRangeFields();
    SetOptionChecks();
    const std::int32_t edition = GetCfgKeyValue();
    // The smart-scan box shows only when the configured key value is 101, 102 or 107.
    OptionBox(kIdSmartScanBox)->setVisible(edition == 101 || edition == 102 || edition == 107);
    return true;
}

void CDeepScanNormalSetDlg::FillRangeFields() {
    const std::uint64_t values[4] = {block_.ScanStartLba, block_.ScanSectorCount, block_.PriorityStartLba,
                                     block_.PrioritySectorCount};
    for (int i = 0; i < 4; ++i) {
        const int id = kRangeEdits[i].editId;
        // Blocking signals keeps setText from calling OnEnChangeRange. Without it, a stored value
        // longer than 12 digits would pop up a typing message while the page fills.
        QSignalBlocker quiet(&Edit(id));
        Edit(id).setText(QString::number(values[i]));
        GbLabel(id).SetText(SectorSizeText(values[i]));
    }
}

void CDeepScanNormalSetDlg::SetOptionChecks() {
    for (const OptionBoxDef& def : kOptionBoxes) {
        if (def.option == nullptr)
            continue;
        const std::uint8_t value = block_.*def.option;
        CSkinCRButton* box = OptionBox(def.id);
        // lockedWhenFixed boxes are greyed when the byte is 2 or more; BuildParam leaves such
        // bytes untouched.
        box->SetCheck(IsOptionOn(value) ? 1 : 0);
        if (def.lockedWhenFixed && value >= 2)
            box->setEnabled(false);
    }
}

// Whole units, truncated: 1024 sectors give "512 KB", 1048576 give "512 MB", and 3000000 give "1
// GB" (3000000 >> 21 = 1).
QString CDeepScanNormalSetDlg::SectorSizeText(std::uint64_t sectors) {
    if (sectors < kSectorsPerMb)
        return QString::fromStdString(WithUnit(std::to_string(sectors / 2), "KB"));
    if (sectors < (std::uint64_t{1} << kSectorsPerGbShift))
        return QString::fromStdString(WithUnit(std::to_string(sectors / kSectorsPerMb), "MB"));
    return QString::fromStdString(WithUnit(std::to_string(sectors >> kSectorsPerGbShift), "GB"));
}

bool CDeepScanNormalSetDlg::ParseGbField(const QString& text, QString& gbText) {
    if (text.size() > kMaxRangeDigits)
        return false;
    for (QChar c : text)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    // An empty text converts to 0 and yields the KB figure for zero.
    gbText = SectorSizeText(text.toULongLong());
    return true;
}

// Only the edit that changed is handled; on an invalid text the previous figure stays and a
// message box appears.
void CDeepScanNormalSetDlg::OnEnChangeRange(int editId) {
    for (const RangeEditDef& def : kRangeEdits) {
        if (def.editId != editId)
            continue;
        QString gb;
        if (ParseGbField(Edit(editId).text(), gb))
            GbLabel(editId).SetText(gb);
        else
            OkBox(TypingError(def));
        return;
    }
}

// Checks the edits in row order and stops at the first failure. The count edit also needs at least
// kMinScanCountChars characters.
bool CDeepScanNormalSetDlg::ValidateRanges() {
    QString gb;
    if (!ParseGbField(Edit(kIdScanStartEdit).text(), gb)) {
        OkBox(Lang("ScanLbaErr"));
        return false;
    }
    const QString count = Edit(kIdScanCountEdit).text();
    if (!ParseGbField(count, gb) || count.size() < kMinScanCountChars) {
        OkBox(Lang("ScanSizeErr"));
        return false;
    }
    if (!ParseGbField(Edit(kIdPriorityStartEdit).text(), gb)) {
        OkBox(Lang("PriorityStartErr"));
        return false;
    }
    if (!ParseGbField(Edit(kIdPriorityCountEdit).text(), gb)) {
        OkBox(Lang("PrioritySizeErr"));
        return false;
    }
    return true;
}

// Forwards to the global function of the same name.
void CDeepScanNormalSetDlg::ClampPriorityRange(CDeepScanParam& p) { ::ClampPriorityRange(p); }

bool CDeepScanNormalSetDlg::GetRanges(CDeepScanParam& out) {
    if (!ValidateRanges())
        return false;
    out.ScanStartLba = ReadNumber(Edit(kIdScanStartEdit).text());
    out.ScanSectorCount = ReadNumber(Edit(kIdScanCountEdit).text());
    out.PriorityStartLba = ReadNumber(Edit(kIdPriorityStartEdit).text());
    out.PrioritySectorCount = ReadNumber(Edit(kIdPriorityCountEdit).text());
    // The range stays on the device being scanned: a reader sent past its
    // end would read nothing but failures.
    const std::uint64_t deviceEnd = GetScanPart().deviceSectorCount;
    if (deviceEnd != 0 && out.ScanStartLba >= deviceEnd) {
        OkBox(Lang("ScanLbaErr"));
        return false;
    }
    if (out.ScanSectorCount == 0) {
        OkBox(Lang("ScanSizeErr"));
        return false;
    }
    // The count is cut back to the device end. For example, an end of 1000000, a start of 900000
    // and a count of 500000 leave a count of 100000. The subtraction cannot wrap because start <
    // deviceEnd was checked above.
    if (deviceEnd != 0 && out.ScanSectorCount > deviceEnd - out.ScanStartLba)
        out.ScanSectorCount = deviceEnd - out.ScanStartLba;
    // Runs after the scan range is final, so the priority range is fitted to the cut-back range.
    ClampPriorityRange(out);
    return true;
}

bool CDeepScanNormalSetDlg::BuildParam(CDeepScanParam& out) {
    // Starting from the block keeps every field this page does not edit.
    out = block_;
    if (!GetRanges(out))
        return false;
    for (const OptionBoxDef& def : kOptionBoxes) {
        if (def.option == nullptr)
            continue;
        std::uint8_t& value = out.*def.option;
        // A byte the engine fixed for this record (2 or more) stays.
        if (def.alwaysFromBox || value <= 1)
            value = OptionBox(def.id)->GetCheck() == 1 ? 1 : 0;
    }
    return true;
}

// The gap sits under the range tab.
void CDeepScanNormalSetDlg::OnDrawBkgnd(DeviceContext* dc) { DrawPageFrame(dc, 16, 89); }

// ---- the file-type page ----

CDeepScanFileSetDlg::CDeepScanFileSetDlg(QWidget* parent) : CSkinChildDialog(parent), tree_(this, kIdTypeTree) {
    resize(500, 230);
    tree_.setGeometry(10, 10, 480, 210);
}

bool CDeepScanFileSetDlg::OnInitDialog() {
    CSkinChildDialog::OnInitDialog();
    // The check boxes of bitmap 129, 16 pixels each, white masked out.
    const QImage strip = ProgramBitmap(kBmpTreeStates);
    std::vector<QImage> images;
    // The strip is cut into 16-pixel frames; a trailing part narrower than 16 is dropped, so a
    // 40-pixel strip gives two images.
    for (int x = 0; x + 16 <= strip.width(); x += 16) {
        QImage image = strip.copy(x, 0, 16, 16).convertToFormat(QImage::Format_ARGB32);
        for (int y = 0; y < image.height(); ++y)
            for (int i = 0; i < image.width(); ++i)
                if (image.pixel(i, y) == qRgb(255, 255, 255) && (i == 0 || i == 15 || y == 0 || y == 15))
                    image.setPixel(i, y, qRgba(0, 0, 0, 0));
        images.push_back(image);
    }
    tree_.SetStateImages(std::move(images));
    // Filled here even if the types page never shows, so SaveTypes in OnOK has the loaded choice
    // to write.
    tree_.LoadTypes();
    return true;
}

void CDeepScanFileSetDlg::OnDrawBkgnd(DeviceContext* dc) { DrawPageFrame(dc, 96, 169); }

// ---- the dialog ----

CDeepScanSetDlg::CDeepScanSetDlg()
    : CSkinDialogEx(SetDlgTemplate(), nullptr),
      rangeTab_(this, kIdRangeTab),
      typesTab_(this, kIdTypesTab),
      rangePage_(this, param),
      typesPage_(this),
      help_(this, kIdHelp),
      defaults_(this, kIdDefaults),
      ok_(this, IDOK),
      close_(this, IDCANCEL),
      hint_(this, kIdHint) {
    rangeTab_.setText(Lang("ScanSetRanges"));
    typesTab_.setText(Lang("ScanSetTypes"));
    help_.setText(Lang("ScanSetHelp"));
    defaults_.setText(Lang("ScanSetDefaults"));
    ok_.setText(Lang("OK"));
    close_.setText(Lang("Close"));
    hint_.SetText(Lang("ScanSetHint"));
    help_.setGeometry(20, 312, 80, 28);
    defaults_.setGeometry(110, 312, 80, 28);
    hint_.setGeometry(190, 48, 320, 20);
    // Uses the NeededWidth that the range page's constructor computed.
    GrowForTexts();
    defaults_.hide();
    // Both pages stay hidden until PlacePages initialises and places them.
    rangePage_.hide();
    typesPage_.hide();
    connect(&rangeTab_, &QAbstractButton::clicked, this, [this] { OnBnClickedNormalPage(); });
    connect(&typesTab_, &QAbstractButton::clicked, this, [this] { OnBnClickedFilePage(); });
    connect(&help_, &QAbstractButton::clicked, this, [this] { OnBnClickedHelp(); });
    connect(&ok_, &QAbstractButton::clicked, this, [this] { OnOK(); });
    connect(&close_, &QAbstractButton::clicked, this, [this] { OnCancel(); });
}

bool CDeepScanSetDlg::OnInitDialog() {
    CSkinDialogEx::OnInitDialog();
    SetCaptionIcon();
    SetTitle(Lang("ParamSet"));
    MaximiseButton().hide();
    MinimiseButton().hide();
    MenuButton().hide();
    for (CSkinButton* tab : {&rangeTab_, &typesTab_}) {
        tab->SetBitmaps(kBmpTabNormal, kBmpTabHover, kBmpTabPressed, kBmpTabNormal, kBmpTabNormal);
        tab->textColour = 0;
        tab->disabledTextColour = 0x99A8AC;
    }
    hint_.textColour = 0x0000FF;
    // Must run before the tab click below, which hides the types page again after PlacePages shows
    // both.
    PlacePages();
    rangeTab_.setGeometry(25, 45, 75, 25);
    typesTab_.setGeometry(105, 45, 75, 25);
    // Opens on the range page, its tab held down.
    OnBnClickedNormalPage();
    ok_.setFocus();
    // Help is shown only when the HelpParam setting names something to open.
    help_.setVisible(!GetSoftCfg("HelpParam").empty());
    return false;
}

void CDeepScanSetDlg::PlacePages() {
    // Both pages are set up now, as a created child dialog is: the tree
    // holds the catalogue's copies even when its page is never opened, so
    // OK writes back what it read.
    for (CSkinChildDialog* page : {static_cast<CSkinChildDialog*>(&rangePage_),
                                   static_cast<CSkinChildDialog*>(&typesPage_)}) {
        // The range page reads `param` here, so the caller's values must already be in the block.
        page->OnInitDialog();
        page->setGeometry(10, 70, width() - 20, 230);
        page->show();
    }
    // The pages' OnInitDialog ran LayOut again, so the width is recomputed.
    GrowForTexts();
}

void CDeepScanSetDlg::GrowForTexts() {
    // Wider than its resource when the range page's texts or the hint need
    // it; what sits at the right edge moves with it.
    const int extra = std::max({0, rangePage_.NeededWidth() - kPageWidth, hint_.TextWidth() - 320});
    const int w = SetDlgTemplate().size.width() + extra;
    if (width() != w)
        resize(w, height());
    hint_.setGeometry(190, 48, 320 + extra, 20);
    ok_.setGeometry(330 + extra, 312, 80, 28);
    close_.setGeometry(420 + extra, 312, 80, 28);
    for (QWidget* page : {static_cast<QWidget*>(&rangePage_), static_cast<QWidget*>(&typesPage_)})
        page->setGeometry(10, 70, kPageWidth + extra, 230);
    // The tree keeps a 10-pixel margin inside its widened page.
    typesPage_.Tree().setGeometry(10, 10, kPageWidth - 20 + extra, 210);
}

void CDeepScanSetDlg::OnBnClickedNormalPage() {
    // heldDown keeps the active tab drawn pressed; update() repaints both tabs with their new
    // state.
    rangeTab_.heldDown = true;
    typesTab_.heldDown = false;
    rangePage_.show();
    typesPage_.hide();
    rangeTab_.update();
    typesTab_.update();
}

void CDeepScanSetDlg::OnBnClickedFilePage() {
    rangeTab_.heldDown = false;
    typesTab_.heldDown = true;
    typesPage_.show();
    rangePage_.hide();
    rangeTab_.update();
    typesTab_.update();
}

void CDeepScanSetDlg::OnBnClickedHelp() { OpenUrl(GetSoftCfg("HelpParam")); }

void CDeepScanSetDlg::OnOK() {
    CDeepScanParam block;
    // A refused range leaves the dialog open with the user's texts.
    if (!rangePage_.BuildParam(block))
        return;
    // The settings are stored before the type tree is saved; a refused range reaches neither.
    ApplyDeepScanSettings(block);
    typesPage_.Tree().SaveTypes();
    EndDialog(IDOK);
}

// Works on a copy of `param`; nothing in this function writes back to the caller's block.
void RunDeepScanSetDlg(CDeepScanParam& param) {
    CDeepScanSetDlg dlg;
    dlg.param = param;
    dlg.DoModal();
}
