#include "App/SupportSoftDlg.h"

#include <QFontMetrics>
#include <algorithm>

#include "App/StartUpServices.h"
#include "App/SupporterDlg.h"
#include "Base/AppServices.h"
#include "Base/LangText.h"
#include "CkCtrl/OpenUrl.h"
#include "CkCtrl/ProgramBitmaps.h"
#include "CkCtrl/UiText.h"
#include "FileModel/ScanSave/SaveEngine.h"
#include "Platform/Ui/WindowRegistry.h"

namespace {

// The resource's heading (y 34) touched the 35-pixel title bar: the texts,
// the rows, the buttons and the box's foot move down so that the heading
// starts 44 pixels from the top, as the other dialogs' first lines do
// (About, rename, save settings).
constexpr int kTopShift = 10;
constexpr int kCompactWidth = 300;
constexpr int kCompactHeight = 145 + kTopShift;
constexpr int kLinkWidth = 400;
constexpr int kFirstRowY = 85 + kTopShift;
constexpr int kRowStep = 20;
constexpr int kFolderIcon = 387;
constexpr int kTextX = 15;
constexpr int kHeadingY = 34 + kTopShift;
constexpr int kEndTextY = 56 + kTopShift;
// The one line the fixed layout gives the end text; what the texts need
// beyond it moves the rows and buttons below them down.
constexpr int kEndTextHeight = 26;
constexpr int kListGap = 6;
// A box that names files is wide enough for a path of a few folders.
constexpr int kNotWholeWidth = 520;

// The path below the recovery folder; a path elsewhere stays whole.
QString PathBelow(const std::string& folder, const std::string& path) {
    std::string base = folder;
    while (base.size() > 1 && base.back() == '/')
        base.pop_back();
    if (!base.empty() && path.size() > base.size() + 1 && path.compare(0, base.size(), base) == 0 &&
        path[base.size()] == '/')
        return QString::fromStdString(path.substr(base.size() + 1));
    return QString::fromStdString(path);
}

// The lines naming the files the last operation did not write whole: a
// heading, the first few paths (shortened in the middle to `width` pixels,
// so each keeps its file name on one line) and how many more; empty when
// every file was written whole.
QString NotWholeText(const QFontMetrics& metrics, int width) {
    const std::vector<std::string> paths = GetLastNotWholeFiles();
    if (paths.empty())
        return {};
    const std::string folder = GetLastRecoveryFolder();
    QStringList lines{Q(GetLangText("RecoverFailFiles"))};
    const std::size_t shown = std::min(paths.size(), CSupportSoftDlg::kShownNotWhole);
    for (std::size_t i = 0; i < shown; ++i)
        lines << metrics.elidedText(PathBelow(folder, paths[i]), Qt::ElideMiddle, width);
    const std::uint64_t all = std::max<std::uint64_t>(GetRecoveryCounters().lastFailed, paths.size());
    if (all > shown)
        lines << Q(FillLangText(GetLangText("RecoverFailMore"), {std::to_string(all - shown)}));
    return lines.join(QLatin1Char('\n'));
}

DialogTemplate SupportSoftTemplate() {
    DialogTemplate t;
    t.size = QSize(kCompactWidth, kCompactHeight);
    return t;
}

}  // namespace

CSupportSoftDlg::CSupportSoftDlg(QWidget* parent)
    : CSkinDialogEx(SupportSoftTemplate(), parent),
      openFolder_(this, kIdOpenFolder),
      link_{CHyperlinkButton(this, kIdLinks[0]), CHyperlinkButton(this, kIdLinks[1]),
            CHyperlinkButton(this, kIdLinks[2]), CHyperlinkButton(this, kIdLinks[3]),
            CHyperlinkButton(this, kIdLinks[4])},
      close_(this, IDCANCEL),
      description_{CTransparentStatic(this, kIdDescriptions[0]), CTransparentStatic(this, kIdDescriptions[1]),
                    CTransparentStatic(this, kIdDescriptions[2]), CTransparentStatic(this, kIdDescriptions[3]),
                    CTransparentStatic(this, kIdDescriptions[4])},
      endTextLabel_(this, kIdEndText),
      heading_(this, kIdHeading),
      notWholeLabel_(this, kIdNotWholeFiles) {
    (void)kDialogResource;
    endText = Q(GetLangText("RecoverFile"));
    heading_.setGeometry(kTextX, kHeadingY, 370, 20);
    endTextLabel_.setGeometry(kTextX, kEndTextY, 370, kEndTextHeight);
    notWholeLabel_.hide();
    for (int i = 0; i < 5; ++i) {
        link_[i].hide();
        description_[i].hide();
        connect(&link_[i], &QAbstractButton::clicked, this, [this, i] { OnBnClickedLink(i); });
    }
    connect(&openFolder_, &QAbstractButton::clicked, this, [this] { OnBnClickedOpenFolder(); });
    connect(&close_, &QAbstractButton::clicked, this, [this] { OnCancel(); });
}

bool CSupportSoftDlg::OnInitDialog() {
    CSkinDialogEx::OnInitDialog();
    SetCaptionIcon();
    SetTitle(Q(GetLangText("RecoverOK")));
    for (CHyperlinkButton& link : link_) {
        link.normalColour = 0;
        link.hoverColour = 0x00FF00;
        link.update();
    }
    openFolder_.SetBitmaps(kBmpStartNormal, kBmpStartHover, kBmpStartHover, kBmpStartNormal, kBmpStartNormal);
    openFolder_.textColour = 0xFFFFFF;
    openFolder_.disabledTextColour = 0x99A8AC;
    openFolder_.icon = ProgramBitmap(kFolderIcon);
    // The captions first: the buttons' row is laid out to their width.
    SetCaptions();
    ShowLinks();
    return true;
}

void CSupportSoftDlg::SetCaptions() {
    openFolder_.setText(Q(GetLangText("GoRecoveryFolder")));
    close_.setText(Q(GetLangText("Close")));
    heading_.SetText(Q(GetLangText("RecoverEnd")));
}

void CSupportSoftDlg::LayOutTexts(int width) {
    const int textWidth = width - 2 * kTextX;
    heading_.setGeometry(kTextX, kHeadingY, textWidth, 20);
    endTextLabel_.SetText(endText);
    const int endHeight = std::max(kEndTextHeight, endTextLabel_.TextHeight(textWidth));
    endTextLabel_.setGeometry(kTextX, kEndTextY, textWidth, endHeight);
    int bottom = kEndTextY + endHeight;
    const QFont& font = notWholeLabel_.font ? *notWholeLabel_.font : notWholeLabel_.QWidget::font();
    const QString names = NotWholeText(QFontMetrics(font), textWidth);
    notWholeLabel_.SetText(names);
    if (names.isEmpty()) {
        notWholeLabel_.hide();
    } else {
        const int height = notWholeLabel_.TextHeight(textWidth);
        notWholeLabel_.setGeometry(kTextX, bottom + kListGap, textWidth, height);
        notWholeLabel_.show();
        bottom += kListGap + height + kListGap;
    }
    textExtra_ = bottom - (kEndTextY + kEndTextHeight);
    textWidth_ = width;
}

void CSupportSoftDlg::ShowLinks() {
    const RecoveryCounters totals = GetRecoveryCounters();
    const bool withLinks = totals.runBytes > kLinkBytes && totals.runFiles > kLinkFiles && !UpdateLinkList().empty();
    // The texts are laid out at the width the box will have: the captions'
    // row may widen it, and a box that names files is wider.
    int width = withLinks ? kLinkWidth : kCompactWidth;
    width = std::max(width, openFolder_.FitWidth(135) + 20 + close_.FitWidth(82) + 30);
    if (!GetLastNotWholeFiles().empty())
        width = std::max(width, kNotWholeWidth);
    LayOutTexts(width);
    if (withLinks)
        FillLinks();
    else
        CompactLayout(kCompactWidth, kCompactHeight + textExtra_);
}

void CSupportSoftDlg::FillLinks() {
    // A copy taken under the update check's lock: the check may still be
    // writing the list on its own thread.
    const std::vector<UpdateLink> list = UpdateLinkList();
    int y = kFirstRowY + textExtra_;
    std::size_t linkCount = 0, descriptionCount = 0;
    links.clear();
    for (const UpdateLink& pair : list) {
        const QRect row(kTextX, y, 370, 18);
        if (!pair.second.empty()) {
            links.push_back(pair.second);
            if (linkCount < 5) {
                link_[linkCount].setText(Q(pair.first));
                link_[linkCount].setGeometry(row);
                link_[linkCount].show();
            }
            ++linkCount;
        } else {
            if (descriptionCount < 5) {
                description_[descriptionCount].SetText(Q(pair.first));
                description_[descriptionCount].setGeometry(row);
                description_[descriptionCount].show();
            }
            ++descriptionCount;
        }
        y += kRowStep;
    }
    CompactLayout(kLinkWidth, y + 50);
}

void CSupportSoftDlg::CompactLayout(int width, int height) {
    // 135 and 82 pixels, or wider where a language's captions need it (the
    // dialog then widens to keep a margin).
    const int openWidth = openFolder_.FitWidth(135);
    const int closeWidth = close_.FitWidth(82);
    const int rowWidth = openWidth + 20 + closeWidth;
    width = std::max({width, rowWidth + 30, textWidth_});
    const int x = (width - rowWidth) / 2;
    const int y = height - 45;
    openFolder_.setGeometry(x, y, openWidth, 28);
    close_.setGeometry(x + openWidth + 20, y, closeWidth, 28);
    // Laid out before it shows: placed in the middle of the window it
    // reports to, not where a new window starts (the screen's corner).
    CenterOnOwner(this, parentWidget(), width, height);
}

void CSupportSoftDlg::OnBnClickedOpenFolder() {
    const std::string folder = GetLastRecoveryFolder();
    if (folder.empty())
        return;
    // Without a file manager the desktop takes nothing: say where the files are.
    if (!appServices().OpenWithDesktop(folder))
        appServices().ShowMessageDlg(FillLangText(GetLangText("OpenFolderFailed"), {folder}), "", "");
}

void CSupportSoftDlg::OnBnClickedLink(int k) {
    if (k >= 0 && static_cast<std::size_t>(k) < links.size() && !links[k].empty())
        OpenUrl(links[k]);
}

void ShowRecoveryEndDlg(const std::string& text, ViewHandle parent) {
    QObject* owner = platform::ui::WindowRegistry::instance().objectOf(parent);
    CSupportSoftDlg dlg(qobject_cast<QWidget*>(owner));
    dlg.endText = Q(text);
    dlg.DoModal();
}
