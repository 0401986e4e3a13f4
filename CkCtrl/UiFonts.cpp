/*
 * Keeps, at namespace scope, the detected face flags, a table of named heights and two prebuilt
 * fonts. InitUiFontTable detects the faces, refills the table and then builds the two shared
 * fonts, in that order, because CreateUiFont reads both the flags and the table. Before it runs,
 * every name gets the fallback height and the shared fonts are default-constructed.
 */
#include "CkCtrl/UiFonts.h"

#include <mutex>
#include <vector>

#include "Platform/Ui/Fonts.h"

namespace {

struct UiFontEntry {
    std::string name;
    int preferredHeight;
    int otherHeight;
};

UiFaceFlags faces;
std::vector<UiFontEntry> table;
QFont guideBtnFont;
QFont minBtnFont;

const QString kYaHei = QStringLiteral("Microsoft YaHei");
const QString kYaHeiChinese = QString::fromUtf8("微软雅黑");
const QString kTimes = QStringLiteral("Times New Roman");
const QString kMicroHei = QStringLiteral("WenQuanYi Micro Hei");

}  // namespace

void DetectUiFaces() {
    // Flags are only ever set, never cleared.
    faces.yaHei = faces.yaHei || platform::ui::fontFamilyInstalled(kYaHei);
    faces.yaHeiChinese = faces.yaHeiChinese || platform::ui::fontFamilyInstalled(kYaHeiChinese);
    faces.timesNewRoman = faces.timesNewRoman || platform::ui::fontFamilyInstalled(kTimes);
    faces.microHei = faces.microHei || platform::ui::fontFamilyInstalled(kMicroHei);
}

void SetUiFacesForTests(const UiFaceFlags& flags) { faces = flags; }

const UiFaceFlags& UiFaces() { return faces; }

QString SelectUiFace() {
    if (faces.yaHei)
        return kYaHei;
    if (faces.yaHeiChinese)
        return kYaHeiChinese;
    if (faces.microHei)
        return kMicroHei;
    if (faces.timesNewRoman)
        return kTimes;
    return QStringLiteral("MS Shell Dlg");
}

// Times New Roman counts as a fall-back: with only it installed, "Desc" gets 15 pixels, and with
// Micro Hei it gets 19.
bool PreferredUiFaceInstalled() { return faces.yaHei || faces.yaHeiChinese || faces.microHei; }

void AddUiFont(std::string_view name, int preferredHeight, int otherHeight) {
    // Names are not checked for duplicates.
    table.push_back({std::string(name), preferredHeight, otherHeight});
}

void InitUiFontTable() {
    DetectUiFaces();
    // Clearing first keeps repeated calls from growing the table.
    table.clear();
    AddUiFont("Desc", 19, 15);
    AddUiFont("BigBtn", 21, 20);
    AddUiFont("GuideBtn", 19, 15);
    AddUiFont("MinBtn", 17, 15);
    AddUiFont("MenuBig", 32, 32);
    AddUiFont("MenuNom", 21, 20);
    AddUiFont("MenuBtn", 21, 19);
    AddUiFont("Banner", 36, 36);
    guideBtnFont = CreateUiFont("GuideBtn");
    minBtnFont = CreateUiFont("MinBtn");
}

int GetUiFontHeight(std::string_view name) {
    for (const UiFontEntry& e : table)
        if (e.name == name)
            return PreferredUiFaceInstalled() ? e.preferredHeight : e.otherHeight;
    return 19;
}

QFont CreateUiFont(std::string_view name) {
    return platform::ui::fontByCellHeight(SelectUiFace(), GetUiFontHeight(name), 400);
}

const QFont& GuideBtnFont() { return guideBtnFont; }

const QFont& MinBtnFont() { return minBtnFont; }
