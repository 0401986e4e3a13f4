#include "CkCtrl/OpenUrl.h"

#include "Base/PathUtil.h"
#include "Platform/Ui/UrlOpener.h"

bool OpenUrl(const std::string& address) {
    if (!IsOpenableUrl(address, false))
        return false;
    const QUrl url(QString::fromStdString(address), QUrl::StrictMode);
    if (!url.isValid())
        return false;
    return platform::ui::urlOpener().openUrl(url);
}
