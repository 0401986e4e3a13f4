// The player plug-in, the library loader and the video display window.
#include "App/VideoWndUI.h"

#include <dlfcn.h>

#include <QMouseEvent>
#include <QPainter>
#include <cstring>

#include "Base/LangText.h"
#include "Base/Messages.h"
#include "Base/ProgressInfo.h"
#include "Platform/Folders.h"
#include "Platform/Ui/Controls.h"

// ---- the library ----

namespace {

// One process-wide record of the mapped library and its four exports, guarded by `mutex`.
// `started` marks that "start" ran, so later loads return at once. `loads` counts each successful
// dlopen, and UnloadPlayerLibrary does not reset it.
struct PlayerLibrary {
    std::mutex mutex;
    void* module = nullptr;
    PlayStartFn start = nullptr;
    PlayGetFn get = nullptr;
    PlayStopFn stop = nullptr;
    PlayFetchFn fetch = nullptr;
    bool started = false;
    int loads = 0;
    // The end of the run stops the library; it stays mapped until the
    // process is gone (its threads have ended with their players).
    ~PlayerLibrary() {
        if (started && stop)
            stop();
    }
};

// A function-local static: built on first call, with thread-safe initialisation, and destroyed at
// process exit, which is when the destructor's stop runs.
PlayerLibrary& library() {
    static PlayerLibrary lib;
    return lib;
}

}  // namespace

// dladdr names the shared object that contains `address`. A failure (0) or a missing file name
// gives an empty string; otherwise the name is copied into the result.
std::string GetModuleFromAddress(const void* address) {
    Dl_info info{};
    if (!dladdr(address, &info) || !info.dli_fname)
        return {};
    return info.dli_fname;
}

std::string GetPlayerLibraryPath() {
    // The program's own folder, as the platform knows it (the executable's
    // real path); a module path without a folder is no folder.
    std::string folder = platform::programFolder();
    // Without a platform folder, the folder of the module holding this function is used. For
    // example, "/opt/app/bin/prog" gives "/opt/app/bin". A module path with no slash, or one not
    // starting with '/', gives empty.
    if (folder.empty()) {
        const std::string module = GetModuleFromAddress(reinterpret_cast<const void*>(&GetPlayerLibraryPath));
        const auto slash = module.find_last_of('/');
        if (slash == std::string::npos || module[0] != '/')
            return {};
        folder = module.substr(0, slash);
    }
    // Either source must be absolute. A trailing slash is added only when missing, so "/opt/app"
    // and "/opt/app/" both lead to "/opt/app/" followed by the library name.
    if (folder.empty() || folder[0] != '/')
        return {};
    if (folder.back() != '/')
        folder += '/';
    return folder + kPlayerLibraryName;
}

bool LoadPlayerLibrary(PlayerHost* host) {
    PlayerLibrary& lib = library();
    // The whole load runs under the mutex, so two factories loading at once open and start the
    // library only once.
    std::lock_guard lock(lib.mutex);
    if (lib.started)
        return true;
    const std::string path = GetPlayerLibraryPath();
    // A full path only: the loader's search (LD_LIBRARY_PATH, the current
    // folder) never supplies a library of the same name.
    if (path.empty() || path[0] != '/')
        return false;
    // A module kept from an earlier call whose exports were missing is reused, not opened again,
    // so loads counts mappings rather than attempts. RTLD_NOW resolves every symbol at open time,
    // and RTLD_LOCAL keeps its symbols out of later lookups.
    if (!lib.module) {
        lib.module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!lib.module)
            return false;
        ++lib.loads;
    }
    lib.start = reinterpret_cast<PlayStartFn>(dlsym(lib.module, "start"));
    lib.get = reinterpret_cast<PlayGetFn>(dlsym(lib.module, "get"));
    lib.stop = reinterpret_cast<PlayStopFn>(dlsym(lib.module, "stop"));
    lib.fetch = reinterpret_cast<PlayFetchFn>(dlsym(lib.module, "fetch"));
    // If any export is missing, false is returned with started still false and the module left
    // mapped for the next call.
    if (!lib.start || !lib.get || !lib.stop || !lib.fetch)
        return false;
    // start receives the host of whichever call loads first; later hosts are never passed on.
    lib.start(host);
    lib.started = true;
    return true;
}

// The module is unmapped and every pointer cleared, so a later LoadPlayerLibrary opens it again
// and counts another load. The destructor at exit then finds started false and calls nothing.
void UnloadPlayerLibrary() {
    PlayerLibrary& lib = library();
    std::lock_guard lock(lib.mutex);
    if (lib.started && lib.stop)
        lib.stop();
    lib.started = false;
    if (lib.module)
        dlclose(lib.module);
    lib.module = nullptr;
    lib.start = nullptr;
    lib.get = nullptr;
    lib.stop = nullptr;
    lib.fetch = nullptr;
}

int PlayerLibraryLoads() {
    std::lock_guard lock(library().mutex);
    return library().loads;
}

// ---- the plug-in ----

Player* PlayerFactoryImp_0::Get() {
    // After the first success this only takes the lock and returns true, so every Get or Fetch
    // costs one lock.
    if (!LoadPlayerLibrary(host_))
        return nullptr;
    return library().get();
}

Player* PlayerFactoryImp_0::Fetch() {
    if (!LoadPlayerLibrary(host_))
        return nullptr;
    return library().fetch();
}

int PlayerKernelPlugin::RegisterServices(PlayerHost* host) {
    // A null host gets nothing registered; 0 is returned either way.
    if (host)
        host->RegisterService("PlayerFactory", new (std::nothrow) PlayerFactoryImp_0(host), 1);
    return 0;
}

Service* PlayerKernelPlugin::CreateService(const char* name, PlayerHost* host) {
    // A null or different name gives null; the new factory belongs to the caller.
    if (!name || std::strcmp(name, "PlayerFactory") != 0)
        return nullptr;
    return new (std::nothrow) PlayerFactoryImp_0(host);
}

// The key is not read: every query answers 0, written only when `out` is given.
int PlayerKernelPlugin::QueryValue(const char*, int* out) {
    if (out)
        *out = 0;
    return 0;
}

// C linkage and default visibility let this be found by name in the built module. nothrow makes a
// failed allocation return null instead of throwing.
extern "C" __attribute__((visibility("default"))) PlayerKernelPlugin* CreatePlayerKernelPlugin() {
    return new (std::nothrow) PlayerKernelPlugin;
}

// ---- error texts ----

std::string PlaybackErrorText(std::uint64_t errorType, std::int64_t detail) {
    CProgressInfo progress;
    // The scanning wording is used only when progress info is available and its reserved field is
    // 2; otherwise the plain wording with two trailing blanks is used.
    const bool scanning = GetProgressInfo(progress) && progress.reserved == 2;
    // The blanks after each part are the player's own spacing; language
    // texts lose their outer blanks, so they are added here.
    std::string text = scanning ? GetLangText("VideoFormatErrScanning") + " " : GetLangText("VideoFormatErr") + "  ";
    // A nonzero detail adds a line. For example, errorType 1 gives the type label, " \t", the text
    // for VideoErrCannotPlay, then "\n". Type 0 adds one more blank after its text, and a type of
    // 4 or above leaves the label with nothing after it.
    if (detail != 0) {
        static const char* const kTypes[] = {LangKey("VideoErrGone"), LangKey("VideoErrCannotPlay"),
                                             LangKey("VideoErrNotMedia"), LangKey("VideoErrCheckMedia")};
        text += GetLangText("VideoErrType") + " \t";
        if (errorType < 4)
            text += GetLangText(kTypes[errorType]) + (errorType == 0 ? " " : "");
        text += "\n";
    }
    return text;
}

// ---- the display window ----

CVideoWndUI::CVideoWndUI(QWidget* parent)
    : QWidget(parent),
      registered_(this, [this](std::uint32_t m, std::uintptr_t w, std::intptr_t l) {
          return WndMediaDisplayProc(m, w, l);
      }) {
    setObjectName(QStringLiteral("WndMediaDisplay"));
    setAttribute(Qt::WA_OpaquePaintEvent);
    // With a parent, the window covers the parent's rectangle less 34 pixels at the top and 36 at
    // the bottom.
    if (parent)
        setGeometry(parent->rect().adjusted(0, 34, 0, -36));
    // The player calls these static callbacks from its own threads with this context, which they
    // cast back to the window.
    sink_.context = this;
    sink_.notify = &CVideoWndUI::OnNotice;
    sink_.frame = &CVideoWndUI::OnFrame;
}

// The player is stopped and released before the frame, the sink and the registration it reports
// through are destroyed.
CVideoWndUI::~CVideoWndUI() { ReleasePlayer(); }

bool CVideoWndUI::CreatePlayer() {
    // The plug-in and its factory are only the way to the player: freed here.
    std::unique_ptr<PlayerKernelPlugin, void (*)(PlayerKernelPlugin*)> plugin(CreatePlayerKernelPlugin(),
                                                                             [](PlayerKernelPlugin* p) {
                                                                                 if (p)
                                                                                     p->Release();
                                                                             });
    if (!plugin)
        return false;
    // The factory gets a null host, and on a first load that null host is the one passed to the
    // library's start. The dynamic_cast fails both for a null service and for any other service
    // type.
    std::unique_ptr<Service> service(plugin->CreateService("PlayerFactory", nullptr));
    auto* factory = dynamic_cast<PlayerFactory*>(service.get());
    if (!factory)
        return false;
    Player* player = factory->Get();
    if (!player)
        return false;
    // The sink is set before Init, so the player can report through it from the start. A failed
    // Init releases the player and leaves player_ unchanged.
    player->SetWindow(&sink_);
    if (!player->Init()) {
        player->Release();
        return false;
    }
    // The player outlives the factory and plug-in, which are freed when this scope ends.
    player_ = player;
    return true;
}

void CVideoWndUI::ReleasePlayer() {
    if (!player_)
        return;
    // player_ is cleared before Stop. The notice handlers, which check player_, then never reach a
    // released player, and a second call returns at once.
    Player* player = std::exchange(player_, nullptr);
    try {
        player->Stop();
        player->Release();
    } catch (...) {
        // A player that throws while it ends is gone all the same.
    }
}

bool CVideoWndUI::OpenFile(const std::u16string& name, const std::vector<PlayExtent>& extents,
                           const std::string& devicePath, std::uint64_t fileSize, std::uint64_t firstRunSkip) {
    // Any earlier player is gone before a new one is made, so a failed open leaves no player at
    // all.
    ReleasePlayer();
    if (!CreatePlayer())
        return false;
    // The duration stays -1 until a loaded notice brings a nonzero length.
    duration_ = -1;
    {
        // The frame is cleared under the lock that OnFrame writes it under from player threads.
        std::lock_guard lock(frameMutex_);
        frame_ = QImage();
    }
    // The arguments are copied into members because context_ keeps raw pointers into them, and the
    // caller's values may go away after return. The device path is passed as data plus length
    // because it may hold any bytes.
    contextPath_ = name;
    contextExtents_ = extents;
    contextDevice_ = devicePath;
    context_ = std::make_unique<PlayContext>();
    context_->path = contextPath_.c_str();
    context_->fileSize = fileSize;
    context_->firstRunSkip = firstRunSkip;
    // Without extents, the extent and device fields keep the values PlayContext's
    // value-initialisation gave them.
    if (!contextExtents_.empty()) {
        context_->extentCount = contextExtents_.size();
        context_->extents = contextExtents_.data();
        context_->devicePath = contextDevice_.data();
        context_->devicePathLength = contextDevice_.size();
    }
    return player_->Open(context_.get());
}

void CVideoWndUI::MoveVideoWindow(int left, int top, int right, int bottom) {
    // Edges become a width and height clamped at zero; for example, left 10 and right 5 give width
    // 0.
    setGeometry(left, top, std::max(0, right - left), std::max(0, bottom - top));
}

void CVideoWndUI::ShowVideoWindow(bool show) { setVisible(show); }

QImage CVideoWndUI::LastFrame() const {
    std::lock_guard lock(frameMutex_);
    // The copy is made under the lock; QImage shares pixel data implicitly, so returning it is
    // cheap.
    return frame_;
}

void CVideoWndUI::OnNotice(void* context, std::uint32_t message, std::uint64_t wParam, std::int64_t lParam) {
    // From the player's threads: carried to the UI thread.
    auto* self = static_cast<CVideoWndUI*>(context);
    // The notice is posted, not sent, so the player thread never waits on the UI. The 64-bit
    // values are cast to the pointer-sized message types.
    platform::ui::WindowRegistry::instance().post(self->registered_.handle(), message,
                                                  static_cast<std::uintptr_t>(wParam),
                                                  static_cast<std::intptr_t>(lParam));
}

void CVideoWndUI::OnFrame(void* context, const std::uint8_t* pixels, std::int32_t width, std::int32_t height,
                          std::int32_t stride) {
    auto* self = static_cast<CVideoWndUI*>(context);
    // A null, empty or under-strided frame is dropped. Each row needs 4 bytes per pixel, so width
    // 640 needs a stride of at least 2560.
    if (!pixels || width <= 0 || height <= 0 || stride < width * 4)
        return;
    // The player's fourth byte is padding and 0; RGB32 reads it as opacity
    // (0xFF), and a frame left as it comes is drawn transparent.
    QImage copy(width, height, QImage::Format_RGB32);
    if (copy.isNull())
        return;
    for (std::int32_t y = 0; y < height; ++y) {
        auto* line = reinterpret_cast<std::uint32_t*>(copy.scanLine(y));
        // Each row copies width*4 bytes starting at y*stride, skipping any padding at the row's
        // end.
        std::memcpy(line, pixels + std::size_t(y) * std::size_t(stride), std::size_t(width) * 4);
        for (std::int32_t x = 0; x < width; ++x)
            line[x] |= 0xFF000000u;
    }
    {
        // The finished image is swapped in under the lock, and paintEvent reads it through
        // LastFrame.
        std::lock_guard lock(self->frameMutex_);
        self->frame_ = std::move(copy);
    }
    // The repaint request is queued to the window's thread, because widgets are repainted only
    // from the UI thread.
    QMetaObject::invokeMethod(self, [self] { self->update(); }, Qt::QueuedConnection);
}

void CVideoWndUI::PostToParent(std::uintptr_t wParam, std::intptr_t lParam) {
    // A window without a parent posts nothing.
    if (parentWidget())
        platform::ui::WindowRegistry::instance().post(parentWidget(), WM_MEDIA_NOTIFY, wParam, lParam);
}

std::intptr_t CVideoWndUI::WndMediaDisplayProc(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) {
    switch (message) {
    case kPlayerNoticeLoaded:
        // A loaded notice with wParam 0 keeps the previous duration (-1 after OpenFile); playback
        // starts either way.
        if (wParam != 0)
            duration_ = static_cast<int>(wParam);
        if (player_)
            player_->Play();
        return 0;
    case kPlayerNoticeResume:
        if (player_)
            player_->Play();
        return 0;
    case kPlayerNoticeError:
        // The text is stored before the parent is told, so the parent finds it through ErrorText
        // when it handles the message.
        errorText_ = PlaybackErrorText(wParam, lParam);
        PostToParent(1535, 0);
        return 0;
    default:
        return 0;
    }
}

void CVideoWndUI::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // The black fill forms the bars around the fitted frame. For example, 1920x1080 in an 800x600
    // window is drawn at 800x450 from (0,75).
    p.fillRect(rect(), Qt::black);
    const QImage frame = LastFrame();
    if (frame.isNull())
        return;
    const QSize fitted = frame.size().scaled(size(), Qt::KeepAspectRatio);
    const QRect target(QPoint((width() - fitted.width()) / 2, (height() - fitted.height()) / 2), fitted);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(target, frame);
}

void CVideoWndUI::mousePressEvent(QMouseEvent* event) {
    pressed_ = true;
    QWidget::mousePressEvent(event);
}

void CVideoWndUI::mouseReleaseEvent(QMouseEvent* event) {
    // A release posts only after a press inside this window. A right button posts one code and any
    // other button another.
    if (pressed_) {
        pressed_ = false;
        PostToParent(event->button() == Qt::RightButton ? 517 : 514, 0);
    }
    QWidget::mouseReleaseEvent(event);
}
