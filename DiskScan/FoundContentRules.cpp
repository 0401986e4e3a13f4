// The rules on a found file's content beyond its format's check; see
// FoundContentRules.h.
#include "DiskScan/FoundContentRules.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

namespace foundcontent {
namespace {

constexpr std::size_t kWindow = 1u << 16;

bool startsWith(ByteView b, std::string_view text, std::size_t at = 0) {
    return b.size() >= at + text.size() && std::memcmp(b.data() + at, text.data(), text.size()) == 0;
}

// Other formats a file may be under a checked type's name: their bytes are
// the file's own for all its start tells.
bool otherFormat(ContentFormat expected, ByteView h) {
    // JPEG 2000 and JPEG XL, bare or boxed, among them.
    static constexpr std::string_view kImages[] = {
        "GIF87a", "GIF89a", "BM", std::string_view("II*\0", 4), std::string_view("MM\0*", 4), "RIFF", "8BPS",
        std::string_view("\0\0\1\0", 4), std::string_view("\0\0\0\x0CjP  ", 8), std::string_view("\xFF\x4F\xFF\x51", 4),
        std::string_view("\xFF\x0A", 2), std::string_view("\0\0\0\x0CJXL ", 8)};
    // An archive behind a program or a script (a self-extracting one, a
    // jar that runs as a command), an old CorelDRAW drawing (RIFF).
    static constexpr std::string_view kArchives[] = {
        std::string_view("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8), "Rar!", std::string_view("7z\xBC\xAF\x27\x1C", 6),
        "%PDF", "MZ", "\x7F" "ELF", "#!", "RIFF"};
    // A recycle bin's record of a deleted file keeps that file's name
    // ending ($IX4F9A1.jpg): a version number of 1 or 2 in eight bytes.
    if (startsWith(h, std::string_view("\1\0\0\0\0\0\0\0", 8)) || startsWith(h, std::string_view("\2\0\0\0\0\0\0\0", 8)))
        return true;
    const bool iso = startsWith(h, "ftyp", 4);
    if (expected == ContentFormat::Zip)
        return std::any_of(std::begin(kArchives), std::end(kArchives), [&](std::string_view s) { return startsWith(h, s); });
    return iso || std::any_of(std::begin(kImages), std::end(kImages), [&](std::string_view s) { return startsWith(h, s); });
}

// The file's bytes one at a time, a window held.
class ByteReader {
public:
    explicit ByteReader(ContentSource& source) : source_(source) {}
    // The byte at `offset`; nothing past the end or where a read failed.
    std::optional<std::uint8_t> at(std::uint64_t offset) {
        if (offset < start_ || offset - start_ >= held_.size()) {
            const std::optional<ByteView> got = source_.Read(offset, kWindow);
            if (!got) {
                failed_ = true;
                return std::nullopt;
            }
            held_.assign(got->begin(), got->end());
            start_ = offset;
            if (held_.empty())
                return std::nullopt;
        }
        return std::to_integer<std::uint8_t>(held_[offset - start_]);
    }
    bool failed() const { return failed_; }

private:
    ContentSource& source_;
    std::vector<std::byte> held_;
    std::uint64_t start_ = 0;
    bool failed_ = false;
};

}  // namespace
}  // namespace foundcontent

using namespace foundcontent;

bool PaddingWithinLastCluster(std::uint64_t end, std::uint64_t size, std::uint64_t clusterBytes) {
    if (end >= size)
        return true;
    if (clusterBytes == 0)
        return size - end <= kPaddingWithoutCluster;
    return end > (size - 1) / clusterBytes * clusterBytes;
}

ContentCheckResult JudgeUnsignedStart(ContentFormat expected, ByteView head) {
    if (expected == ContentFormat::None || head.empty() || otherFormat(expected, head))
        return {ContentCheck::Undecided, 0};
    return {ContentCheck::Damaged, 0};
}

bool JpegSegmentAnnouncesTrailer(ByteView segment) {
    static constexpr std::string_view kXmpMarks[] = {"MicroVideoOffset", "MotionPhoto", "GContainer", "MicroVideo"};
    if (startsWith(segment, std::string_view("MPF\0", 4)))
        return true;
    if (!startsWith(segment, "http://ns.adobe.com/xap/1.0/"))
        return false;
    const std::string_view text(reinterpret_cast<const char*>(segment.data()), segment.size());
    return std::any_of(std::begin(kXmpMarks), std::end(kXmpMarks),
                       [&](std::string_view m) { return text.find(m) != std::string_view::npos; });
}

ContentCheckResult JudgeJpegEnd(ContentCheckResult decoded, bool announced, ContentSource& source,
                                std::uint64_t clusterBytes) {
    if (decoded.verdict != ContentCheck::Sound)
        return decoded;
    if (decoded.end == 0)  // where it ends is not known
        return {ContentCheck::Undecided, 0};
    // The bytes after the end marker: padding, or few, or a trailer the
    // picture announces or that names itself at the file's end. Only
    // padding is proof: a trailer's bytes are not looked into.
    constexpr ContentCheckResult kUndecided{ContentCheck::Undecided, 0};
    ByteReader bytes(source);
    std::uint64_t tail = 0;
    bool padding = true;
    std::array<std::uint8_t, 4> last{};
    for (std::uint64_t at = decoded.end;; ++at) {
        const std::optional<std::uint8_t> b = bytes.at(at);
        if (!b)
            break;
        padding = padding && (*b == 0x00 || *b == 0xFF);
        if (!padding && announced)
            return kUndecided;
        last = {last[1], last[2], last[3], *b};
        ++tail;
    }
    if (bytes.failed())
        return kUndecided;
    if (padding)
        return PaddingWithinLastCluster(decoded.end, decoded.end + tail, clusterBytes) ? decoded : kUndecided;
    if (tail <= kJpegUnannouncedTail || last == std::array<std::uint8_t, 4>{'S', 'E', 'F', 'T'})
        return kUndecided;
    return {ContentCheck::Damaged, decoded.end};
}

ContentCheckResult JudgeFormatEnd(ContentCheckResult checked, ContentSource& source, std::uint64_t clusterBytes) {
    if (checked.verdict != ContentCheck::Sound || checked.end == 0 || checked.end >= source.Size())
        return checked;
    if (!PaddingWithinLastCluster(checked.end, source.Size(), clusterBytes))
        return {ContentCheck::Undecided, 0};
    ByteReader bytes(source);
    for (std::uint64_t at = checked.end;; ++at) {
        const std::optional<std::uint8_t> b = bytes.at(at);
        if (!b)
            return bytes.failed() ? ContentCheckResult{ContentCheck::Undecided, 0} : checked;
        if (*b != 0x00 && *b != 0xFF)
            return {ContentCheck::Undecided, 0};
    }
}
