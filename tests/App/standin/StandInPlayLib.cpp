// A stand-in for libplaylib.so: its players play nothing and, when a file
// is opened, send the notices that PLAYLIB_STANDIN_NOTICES lists
// ("message:wParam:lParam,..."), in order, from a thread of their own as a
// player does. What the program asked of them, and the notices sent, are
// counted in standinCalls.
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "App/PlayLib/PlayerApi.h"

namespace {

struct Notice {
    std::uint32_t message;
    std::uint64_t wParam;
    std::int64_t lParam;
};

std::vector<Notice> Script() {
    std::vector<Notice> notices;
    const char* text = std::getenv("PLAYLIB_STANDIN_NOTICES");
    for (const char* p = text ? text : ""; *p;) {
        char* end = nullptr;
        Notice n{};
        n.message = static_cast<std::uint32_t>(std::strtoul(p, &end, 10));
        if (*end == ':')
            n.wParam = std::strtoull(end + 1, &end, 10);
        if (*end == ':')
            n.lParam = std::strtoll(end + 1, &end, 10);
        notices.push_back(n);
        p = *end == ',' ? end + 1 : end;
        if (end == p && *p)
            break;
    }
    return notices;
}

}  // namespace

extern "C" {
// Init, Open, Play, Stop, Pause, Release, Seek, and the notices sent.
__attribute__((visibility("default"))) std::atomic<int> standinCalls[8];
}

namespace {

class StandInPlayer : public Player {
public:
    bool Init() override { return ++standinCalls[0], true; }
    void Release() override {
        ++standinCalls[5];
        if (thread_.joinable())
            thread_.join();
        delete this;
    }
    bool SetWindow(const PlayerSink* sink) override {
        sink_ = sink;
        return true;
    }
    bool Open(const PlayContext* context) override {
        ++standinCalls[1];
        if (!context || !sink_ || !sink_->notify)
            return false;
        if (thread_.joinable())
            thread_.join();
        thread_ = std::thread([sink = sink_] {
            for (const Notice& n : Script()) {
                sink->notify(sink->context, n.message, n.wParam, n.lParam);
                ++standinCalls[7];
            }
        });
        return true;
    }
    bool Play() override { return ++standinCalls[2], true; }
    bool Stop() override { return ++standinCalls[3], true; }
    bool Pause() override { return ++standinCalls[4], true; }
    bool Seek(double) override { return ++standinCalls[6], true; }
    bool GetPosition(double* position) override {
        if (position)
            *position = 0;
        return true;
    }

private:
    const PlayerSink* sink_ = nullptr;
    std::thread thread_;
};

}  // namespace

extern "C" {
__attribute__((visibility("default"))) int start(void*) { return 1; }
__attribute__((visibility("default"))) Player* get() { return new (std::nothrow) StandInPlayer; }
__attribute__((visibility("default"))) Player* fetch() { return new (std::nothrow) StandInPlayer; }
__attribute__((visibility("default"))) void stop() {}
}
