// The program's own pictures (what resources held on the original system):
// drawn here at start, by id. Colours that stand for "transparent" follow
// the users: magenta for button images, black for check and radio images.
#pragma once

#include <QImage>

enum ProgramBitmapId : int {
    kIconCaption = 128,        // 16 x 16 caption icon (ARGB)
    kBmpButtonDisabled = 154,  // CSkinButton defaults: 24 x 24
    kBmpButtonPressed = 155,   // 56 x 32
    kBmpButtonFocus = 156,
    kBmpButtonNormal = 157,
    kBmpButtonHover = 158,
    kBmpHeaderBack = 170,      // 100 x 23 list-header background
    kIconHeaderDivider = 171,  // 12 x 16 (ARGB)
    kBmpCheckOff = 172,        // 16 x 16, black is transparent
    kBmpCheckOn = 173,
    kBmpRadioOff = 176,        // 12 x 12, black is transparent
    kBmpRadioOn = 177,
    kIconSortUp = 236,         // 16 x 16 (ARGB)
    kBmpCheckPartial = 237,    // 16 x 16, black is transparent
    kIconSortDown = 243,
    kBmpBlueButtonHover = 373,   // the strong (blue) push button: 56 x 32
    kBmpBlueButtonNormal = 374,
    kIconBack = 380,             // 16 x 16 button icons (ARGB)
    kIconRefresh = 384,
    kIconScan = 385,
};

// The picture of an id; a null image for an id the program does not have.
QImage ProgramBitmap(int id);
