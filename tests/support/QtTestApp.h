// Helpers of the window tests: the one QApplication of a gui test program
// (made before the first test by QtTestApp.cpp, which every gui test links
// through test_support_qt) and small event-loop helpers.
#pragma once

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace testing_support {

// Runs the event loop until `done` holds or `timeoutMs` passed; true when it held.
inline bool processEventsUntil(const std::function<bool()>& done, int timeoutMs = 5000) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

// Runs the calls queued to the application object so far, then, `hops` - 1
// times more, the calls those queued in turn: queued calls run in order.
inline bool runQueuedCalls(int hops = 1, int timeoutMs = 10000) {
    for (int i = 0; i < hops; ++i) {
        auto reached = std::make_shared<bool>(false);
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [reached] { *reached = true; }, Qt::QueuedConnection);
        if (!processEventsUntil([reached] { return *reached; }, timeoutMs))
            return false;
    }
    return true;
}

inline void processEventsFor(int ms) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms)
        QApplication::processEvents(QEventLoop::AllEvents, 5);
}

// Qt's warnings and messages while it lives (the platform's among them),
// kept instead of written on stderr. One at a time.
class QtMessagesKept {
public:
    QtMessagesKept();
    ~QtMessagesKept();
    QtMessagesKept(const QtMessagesKept&) = delete;
    QtMessagesKept& operator=(const QtMessagesKept&) = delete;
    const std::vector<std::string>& messages() const;
};

// What the widget shows, in its own pixels (RGB32).
inline QImage grabbed(QWidget& widget) {
    return widget.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

}  // namespace testing_support
