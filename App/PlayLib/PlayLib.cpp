// libplaylib.so: the player library on libmpv. A player reads a found file
// straight from its extents on the scanned device or image (a stream
// protocol of our own), renders frames in software into the host's sink
// (so it plays without a window system) and reports through the sink.
#include <fcntl.h>
#include <mpv/client.h>
#include <mpv/render.h>
#include <mpv/stream_cb.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "App/PlayLib/PlayerApi.h"

namespace {

// Extents count 512-byte sectors; a byte offset on the device is startLba times this.
constexpr std::uint64_t kSectorBytes = 512;
// Frames larger than this are scaled down by the renderer.
constexpr int kMaxFrameWidth = 1920;
constexpr int kMaxFrameHeight = 1080;

// The bytes of one opened file: its extents on the device, cut to its size.
struct ExtentSource {
    std::string device;
    std::vector<PlayExtent> extents;
    // skip is the bytes at the start of the first extent that come before the file. size is the
    // file's byte length after skip, as Open computes it.
    std::uint64_t skip = 0;
    std::uint64_t size = 0;
};

// One per stream mpv opens: a copy of the source with its own descriptor and read position, so a
// later Open does not disturb a stream already reading.
struct StreamCookie {
    ExtentSource source;
    int fd = -1;
    std::uint64_t position = 0;
};

// Returns bytes from at most one extent per call; mpv calls again for more. Example: extents of 8
// sectors (4096 bytes) then a 4-sector hole, skip 100, size 5000, position 4000. Logical 4100
// passes the first extent and lands 4 bytes into the hole, so up to 1000 zero bytes come back.
std::int64_t streamRead(void* cookie, char* buffer, std::uint64_t bytes) {
    auto* s = static_cast<StreamCookie*>(cookie);
    if (s->position >= s->source.size)
        return 0;
    bytes = std::min(bytes, s->source.size - s->position);
    // Find the extent holding the position (in the file's bytes, skip included).
    std::uint64_t logical = s->position + s->source.skip;
    for (const PlayExtent& e : s->source.extents) {
        const std::uint64_t length = e.sectorCount * kSectorBytes;
        if (logical >= length) {
            logical -= length;
            continue;
        }
        const std::uint64_t n = std::min(bytes, length - logical);
        if (e.startLba == kPlayHoleLba) {
            std::memset(buffer, 0, n);
        } else {
            // pread may return fewer bytes than asked; the position moves by what was read, and an
            // error or a zero read reports -1.
            const ssize_t got = ::pread(s->fd, buffer, n, static_cast<off_t>(e.startLba * kSectorBytes + logical));
            if (got <= 0)
                return -1;
            s->position += static_cast<std::uint64_t>(got);
            return got;
        }
        s->position += n;
        return static_cast<std::int64_t>(n);
    }
    // Extents that end before size read as end of file.
    return 0;
}

std::int64_t streamSeek(void* cookie, std::int64_t offset) {
    auto* s = static_cast<StreamCookie*>(cookie);
    // A position equal to size is accepted; reads from it return 0.
    if (offset < 0 || static_cast<std::uint64_t>(offset) > s->source.size)
        return MPV_ERROR_GENERIC;
    s->position = static_cast<std::uint64_t>(offset);
    return offset;
}

std::int64_t streamSize(void* cookie) { return static_cast<std::int64_t>(static_cast<StreamCookie*>(cookie)->source.size); }

// mpv calls this when it drops the stream; the cookie made in openStream is freed here.
void streamClose(void* cookie) {
    auto* s = static_cast<StreamCookie*>(cookie);
    if (s->fd >= 0)
        ::close(s->fd);
    delete s;
}

class MpvPlayer final : public Player {
public:
    bool Init() override {
        // A second Init on a ready player does nothing.
        if (handle_)
            return true;
        handle_ = mpv_create();
        if (!handle_)
            return false;
        // Options must be set before mpv_initialize. The libmpv video output sends frames through
        // the render context below. Starting paused means a loaded file waits for Play. keep-open
        // always holds the file at its end, so GetPosition can read eof-reached.
        for (auto [name, value] : {std::pair{"vo", "libmpv"}, {"hwdec", "no"}, {"terminal", "no"},
                                   {"msg-level", "all=no"}, {"config", "no"}, {"load-scripts", "no"},
                                   {"ytdl", "no"}, {"osc", "no"}, {"input-default-bindings", "no"},
                                   {"audio-fallback-to-null", "yes"}, {"keep-open", "always"}, {"idle", "yes"},
                                   {"pause", "yes"}, {"audio-display", "no"}})
            mpv_set_option_string(handle_, name, value);
        if (mpv_initialize(handle_) < 0)
            return fail();
        // Registers the playctx protocol, so a loadfile of a playctx URL calls openStream with
        // this player.
        if (mpv_stream_cb_add_ro(handle_, "playctx", this, &MpvPlayer::openStream) < 0)
            return fail();
        // The software render API, so frames come back as pixels in memory.
        mpv_render_param params[] = {{MPV_RENDER_PARAM_API_TYPE, const_cast<char*>(MPV_RENDER_API_TYPE_SW)},
                                     {MPV_RENDER_PARAM_INVALID, nullptr}};
        if (mpv_render_context_create(&render_, handle_, params) < 0)
            return fail();
        mpv_render_context_set_update_callback(render_, &MpvPlayer::onRenderUpdate, this);
        // The threads start only after the handle and render context exist; an earlier failure
        // leaves no thread for fail to join.
        events_ = std::thread([this] { eventLoop(); });
        renderer_ = std::thread([this] { renderLoop(); });
        return true;
    }

    // Release is the way to end a player, since the destructor is private; shutDown runs again
    // from the destructor and finds nothing left to free.
    void Release() override {
        shutDown();
        delete this;
    }

    bool SetWindow(const PlayerSink* sink) override {
        std::lock_guard lock(sinkMutex_);
        // The sink is copied under sinkMutex_; a null sink clears the callbacks, so no frames or
        // notices go out.
        sink_ = sink ? *sink : PlayerSink{};
        return true;
    }

    bool Open(const PlayContext* context) override {
        if (!handle_ || !context || !context->devicePath || context->extentCount == 0 || !context->extents)
            return false;
        {
            // source_ is also read by openStream on mpv's side, hence the lock.
            std::lock_guard lock(sourceMutex_);
            source_.device.assign(context->devicePath, context->devicePathLength);
            source_.extents.assign(context->extents, context->extents + context->extentCount);
            source_.skip = context->firstRunSkip;
            std::uint64_t total = 0;
            for (const PlayExtent& e : source_.extents)
                total += e.sectorCount * kSectorBytes;
            total = total > source_.skip ? total - source_.skip : 0;
            // Example: three 1-sector extents and skip 100 give 1536 - 100 = 1436 bytes. A
            // fileSize of 1000 cuts that to 1000, while a fileSize with all bits set keeps 1436.
            source_.size = context->fileSize == ~std::uint64_t{0} ? total : std::min(total, context->fileSize);
        }
        // GetPosition refuses until the load event for this file sets it again.
        loaded_ = false;
        // The URL's path is not read; openStream takes the bytes from source_.
        const char* command[] = {"loadfile", "playctx://file", nullptr};
        return mpv_command(handle_, command) >= 0;
    }

    bool Play() override { return setPause(false); }
    bool Pause() override { return setPause(true); }
    bool Stop() override {
        if (!handle_)
            return false;
        const char* command[] = {"stop", nullptr};
        return mpv_command(handle_, command) >= 0;
    }

    bool Seek(double positionMs) override {
        if (!handle_)
            return false;
        const std::string seconds = std::to_string(positionMs / 1000.0);
        const char* command[] = {"seek", seconds.c_str(), "absolute+exact", nullptr};
        return mpv_command(handle_, command) >= 0;
    }

    bool GetPosition(double* positionMs) override {
        if (!handle_ || !positionMs || !loaded_)
            return false;
        int eof = 0;
        // At the end of the file, the position reported is the duration saved by the load event.
        if (mpv_get_property(handle_, "eof-reached", MPV_FORMAT_FLAG, &eof) >= 0 && eof) {
            *positionMs = static_cast<double>(durationMs_);
            return true;
        }
        double seconds = 0;
        if (mpv_get_property(handle_, "time-pos", MPV_FORMAT_DOUBLE, &seconds) < 0)
            return false;
        *positionMs = seconds * 1000.0;
        return true;
    }

private:
    ~MpvPlayer() override { shutDown(); }

    bool fail() {
        shutDown();
        return false;
    }

    bool setPause(bool pause) {
        if (!handle_)
            return false;
        int flag = pause ? 1 : 0;
        return mpv_set_property(handle_, "pause", MPV_FORMAT_FLAG, &flag) >= 0;
    }

    void shutDown() {
        // The order matters. Both threads are told to stop and woken: mpv_wakeup ends the event
        // thread's wait, and renderWanted_ satisfies the render thread's. Both are then joined
        // before the render context and the handle they use are freed, the context first.
        stopping_ = true;
        if (handle_)
            mpv_wakeup(handle_);
        {
            std::lock_guard lock(renderMutex_);
            renderWanted_ = true;
        }
        renderCv_.notify_all();
        if (renderer_.joinable())
            renderer_.join();
        if (events_.joinable())
            events_.join();
        if (render_) {
            mpv_render_context_free(render_);
            render_ = nullptr;
        }
        if (handle_) {
            mpv_terminate_destroy(handle_);
            handle_ = nullptr;
        }
    }

    void notify(std::uint32_t message, std::uint64_t wParam, std::int64_t lParam) {
        // Under sinkMutex_ so SetWindow cannot swap the sink during a call.
        std::lock_guard lock(sinkMutex_);
        if (sink_.notify)
            sink_.notify(sink_.context, message, wParam, lParam);
    }

    static int openStream(void* user, char*, mpv_stream_cb_info* info) {
        auto* self = static_cast<MpvPlayer*>(user);
        // Each open takes a snapshot of source_ and its own read-only descriptor; if the device
        // cannot be opened, the cookie is freed and loading fails.
        auto* cookie = new StreamCookie;
        {
            std::lock_guard lock(self->sourceMutex_);
            cookie->source = self->source_;
        }
        cookie->fd = ::open(cookie->source.device.c_str(), O_RDONLY | O_CLOEXEC);
        if (cookie->fd < 0) {
            delete cookie;
            return MPV_ERROR_LOADING_FAILED;
        }
        info->cookie = cookie;
        info->read_fn = streamRead;
        info->seek_fn = streamSeek;
        info->size_fn = streamSize;
        info->close_fn = streamClose;
        return 0;
    }

    void eventLoop() {
        while (!stopping_) {
            // The half-second wait lets the loop see stopping_ even when no event comes.
            mpv_event* event = mpv_wait_event(handle_, 0.5);
            if (event->event_id == MPV_EVENT_SHUTDOWN)
                break;
            if (event->event_id == MPV_EVENT_FILE_LOADED) {
                double seconds = 0;
                // If the duration cannot be read, it stays 0; the notice sends it as wParam, never
                // below 0.
                mpv_get_property(handle_, "duration", MPV_FORMAT_DOUBLE, &seconds);
                durationMs_ = static_cast<std::int64_t>(seconds * 1000.0);
                loaded_ = true;
                notify(kPlayerNoticeLoaded, static_cast<std::uint64_t>(std::max<std::int64_t>(durationMs_, 0)), 0);
            } else if (event->event_id == MPV_EVENT_END_FILE) {
                const auto* end = static_cast<mpv_event_end_file*>(event->data);
                // Only ends with an error are reported: a loading failure as not media, an unknown
                // format or nothing to play as bad media, and anything else as cannot play.
                if (end && end->reason == MPV_END_FILE_REASON_ERROR) {
                    std::uint64_t type = kPlayErrorCannotPlay;
                    if (end->error == MPV_ERROR_LOADING_FAILED)
                        type = kPlayErrorNotMedia;
                    else if (end->error == MPV_ERROR_UNKNOWN_FORMAT || end->error == MPV_ERROR_NOTHING_TO_PLAY)
                        type = kPlayErrorBadMedia;
                    loaded_ = false;
                    notify(kPlayerNoticeError, type, 1);
                }
            }
        }
    }

    // Called by mpv on its own thread; it only flags the render thread, where the frame work
    // happens.
    static void onRenderUpdate(void* user) {
        auto* self = static_cast<MpvPlayer*>(user);
        {
            std::lock_guard lock(self->renderMutex_);
            self->renderWanted_ = true;
        }
        self->renderCv_.notify_one();
    }

    void renderLoop() {
        std::vector<std::uint8_t> pixels;
        while (true) {
            {
                std::unique_lock lock(renderMutex_);
                renderCv_.wait(lock, [this] { return renderWanted_; });
                // The flag is cleared under the lock, so an update that arrives while a frame
                // renders triggers one more pass.
                renderWanted_ = false;
            }
            if (stopping_)
                return;
            if (!(mpv_render_context_update(render_) & MPV_RENDER_UPDATE_FRAME))
                continue;
            std::int64_t w = 0, h = 0;
            mpv_get_property(handle_, "dwidth", MPV_FORMAT_INT64, &w);
            mpv_get_property(handle_, "dheight", MPV_FORMAT_INT64, &h);
            if (w <= 0 || h <= 0)
                continue;
            // Example: 3840 by 2160 scales by 0.5 to 1920 by 1080; 2560 by 1080 scales by 0.75 to
            // 1920 by 810.
            if (w > kMaxFrameWidth || h > kMaxFrameHeight) {
                const double scale = std::min(double(kMaxFrameWidth) / w, double(kMaxFrameHeight) / h);
                w = std::max<std::int64_t>(1, static_cast<std::int64_t>(w * scale));
                h = std::max<std::int64_t>(1, static_cast<std::int64_t>(h * scale));
            }
            int size[2] = {static_cast<int>(w), static_cast<int>(h)};
            // Rows take 4 bytes per pixel, rounded up to 64 bytes: a width of 1000 gives 4000,
            // stored as 4032.
            std::size_t stride = (static_cast<std::size_t>(w) * 4 + 63) / 64 * 64;
            pixels.assign(stride * static_cast<std::size_t>(h), 0);
            char format[] = "bgr0";
            mpv_render_param params[] = {{MPV_RENDER_PARAM_SW_SIZE, size},
                                         {MPV_RENDER_PARAM_SW_FORMAT, format},
                                         {MPV_RENDER_PARAM_SW_STRIDE, &stride},
                                         {MPV_RENDER_PARAM_SW_POINTER, pixels.data()},
                                         {MPV_RENDER_PARAM_INVALID, nullptr}};
            if (mpv_render_context_render(render_, params) < 0)
                continue;
            // The pixel buffer is reused for the next frame, so the sink has it only for the
            // length of the call.
            std::lock_guard lock(sinkMutex_);
            if (sink_.frame)
                sink_.frame(sink_.context, pixels.data(), size[0], size[1], static_cast<std::int32_t>(stride));
        }
    }

    mpv_handle* handle_ = nullptr;
    mpv_render_context* render_ = nullptr;
    std::mutex sinkMutex_;
    PlayerSink sink_{};
    std::mutex sourceMutex_;
    ExtentSource source_;
    std::atomic<bool> stopping_{false};
    std::atomic<bool> loaded_{false};
    std::atomic<std::int64_t> durationMs_{0};
    std::mutex renderMutex_;
    std::condition_variable renderCv_;
    bool renderWanted_ = false;
    std::thread events_;
    std::thread renderer_;
};

std::atomic<int> g_started{0};

}  // namespace

extern "C" {

__attribute__((visibility("default"))) int start(void*) {
    g_started.fetch_add(1);
    return 1;
}

// Both get and fetch return a new player, or null when allocation fails; the caller runs Init and
// ends it with Release.
__attribute__((visibility("default"))) Player* get() { return new (std::nothrow) MpvPlayer; }

__attribute__((visibility("default"))) Player* fetch() { return new (std::nothrow) MpvPlayer; }

__attribute__((visibility("default"))) void stop() { g_started.fetch_sub(1); }

}  // extern "C"
