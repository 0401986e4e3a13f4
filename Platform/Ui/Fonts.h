// Fonts named the way the program names them: a face and a cell height in
// pixels (ascent plus descent), as a positive height asks for elsewhere.
#pragma once

#include <QFont>
#include <QString>

namespace platform::ui {

// The largest pixel size of `face` whose line height does not pass
// `cellHeight`; weight on the 100..900 scale (400 normal, 700 bold).
QFont fontByCellHeight(const QString& face, int cellHeight, int weight = 400);

// Whether the font database knows a family of exactly this name.
bool fontFamilyInstalled(const QString& family);

}  // namespace platform::ui
