/*
 * Skips raise and mask calls for top-level windows on Qt's offscreen platform, detected by its
 * platform name, and hands them to QWidget otherwise.
 */
#include "Platform/Ui/WindowSystem.h"

#include <QGuiApplication>
#include <QRegion>
#include <QWidget>

namespace platform::ui {

bool offscreenPlatform() { return QGuiApplication::platformName() == QLatin1String("offscreen"); }

void raiseWindow(QWidget& window) {
    if (window.isWindow() && offscreenPlatform())
        return;
    window.raise();
}

void setWindowShape(QWidget& window, const QRegion& shape) {
    if (window.isWindow() && offscreenPlatform())
        return;
    window.setMask(shape);
}

}  // namespace platform::ui
