// The program's one message box: a skinned modal dialog that sizes itself to
// its text and shows one button ("OK") or two (the given captions).
#pragma once

#include <QString>
#include <string>

#include "CkCtrl/SkinDialog.h"

// Turns the two characters '\' 'n' (as typed in a language file) into line feeds.
QString PrepareMessageText(const QString& text);

class CMessageDlg : public CSkinDialogEx {
    Q_OBJECT
public:
    explicit CMessageDlg(QWidget* parent = nullptr);

    void SetTexts(const QString& text, const QString& firstCaption, const QString& secondCaption);
    bool OnInitDialog() override;
    void OnDrawBkgnd(DeviceContext* background) override;

    // Computes the sizes and places from the text (called by OnInitDialog).
    void LayoutForText();

    const QRect& TextRect() const { return textRect_; }
    QSize DialogSize() const { return {dialogWidth_, dialogHeight_}; }
    QSize TextExtent() const { return {textWidth_, textHeight_}; }
    CSkinButton& FirstButton() { return firstButton_; }
    CSkinButton& SecondButton() { return secondButton_; }

private:
    QString text_;
    QString firstCaption_;
    QString secondCaption_;
    CSkinButton firstButton_;
    CSkinButton secondButton_;
    int textWidth_ = 0;
    int textHeight_ = 0;
    int dialogWidth_ = 300;
    int dialogHeight_ = 0;
    QRect textRect_;
    QRect firstRect_;
    QRect secondRect_;
};

// Shows the message box modally on the UI thread. One-button form (empty
// first caption): 0. Two-button form: 1 for the first button, 0 for the
// second, the close button or Esc.
std::int32_t ShowMessageDlg(const std::string& text, const std::string& firstCaption,
                            const std::string& secondCaption);
