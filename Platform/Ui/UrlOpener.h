// Handing addresses and files to the desktop's own programs (the browser,
// the viewer registered for a file type). Behind one interface so that
// tests and unattended runs see what would be opened instead of opening it.
#pragma once

#include <QUrl>

namespace platform::ui {

class IUrlOpener {
public:
    virtual ~IUrlOpener() = default;
    // True when the desktop took the address.
    virtual bool openUrl(const QUrl& url) = 0;
};

// The opener in force; the desktop's until replaced.
IUrlOpener& urlOpener();
// Installs `opener` (nullptr restores the desktop's); the caller keeps it alive.
void setUrlOpener(IUrlOpener* opener);

}  // namespace platform::ui
