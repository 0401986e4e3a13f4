/*
 * Builds the rename dialog in code: a fixed 320 by 140 template, a label above one edit, and OK
 * and Cancel buttons placed by pixel. OnInitDialog sets the title and captions from the language
 * text and puts the focus in the edit. OnOK copies the edit's text into the public name and ends
 * the dialog.
 */
#include "App/FixFileInfoDlg.h"

#include "Base/LangText.h"
#include "CkCtrl/UiText.h"

namespace {

DialogTemplate FixFileInfoTemplate() {
    DialogTemplate t;
    t.size = QSize(320, 140);
    return t;
}

}  // namespace

CFixFileInfoDlg::CFixFileInfoDlg(QWidget* parent)
    : CSkinDialogEx(FixFileInfoTemplate(), parent),
      nameEdit_(this, kIdName),
      nameLabel_(this, kIdNameLabel),
      ok_(this, IDOK),
      cancel_(this, IDCANCEL) {
    (void)kDialogResource;
    nameLabel_.setGeometry(20, 44, 280, 18);
    nameEdit_.setGeometry(20, 64, 280, 24);
    ok_.setGeometry(120, 100, 82, 28);
    cancel_.setGeometry(218, 100, 82, 28);
    connect(&ok_, &QAbstractButton::clicked, this, [this] { OnOK(); });
    connect(&cancel_, &QAbstractButton::clicked, this, [this] { OnCancel(); });
}

bool CFixFileInfoDlg::OnInitDialog() {
    CSkinDialogEx::OnInitDialog();
    SetCaptionIcon();
    SetTitle(Q(GetLangText("Rename")));
    nameEdit_.setFocus();
    SetCaptions();
    // False because the focus has just been put in the edit.
    return false;
}

void CFixFileInfoDlg::SetCaptions() {
    ok_.setText(Q(GetLangText("OK")));
    cancel_.setText(Q(GetLangText("Cancel")));
    nameLabel_.SetText(Q(GetLangText("FileBigName")) + QStringLiteral(": "));
}

void CFixFileInfoDlg::OnOK() {
    name = nameEdit_.text();
    EndDialog(IDOK);
}
