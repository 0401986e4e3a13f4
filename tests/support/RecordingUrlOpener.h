// A URL opener that records what the program would have opened.
#pragma once

#include <QString>
#include <QStringList>
#include <mutex>

#include "Platform/Ui/UrlOpener.h"

namespace testing_support {

// Installs itself as the program's URL opener for as long as it lives and clears that slot when
// destroyed. openUrl records and reports success without opening anything.
class RecordingUrlOpener : public platform::ui::IUrlOpener {
public:
    RecordingUrlOpener() { platform::ui::setUrlOpener(this); }
    ~RecordingUrlOpener() override { platform::ui::setUrlOpener(nullptr); }
    bool openUrl(const QUrl& url) override {
        // The mutex lets openUrl and opened() run on different threads; opened() returns a copy
        // taken under it.
        std::lock_guard lock(mutex_);
        opened_ << url.toString();
        return true;
    }
    QStringList opened() {
        std::lock_guard lock(mutex_);
        return opened_;
    }

private:
    std::mutex mutex_;
    QStringList opened_;
};

}  // namespace testing_support
