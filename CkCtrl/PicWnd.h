// The picture area of the preview pane: one decoded picture drawn centred,
// at its own size when it fits and scaled down with its proportions when it
// does not, an optional message in a band at the top (the picture goes
// below it) and a flat frame. The
// bytes come from a scanned medium: only bytes that start with a picture
// signature reach a decoder, and every decode runs under the picture
// library's limits (a picture past them stays empty).
#pragma once

#include <QFont>
#include <QImage>
#include <QRect>
#include <QString>
#include <QWidget>
#include <cstddef>
#include <span>
#include "CkCtrl/ShownTexts.h"

class CPicWnd : public QWidget, public CShownTexts {
    Q_OBJECT
public:
    static constexpr int kControlId = 1046;
    static constexpr int kPlayCommand = 1132;
    // Pixels between the message band and the picture.
    static constexpr int kMessageGap = 4;

    explicit CPicWnd(QWidget* parent);

    // Decodes the picture of a found file of `fileType`; nothing for no
    // bytes. A picture held before is dropped first, so bytes that do not
    // decode leave the area empty.
    void SetPicture(std::span<const std::byte> bytes, int fileType);
    void SetMessage(const QString& text);
    void SetClickable(bool clickable);
    // The play area forgets a press begun before a new picture.
    void ResetDrag() { pressed_ = false; }

    bool HasPicture() const { return !picture_.isNull(); }
    const QImage& Picture() const { return picture_; }
    const QString& Message() const { return message_; }
    // Where the picture of a W x H area goes (empty without a picture).
    static QRect FitRect(QSize picture, QSize area);
    QRect DrawnRect() const { return drawn_; }
    // The message band's bottom edge (0 without a message), and the area
    // the picture is fitted into: the whole window, or what lies below the
    // band.
    int MessageBottom() const;
    QRect PictureArea() const;
    bool OverPicture() const { return overPicture_; }
    int ScrollPos() const { return scrollPos_; }

signals:
    // A click on the picture while clickable: the pane's play/pause command.
    void command(int id);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    static QFont MessageFont();
    void UpdateHover(QPoint pos);

    QString message_;
    QImage picture_;
    QRect drawn_;
    bool clickable_ = false;
    bool overPicture_ = false;
    bool pressed_ = false;
    int scrollPos_ = 0;
};
