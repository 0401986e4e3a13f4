/*
 * Builds the message box. SetTexts stores the caller's texts; OnInitDialog then measures the text,
 * sizes the box and places one centred button or two side by side. The text is drawn straight onto
 * the background in OnDrawBkgnd rather than in a control. ShowMessageDlg runs the whole sequence
 * and turns the dialog's end code into 0 or 1.
 */
#include "App/MessageDlg.h"

#include "Base/LangText.h"
#include "CkCtrl/UiFonts.h"
#include "CkCtrl/UiText.h"

using namespace platform::ui;

namespace {

constexpr int kMessageDialogResource = 377;

// A Windows-style rectangle (right and bottom exclusive).
QRect Ltrb(int l, int t, int r, int b) { return QRect(l, t, r - l, b - t); }

DialogTemplate MessageTemplate() {
    DialogTemplate t;
    t.caption = QString();
    t.size = QSize(300, 160);
    return t;
}

}  // namespace

QString PrepareMessageText(const QString& text) {
    QString out = text;
    if (out.contains(QLatin1String("\\n")))
        out.replace(QLatin1String("\\n"), QLatin1String("\n"));
    return out;
}

CMessageDlg::CMessageDlg(QWidget* parent)
    : CSkinDialogEx(MessageTemplate(), parent), firstButton_(this, IDOK), secondButton_(this, IDCANCEL) {
    (void)kMessageDialogResource;
    connect(&firstButton_, &QAbstractButton::clicked, this, [this] { OnOK(); });
    connect(&secondButton_, &QAbstractButton::clicked, this, [this] { OnCancel(); });
}

void CMessageDlg::SetTexts(const QString& text, const QString& firstCaption, const QString& secondCaption) {
    text_ = text;
    firstCaption_ = firstCaption;
    secondCaption_ = secondCaption;
}

bool CMessageDlg::OnInitDialog() {
    CSkinDialogEx::OnInitDialog();
    SetCaptionIcon();
    SetTitle(Q(GetLangText("Message")));
    LayoutForText();
    // LayoutForText has just given the two buttons Yes and No; the caller's captions replace them
    // here, so the caller's words are the ones shown.
    if (!firstCaption_.isEmpty()) {
        firstButton_.setText(firstCaption_);
        secondButton_.setText(secondCaption_);
    } else {
        secondButton_.setText(Q(GetLangText("OK")));
    }
    firstButton_.setGeometry(firstRect_);
    secondButton_.setGeometry(secondRect_);
    resize(dialogWidth_, dialogHeight_);
    for (CSkinButton* b : {&firstButton_, &secondButton_}) {
        b->font = std::make_unique<QFont>(MinBtnFont());
        b->update();
    }
    return true;
}

void CMessageDlg::LayoutForText() {
    // Measured in the font the text is drawn with, so the box fits it.
    DeviceContext measure;
    measure.setFont(CreateUiFont("Desc"));
    const QSize extent = measure.textExtent(text_);
    textWidth_ = extent.width();
    textHeight_ = extent.height();
    const int cx = textWidth_;
    // Width example: 200 pixels of text gives a 300-wide box, 400 gives 430, and 800 is capped at
    // 600.
    dialogWidth_ = cx <= 270 ? 300 : (cx <= 570 ? cx + 30 : 600);
    // One line per full 570 pixels, plus two, plus one per line feed. For example, 800 pixels with
    // no line feed makes 3 lines; at a text height of 16 the text rectangle runs from 50 to 98 and
    // the box is 48 + 108 = 156 high.
    const int lines = cx / 570 + 2 + static_cast<int>(text_.count(QLatin1Char('\n')));
    textRect_ = Ltrb(15, 50, dialogWidth_ - 15, 50 + textHeight_ * lines);
    dialogHeight_ = textRect_.height() + 108;
    const int half = dialogWidth_ / 2;
    const int bottom = textRect_.top() + textRect_.height();
    if (!firstCaption_.isEmpty()) {
        // Two 82-wide buttons 30 apart around the middle, 15 below the text: in a 300-wide box
        // they span 53 to 135 and 165 to 247.
        firstRect_ = Ltrb(half - 97, bottom + 15, half - 15, bottom + 43);
        secondRect_ = Ltrb(half + 15, bottom + 15, half + 97, bottom + 43);
        firstButton_.setText(Q(GetLangText("Yes")));
        secondButton_.setText(Q(GetLangText("No")));
        firstButton_.show();
    } else {
        firstButton_.hide();
        secondRect_ = Ltrb(half - 41, bottom + 15, half + 41, bottom + 43);
        secondButton_.setText(Q(GetLangText("OK")));
    }
}

void CMessageDlg::OnDrawBkgnd(DeviceContext* background) {
    background->setFont(CreateUiFont("Desc"));
    background->setTextColor(0x303030);
    background->setBkTransparent(true);
    QRect r = textRect_;
    r.setBottom(height() - 2 - 1);
    background->drawText(text_, r, DT_WORDBREAK | DT_EDITCONTROL);
}

std::int32_t ShowMessageDlg(const std::string& text, const std::string& firstCaption,
                            const std::string& secondCaption) {
    CMessageDlg dlg;
    dlg.SetTexts(PrepareMessageText(QString::fromStdString(text)), QString::fromStdString(firstCaption),
                 QString::fromStdString(secondCaption));
    const int result = dlg.DoModal();
    // A one-button box has no answer to give, whichever key ended it.
    return !firstCaption.empty() && result == IDOK ? 1 : 0;
}
