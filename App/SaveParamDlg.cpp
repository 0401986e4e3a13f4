/*
 * Checks a chosen save folder and runs the save settings dialog that asks for it. SaveDirProblem
 * returns the first failing check as a language key, and ValidateSaveDir adds an offer to create a
 * missing absolute folder before showing any remaining problem. CSaveParamDlg lays out its
 * controls in the constructor, then OnInitDialog restores the stored choices and the last folder
 * and widens the window for long texts. OnOK accepts only a folder that passes ValidateSaveDir
 * before it reads the radio choices. RunSaveParamDlg fills in the totals, runs the dialog modally
 * and copies the results into the caller's settings.
 */
#include "App/SaveParamDlg.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>

#include "App/BrenmoorApp.h"
#include "Base/Config.h"
#include "Base/LangText.h"
#include "CkCtrl/ProgramBitmaps.h"
#include "CkCtrl/UiText.h"
#include "DiskScan/ScanSession.h"
#include "FileModel/ScanSave/SaveEngine.h"
#include "Platform/BlockDevice.h"
#include "Platform/Ui/Controls.h"
#include "Platform/Ui/UiDialogs.h"
#include "Platform/Ui/WindowRegistry.h"

namespace {

// The template's height is kHeight, so the dialog opens with the advanced area cut off below the
// OK row.
DialogTemplate SaveParamTemplate() {
    DialogTemplate t;
    t.size = QSize(CSaveParamDlg::kWidth, CSaveParamDlg::kHeight);
    return t;
}

// The resource's own captions of the two groups and their choices.
const char* const kExistsCaptions[3] = {LangKey("ExistsAsk"), LangKey("ExistsOverwrite"), LangKey("ExistsSkip")};
const char* const kReadErrorCaptions[3] = {LangKey("ReadErrorEmpty"), LangKey("ReadErrorKeepPart"),
                                           LangKey("ReadErrorWhole")};

}  // namespace

std::string SaveDirProblem(const std::string& folder, std::uint64_t byteTotal, const CPartInfo& source) {
    if (folder.empty())
        return "NeedSaveDir";
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return "SaveDirErr";
    if (IsFolderOnSourceDevice(folder, source))
        return "SaveDirInRecoverPart";
    // A query that fails passes; an answer of 0 free bytes does not.
    const std::optional<std::uint64_t> free = platform::freeBytesAt(folder);
    // Integer division comes first: 1000 bytes need 10 x 103 = 1030 free, 150 bytes need 103, and
    // 50 bytes need 0.
    const std::uint64_t needed = byteTotal / 100 * 103;
    // For totals under 100 bytes, needed is 0 and the first test can never fail, so the second
    // clause is what refuses a volume with no free bytes at all.
    if (free && (*free < needed || (*free == 0 && byteTotal > 0)))
        return "SavePartSmall";
    return {};
}

namespace {

// Nothing of that name, below a path that names a place: a folder the user
// means to have. A relative path would be made wherever the program runs.
bool SaveDirMissing(const std::string& folder) {
    struct stat st {};
    // Only ENOENT counts as missing, so a path that stat cannot reach for another reason, such as
    // permissions, is reported as SaveDirErr without an offer.
    return !folder.empty() && folder.front() == '/' && ::stat(folder.c_str(), &st) != 0 && errno == ENOENT;
}

// Asks whether to make the folder and makes it with its parents; false when
// declined or when it could not be made (told with the system's reason).
bool OfferToMakeSaveDir(const std::string& folder) {
    IAppServices& app = appServices();
    // Any answer other than 1 counts as declined, and nothing is created.
    if (app.ShowMessageDlg(FillLangText(GetLangText("MakeSaveDir"), {folder}), GetLangText("Yes"),
                           GetLangText("No")) != 1)
        return false;
    std::error_code ec;
    // The error_code overload reports failure through ec instead of throwing, and it also creates
    // any missing parents.
    std::filesystem::create_directories(folder, ec);
    if (ec) {
        app.ShowMessageDlg(FillLangText(GetLangText("MakeSaveDirFailed"), {folder}) + "\n" + ec.message(), "", "");
        return false;
    }
    return true;
}

}  // namespace

bool ValidateSaveDir(const std::string& folder, std::uint64_t byteTotal) {
    // The scan record is read once, so the first check, the source-device test and the recheck all
    // compare against the same source.
    const CPartInfo source = GetScanPart();
    std::string problem = SaveDirProblem(folder, byteTotal, source);
    // A path that exists but is not a folder also yields SaveDirErr, but SaveDirMissing is false
    // for it, so it gets no offer.
    if (problem == "SaveDirErr" && SaveDirMissing(folder)) {
        // Making the folder writes to its volume: never to what is recovered.
        if (IsFolderOnSourceDevice(folder, source))
            problem = "SaveDirInRecoverPart";
        else if (!OfferToMakeSaveDir(folder))
            return false;
        else
            problem = SaveDirProblem(folder, byteTotal, source);
    }
    if (problem.empty())
        return true;
    appServices().ShowMessageDlg(GetLangText(problem), "", "");
    return false;
}

CSaveParamDlg::CSaveParamDlg(QWidget* parent)
    : CSkinDialogEx(SaveParamTemplate(), parent),
      folderEdit_(this, kIdFolder),
      browse_(this, kIdBrowse),
      existsGroup_(this, QString::fromStdString(GetLangText("WhenFileExists")), CSxGroupBox::Align::Left, 0,
                   kIdExistsGroup),
      exists_{CSkinCRButton(this, CRButtonKind::RadioButton, kIdExistsPrompt),
              CSkinCRButton(this, CRButtonKind::RadioButton, kIdExistsOverwrite),
              CSkinCRButton(this, CRButtonKind::RadioButton, kIdExistsSkip)},
      readErrorGroup_(this, QString::fromStdString(GetLangText("WhenReadFails")), CSxGroupBox::Align::Left, 0,
                      kIdReadErrorGroup),
      readError_{CSkinCRButton(this, CRButtonKind::RadioButton, kIdReadErrorEmpty),
                 CSkinCRButton(this, CRButtonKind::RadioButton, kIdReadErrorKeep),
                 CSkinCRButton(this, CRButtonKind::RadioButton, kIdReadErrorAll)},
      advanced_(this, kIdAdvanced),
      ok_(this, IDOK),
      cancel_(this, IDCANCEL),
      hint_(this, kIdHint),
      warning_(this, kIdWarning) {
    (void)kDialogResource;
    // The resource's layout: the part shown at first, then the advanced
    // area below it, which the window's first height hides.
    hint_.setGeometry(20, 42, 380, 18);
    folderEdit_.setGeometry(20, 64, 296, 24);
    browse_.setGeometry(324, 62, 76, 28);
    warning_.setGeometry(20, 96, 380, 18);
    advanced_.setGeometry(20, 130, 96, 28);
    ok_.setGeometry(222, 130, 82, 28);
    cancel_.setGeometry(318, 130, 82, 28);
    existsGroup_.setGeometry(20, 175, 380, 88);
    readErrorGroup_.setGeometry(20, 272, 380, 88);
    // Each row is 22 pixels below the previous one: the choices sit at y 195, 217 and 239 in the
    // first group and at 292, 314 and 336 in the second.
    for (int i = 0; i < 3; ++i) {
        exists_[i].setGeometry(36, 195 + 22 * i, 350, 20);
        exists_[i].setText(QString::fromStdString(GetLangText(kExistsCaptions[i])));
        readError_[i].setGeometry(36, 292 + 22 * i, 350, 20);
        readError_[i].setText(QString::fromStdString(GetLangText(kReadErrorCaptions[i])));
    }
    // Each group of choices is a dialog group of its own.
    platform::ui::setGroupStart(&exists_[0], true);
    platform::ui::setGroupStart(&readErrorGroup_, true);
    platform::ui::setGroupStart(&readError_[0], true);
    platform::ui::setGroupStart(&advanced_, true);
    // The group boxes are lowered in stacking order so their frames lie beneath the radio buttons
    // placed over them.
    existsGroup_.lower();
    readErrorGroup_.lower();
    connect(&ok_, &QAbstractButton::clicked, this, [this] { OnOK(); });
    connect(&cancel_, &QAbstractButton::clicked, this, [this] { OnCancel(); });
    connect(&browse_, &QAbstractButton::clicked, this, [this] { OnBnClickedBrowse(); });
    connect(&advanced_, &QAbstractButton::clicked, this, [this] { OnBnClickedAdvanced(); });
}

bool CSaveParamDlg::OnInitDialog() {
    CSkinDialogEx::OnInitDialog();
    // A stored choice of 3 or more falls back to button 1.
    exists_[existsChoice < 3 ? existsChoice : 1].SetCheck(1);
    readError_[readErrorChoice < 3 ? readErrorChoice : 1].SetCheck(1);
    folderEdit_.setText(Q(theApp.lastSaveFolder));
    SetCaptionIcon();
    SetTitle(Q(GetLangText("SaveParamTitle")));
    warning_.textColour = 0x0000FF;
    warning_.update();
    ok_.textColour = 0xFFFFFF;
    ok_.disabledTextColour = 0x99A8AC;
    ok_.SetBitmaps(kBmpStartNormal, kBmpStartHover, kBmpStartHover, kBmpStartNormal, kBmpStartNormal);
    advanced_.setText(Q(GetLangText("AdvSet")));
    // Unless the config value is exactly "1", the toggle stays hidden and the advanced area cannot
    // be opened.
    advanced_.setVisible(GetSoftCfg("ShowSaveSet") == "1");
    SetCaptions();
    // This must come after SetCaptions, because it measures the hint and warning texts that
    // SetCaptions sets.
    GrowForTexts();
    return true;
}

void CSaveParamDlg::GrowForTexts() {
    // The button toggles between two captions: wide enough for both.
    advanced_.resize(std::max({96, advanced_.CaptionWidth(Q(GetLangText("AdvSet"))),
                               advanced_.CaptionWidth(Q(GetLangText("GeneralSet")))}),
                     advanced_.height());
    // The one-line hint and warning set the dialog's width; what sits at
    // the right edge moves with it.
    const int extra = std::max({0, hint_.TextWidth() + 2 - 380, warning_.TextWidth() + 2 - 380});
    if (extra == 0)
        return;
    resize(kWidth + extra, height());
    for (QWidget* w : {static_cast<QWidget*>(&hint_), static_cast<QWidget*>(&warning_),
                       static_cast<QWidget*>(&folderEdit_), static_cast<QWidget*>(&existsGroup_),
                       static_cast<QWidget*>(&readErrorGroup_)})
        w->resize(w->width() + extra, w->height());
    for (QWidget* w : {static_cast<QWidget*>(&browse_), static_cast<QWidget*>(&ok_), static_cast<QWidget*>(&cancel_)})
        w->move(w->x() + extra, w->y());
}

void CSaveParamDlg::SetCaptions() {
    ok_.setText(Q(GetLangText("OK")));
    cancel_.setText(Q(GetLangText("Cancel")));
    hint_.SetText(Q(GetLangText("SelSaveDir")));
    warning_.SetText(Q(GetLangText("SaveOtherPart")));
    browse_.setText(Q(GetLangText("SelDir")));
}

void CSaveParamDlg::OnBnClickedBrowse() {
    // The chooser asks what the dialog's hint asks, without its colon.
    QString title = Q(GetLangText("SelSaveDir"));
    // Trailing ASCII colons and full-width colons (U+FF1A) are removed, however many there are.
    while (title.endsWith(QLatin1Char(':')) || title.endsWith(QChar(0xFF1A)))
        title.chop(1);
    const QString chosen = platform::ui::uiDialogs().chooseFolder(this, title, folderEdit_.text());
    // An empty result, as when the chooser is dismissed, leaves the typed folder as it was.
    if (!chosen.isEmpty())
        folderEdit_.setText(chosen);
}

void CSaveParamDlg::OnBnClickedAdvanced() {
    // The height changes by kAdvancedHeight each time, so the dialog alternates between 175 and
    // 370 pixels tall when no other resize has changed the height.
    if (advancedShown) {
        resize(width(), height() - kAdvancedHeight);
        advanced_.setText(Q(GetLangText("AdvSet")));
        advancedShown = 0;
        return;
    }
    // The notice is shown on every opening of the advanced area, never on closing it.
    appServices().ShowMessageDlg(GetLangText("NormalDontFixAdvSet"), "", "");
    resize(width(), height() + kAdvancedHeight);
    advanced_.setText(Q(GetLangText("GeneralSet")));
    advancedShown = 1;
}

void CSaveParamDlg::OnOK() {
    // folder is assigned before validation, so after a rejected OK it holds the rejected text
    // while the dialog stays open.
    folder = folderEdit_.text().toStdString();
    if (!ValidateSaveDir(folder, byteTotal))
        return;
    // If no button in a group is checked, the choice keeps its earlier value.
    for (std::uint32_t i = 0; i < 3; ++i) {
        if (exists_[i].GetCheck()) {
            existsChoice = i;
            break;
        }
    }
    for (std::uint32_t i = 0; i < 3; ++i) {
        if (readError_[i].GetCheck()) {
            readErrorChoice = i;
            break;
        }
    }
    // The remembered folder changes only for a folder that passed validation.
    theApp.lastSaveFolder = folder;
    EndDialog(IDOK);
}

bool RunSaveParamDlg(std::uint64_t files, std::uint64_t bytes, ViewHandle parent, SaveSettings& settings) {
    QObject* owner = platform::ui::WindowRegistry::instance().objectOf(parent);
    // If the registered object is not a widget, qobject_cast yields null and the dialog has no
    // parent.
    CSaveParamDlg dlg(qobject_cast<QWidget*>(owner));
    dlg.fileCount = static_cast<std::uint32_t>(files);
    dlg.byteTotal = bytes;
    // On cancel, settings is left exactly as the caller passed it.
    if (dlg.DoModal() != IDOK)
        return false;
    settings.folder = dlg.folder;
    settings.existsChoice = dlg.existsChoice;
    settings.readErrorChoice = dlg.readErrorChoice;
    return true;
}
