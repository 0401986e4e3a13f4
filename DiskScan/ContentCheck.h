// Whether a found file's bytes pass its own format's check: a JPEG whose
// entropy-coded data decodes to its end marker without a corrupt-data
// warning (libjpeg), a PNG whose every chunk has its CRC up to IEND, a ZIP
// (and the Office and OpenDocument files built on it) whose every local
// header leads to the next and whose every member inflates to its CRC
// (zlib). A carved file that runs on into another file's clusters, a
// deleted photo whose clusters were written again, a lost volume's file
// that a new file system's tables overwrote: their own format says so,
// where the extents cannot. Bytes after a JPEG's end marker, a PNG's IEND
// or a ZIP's end record are no damage (phones and cameras put trailers and
// second pictures there).
//
// A check that cannot decide leaves the file as it is: a variant the
// libraries do not read (12-bit or lossless JPEG, encrypted members or
// methods other than stored and deflate), or bytes that could not be read.
// A sound file must never be called damaged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "Base/Bytes.h"
#include "Base/FileNode.h"

// The check a type of file gets.
enum class ContentFormat : std::uint8_t {
    None,  // its bytes do not prove themselves: not checked
    Jpeg,
    Png,
    Zip,
};

struct ContentCheckResult {
    ContentCheck verdict = ContentCheck::Undecided;
    // Damaged: the byte from which on the content fails its check (where
    // the decoder or the walk found it out; the damage may begin earlier,
    // never later).
    std::uint64_t damagedAt = 0;
};

// JPEG, PNG, the ZIP family (ZIP, docx, xlsx, pptx, cdr and the carved ZIPs
// of other kinds); None for every other type id.
ContentFormat ContentFormatOfType(std::int32_t typeId);

// The bytes a check reads, window after window from the file's start.
class ContentSource {
public:
    virtual ~ContentSource() = default;
    // At most `want` bytes of the file from `offset` on, valid until the
    // next call: fewer only at the file's end (none past it); nothing when
    // they could not be read (the check then cannot decide).
    virtual std::optional<ByteView> Read(std::uint64_t offset, std::size_t want) = 0;
};

// A file held in memory.
class MemoryContentSource final : public ContentSource {
public:
    explicit MemoryContentSource(ByteView bytes) : bytes_(bytes) {}
    std::optional<ByteView> Read(std::uint64_t offset, std::size_t want) override;

private:
    ByteView bytes_;
};

// Checks a file whose type calls for `expected` (not None). Its first bytes
// choose the check (a PNG named .jpg is checked as a PNG); bytes that start
// with no signature of the three are undecided: a file of another format
// under the name (a GIF named .jpg, an encrypted Office file) is as likely
// as one whose start was written over.
// Bounded: each check reads the file once, front to back; a JPEG's decoder
// takes at most kJpegCheckMemory.
ContentCheckResult CheckFileContent(ContentFormat expected, ContentSource& source);
// The same for bytes in memory, by the file's type id (Undecided for a type
// that is not checked).
ContentCheckResult CheckFileContent(std::int32_t typeId, ByteView bytes);

// The memory a JPEG check may take for its decoder (a progressive picture
// holds all its coefficients): a larger picture is left undecided.
constexpr std::size_t kJpegCheckMemory = 32u << 20;

struct CPartInfo;
// Whether the bytes of `node` of `record` need their format's check: a file
// of a checked type that is carved, deleted, or of a volume rebuilt or
// found lost (its extents may hold what was written after it). The live
// entries of a volume as it stands hold their own bytes: they need none.
bool ContentCheckWanted(const CPartInfo& record, const CFileNode& node);
