// A double of the windowing system's own dialogs: popup menus are recorded
// with their entries and place and answered as scripted; boxes answer OK and
// choosers nothing.
#pragma once

#include <deque>
#include <vector>

#include "Platform/Ui/UiDialogs.h"

namespace testing_support {

struct PopupMenuCall {
    std::vector<platform::ui::MenuItem> items;
    QPoint at;
};

class RecordingUiDialogs : public platform::ui::IUiDialogs {
public:
    RecordingUiDialogs() { platform::ui::setUiDialogs(this); }
    ~RecordingUiDialogs() override { platform::ui::setUiDialogs(nullptr); }

    // The ids the coming menus choose, in order; 0 (dismissed) once they run out.
    void scriptMenuChoices(std::vector<int> ids) { choices_.assign(ids.begin(), ids.end()); }
    const std::vector<PopupMenuCall>& menus() const { return menus_; }

    int messageBox(QWidget*, const QString&, const QString&, platform::ui::BoxButtons) override {
        return platform::ui::kIdOk;
    }
    QString chooseFolder(QWidget*, const QString&, const QString&) override { return {}; }
    QString chooseOpenFile(QWidget*, const QString&, const QString&, const QString&) override { return {}; }
    QString chooseSaveFile(QWidget*, const QString&, const QString&, const QString&) override { return {}; }
    int popupMenu(QWidget*, const std::vector<platform::ui::MenuItem>& items, QPoint globalPos) override {
        menus_.push_back({items, globalPos});
        if (choices_.empty())
            return 0;
        const int id = choices_.front();
        choices_.pop_front();
        return id;
    }

private:
    std::deque<int> choices_;
    std::vector<PopupMenuCall> menus_;
};

}  // namespace testing_support
