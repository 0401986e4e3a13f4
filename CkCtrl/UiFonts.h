// The UI font table: one face for the whole skinned interface, chosen once
// from the installed fonts, and a few named sizes, each with a height for
// the preferred Chinese face and one for the fall-backs.
#pragma once

#include <QFont>
#include <QString>
#include <string>
#include <string_view>

// Which of the faces the table knows are installed. On this system the
// WenQuanYi Micro Hei face (installed with the program) stands in for the
// preferred face when neither YaHei name is there.
struct UiFaceFlags {
    bool yaHei = false;         // "Microsoft YaHei"
    bool yaHeiChinese = false;  // "微软雅黑"
    bool timesNewRoman = false; // "Times New Roman"
    bool microHei = false;      // "WenQuanYi Micro Hei"
};

void DetectUiFaces();
// For tests: sets the flags as if these faces were found.
void SetUiFacesForTests(const UiFaceFlags& flags);
const UiFaceFlags& UiFaces();

// "Microsoft YaHei", else "微软雅黑", else "WenQuanYi Micro Hei", else
// "Times New Roman", else "MS Shell Dlg".
QString SelectUiFace();
bool PreferredUiFaceInstalled();

void AddUiFont(std::string_view name, int preferredHeight, int otherHeight);
// Detects the faces, fills the eight entries and makes the two shared fonts.
void InitUiFontTable();
// The first entry of exactly this name; 19 for a name the table lacks.
int GetUiFontHeight(std::string_view name);
// The named font: its height as the cell height, weight 400, the UI face.
QFont CreateUiFont(std::string_view name);

// The application's two shared fonts, made by InitUiFontTable.
const QFont& GuideBtnFont();
const QFont& MinBtnFont();

// Dialog units of a window's resource in pixels: a unit is 1.5 pixels across
// and 1.625 down in the UI font.
constexpr int UnitsX(int u) { return u * 3 / 2; }
constexpr int UnitsY(int u) { return u * 13 / 8; }
