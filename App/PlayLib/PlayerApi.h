// The player library's interface, shared by the program and libplaylib.so:
// the open record, the player object's operations in their slot order, the
// sink that takes the player's notices and frames, and the four exports.
// Both sides are built from this header in this tree (64-bit, little-endian).
#pragma once

#include <cstddef>
#include <cstdint>

// Notices the player sends through its sink (window-message numbers).
constexpr std::uint32_t kPlayerNoticeLoaded = 0x400 + 500;  // wParam: duration in ms when not 0
constexpr std::uint32_t kPlayerNoticeResume = 0x400 + 504;
constexpr std::uint32_t kPlayerNoticeError = 0x400 + 507;   // wParam: error type 0-3, lParam: detail flag

// Error types of kPlayerNoticeError.
constexpr std::uint64_t kPlayErrorFileGone = 0;
constexpr std::uint64_t kPlayErrorCannotPlay = 1;
constexpr std::uint64_t kPlayErrorNotMedia = 2;
constexpr std::uint64_t kPlayErrorBadMedia = 3;

// One extent of the file on the device; a hole reads as zeros.
struct PlayExtent {
    std::uint64_t startLba;
    std::uint64_t sectorCount;
};
constexpr std::uint64_t kPlayHoleLba = ~std::uint64_t{0};

// What Player::Open plays: the file's bytes are its extents on the device,
// in order, cut to the file size, the first `firstRunSkip` bytes of the
// first extent left out. The record and what it points to stay valid until
// the next Open or the player's release.
struct PlayContext {
    std::int32_t reserved0 = 0;
    std::int32_t reserved4 = -1;
    std::int32_t reserved8 = -1;
    std::uint32_t pad12 = 0;
    std::uint64_t fileSize = ~std::uint64_t{0};   // ~0: unknown, read to the extents' end
    std::int32_t reserved24 = -1;
    std::uint32_t pad28 = 0;
    double startPosition = -1.0;
    double reserved40 = 0.0;
    double reserved48 = 0.0;
    std::uint64_t firstRunSkip = 0;               // bytes
    const char16_t* path = nullptr;               // the file's name, zero-terminated (for messages)
    std::uint64_t extentCount = 0;
    const PlayExtent* extents = nullptr;
    const char* devicePath = nullptr;             // raw bytes of the device or image path
    std::uint64_t devicePathLength = 0;           // its length: the path passes whole
};
static_assert(offsetof(PlayContext, fileSize) == 16);
static_assert(offsetof(PlayContext, startPosition) == 32);
static_assert(offsetof(PlayContext, firstRunSkip) == 56);
static_assert(sizeof(PlayContext) == 104);

// Where the player's notices and frames go. Both calls come from the
// player's own threads; frames are 32-bit pixels, blue first (0xAARRGGBB
// read as a little-endian word), alpha unused.
struct PlayerSink {
    void* context = nullptr;
    void (*notify)(void* context, std::uint32_t message, std::uint64_t wParam, std::int64_t lParam) = nullptr;
    void (*frame)(void* context, const std::uint8_t* pixels, std::int32_t width, std::int32_t height,
                  std::int32_t stride) = nullptr;
};

// The player object; positions are milliseconds, and the position at the
// end of the media is its duration.
class Player {
public:
    virtual void Unused0() {}
    virtual bool Init() = 0;
    // Stops, frees the player and deletes the object.
    virtual void Release() = 0;
    virtual void Unused3() {}
    // The sink for notices and frames; the player keeps the pointer.
    virtual bool SetWindow(const PlayerSink* sink) = 0;
    virtual bool Open(const PlayContext* context) = 0;
    virtual bool Play() = 0;
    virtual bool Stop() = 0;
    virtual bool Pause() = 0;
    virtual void Unused9() {}
    virtual void Unused10() {}
    virtual void Unused11() {}
    virtual void Unused12() {}
    virtual void Unused13() {}
    virtual bool Seek(double positionMs) = 0;
    virtual bool GetPosition(double* positionMs) = 0;

protected:
    virtual ~Player() = default;
};

// The library's exports: "start" once with the host, "get" and "fetch" a
// new player each, "stop" once at the end.
extern "C" {
using PlayStartFn = int (*)(void* host);
using PlayGetFn = Player* (*)();
using PlayStopFn = void (*)();
using PlayFetchFn = Player* (*)();
}

constexpr const char* kPlayerLibraryName = "libplaylib.so";
