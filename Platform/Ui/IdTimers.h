// Timers named by small ids, as windows keep them: setting an id that runs
// restarts it with the new period; every tick calls the owner with the id.
#pragma once

#include <QTimer>
#include <functional>
#include <map>
#include <memory>

namespace platform::ui {

class IdTimers {
public:
    explicit IdTimers(std::function<void(int)> onTick) : onTick_(std::move(onTick)) {}

    void set(int id, int periodMs) {
        auto& timer = timers_[id];
        if (!timer) {
            timer = std::make_unique<QTimer>();
            QObject::connect(timer.get(), &QTimer::timeout, [this, id] { onTick_(id); });
        }
        timer->start(periodMs);
    }
    void kill(int id) { timers_.erase(id); }
    void killAll() { timers_.clear(); }
    bool running(int id) const {
        auto it = timers_.find(id);
        return it != timers_.end() && it->second->isActive();
    }

private:
    std::function<void(int)> onTick_;
    std::map<int, std::unique_ptr<QTimer>> timers_;
};

}  // namespace platform::ui
