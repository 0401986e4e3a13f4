#include "App/AboutDlg.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "App/ProgramVersion.h"
#include "App/StartUpServices.h"
#include "Base/Config.h"
#include "Base/LangText.h"
#include "Base/Registry.h"
#include "CkCtrl/UiFonts.h"
#include "CkCtrl/UiText.h"
#include "Platform/Ui/Controls.h"

namespace {

// "Key: value" with the key's language text.
QString RowText(const char* key, const std::string& value) {
    return QStringLiteral("%1: %2").arg(Q(GetLangText(key)), Q(value));
}

// The dialog resource's 154 x 146 units, its rows 140 x 8 units at x 7,
// 13 units apart from y 20.
constexpr int kFirstRowY = 20;
constexpr int kRowStepY = 13;
// The resource's first row (y 20 units, 32 pixels) touched the 35-pixel
// title bar: the rows, OK and the box's foot move down so that the first
// row starts 44 pixels from the top, as the other dialogs' first lines do
// (rename, save settings).
constexpr int kFirstRowTop = 44;
constexpr int kTopShift = kFirstRowTop - UnitsY(kFirstRowY);

int RowTop(int units) { return UnitsY(units) + kTopShift; }

DialogTemplate AboutTemplate() {
    DialogTemplate t;
    t.size = QSize(UnitsX(154), UnitsY(146) + kTopShift);
    return t;
}

}  // namespace

CAboutDlg::CAboutDlg(QWidget* parent)
    : CSkinDialogEx(AboutTemplate(), parent),
      name_(this, kIdName),
      version_(this, kIdVersion),
      buildDate_(this, kIdBuildDate),
      website_(this, kIdWebsite),
      mail_(this, kIdMail),
      rights_(this, kIdRights),
      maker_(this, kIdMaker),
      serveCode_(this, kIdServeCode),
      ok_(this, IDOK) {
    (void)kDialogResource;
    const struct {
        CTransparentStatic* row;
        int y;
    } rows[] = {{&name_, kFirstRowY},
                {&version_, kFirstRowY + kRowStepY},
                {&buildDate_, kFirstRowY + 2 * kRowStepY},
                {&website_, kFirstRowY + 3 * kRowStepY},
                {&mail_, kFirstRowY + 4 * kRowStepY},
                {&rights_, kFirstRowY + 5 * kRowStepY},
                {&maker_, kFirstRowY + 6 * kRowStepY},
                {&serveCode_, kFirstRowY + 7 * kRowStepY}};
    for (const auto& r : rows) {
        r.row->setGeometry(UnitsX(7), RowTop(r.y), UnitsX(140), UnitsY(8) + 6);
        r.row->font = std::make_unique<QFont>(MinBtnFont());
        r.row->endEllipsis = true;
    }
    serveCode_.hide();
    ok_.setGeometry(UnitsX(57), RowTop(126), UnitsX(40), UnitsY(13) + 4);
    ok_.font = std::make_unique<QFont>(MinBtnFont());
    connect(&ok_, &QAbstractButton::clicked, this, [this] { OnBnClickedOk(); });
}

CTransparentStatic* CAboutDlg::Row(int id) {
    for (CTransparentStatic* r : {&name_, &rights_, &website_, &version_, &buildDate_, &maker_, &mail_, &serveCode_})
        if (platform::ui::controlId(r) == id)
            return r;
    return nullptr;
}

bool CAboutDlg::OnInitDialog() {
    CSkinDialogEx::OnInitDialog();
    name_.SetWindowText(RowText("SoftName", GetSoftCfg("LocalName")));
    // A row without a value is left out, not shown as "Website:" alone.
    const std::string web = GetSoftCfg("Web");
    if (web.empty())
        website_.hide();
    else
        website_.SetText(RowText("Website", web));
    version_.SetText(RowText("SoftVer", kProgramVersion) + QStringLiteral(" Linux"));
    SetCaptionIcon();
    SetTitle(Q(GetLangText("About")));
    buildDate_.SetText(RowText("CreateBigTime", GetBuildDateText()));
    if (IsOwnBrand()) {
        maker_.SetText(RowText("SoftCreater", GetSoftCfg("SoftCreater")));
        serveCode_.SetText(Q(GetLangText("AboutServeCode")) + " " + Q(GetServeCode()));
        serveCode_.show();
    } else {
        maker_.hide();
    }
    const std::string mail = GetSoftCfg("ServerMail");
    if (mail == "-" || mail.empty())
        mail_.hide();
    else
        mail_.SetText(RowText("ServerMail", mail));
    const std::string brand = GetBaseCfg("Brand");
    if (brand == "Fennick")
        rights_.hide();
    if (brand == "Halvery") {
        mail_.SetText(Q(GetLangText("AboutPublicAccount")));
        mail_.setVisible(mail != "-");
    }
    ok_.setText(Q(GetLangText("OK")));
    if (!IsOwnBrand())
        resize(width(), kForeignBrandHeight);
    StackRows();
    GrowForRows();
    return true;
}

void CAboutDlg::StackRows() {
    // The rows left keep their order and close up: a left-out row (or one
    // with nothing to say) leaves no gap, and the box loses the rows' height
    // below OK. A box of another brand keeps the height it was given.
    int y = kFirstRowY;
    for (CTransparentStatic* r : {&name_, &version_, &buildDate_, &website_, &mail_, &rights_, &maker_, &serveCode_}) {
        if (r->WindowText().isEmpty())
            r->hide();
        if (r->isHidden())
            continue;
        r->move(r->x(), RowTop(y));
        y += kRowStepY;
    }
    const int spare = RowTop(kFirstRowY + 8 * kRowStepY) - RowTop(y);
    if (spare <= 0 || !IsOwnBrand())
        return;
    ok_.move(ok_.x(), ok_.y() - spare);
    resize(width(), height() - spare);
}

void CAboutDlg::GrowForRows() {
    // Rows longer than the resource's width (English words, a long product
    // name) widen the dialog up to a bound; past it a row ends in "...".
    constexpr int kMostExtra = 200;
    int extra = 0;
    for (CTransparentStatic* r : {&name_, &rights_, &website_, &version_, &buildDate_, &maker_, &mail_, &serveCode_})
        if (r->isVisibleTo(this))
            extra = std::max(extra, r->TextWidth() + 2 - r->width());
    extra = std::min(extra, kMostExtra);
    if (extra <= 0)
        return;
    resize(width() + extra, height());
    for (CTransparentStatic* r : {&name_, &rights_, &website_, &version_, &buildDate_, &maker_, &mail_, &serveCode_})
        r->resize(r->width() + extra, r->height());
    ok_.move(ok_.x() + extra / 2, ok_.y());
}

std::string CAboutDlg::StoredBuildDate() {
    // __DATE__ is "Mmm dd yyyy".
    static const char kMonths[] = "JanFebMarAprMayJunJulAugSepOctNovDec";
    const char* date = __DATE__;
    char month[4] = {};
    unsigned day = 0, year = 0;
    if (std::sscanf(date, "%3s %u %u", month, &day, &year) != 3)
        return date;
    const char* found = std::strstr(kMonths, month);
    const unsigned monthNumber = found ? static_cast<unsigned>(found - kMonths) / 3 + 1 : 0;
    return std::to_string(year) + "." + std::to_string(monthNumber) + "." + std::to_string(day);
}

std::string CAboutDlg::FormatBuildDate(const std::string& stored) {
    unsigned year = 0, month = 0, day = 0;
    char extra = 0;
    if (std::sscanf(stored.c_str(), "%u.%u.%u%c", &year, &month, &day, &extra) != 3)
        return stored;
    char text[32];
    std::snprintf(text, sizeof text, "%04u-%02u-%02u", year, month, day);
    return text;
}

std::string CAboutDlg::GetBuildDateText() { return FormatBuildDate(StoredBuildDate()); }

void CAboutDlg::OnBnClickedOk() { OnOK(); }
