// The texts a skinned control drew at its last paint, in its own
// coordinates: a skinned control paints its captions into a picture, so the
// widget's text() says neither what the user sees nor where. Lists of found
// files keep their rows out: the rows are the model's, read from there.
#pragma once

#include <QPoint>
#include <vector>

#include "Platform/Ui/DeviceContext.h"

class CShownTexts {
public:
    const std::vector<platform::ui::DrawnText>& ShownTexts() const { return shown_; }

protected:
    ~CShownTexts() = default;
    // Takes what `dc` drew, moved by `offset` when the surface does not start
    // at the control's corner.
    void KeepShownTexts(const platform::ui::DeviceContext& dc, QPoint offset = {}) {
        shown_ = dc.drawnTexts();
        if (!offset.isNull())
            for (platform::ui::DrawnText& t : shown_) {
                t.rect.translate(offset);
                t.extent.translate(offset);
            }
    }

private:
    std::vector<platform::ui::DrawnText> shown_;
};
