/*
 * Routes URL opening through an atomic pointer that starts at an implementation calling
 * QDesktopServices::openUrl.
 */
#include "Platform/Ui/UrlOpener.h"

#include <QDesktopServices>
#include <atomic>

namespace platform::ui {
namespace {

class DesktopOpener final : public IUrlOpener {
public:
    bool openUrl(const QUrl& url) override { return QDesktopServices::openUrl(url); }
};

DesktopOpener desktopOpener;
std::atomic<IUrlOpener*> currentOpener{&desktopOpener};

}  // namespace

IUrlOpener& urlOpener() { return *currentOpener.load(std::memory_order_acquire); }

// A null opener restores the desktop one, keeping the pointer non-null.
void setUrlOpener(IUrlOpener* opener) { currentOpener.store(opener ? opener : &desktopOpener, std::memory_order_release); }

}  // namespace platform::ui
