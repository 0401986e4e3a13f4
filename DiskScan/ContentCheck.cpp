// The content checks of found files by their own formats; see ContentCheck.h.
#include "DiskScan/ContentCheck.h"

#include <algorithm>
#include <array>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

// jpeglib.h needs FILE and size_t declared before it, and jerror.h its
// configuration after it.
#include <jpeglib.h>
#include <jerror.h>
#include <zlib.h>

#include "Base/FileTypeId.h"
#include "Base/PartInfo.h"
#include "DiskScan/FoundContentRules.h"

namespace contentcheck {
namespace {

constexpr std::size_t kWindowBytes = 1u << 16;  // what a check asks of its source at a time
constexpr std::size_t kHeadBytes = 16;          // what the first bytes are told by

ContentCheckResult sound() { return {ContentCheck::Sound, 0}; }
ContentCheckResult undecided() { return {ContentCheck::Undecided, 0}; }
ContentCheckResult damagedAt(std::uint64_t offset) { return {ContentCheck::Damaged, offset}; }

bool startsWith(ByteView bytes, std::string_view text, std::size_t at = 0) {
    return bytes.size() >= at + text.size() && std::memcmp(bytes.data() + at, text.data(), text.size()) == 0;
}

// ---- reading a source in order ----

// The file's bytes from a position on, window by window; the bytes of the
// last windows stay held, so that a field spanning two windows, or a step
// back into them, reads nothing twice.
class Cursor {
public:
    explicit Cursor(ContentSource& source) : source_(source) {}

    std::uint64_t offset() const { return heldAt_ + at_; }
    bool failed() const { return failed_; }

    // Exactly `count` bytes (at most kWindowBytes) at the cursor, which
    // moves past them; nothing when the file ends first or a read fails.
    std::optional<ByteView> Take(std::size_t count) {
        if (!fill(count))
            return std::nullopt;
        const ByteView out = ByteView(held_).subspan(at_, count);
        at_ += count;
        return out;
    }
    // Up to `most` bytes at the cursor (none at the file's end), which moves
    // past them; nothing when a read fails.
    std::optional<ByteView> TakeSome(std::size_t most) {
        if (at_ == held_.size() && !fill(1))
            return failed_ ? std::nullopt : std::optional<ByteView>(ByteView{});
        const std::size_t n = std::min(most, held_.size() - at_);
        const ByteView out = ByteView(held_).subspan(at_, n);
        at_ += n;
        return out;
    }
    // Moves to `offset` of the file (past its end too: the next take then
    // finds nothing).
    void Seek(std::uint64_t offset) {
        if (offset >= heldAt_ && offset - heldAt_ <= held_.size()) {
            at_ = static_cast<std::size_t>(offset - heldAt_);
            return;
        }
        held_.clear();
        heldAt_ = offset;
        at_ = 0;
    }

private:
    // At least `count` bytes held from the cursor on.
    bool fill(std::size_t count) {
        if (held_.size() - at_ >= count)
            return true;
        // What lies before the cursor goes, but for a window's worth that a
        // step back may still want.
        if (at_ > kWindowBytes) {
            const std::size_t drop = at_ - kWindowBytes;
            held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(drop));
            heldAt_ += drop;
            at_ -= drop;
        }
        while (held_.size() - at_ < count) {
            const std::optional<ByteView> got = source_.Read(heldAt_ + held_.size(), kWindowBytes);
            if (!got) {
                failed_ = true;
                return false;
            }
            if (got->empty())
                return false;
            held_.insert(held_.end(), got->begin(), got->end());
        }
        return true;
    }

    ContentSource& source_;
    std::vector<std::byte> held_;
    std::uint64_t heldAt_ = 0;  // of held_[0] in the file
    std::size_t at_ = 0;        // the cursor in held_
    bool failed_ = false;
};

// ---- what the first bytes are ----

constexpr std::string_view kJpegHead("\xFF\xD8\xFF", 3);
constexpr std::string_view kPngHead("\x89PNG\r\n\x1A\n", 8);
constexpr std::string_view kZipLocal("PK\x03\x04", 4);
constexpr std::string_view kZipEnd("PK\x05\x06", 4);
constexpr std::string_view kZipSpan("PK\x07\x08", 4);    // a split archive's marker before its first header
constexpr std::string_view kZipSpanOld("PK00", 4);       // the same as old writers wrote it

// ---- PNG ----

// Every chunk from the signature on with its CRC, to IEND.
ContentCheckResult checkPng(ContentSource& source) {
    Cursor c(source);
    if (!c.Take(kPngHead.size()))
        return c.failed() ? undecided() : damagedAt(0);
    for (std::uint64_t chunks = 0;; ++chunks) {
        const std::uint64_t chunkAt = c.offset();
        const std::optional<ByteView> head = c.Take(8);
        if (!head)
            return c.failed() ? undecided() : damagedAt(chunkAt);
        const std::uint32_t length = (std::to_integer<std::uint32_t>((*head)[0]) << 24) |
                                     (std::to_integer<std::uint32_t>((*head)[1]) << 16) |
                                     (std::to_integer<std::uint32_t>((*head)[2]) << 8) |
                                     std::to_integer<std::uint32_t>((*head)[3]);
        std::array<std::byte, 4> type;
        std::copy_n(head->begin() + 4, 4, type.begin());
        bool letters = true;
        for (std::byte b : type) {
            const auto ch = std::to_integer<unsigned char>(b);
            letters = letters && ((ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z'));
        }
        if (length > 0x7FFFFFFFu || !letters)
            return damagedAt(chunkAt);
        if (chunks == 0 && (std::memcmp(type.data(), "IHDR", 4) != 0 || length != 13))
            return damagedAt(chunkAt);
        uLong crc = crc32(0L, reinterpret_cast<const Bytef*>(type.data()), 4);
        for (std::uint64_t left = length; left > 0;) {
            const std::optional<ByteView> part = c.TakeSome(static_cast<std::size_t>(std::min<std::uint64_t>(left, kWindowBytes)));
            if (!part)
                return undecided();
            if (part->empty())
                return damagedAt(chunkAt);
            crc = crc32(crc, reinterpret_cast<const Bytef*>(part->data()), static_cast<uInt>(part->size()));
            left -= part->size();
        }
        const std::optional<ByteView> stored = c.Take(4);
        if (!stored)
            return c.failed() ? undecided() : damagedAt(chunkAt);
        const std::uint32_t want = (std::to_integer<std::uint32_t>((*stored)[0]) << 24) |
                                   (std::to_integer<std::uint32_t>((*stored)[1]) << 16) |
                                   (std::to_integer<std::uint32_t>((*stored)[2]) << 8) |
                                   std::to_integer<std::uint32_t>((*stored)[3]);
        if (crc != want)
            return damagedAt(chunkAt);
        if (std::memcmp(type.data(), "IEND", 4) == 0)
            return sound();
    }
}

// ---- ZIP ----

constexpr std::uint32_t kLocalSig = 0x04034B50;
constexpr std::uint32_t kCentralSig = 0x02014B50;
constexpr std::uint32_t kEndSig = 0x06054B50;
constexpr std::uint32_t kEnd64Sig = 0x06064B50;
constexpr std::uint32_t kEnd64LocatorSig = 0x07064B50;
constexpr std::uint32_t kSignatureSig = 0x05054B50;
constexpr std::uint32_t kDescriptorSig = 0x08074B50;
constexpr std::uint32_t kSpanSig = 0x08074B50;
constexpr std::uint32_t kSpanOldSig = 0x30304B50;
constexpr std::uint16_t kFlagEncrypted = 0x0001;
constexpr std::uint16_t kFlagDescriptor = 0x0008;
constexpr std::uint16_t kMethodStored = 0;
constexpr std::uint16_t kMethodDeflate = 8;
constexpr std::uint32_t kZip64Marker = 0xFFFFFFFF;
constexpr std::uint16_t kZip64Tag = 0x0001;

struct Sums {
    uLong crc = crc32(0L, Z_NULL, 0);
    std::uint64_t packed = 0;    // bytes of data read
    std::uint64_t unpacked = 0;  // bytes of the member's content
};

enum class Step { Ok, Damaged, Undecided };

// A stored member of `size` bytes through its CRC.
Step storedMember(Cursor& c, std::uint64_t size, Sums& sums) {
    for (std::uint64_t left = size; left > 0;) {
        const std::optional<ByteView> part = c.TakeSome(static_cast<std::size_t>(std::min<std::uint64_t>(left, kWindowBytes)));
        if (!part)
            return Step::Undecided;
        if (part->empty())
            return Step::Damaged;
        sums.crc = crc32(sums.crc, reinterpret_cast<const Bytef*>(part->data()), static_cast<uInt>(part->size()));
        left -= part->size();
    }
    sums.packed = sums.unpacked = size;
    return Step::Ok;
}

// A deflated member inflated to its end; the cursor stops right after its
// last packed byte. `damageAt` gets where the stream broke.
Step deflatedMember(Cursor& c, Sums& sums, std::uint64_t& damageAt) {
    z_stream z{};
    if (inflateInit2(&z, -MAX_WBITS) != Z_OK)
        return Step::Undecided;
    struct End {
        z_stream& z;
        ~End() { inflateEnd(&z); }
    } end{z};
    std::array<Bytef, 1u << 16> out;
    const std::uint64_t start = c.offset();
    for (;;) {
        const std::uint64_t at = c.offset();
        const std::optional<ByteView> part = c.TakeSome(kWindowBytes);
        if (!part)
            return Step::Undecided;
        if (part->empty()) {
            damageAt = at;
            return Step::Damaged;
        }
        z.next_in = const_cast<Bytef*>(reinterpret_cast<const Bytef*>(part->data()));
        z.avail_in = static_cast<uInt>(part->size());
        int r = Z_OK;
        while (r == Z_OK && (z.avail_in > 0 || z.avail_out == 0)) {
            z.next_out = out.data();
            z.avail_out = static_cast<uInt>(out.size());
            r = inflate(&z, Z_NO_FLUSH);
            const std::size_t made = out.size() - z.avail_out;
            sums.crc = crc32(sums.crc, out.data(), static_cast<uInt>(made));
            sums.unpacked += made;
            if (r == Z_BUF_ERROR && z.avail_in == 0)
                r = Z_OK;  // wants more input
        }
        if (r == Z_STREAM_END) {
            // The bytes after the stream's end belong to what follows.
            const std::uint64_t used = part->size() - z.avail_in;
            sums.packed = at + used - start;
            c.Seek(at + used);
            return Step::Ok;
        }
        if (r != Z_OK) {
            damageAt = at + (part->size() - z.avail_in);
            return Step::Damaged;
        }
    }
}

struct ZipWalk {
    ContentSource& source;
    bool undecidedMember = false;

    ContentCheckResult run();
};

std::uint16_t le16(ByteView b, std::size_t at) { return leAt<std::uint16_t>(b, at); }
std::uint32_t le32(ByteView b, std::size_t at) { return leAt<std::uint32_t>(b, at); }
std::uint64_t le64(ByteView b, std::size_t at) { return leAt<std::uint64_t>(b, at); }

// The Zip64 sizes of a local header's extra field, where its 32-bit sizes
// say they are there: unpacked first, then packed.
void zip64Sizes(ByteView extra, std::uint64_t& unpacked, std::uint64_t& packed, bool& wide) {
    for (std::size_t at = 0; at + 4 <= extra.size();) {
        const std::uint16_t tag = le16(extra, at);
        const std::size_t length = le16(extra, at + 2);
        if (extra.size() - at - 4 < length)
            return;
        if (tag == kZip64Tag) {
            wide = true;
            std::size_t field = at + 4;
            if (unpacked == kZip64Marker && length >= field - at - 4 + 8) {
                unpacked = le64(extra, field);
                field += 8;
            }
            if (packed == kZip64Marker && at + 4 + length >= field + 8)
                packed = le64(extra, field);
            return;
        }
        at += 4 + length;
    }
}

ContentCheckResult ZipWalk::run() {
    Cursor c(source);
    bool first = true;
    for (;;) {
        const std::uint64_t offset = c.offset();
        // A record cut by the file's end: what should follow is missing.
        auto cut = [&] { return c.failed() ? undecided() : damagedAt(offset); };
        const std::optional<ByteView> sigBytes = c.Take(4);
        if (!sigBytes)
            return cut();
        const std::uint32_t sig = le32(*sigBytes, 0);
        if (first && (sig == kSpanSig || sig == kSpanOldSig))
            continue;
        first = false;
        if (sig == kLocalSig) {
            const std::optional<ByteView> fixed = c.Take(26);
            if (!fixed)
                return cut();
            const ByteView h = *fixed;  // the header from its byte 4
            const std::uint16_t flags = le16(h, 2);
            const std::uint16_t method = le16(h, 4);
            const std::uint32_t crc = le32(h, 10);
            std::uint64_t packed = le32(h, 14);
            std::uint64_t unpacked = le32(h, 18);
            const std::uint16_t nameLength = le16(h, 22);
            const std::uint16_t extraLength = le16(h, 24);
            if (nameLength > 0 && !c.Take(nameLength))
                return cut();
            bool wide = false;
            if (extraLength > 0) {
                const std::optional<ByteView> extra = c.Take(extraLength);
                if (!extra)
                    return cut();
                zip64Sizes(*extra, unpacked, packed, wide);
            }
            const bool described = (flags & kFlagDescriptor) != 0;
            const std::uint64_t dataAt = c.offset();
            const bool sizeKnown = !described || (packed != 0 && packed != kZip64Marker);
            if ((flags & kFlagEncrypted) || (method != kMethodStored && method != kMethodDeflate)) {
                // Not this check's to read: stepped over when its size is
                // known; otherwise nothing after it can be found.
                if (!sizeKnown)
                    return undecided();
                undecidedMember = true;
                c.Seek(dataAt + packed);
                continue;
            }
            Sums sums;
            std::uint64_t breaks = dataAt;
            Step s = Step::Ok;
            if (method == kMethodStored) {
                if (!sizeKnown)
                    return undecided();  // its end is told by nothing but a search
                s = storedMember(c, packed, sums);
                breaks = c.offset();
            } else {
                s = deflatedMember(c, sums, breaks);
            }
            if (s == Step::Undecided)
                return undecided();
            if (s == Step::Damaged)
                return damagedAt(std::max(breaks, dataAt));
            std::uint64_t wantCrc = crc;
            std::uint64_t wantUnpacked = unpacked;
            const std::uint64_t dataEnd = dataAt + sums.packed;
            if (described) {
                // CRC and sizes follow the data, with or without a signature,
                // the sizes 8 bytes wide in a Zip64 archive. The packed size
                // must be what the stream took.
                const std::optional<ByteView> v = c.TakeSome(24);
                if (!v)
                    return undecided();
                const std::size_t head = le32(*v, 0) == kDescriptorSig ? 4 : 0;
                const bool fitsWide = v->size() >= head + 20 && le64(*v, head + 4) == sums.packed;
                const bool fitsNarrow = v->size() >= head + 12 && le32(*v, head + 4) == (sums.packed & 0xFFFFFFFF);
                if (!fitsWide && !fitsNarrow)
                    return damagedAt(dataEnd);
                const bool useWide = fitsWide && (wide || !fitsNarrow);
                wantCrc = le32(*v, head);
                wantUnpacked = useWide ? le64(*v, head + 12) : le32(*v, head + 8);
                c.Seek(dataEnd + head + (useWide ? 20 : 12));
            } else if (sums.packed != packed) {
                // The header's size and the stream's end disagree.
                return damagedAt(dataAt + std::min(sums.packed, packed));
            }
            const bool unpackedOk = wantUnpacked == sums.unpacked || wantUnpacked == (sums.unpacked & 0xFFFFFFFF);
            if (sums.crc != wantCrc || !unpackedOk)
                return damagedAt(dataAt);
            continue;
        }
        if (sig == kCentralSig) {
            const std::optional<ByteView> fixed = c.Take(42);
            if (!fixed)
                return cut();
            c.Seek(offset + 46ull + le16(*fixed, 24) + le16(*fixed, 26) + le16(*fixed, 28));
            continue;
        }
        if (sig == kEnd64Sig) {
            const std::optional<ByteView> size = c.Take(8);
            if (!size)
                return cut();
            const std::uint64_t rest = le64(*size, 0);
            if (rest < 44 || rest > (1ull << 32))
                return damagedAt(offset);
            c.Seek(offset + 12 + rest);
            continue;
        }
        if (sig == kEnd64LocatorSig) {
            c.Seek(offset + 20);
            continue;
        }
        if (sig == kSignatureSig) {
            const std::optional<ByteView> size = c.Take(2);
            if (!size)
                return cut();
            c.Seek(offset + 6ull + le16(*size, 0));
            continue;
        }
        if (sig == kEndSig) {
            // The end record itself must be there; its comment and what
            // follows are no member's.
            if (!c.Take(18))
                return cut();
            return undecidedMember ? undecided() : sound();
        }
        return damagedAt(offset);
    }
}

// ---- JPEG ----

// libjpeg's errors and warnings: the ones that say the data is damaged.
bool isDamageWarning(int code) {
    switch (code) {
    case JWRN_EXTRANEOUS_DATA:
    case JWRN_HIT_MARKER:
    case JWRN_HUFF_BAD_CODE:
    case JWRN_JPEG_EOF:
    case JWRN_MUST_RESYNC:
#if JPEG_LIB_VERSION >= 70 || defined(D_ARITH_CODING_SUPPORTED) || defined(C_ARITH_CODING_SUPPORTED)
    case JWRN_ARITH_BAD_CODE:
#endif
        return true;
    default:
        return false;
    }
}

// A stop that says nothing of the data: a variant or a size the library
// does not read, or its own limits.
bool isUndecidedError(int code) {
    switch (code) {
    case JERR_ARITH_NOTIMPL:
    case JERR_BAD_PRECISION:
    case JERR_NOT_COMPILED:
    case JERR_NOTIMPL:
    case JERR_SOF_UNSUPPORTED:
    case JERR_CONVERSION_NOTIMPL:
    case JERR_FRACT_SAMPLE_NOTIMPL:
    case JERR_NO_BACKING_STORE:
    case JERR_OUT_OF_MEMORY:
    case JERR_IMAGE_TOO_BIG:
    case JERR_WIDTH_OVERFLOW:
    case JERR_BAD_ALLOC_CHUNK:
    case JERR_BAD_ALIGN_TYPE:
    case JERR_BAD_POOL_ID:
    case JERR_BAD_STATE:
    case JERR_BAD_BUFFER_MODE:
    case JERR_BAD_VIRTUAL_ACCESS:
    case JERR_VIRTUAL_BUG:
    case JERR_BAD_DCTSIZE:
    case JERR_BAD_LIB_VERSION:
    case JERR_BAD_STRUCT_SIZE:
    case JERR_BUFFER_SIZE:
    case JERR_CANT_SUSPEND:
    case JERR_EMPTY_IMAGE:  // DNL: not read by the library
        return true;
    default:
        return false;
    }
}

struct JpegCheck {
    jpeg_error_mgr err{};  // first: libjpeg's callbacks get its address as the check's
    jpeg_source_mgr src{};
    std::jmp_buf jump;
    ContentSource* source = nullptr;
    std::uint64_t windowAt = 0;  // offset of the window src points into
    std::uint64_t nextAt = 0;    // where the next window starts
    const JOCTET* windowStart = nullptr;
    bool decoding = false;       // past the header: the entropy-coded data is being read
    ContentCheckResult result = undecided();

    std::uint64_t consumed() const {
        return windowAt + static_cast<std::uint64_t>(src.next_input_byte - windowStart);
    }
    [[noreturn]] void stop(ContentCheckResult r) {
        result = r;
        std::longjmp(jump, 1);
    }
};

JpegCheck& checkOf(j_common_ptr cinfo) { return *reinterpret_cast<JpegCheck*>(cinfo->err); }
JpegCheck& checkOf(j_decompress_ptr cinfo) { return *reinterpret_cast<JpegCheck*>(cinfo->err); }

void jpegErrorExit(j_common_ptr cinfo) {
    JpegCheck& check = checkOf(cinfo);
    const int code = cinfo->err->msg_code;
    // An unknown marker before the first scan is a variant (JPEG-LS); amid
    // or after the entropy-coded data it is another file's bytes.
    if (isUndecidedError(code) || (code == JERR_UNKNOWN_MARKER && !check.decoding))
        check.stop(undecided());
    check.stop(damagedAt(check.consumed()));
}

void jpegMessage(j_common_ptr cinfo, int level) {
    if (level == -1 && isDamageWarning(cinfo->err->msg_code)) {
        JpegCheck& check = checkOf(cinfo);
        check.stop(damagedAt(check.consumed()));
    }
}

void jpegInitSource(j_decompress_ptr) {}
void jpegTermSource(j_decompress_ptr) {}

boolean jpegFill(j_decompress_ptr cinfo) {
    JpegCheck& check = checkOf(cinfo);
    const std::optional<ByteView> got = check.source->Read(check.nextAt, kWindowBytes);
    if (!got)
        check.stop(undecided());
    // The file ended before its end marker: cut, or its length was wrong.
    if (got->empty())
        check.stop(damagedAt(check.nextAt));
    check.windowAt = check.nextAt;
    check.nextAt += got->size();
    check.windowStart = reinterpret_cast<const JOCTET*>(got->data());
    check.src.next_input_byte = check.windowStart;
    check.src.bytes_in_buffer = got->size();
    return TRUE;
}

void jpegSkip(j_decompress_ptr cinfo, long count) {
    if (count <= 0)
        return;
    JpegCheck& check = checkOf(cinfo);
    const auto n = static_cast<std::uint64_t>(count);
    if (n <= check.src.bytes_in_buffer) {
        check.src.next_input_byte += n;
        check.src.bytes_in_buffer -= n;
        return;
    }
    // Past this window: the next one starts after the skipped bytes.
    check.nextAt = check.consumed() + n;
    check.windowAt = check.nextAt;
    check.windowStart = check.src.next_input_byte = nullptr;
    check.src.bytes_in_buffer = 0;
}

// Runs the decoder over the whole file; longjmp lands in checkJpeg. No C++
// object with a destructor lives here.
void decodeJpeg(jpeg_decompress_struct& cinfo, JpegCheck& check) {
    jpeg_read_header(&cinfo, TRUE);
    // Every coefficient is decoded, nothing more is drawn than an eighth of
    // each block: the entropy-coded data is all the check looks at.
    cinfo.scale_num = 1;
    cinfo.scale_denom = 8;
    cinfo.dct_method = JDCT_IFAST;
    cinfo.do_fancy_upsampling = FALSE;
    cinfo.do_block_smoothing = FALSE;
    if (cinfo.jpeg_color_space == JCS_YCbCr || cinfo.jpeg_color_space == JCS_GRAYSCALE)
        cinfo.out_color_space = JCS_GRAYSCALE;
    check.decoding = true;
    jpeg_start_decompress(&cinfo);
    const JDIMENSION stride = cinfo.output_width * static_cast<JDIMENSION>(cinfo.output_components);
    JSAMPARRAY row = (*cinfo.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&cinfo), JPOOL_IMAGE,
                                                 stride > 0 ? stride : 1, 1);
    while (cinfo.output_scanline < cinfo.output_height)
        jpeg_read_scanlines(&cinfo, row, 1);
    // To the end marker: the scans a progressive picture holds after its
    // last line are read too.
    jpeg_finish_decompress(&cinfo);
}

ContentCheckResult checkJpeg(ContentSource& source) {
    JpegCheck check;
    check.source = &source;
    jpeg_decompress_struct cinfo{};
    cinfo.err = jpeg_std_error(&check.err);
    check.err.error_exit = jpegErrorExit;
    check.err.emit_message = jpegMessage;
    check.src.init_source = jpegInitSource;
    check.src.fill_input_buffer = jpegFill;
    check.src.skip_input_data = jpegSkip;
    check.src.resync_to_restart = jpeg_resync_to_restart;
    check.src.term_source = jpegTermSource;
    if (setjmp(check.jump) != 0) {
        jpeg_destroy_decompress(&cinfo);
        return check.result;
    }
    jpeg_create_decompress(&cinfo);
    cinfo.mem->max_memory_to_use = static_cast<long>(kJpegCheckMemory);
    cinfo.src = &check.src;
    decodeJpeg(cinfo, check);
    jpeg_destroy_decompress(&cinfo);
    return sound();
}

}  // namespace
}  // namespace contentcheck

using namespace contentcheck;

std::optional<ByteView> MemoryContentSource::Read(std::uint64_t offset, std::size_t want) {
    if (offset >= bytes_.size())
        return ByteView{};
    return bytes_.subspan(static_cast<std::size_t>(offset),
                          static_cast<std::size_t>(std::min<std::uint64_t>(want, bytes_.size() - offset)));
}

ContentFormat ContentFormatOfType(std::int32_t typeId) {
    switch (typeId) {
    case FileTypeId::Jpeg: return ContentFormat::Jpeg;
    case FileTypeId::Png: return ContentFormat::Png;
    case FileTypeId::Zip:
    case FileTypeId::Docx:
    case FileTypeId::Xlsx:
    case FileTypeId::Pptx:
    case FileTypeId::Cdr:
    case FileTypeId::Jar:
    case FileTypeId::Xps:
        return ContentFormat::Zip;
    default: return ContentFormat::None;
    }
}

ContentCheckResult CheckFileContent(ContentFormat expected, ContentSource& source) {
    if (expected == ContentFormat::None)
        return undecided();
    std::vector<std::byte> head;
    while (head.size() < kHeadBytes) {
        const std::optional<ByteView> got = source.Read(head.size(), kHeadBytes - head.size());
        if (!got)
            return undecided();
        if (got->empty())
            break;
        head.insert(head.end(), got->begin(), got->end());
    }
    const ByteView h(head);
    if (startsWith(h, kJpegHead))
        return JudgeJpegEnd(checkJpeg(source), source);
    if (startsWith(h, kPngHead))
        return checkPng(source);
    if (startsWith(h, kZipLocal) || startsWith(h, kZipEnd) ||
        ((startsWith(h, kZipSpan) || startsWith(h, kZipSpanOld)) && startsWith(h, kZipLocal, 4)))
        return ZipWalk{source}.run();
    // No check's signature where the file starts: another format under
    // this name, or the start written over (FoundContentRules.h).
    return JudgeUnsignedStart(expected, h);
}

ContentCheckResult CheckFileContent(std::int32_t typeId, ByteView bytes) {
    MemoryContentSource source(bytes);
    return CheckFileContent(ContentFormatOfType(typeId), source);
}

bool ContentCheckWanted(const CPartInfo& record, const CFileNode& node) {
    if (node.isFolder() || node.size == 0 || ContentFormatOfType(node.typeId) == ContentFormat::None)
        return false;
    switch (record.fileSysType) {
    case kFsCarved:
    case kFsFoundFat32:
    case kFsFoundExfat:
        return true;
    default:
        break;
    }
    // A volume rebuilt from the structures the scan found has no known end.
    if (record.sectorCount >= kUnknownSectorCount)
        return true;
    // A deleted entry whose data is still allocated (a copy of a live one) is
    // as live as that one.
    return node.kind() == kKindDeletedFile && !(node.flags & kNodeLiveData);
}
