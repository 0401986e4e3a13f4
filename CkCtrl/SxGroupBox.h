// A group box drawn over the parent's skin: a thin frame with cut corners,
// open where its caption sits. It lies under the controls it groups.
#pragma once

#include <QFont>
#include <QWidget>

#include "Platform/Ui/ColorRef.h"
#include "CkCtrl/ShownTexts.h"

class CSxGroupBox : public QWidget, public CShownTexts {
    Q_OBJECT
public:
    enum class Align { Left, Right, Centre };
    // Extended-style bits that shape the frame or hide the caption.
    static constexpr unsigned kExDlgModalFrame = 0x1;
    static constexpr unsigned kExClientEdge = 0x200;
    static constexpr unsigned kExStaticEdge = 0x20000;
    static constexpr unsigned kExMdiChild = 0x40;
    static constexpr unsigned kExToolWindow = 0x80;

    CSxGroupBox(QWidget* parent, const QString& caption, Align align = Align::Left, unsigned exStyle = 0,
                int controlId = 0);

    void SetCaption(const QString& text, bool redraw);
    const QString& Caption() const { return caption_; }
    QRect FrameRect() const { return frame_; }

    platform::ui::ColorRef lineColour = 0xA0A0A0;  // the system's button shadow
    platform::ui::ColorRef textColour = 0;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void ComputeFrame();

    QString caption_;
    Align align_;
    unsigned exStyle_;
    bool captionHidden_;
    QFont captionFont_;
    QRect frame_;
};
