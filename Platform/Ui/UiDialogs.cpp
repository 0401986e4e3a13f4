/*
 * Supplies the Qt implementation of the dialog interface and a process-wide atomic pointer to
 * whichever implementation is in force. messageBox builds its box through makeMessageBox and maps
 * Qt's answers onto the kId constants. The choosers pass straight to QFileDialog, and popupMenu
 * builds a QMenu from MenuItems and returns the chosen id. uiDialogs reads the pointer and
 * setUiDialogs swaps it, falling back to the built-in object.
 */
#include "Platform/Ui/UiDialogs.h"

#include <QAction>
#include <QFileDialog>
#include <QMenu>
#include <QMessageBox>
#include <QPixmap>
#include <atomic>

namespace platform::ui {

namespace {

class QtDialogs final : public IUiDialogs {
public:
    int messageBox(QWidget* parent, const QString& text, const QString& caption, BoxButtons buttons) override {
        const auto box = makeMessageBox(parent, text, caption, buttons);
        // Any answer other than Ok, Yes or No, closing the box included, becomes kIdCancel.
        switch (box->exec()) {
        case QMessageBox::Ok: return kIdOk;
        case QMessageBox::Yes: return kIdYes;
        case QMessageBox::No: return kIdNo;
        default: return kIdCancel;
        }
    }
    QString chooseFolder(QWidget* parent, const QString& title, const QString& startFolder) override {
        return QFileDialog::getExistingDirectory(parent, title, startFolder);
    }
    QString chooseOpenFile(QWidget* parent, const QString& title, const QString& startFolder,
                           const QString& filter) override {
        return QFileDialog::getOpenFileName(parent, title, startFolder, filter);
    }
    QString chooseSaveFile(QWidget* parent, const QString& title, const QString& startPath,
                           const QString& filter) override {
        return QFileDialog::getSaveFileName(parent, title, startPath, filter);
    }
    int popupMenu(QWidget* parent, const std::vector<MenuItem>& items, QPoint globalPos) override {
        QMenu menu(parent);
        for (const MenuItem& item : items) {
            // Only id 0 with empty text is a separator; an item with id 0 and text is an ordinary
            // entry whose choice returns the same 0 as dismissal.
            if (item.id == 0 && item.text.isEmpty()) {
                menu.addSeparator();
                continue;
            }
            // A menu text keeps '&' as written: escape it from Qt's mnemonics.
            QString shown = item.text;
            shown.replace(QLatin1Char('&'), QLatin1String("&&"));
            QAction* action = menu.addAction(shown);
            // The id rides in the action's data so that the chosen action can hand it back.
            action->setData(item.id);
            action->setEnabled(item.enabled);
            // Only checked items are made checkable; unchecked ones get no check mark at all.
            if (item.checked) {
                action->setCheckable(true);
                action->setChecked(true);
            }
            if (!item.bitmap.isNull())
                action->setIcon(QPixmap::fromImage(item.bitmap));
        }
        QAction* chosen = menu.exec(globalPos);
        // exec gives null when the menu is dismissed, which maps to 0.
        return chosen ? chosen->data().toInt() : 0;
    }
};

QtDialogs qtDialogs;
// Starts at the built-in object so that uiDialogs never dereferences null.
std::atomic<IUiDialogs*> currentDialogs{&qtDialogs};

}  // namespace

std::unique_ptr<QMessageBox> makeMessageBox(QWidget* parent, const QString& text, const QString& caption,
                                            BoxButtons buttons) {
    auto box = std::make_unique<QMessageBox>(parent);
    // Plain text format keeps markup characters in the message from being interpreted.
    box->setTextFormat(Qt::PlainText);
    box->setText(text);
    box->setWindowTitle(caption);
    switch (buttons) {
    case BoxButtons::Ok: box->setStandardButtons(QMessageBox::Ok); break;
    case BoxButtons::OkCancel: box->setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel); break;
    case BoxButtons::YesNo: box->setStandardButtons(QMessageBox::Yes | QMessageBox::No); break;
    }
    return box;
}

IUiDialogs& uiDialogs() { return *currentDialogs.load(std::memory_order_acquire); }

// A nullptr puts back the built-in object, so the stored pointer is never null.
void setUiDialogs(IUiDialogs* dialogs) { currentDialogs.store(dialogs ? dialogs : &qtDialogs, std::memory_order_release); }

}  // namespace platform::ui
