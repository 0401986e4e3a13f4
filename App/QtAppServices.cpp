#include "App/QtAppServices.h"

#include "App/MessageDlg.h"

using platform::ui::WindowRegistry;

namespace {

constexpr std::uint32_t kCallShowMessage = 1;

struct MessageRequest {
    std::string text, first, second;
};

}  // namespace

QtAppServices::QtAppServices()
    : carrierWindow_(&carrier_, [this](std::uint32_t m, std::uintptr_t w, std::intptr_t l) {
          return OnCarrierMessage(m, w, l);
      }) {
    setAppServices(this);
}

QtAppServices::~QtAppServices() { setAppServices(nullptr); }

void QtAppServices::BeginShutdown() { WindowRegistry::instance().beginShutdown(); }

std::intptr_t QtAppServices::OnCarrierMessage(std::uint32_t message, std::uintptr_t wParam, std::intptr_t) {
    if (message == kCallShowMessage) {
        const auto* request = reinterpret_cast<const MessageRequest*>(wParam);
        return ::ShowMessageDlg(request->text, request->first, request->second);
    }
    return 0;
}

std::int32_t QtAppServices::ShowMessageDlg(const std::string& text, const std::string& firstCaption,
                                           const std::string& secondCaption) {
    if (WindowRegistry::onUiThread())
        return ::ShowMessageDlg(text, firstCaption, secondCaption);
    // The request lives on this stack while the send waits; a send cut short
    // by shut-down leaves a queued call that no longer runs.
    MessageRequest request{text, firstCaption, secondCaption};
    return static_cast<std::int32_t>(WindowRegistry::instance().send(
        carrierWindow_.handle(), kCallShowMessage, reinterpret_cast<std::uintptr_t>(&request), 0));
}

std::intptr_t QtAppServices::SendMainMessage(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) {
    return WindowRegistry::instance().send(mainWindow_.load(), message, wParam, lParam);
}

void QtAppServices::PostMainMessage(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) {
    WindowRegistry::instance().post(mainWindow_.load(), message, wParam, lParam);
}

std::intptr_t QtAppServices::SendViewMessage(ViewHandle view, std::uint32_t message, std::uintptr_t wParam,
                                             std::intptr_t lParam) {
    return WindowRegistry::instance().send(view, message, wParam, lParam);
}

void QtAppServices::PostViewMessage(ViewHandle view, std::uint32_t message, std::uintptr_t wParam,
                                    std::intptr_t lParam) {
    WindowRegistry::instance().post(view, message, wParam, lParam);
}

bool QtAppServices::ViewExists(ViewHandle view) { return view != 0 && WindowRegistry::instance().exists(view); }

void QtAppServices::WriteRunInfo(std::uint32_t state) {
    if (onWriteRunInfo)
        onWriteRunInfo(state);
}

void QtAppServices::PauseScanClock() {
    if (onPauseScanClock)
        onPauseScanClock();
}

void QtAppServices::ResumeScanClock() {
    if (onResumeScanClock)
        onResumeScanClock();
}
