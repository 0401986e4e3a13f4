/*
 * Modal dialog that edits a CFileFilter: a name keyword, a minimum and maximum size in KB, and
 * three from/to date ranges. RunFileFilterDlg loads the current filter into the public filter
 * member, and OnInitDialog copies it into the controls through SetTimePickers. Each size edit is
 * checked on every change and rolled back to its last accepted text and caret when invalid. OnOK
 * checks the ranges and writes the controls back into filter, which RunFileFilterDlg stores only
 * on IDOK; loaded_ and shown_ let dates the pickers cannot show survive an OK that did not touch
 * them.
 */
#include "App/FileFilterSetDlg.h"

#include <cstdio>

#include "Base/AppServices.h"
#include "Base/LangText.h"
#include "Base/SizeText.h"
#include "CkCtrl/UiText.h"
#include "Platform/Ui/Controls.h"

namespace {

DialogTemplate FileFilterTemplate() {
    DialogTemplate t;
    t.size = QSize(460, 330);
    return t;
}

// Same order as filterDate: even indexes are the from sides and odd ones the to sides, and pair r
// is row r.
constexpr int kPickerIds[6] = {CFileFilterSetDlg::kIdCreationFrom,     CFileFilterSetDlg::kIdCreationTo,
                               CFileFilterSetDlg::kIdModificationFrom, CFileFilterSetDlg::kIdModificationTo,
                               CFileFilterSetDlg::kIdAccessFrom,       CFileFilterSetDlg::kIdAccessTo};
// One message per row, in the order of the picker pairs.
constexpr const char* kRangeErrors[3] = {"FileCreateTimeErr", "FileFixTimeErr", "FileAccessTimeErr"};

// The dates a picker offers: a packed date starts in 1980 and holds FAT's
// dates (to 2107) and NTFS's far beyond; the picker's four-digit year ends
// the range.
const QDate kFirstDate(1980, 1, 1);
const QDate kLastDate(9999, 12, 31);

// i must be 0..5, in the order of kPickerIds.
PackedTime* filterDate(CFileFilter& f, int i) {
    PackedTime* dates[6] = {&f.creationFrom,     &f.creationTo, &f.modificationFrom,
                            &f.modificationTo,   &f.thirdFrom,  &f.thirdTo};
    return dates[i];
}

// The calendar date a packed time names; invalid for 0 and for fields no
// calendar has.
QDate packedDate(PackedTime t) {
    if (t == 0)
        return {};
    // Fields that name no calendar day, a month of 13 say, give an invalid QDate and so count as a
    // date that cannot be shown.
    const QDate d(static_cast<int>(PackedYear(t)), static_cast<int>(PackedMonth(t)), static_cast<int>(PackedDay(t)));
    return d.isValid() && d >= kFirstDate && d <= kLastDate ? d : QDate();
}

}  // namespace

// Empty text is accepted with no value. Otherwise the text may hold only up to nine ASCII digits,
// and a nine-digit text must begin with 0 or with 10 to 13, which keeps it within uint32:
// "139999999" passes and "140000000" is refused, while signs and spaces always fail.
bool ParseSize(const QString& text, std::optional<std::uint32_t>& kb) {
    kb.reset();
    if (text.isEmpty())
        return true;
    if (text.size() > 9)
        return false;
    for (QChar c : text)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    if (text.size() == 9 && text[0] != QLatin1Char('0') &&
        !(text[0] == QLatin1Char('1') && text[1] >= QLatin1Char('0') && text[1] <= QLatin1Char('3')))
        return false;
    kb = text.toUInt();
    return true;
}

// The thresholds are strict: 1024 stays "1024" with KB, 1025 gives "1.00" with MB and 1048577
// gives "1.00" with GB; the number and its unit are joined by WithUnit.
QString FormatSizeKb(std::uint32_t kb) {
    char buf[32];
    const char* unit = "KB";
    if (kb > 1048576)
        std::snprintf(buf, sizeof buf, "%.2f", kb / 1048576.0), unit = "GB";
    else if (kb > 1024)
        std::snprintf(buf, sizeof buf, "%.2f", kb / 1024.0), unit = "MB";
    else
        std::snprintf(buf, sizeof buf, "%u", kb);
    return QString::fromStdString(WithUnit(buf, unit));
}

CFileFilterSetDlg::CFileFilterSetDlg(QWidget* parent)
    : CSkinDialogEx(FileFilterTemplate(), parent),
      ok_(this, IDOK),
      cancel_(this, IDCANCEL),
      enable_(this, CRButtonKind::CheckBox, kIdEnable),
      keywordCaption_(this, kIdKeywordCaption),
      keyword_(this, kIdKeyword),
      sizeCaption_(this, kIdSizeCaption),
      minSize_(this, kIdMinSize),
      maxSize_(this, kIdMaxSize),
      minSizeText_(this, kIdMinSizeText),
      maxSizeText_(this, kIdMaxSizeText),
      creationCaption_(this, kIdCreationCaption),
      modificationCaption_(this, kIdModificationCaption),
      accessCaption_(this, kIdAccessCaption),
      arrows_{CTransparentStatic(this, kIdArrows[0]), CTransparentStatic(this, kIdArrows[1]),
              CTransparentStatic(this, kIdArrows[2])},
      sizeArrow_(QStringLiteral("=>"), this) {
    (void)kDialogResource;
    // The template's texts; SetCaptions replaces some of them.
    enable_.setText(Lang("FilterEnable"));
    keywordCaption_.SetText(Lang("FilterNameCaption"));
    sizeCaption_.SetText(Lang("FilterSizeCaption"));
    minSizeText_.SetText(Lang("FilterSizeCaption"));
    maxSizeText_.SetText(Lang("FilterSizeCaption"));
    creationCaption_.SetText(Lang("FilterCreatedCaption"));
    modificationCaption_.SetText(Lang("FilterModifiedCaption"));
    accessCaption_.SetText(Lang("FilterAccessedCaption"));
    platform::ui::setControlId(&sizeArrow_, kIdSizeArrow);

    enable_.setGeometry(20, 40, 240, 20);
    keywordCaption_.setGeometry(20, 66, 420, 18);
    keyword_.setGeometry(20, 86, 420, 24);
    sizeCaption_.setGeometry(20, 122, 110, 18);
    minSize_.setGeometry(130, 118, 120, 24);
    sizeArrow_.setGeometry(260, 120, 30, 20);
    maxSize_.setGeometry(300, 118, 120, 24);
    minSizeText_.setGeometry(130, 144, 120, 18);
    maxSizeText_.setGeometry(300, 144, 120, 18);
    CTransparentStatic* captions[3] = {&creationCaption_, &modificationCaption_, &accessCaption_};
    // Rows sit 34 pixels apart from y 172 (creation 172, modification 206, access 240). In each
    // row the from picker is at x 130, the to picker at x 300, and the arrow between them.
    for (int r = 0; r < 3; ++r) {
        const int y = 172 + 34 * r;
        captions[r]->setGeometry(20, y + 4, 110, 18);
        arrows_[r].SetText(QStringLiteral("=>"));
        arrows_[r].setGeometry(260, y + 4, 30, 18);
        for (int side = 0; side < 2; ++side) {
            // Parented to the dialog, so Qt deletes the picker with it.
            auto* p = new QDateEdit(this);
            p->setDateRange(kFirstDate, kLastDate);
            p->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
            p->setCalendarPopup(true);
            p->setGeometry(side ? 300 : 130, y, 120, 24);
            platform::ui::setControlId(p, kPickerIds[2 * r + side]);
            pickers_[2 * r + side] = p;
        }
    }
    ok_.setGeometry(262, 284, 82, 28);
    cancel_.setGeometry(358, 284, 82, 28);

    sizes_[0] = {&minSize_, &minSizeText_, {}, 0};
    sizes_[1] = {&maxSize_, &maxSizeText_, {}, 0};
    for (int i = 0; i < 2; ++i) {
        connect(sizes_[i].edit, &QLineEdit::textChanged, this, [this, i] { OnEnChangeSize(i); });
        // The caret is recorded only while the text still equals the last accepted text and no
        // rollback is under way, so a rollback puts the caret back where it was in valid text.
        connect(sizes_[i].edit, &QLineEdit::cursorPositionChanged, this, [this, i](int, int now) {
            if (!restoring_ && sizes_[i].edit->text() == sizes_[i].lastText)
                sizes_[i].lastCaret = now;
        });
    }
    connect(&ok_, &QAbstractButton::clicked, this, [this] { OnOK(); });
    connect(&cancel_, &QAbstractButton::clicked, this, [this] { OnBnClickedCancel(); });
    connect(&enable_, &QAbstractButton::clicked, this, [this] { OnBnClickedEnable(); });
}

bool CFileFilterSetDlg::OnInitDialog() {
    CSkinDialogEx::OnInitDialog();
    SetCaptionIcon();
    SetTitle(Q(GetLangText("FileSearchSet")));
    SetTimePickers();
    keyword_.setFocus();
    SetCaptions();
    // Returns false because the focus has already been given to the keyword box.
    return false;
}

void CFileFilterSetDlg::SetTimePickers() {
    if (!filter.keyword.empty())
        keyword_.setText(Q(filter.keyword));
    // Each text is the last accepted one before it is set, so that the change
    // handler only labels it.
    const std::uint32_t values[2] = {filter.minSizeKb, filter.maxSizeKb};
    // The text is stored first as the last accepted one, so OnEnChangeSize only labels it; a limit
    // of 0 shows "0" rather than an empty box.
    for (int i = 0; i < 2; ++i) {
        sizes_[i].lastText = QString::number(values[i]);
        sizes_[i].lastCaret = static_cast<int>(sizes_[i].lastText.size());
        sizes_[i].edit->setText(sizes_[i].lastText);
        OnEnChangeSize(i);
    }
    for (int i = 0; i < 6; ++i) {
        loaded_[i] = *filterDate(filter, i);
        const QDate d = packedDate(loaded_[i]);
        shown_[i] = d.isValid();
        // A date that cannot be shown shows the end of its range's side.
        picker(i)->setDate(d.isValid() ? d : (i % 2 ? kLastDate : kFirstDate));
    }
    update();
}

void CFileFilterSetDlg::SetCaptions() {
    ok_.setText(Q(GetLangText("OK")));
    cancel_.setText(Q(GetLangText("Cancel")));
    keywordCaption_.SetText(Q(GetLangText("InputNameKey")) + QStringLiteral(": "));
    sizeCaption_.SetText(Q(GetLangText("FileBigSize")) +
                         (EnglishInterface() ? QStringLiteral(" (KB): ") : QStringLiteral("(KB): ")));
    creationCaption_.SetText(Q(GetLangText("CreateBigTime")) + QStringLiteral(": "));
    modificationCaption_.SetText(Q(GetLangText("FixBigTime")) + QStringLiteral(": "));
}

// The restoring_ guard stops the rollback's own setText from coming back here as a new change.
void CFileFilterSetDlg::OnEnChangeSize(int edit) {
    if (restoring_ || edit < 0 || edit > 1)
        return;
    SizeEdit& s = sizes_[edit];
    const QString text = s.edit->text();
    std::optional<std::uint32_t> kb;
    if (ParseSize(text, kb)) {
        // Valid empty text clears the label.
        s.label->SetText(kb ? FormatSizeKb(*kb) : QString());
        if (text != s.lastText) {
            s.lastText = text;
            s.lastCaret = s.edit->cursorPosition();
        }
        return;
    }
    // Invalid text brings up a message, then the last accepted text and caret come back.
    appServices().ShowMessageDlg(GetLangText("InputFileSizeErr"), "", "");
    restoring_ = true;
    s.edit->setText(s.lastText);
    s.edit->setCursorPosition(s.lastCaret);
    restoring_ = false;
}

// Only reads the check state; nothing here stores it in the filter.
void CFileFilterSetDlg::OnBnClickedEnable() { (void)enable_.GetCheck(); }

void CFileFilterSetDlg::OnBnClickedCancel() { EndDialog(IDCANCEL); }

// Empty or invalid text gives the caller's fallback, so an empty minimum means 0 and an empty
// maximum means kFilterLargestKb.
std::uint32_t CFileFilterSetDlg::sizeValue(int edit, std::uint32_t empty) const {
    std::optional<std::uint32_t> kb;
    if (!ParseSize(sizes_[edit].edit->text(), kb) || !kb)
        return empty;
    return *kb;
}

bool CFileFilterSetDlg::CheckInput() {
    // With an empty maximum the minimum is compared against kFilterLargestKb, so a minimum set on
    // its own passes.
    if (sizeValue(0, 0) > sizeValue(1, kFilterLargestKb)) {
        appServices().ShowMessageDlg(GetLangText("FileSizeErr"), "", "");
        return false;
    }
    for (int r = 0; r < 3; ++r) {
        // Equal from and to dates pass; only a from side later than its to side is refused.
        if (picker(2 * r)->date() > picker(2 * r + 1)->date()) {
            appServices().ShowMessageDlg(GetLangText(kRangeErrors[r]), "", "");
            return false;
        }
    }
    return true;
}

void CFileFilterSetDlg::OnOK() {
    if (!CheckInput())
        return;
    filter.keyword = keyword_.text().toStdString();
    filter.minSizeKb = sizeValue(0, 0);
    filter.maxSizeKb = sizeValue(1, kFilterLargestKb);
    for (int i = 0; i < 6; ++i) {
        const QDate d = picker(i)->date();
        // A date the picker could not show stays as it was unless the user
        // picked another.
        if (!shown_[i] && d == (i % 2 ? kLastDate : kFirstDate)) {
            *filterDate(filter, i) = loaded_[i];
            continue;
        }
        const bool to = i % 2 == 1;
        *filterDate(filter, i) =
            PackDateTime(static_cast<std::uint32_t>(d.month()), static_cast<std::uint32_t>(d.day()),
                         static_cast<std::uint32_t>(d.year()), to ? 23 : 0, to ? 59 : 0, to ? 59 : 0);
    }
    EndDialog(IDOK);
}

bool RunFileFilterDlg(QWidget* parent) {
    CFileFilterSetDlg dlg(parent);
    GetFileFilter(dlg.filter);
    // A cancelled dialog leaves the stored filter unchanged and returns false.
    if (dlg.DoModal() != IDOK)
        return false;
    SetFileFilter(dlg.filter);
    return true;
}
