// Whether a found file's bytes pass its own format's check: a JPEG whose
// entropy-coded data decodes to its end marker without a corrupt-data
// warning (libjpeg), a PNG whose every chunk has its CRC up to IEND, a ZIP
// (and the Office and OpenDocument files built on it) whose every local
// header leads to the next and whose every member inflates to its CRC
// (zlib), walked from its end record and central directory, each member
// where the directory puts it, whatever lies before the first (a
// self-extracting stub, other bytes). A carved file that runs on into another file's clusters, a
// deleted photo whose clusters were written again, a lost volume's file
// that a new file system's tables overwrote: their own format says so,
// where the extents cannot. Bytes after a JPEG's end marker, a PNG's IEND
// or a ZIP's end record are no damage (phones and cameras put trailers and
// second pictures there).
//
// A check that cannot decide leaves the file as it is: a variant the
// libraries do not read (12-bit or lossless JPEG, Apple's CgBI PNG,
// encrypted members or methods other than stored and deflate, an APK's
// signing block or other bytes no member of a ZIP accounts for, a part of
// a split archive), work past its bound, or bytes that could not be read.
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
    // Sound: where the format's own end falls (past a JPEG's end marker,
    // a PNG's IEND chunk, a ZIP's end record and its comment); 0: not known.
    // Only padding follows it, within the file's last cluster.
    std::uint64_t end = 0;
};

// JPEG, PNG, the ZIP family (ZIP, docx, xlsx, pptx, jar, xps, cdr and the
// carved ZIPs of other kinds); None for every other type id.
ContentFormat ContentFormatOfType(std::int32_t typeId);
// The same for a file by its type id, else by its name: the ZIP-based
// kinds the catalogue has no type for (apk, epub, OpenDocument files and
// their templates, whl, ...) are listed by their names' type, unknown.
ContentFormat ContentFormatOfNode(const CFileNode& node);

// The bytes a check reads, window after window from the file's start.
class ContentSource {
public:
    virtual ~ContentSource() = default;
    // At most `want` bytes of the file from `offset` on, valid until the
    // next call: fewer only at the file's end (none past it); nothing when
    // they could not be read (the check then cannot decide).
    virtual std::optional<ByteView> Read(std::uint64_t offset, std::size_t want) = 0;
    // The file's size in bytes (a ZIP is read from its end).
    virtual std::uint64_t Size() const = 0;
};

// A file held in memory.
class MemoryContentSource final : public ContentSource {
public:
    explicit MemoryContentSource(ByteView bytes) : bytes_(bytes) {}
    std::optional<ByteView> Read(std::uint64_t offset, std::size_t want) override;
    std::uint64_t Size() const override { return bytes_.size(); }

private:
    ByteView bytes_;
};

// Checks a file whose type calls for `expected` (not None). A ZIP's end
// record and directory decide a file of the ZIP family, or one that starts
// as a ZIP, whatever its first bytes; else its first bytes choose the check
// (a PNG named .jpg is checked as a PNG), and bytes that start with no
// signature of the three are damaged, or undecided where they are another
// format's (FoundContentRules.h: JudgeUnsignedStart).
// `clusterBytes`: the cluster size of the volume that holds the file (0:
// none known, a carved file): padding after the format's end proves the end
// only within the file's last cluster (PaddingWithinLastCluster).
// Bounded: each check reads the file about once (a ZIP its end and
// directory first, then its members front to back); a JPEG's decoder takes
// at most kJpegCheckMemory, a ZIP's members inflate to at most
// kInflateFloorBytes + kInflatePerFileByte bytes per byte of the file: past
// that its members are stepped over unread and it is undecided.
ContentCheckResult CheckFileContent(ContentFormat expected, ContentSource& source, std::uint64_t clusterBytes);
// The same for bytes in memory, by the file's type id (Undecided for a type
// that is not checked).
ContentCheckResult CheckFileContent(std::int32_t typeId, ByteView bytes, std::uint64_t clusterBytes);

// The memory a JPEG check may take for its decoder (a progressive picture
// holds all its coefficients): a larger picture is left undecided.
constexpr std::size_t kJpegCheckMemory = 32u << 20;
// The bytes a ZIP's members may inflate to. Inflating and summing a byte
// costs about what reading one from a fast medium does, so a file costs at
// most a few reads of it; ordinary archives (office XML, class files,
// text) pack a few to a few tens of bytes in one and stay within it, a run
// of zeros packed a thousandfold does not.
constexpr std::uint64_t kInflateFloorBytes = 64u << 20;
constexpr std::uint64_t kInflatePerFileByte = 16;

// A ZIP's end record is looked for this far from the file's end: its
// comment (up to 64 KiB) and what a writer or a phone put after it.
constexpr std::uint64_t kZipEndSearchBytes = 256u << 10;
// Where a ZIP's check starts reading its directory, as the last end record
// in `tail` (the file's bytes from `tailAt` to its end of `size`) records
// it: the bytes the check reads before its members, which may begin before
// the tail. Nothing when the tail holds no end record (the check then
// reads nothing before it either).
std::optional<std::uint64_t> ZipDirectoryStart(ByteView tail, std::uint64_t tailAt, std::uint64_t size);

struct CPartInfo;
// Whether the bytes of `node` of `record` need their format's check: a file
// of a checked type that is carved, deleted, or of a volume rebuilt or
// found lost (its extents may hold what was written after it). The live
// entries of a volume as it stands hold their own bytes: they need none.
bool ContentCheckWanted(const CPartInfo& record, const CFileNode& node);
