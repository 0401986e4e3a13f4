// Video and audio playback in the preview pane: the player plug-in that the
// program offers (PlayerKernelPlugin with its PlayerFactory service), the
// factory that loads the player library from the program folder and gets
// players from it, and the display window CVideoWndUI that owns a player,
// opens a found file by its extents and turns the player's notices into
// WM_MEDIA_NOTIFY for the pane.
//
// The library is loaded once per run, by full path from the program folder
// only (never through the loader's search path), its "start" called once,
// and "stop" called and the library unloaded at the end of the run.
#pragma once

#include <QImage>
#include <QWidget>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "App/PlayLib/PlayerApi.h"
#include "Platform/Ui/WindowRegistry.h"

// ---- the plug-in classes ----

class Service {
public:
    virtual ~Service() = default;
    virtual double GetVersion() = 0;
};

// The library's host: the program only registers a service with it.
class PlayerHost {
public:
    virtual ~PlayerHost() = default;
    virtual void Unused1() {}
    virtual void Unused2() {}
    virtual void Unused3() {}
    virtual void Unused4() {}
    virtual int RegisterService(const char* name, Service* service, int flag) = 0;
};

class PlayerFactory : public Service {
public:
    virtual Player* Get() = 0;
    virtual Player* Fetch() = 0;
};

class PlayerFactoryImp_0 final : public PlayerFactory {
public:
    explicit PlayerFactoryImp_0(PlayerHost* host) : host_(host) {}
    double GetVersion() override { return 0.0; }
    // A new player from the library (loaded on first use); null when the
    // library cannot be loaded.
    Player* Get() override;
    Player* Fetch() override;

private:
    PlayerHost* host_;
};

namespace framework {
class Plugin {
public:
    virtual const char16_t* GetName() = 0;
    virtual const char16_t* GetInfoText() = 0;
    virtual const char16_t* GetInfoText2() = 0;
    virtual int SetValue(int value) = 0;
    virtual int Reserved4() = 0;
    virtual int Reserved5() = 0;
    virtual int RegisterServices(PlayerHost* host) = 0;
    virtual int Reserved7(void*) = 0;
    virtual int Reserved8(void*) = 0;
    virtual Service* CreateService(const char* name, PlayerHost* host) = 0;
    virtual int QueryValue(const char* key, int* out) = 0;
    virtual void Release() = 0;
    virtual ~Plugin() = default;
};

template <class T>
class PluginImpl : public Plugin {
public:
    int Reserved4() override { return 0; }
    int Reserved5() override { return 0; }
    int Reserved7(void*) override { return 0; }
    int Reserved8(void*) override { return 0; }
};
}  // namespace framework

class PlayerKernelPlugin final : public framework::PluginImpl<PlayerKernelPlugin> {
public:
    const char16_t* GetName() override { return u"PlayerKernelPlugin"; }
    const char16_t* GetInfoText() override { return u""; }
    const char16_t* GetInfoText2() override { return GetInfoText(); }
    int SetValue(int value) override {
        value_ = value;
        return 0;
    }
    int RegisterServices(PlayerHost* host) override;
    // A new factory for "PlayerFactory" exactly; null for any other name.
    Service* CreateService(const char* name, PlayerHost* host) override;
    int QueryValue(const char* key, int* out) override;
    void Release() override { delete this; }
    int Value() const { return value_; }

private:
    int value_ = 2;
};

extern "C" PlayerKernelPlugin* CreatePlayerKernelPlugin();

// The path the library is loaded from: libplaylib.so in the folder of the
// program's own module; empty when that folder is not known.
std::string GetPlayerLibraryPath();
// The file of the module that holds `address` (empty when none).
std::string GetModuleFromAddress(const void* address);
// Loads the library once for the run and calls its "start"; true when it
// is loaded with all four exports.
bool LoadPlayerLibrary(PlayerHost* host);
// The end of the run: "stop", then the library is unloaded.
void UnloadPlayerLibrary();
// For tests: how often the library was loaded and started in this run.
int PlayerLibraryLoads();

// ---- the display window ----

class CVideoWndUI : public QWidget {
    Q_OBJECT
public:
    explicit CVideoWndUI(QWidget* parent);
    ~CVideoWndUI() override;

    // A new player bound to this window; false without one.
    bool CreatePlayer();
    void ReleasePlayer();
    // Opens a found file: its name, its extents on the device, the
    // device's path (whole, any bytes), the file's size and the bytes of
    // its first extent before the file starts (a rebuilt camera stream
    // begins inside a sector). False when no player could be made or the
    // player refused the file.
    bool OpenFile(const std::u16string& name, const std::vector<PlayExtent>& extents, const std::string& devicePath,
                  std::uint64_t fileSize, std::uint64_t firstRunSkip = 0);
    void MoveVideoWindow(int left, int top, int right, int bottom);
    void ShowVideoWindow(bool show);

    // The player's notices and the window's messages.
    std::intptr_t WndMediaDisplayProc(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam);

    Player* GetPlayer() const { return player_; }
    int Duration() const { return duration_; }
    const std::string& ErrorText() const { return errorText_; }
    QImage LastFrame() const;
    platform::ui::WindowHandle Handle() const { return registered_.handle(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    static void OnNotice(void* context, std::uint32_t message, std::uint64_t wParam, std::int64_t lParam);
    static void OnFrame(void* context, const std::uint8_t* pixels, std::int32_t width, std::int32_t height,
                        std::int32_t stride);
    void PostToParent(std::uintptr_t wParam, std::intptr_t lParam);

    Player* player_ = nullptr;
    std::unique_ptr<PlayContext> context_;
    std::u16string contextPath_;
    std::vector<PlayExtent> contextExtents_;
    std::string contextDevice_;
    PlayerSink sink_{};
    bool pressed_ = false;
    int duration_ = -1;
    std::string errorText_;
    mutable std::mutex frameMutex_;
    QImage frame_;
    platform::ui::RegisteredWindow registered_;
};

// The playback error text for a notice (error type, detail flag).
std::string PlaybackErrorText(std::uint64_t errorType, std::int64_t detail);
