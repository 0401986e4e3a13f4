// The windowing system's own dialogs: the plain message box, file and folder
// choosers and popup menus. They sit behind one interface so that tests and
// unattended runs can answer them.
#pragma once

#include <QImage>
#include <QPoint>
#include <QString>
#include <memory>
#include <vector>

class QMessageBox;
class QWidget;

namespace platform::ui {

// Answers of the plain message box.
enum class BoxButtons { Ok, OkCancel, YesNo };
constexpr int kIdOk = 1;
constexpr int kIdCancel = 2;
constexpr int kIdYes = 6;
constexpr int kIdNo = 7;

struct MenuItem {
    int id = 0;          // command id; 0 with an empty text is a separator
    QString text;
    bool enabled = true;
    bool checked = false;
    QImage bitmap;       // optional picture beside the text
};

class IUiDialogs {
public:
    virtual ~IUiDialogs() = default;
    // The plain message box; text is shown as plain text.
    virtual int messageBox(QWidget* parent, const QString& text, const QString& caption, BoxButtons buttons) = 0;
    // Empty when the user cancels.
    virtual QString chooseFolder(QWidget* parent, const QString& title, const QString& startFolder) = 0;
    virtual QString chooseOpenFile(QWidget* parent, const QString& title, const QString& startFolder,
                                   const QString& filter) = 0;
    virtual QString chooseSaveFile(QWidget* parent, const QString& title, const QString& startPath,
                                   const QString& filter) = 0;
    // The chosen item's id, 0 when the menu was dismissed.
    virtual int popupMenu(QWidget* parent, const std::vector<MenuItem>& items, QPoint globalPos) = 0;
};

// The plain message box as Qt's dialogs show it, not yet run (pictures of it).
std::unique_ptr<QMessageBox> makeMessageBox(QWidget* parent, const QString& text, const QString& caption,
                                            BoxButtons buttons);

// The dialogs in force; Qt's own until replaced.
IUiDialogs& uiDialogs();
// Installs `dialogs` (nullptr restores Qt's); the caller keeps it alive.
void setUiDialogs(IUiDialogs* dialogs);

}  // namespace platform::ui
