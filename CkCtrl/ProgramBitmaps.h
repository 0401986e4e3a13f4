// The program's own pictures (what resources held on the original system):
// drawn here at start, by id. Colours that stand for "transparent" follow
// the users: magenta for button images, black for check and radio images.
#pragma once

#include <QImage>
#include <vector>

#include "Platform/Ui/UiDialogs.h"

enum ProgramBitmapId : int {
    kIconCaption = 128,        // 16 x 16 caption icon (ARGB)
    kBmpTreeStates = 129,      // 64 x 16: blank, unchecked, checked, partly checked; white is transparent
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
    kBmpTabPressed = 249,      // 75 x 25 tabs of the deep-scan settings
    kBmpTabNormal = 250,
    kBmpTabHover = 251,
    kBmpScanAnimation = 279,   // 384 x 48: eight 48 x 48 frames side by side
    kIconBack = 380,             // 16 x 16 button icons (ARGB)
    kIconRefresh = 384,
    kIconScan = 385,
    kBmpBullet = 336,          // 6 x 6 bullet of the menu page's lines
    kBmpSmallBtnNormal = 356,  // bottom-row buttons of the main window
    kIconWebsite = 357,        // 20 x 20 (ARGB)
    kIconAbout = 358,
    kIconConsult = 359,
    kBmpSmallBtnHover = 361,
    kBmpStartHover = 373,      // the blue buttons (Start, consult, Scan)
    kBmpStartNormal = 374,
    kBmpBlueButtonHover = kBmpStartHover,
    kBmpBlueButtonNormal = kBmpStartNormal,
    kIconTutorial = 378,       // 24 x 24 (ARGB)
    kIconStart = 379,
    kMenuBmpAbout = 393,       // 16 x 16 menu pictures
    kMenuBmpWebsite = 394,
    kBmpMenuBtnHover = 400,    // the main window's menu button
    kBmpMenuBtnNormal = 401,
    kIconMenu = 404,           // 16 x 16 (ARGB)
    kIconExpert = 416,         // 24 x 24 (ARGB)
    // The results page.
    kBmpThumbToggleHover = 324,  // 24 x 24 view toggles, magenta outside
    kBmpListToggleHover = 325,
    kBmpThumbToggleNormal = 326,
    kBmpListToggleNormal = 327,
    kMenuBmpOpen = 350,        // 16 x 16 pictures of the views' menus
    kMenuBmpRecover = 351,
    kMenuBmpShowIcon = 353,
    kMenuBmpPreview = 354,
    kMenuBmpRename = 355,
    kIconRecover = 383,        // 16 x 16 button icons (ARGB)
    kIconVideoHelp = 390,
};

// The picture of an id; a null image for an id the program does not have.
QImage ProgramBitmap(int id);

// Sets picture `id` on the menu entry with that command (by command, not by
// position); nothing when the menu has no such entry.
void SetMenuBitmap(std::vector<platform::ui::MenuItem>& menu, int id, int command);
