// The preview worker's unit of work and its result. A payload is one block
// of fixed layout, little-endian, fields back to back:
//   offset 0      1 byte  kind (a picture type, 149 bytes, 161 text, 46 thumbnail)
//   offset 1      u32 A   length of the binary part (0: none)
//   offset 5      u32 B   length of the text part with its 2-byte terminator (0: none)
//   offset 9      A bytes the binary part
//   offset 9 + A  B bytes the text part, UTF-16LE, ending in 0x0000
// Payloads are immutable once made and shared: the preview cache, the nodes
// (by key) and the views that draw them each hold one as a shared pointer,
// so no holder frees one another still uses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "Base/TaggedMemory.h"
#include "DiskScan/ContentCheck.h"
#include "FileModel/ModelCore.h"

constexpr std::uint32_t kPreviewForWindow = 1;  // PreviewRequest::kind: the preview window
constexpr std::uint32_t kContentCheck = 0;      // PreviewRequest::kind: a thumbnail-view cell

struct PreviewRequest {
    std::uint32_t kind = kContentCheck;
    PartId part = 0;              // the record the node was reached through
    std::uint32_t nodeId = 0;     // its id there
    std::uint64_t startLba = 0;
    std::uint64_t size = 0;       // the bytes to read (a large file's first 1 MB for a preview)
    std::uint64_t fileSize = 0;   // the node's size
    std::uint32_t type = 0;       // FileTypeId, perhaps replaced (see QueuePreview)
    bool resident = false;        // data inside the NTFS file record
    std::uint64_t generation = 0; // the model's generation when it was queued
    // The check the file's bytes get once read whole, when its node wants
    // one and has none yet (ContentCheckWanted).
    ContentFormat checkFormat = ContentFormat::None;
    std::uint64_t clusterBytes = 0;  // of the node's volume, for that check (0: none known)
};

class PreviewPayload {
public:
    static constexpr std::size_t kHeaderBytes = 9;
    static constexpr std::size_t kKindOffset = 0;
    static constexpr std::size_t kBinaryLengthOffset = 1;
    static constexpr std::size_t kTextLengthOffset = 5;

    PreviewPayload(const PreviewPayload&) = delete;
    PreviewPayload& operator=(const PreviewPayload&) = delete;

    std::uint8_t kind() const { return block_.get()[kKindOffset]; }
    std::uint32_t binaryLength() const;  // A
    std::uint32_t textLength() const;    // B
    std::span<const std::byte> binary() const;
    // The text part up to its first zero unit (empty when there is none).
    std::u16string text() const;
    // The whole block, 9 + A + B bytes.
    std::span<const std::byte> bytes() const;
    // The block's address: what a node keeps to find its payload again.
    const std::uint8_t* key() const { return block_.get(); }

private:
    friend std::unique_ptr<PreviewPayload> MakePreviewPayload(std::uint8_t, std::span<const std::byte>,
                                                              const char16_t*, std::size_t);
    PreviewPayload(std::uint8_t* block, std::size_t size) : block_(block), size_(size) {}

    std::unique_ptr<std::uint8_t, MemBlockDeleter> block_;
    std::size_t size_ = 0;
};
using PreviewPayloadPtr = std::shared_ptr<const PreviewPayload>;

// The longest text part, without its terminator: 8192 UTF-16 units.
constexpr std::size_t kMaxPayloadTextBytes = 0x4000;

// A payload of the kind with a copy of the binary part and of the first
// `textBytes` bytes of `text` (cut to 16384, an odd byte dropped), leading
// CR, LF and blanks removed and the rest zero-padded; a null text or 0
// bytes gives no text part. The binary part is at most 4 GB - 1; longer
// parts are cut (callers pass at most 32 MB).
std::unique_ptr<PreviewPayload> MakePreviewPayload(std::uint8_t kind, std::span<const std::byte> binary,
                                                   const char16_t* text, std::size_t textBytes);
// The same with the text of a string; an empty string gives no text part.
std::unique_ptr<PreviewPayload> MakeTextPayload(std::uint8_t kind, std::span<const std::byte> binary,
                                                std::u16string_view text);

// WM_PREVIEW_READY carries a payload in its wParam: the sender passes
// ownership with PassPreviewPayload; a receiver that takes it (answers
// non-zero) adopts it with TakePreviewPayload. A payload nobody took is
// freed by the sender.
std::uintptr_t PassPreviewPayload(std::unique_ptr<PreviewPayload>& payload);
std::unique_ptr<PreviewPayload> TakePreviewPayload(std::uintptr_t wParam);
