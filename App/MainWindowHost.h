// What the main window's pages, the boxes that centre on it and the
// unattended run need of the main window. The window holds the pages and so
// includes their headers; they reach it only through this, so that no page
// includes the window's own class and the two never include each other.
#pragma once

#include <functional>

class CDevSelDlg;
class QWidget;

class IMainWindowHost {
public:
    virtual ~IMainWindowHost() = default;

    // The device page, set up for the recovery mode (a menu page's tile or
    // button).
    virtual void SelectRecoveryMode(int mode) = 0;
    // The device page with its list at hand, or rebuilt when due (the
    // results page's Back).
    virtual void ShowDevicePage() = 0;

    // The unattended run drives the window's own device page.
    virtual CDevSelDlg& DevicePage() = 0;
    // Timer 101 ticks `tick` until StopUnattendedTimer.
    virtual void StartUnattendedTimer(int periodMs, std::function<void()> tick) = 0;
    virtual void StopUnattendedTimer() = 0;
    // The way out of the program without the Exit question.
    virtual void CloseWithoutQuestion() = 0;
};

// The main window while one exists, else nullptr: the window boxes centre on.
QWidget* CurrentMainWindow();
