// The content checks of found files by their own formats; see ContentCheck.h.
#include "DiskScan/ContentCheck.h"

#include <algorithm>
#include <array>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <string>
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
        // Apple's CgBI PNGs (iOS bundles) lead with their own chunk and
        // pack their pixels their own way: not a PNG this check judges.
        if (chunks == 0 && std::memcmp(type.data(), "CgBI", 4) == 0)
            return undecided();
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
            return {ContentCheck::Sound, 0, c.offset()};
    }
}

// ---- ZIP ----

constexpr std::uint32_t kLocalSig = 0x04034B50;
constexpr std::uint32_t kCentralSig = 0x02014B50;
constexpr std::uint32_t kEndSig = 0x06054B50;
constexpr std::uint32_t kEnd64Sig = 0x06064B50;
constexpr std::uint32_t kEnd64LocatorSig = 0x07064B50;
constexpr std::uint32_t kDescriptorSig = 0x08074B50;
constexpr std::uint16_t kFlagEncrypted = 0x0001;
constexpr std::uint16_t kFlagDescriptor = 0x0008;
constexpr std::uint16_t kMethodStored = 0;
constexpr std::uint16_t kMethodDeflate = 8;
constexpr std::uint32_t kZip64Marker = 0xFFFFFFFF;
constexpr std::uint16_t kZip64Tag = 0x0001;
constexpr std::size_t kLocalHeaderBytes = 30;
constexpr std::size_t kCentralHeaderBytes = 46;
constexpr std::size_t kEndBytes = 22;
constexpr std::size_t kEnd64Bytes = 56;
constexpr std::size_t kEnd64LocatorBytes = 20;
constexpr std::size_t kLongestDescriptor = 24;  // PK 07 08, CRC, two 64-bit sizes
// A directory of more members is not walked (its list would cost memory
// without bound): the archive is left undecided.
constexpr std::uint64_t kMaxMembers = 1u << 20;

std::uint16_t le16(ByteView b, std::size_t at) { return leAt<std::uint16_t>(b, at); }
std::uint32_t le32(ByteView b, std::size_t at) { return leAt<std::uint32_t>(b, at); }
std::uint64_t le64(ByteView b, std::size_t at) { return leAt<std::uint64_t>(b, at); }

// A member as the central directory tells it.
struct ZipMember {
    std::uint64_t localAt = 0;  // as recorded: the shift is not applied
    std::uint64_t packed = 0;
    std::uint64_t unpacked = 0;
    std::uint32_t crc = 0;
    std::uint16_t flags = 0;
    std::uint16_t method = 0;
};

// Where the directory lies in the file and how it places the members.
struct ZipDirectory {
    std::uint64_t at = 0;       // its first header in the file
    std::uint64_t bytes = 0;
    std::uint64_t members = 0;  // as the end record counts them
    std::int64_t shift = 0;     // from a recorded offset to the file's
    bool zip64 = false;
};

// A ZIP walked from its end record: the directory, then each member's
// local header where the directory puts it, its data through its CRC and
// its descriptor. Whatever lies before the first member is not the
// archive's (a self-extracting stub, a script, bytes a tool put first:
// every reader opens such a file from its end). Bytes between members or
// after them that none accounts for (a signing block before the
// directory, a writer's padding), members it does not read and work past
// its bound leave it undecided; only what contradicts the directory, or a
// member that fails its CRC, is damage. A part of a split archive is not
// the archive: undecided.
class ZipWalk {
public:
    // What the end of the file held.
    enum class Found { Yes, No, Unreadable, SplitPart };

    ZipWalk(ContentSource& source, std::uint64_t size) : source_(source), c_(source), size_(size) {
        // Every byte a deflated member may give: what a file this size
        // holds at an ordinary ratio, never the thousandfold of a run of
        // zeros. Inflating and summing a byte costs about what reading one
        // costs here, so a file costs a few reads of it at most.
        inflateBudget_ = kInflateFloorBytes + kInflatePerFileByte * size;
    }
    ContentCheckResult run();
    // What run() found at the end: an end record whose directory is where it
    // says (Yes), or a split archive's, decides the file; without one the
    // file is no archive any reader opens.
    Found found() const { return found_; }

private:
    Found findEnd(ZipDirectory& dir, std::uint64_t& endAt);
    bool directoryAt(std::uint64_t cdBytes, std::uint64_t cdOffset, std::uint64_t cdEnd,
                     ZipDirectory& dir);
    std::optional<ContentCheckResult> readDirectory(const ZipDirectory& dir, std::vector<ZipMember>& members);
    std::optional<ContentCheckResult> checkMember(const ZipMember& m, std::uint64_t at, std::uint64_t next,
                                                  std::uint64_t& end);
    std::optional<ContentCheckResult> checkData(const ZipMember& m, std::uint64_t dataAt);
    // `count` bytes at `offset`, read whole whatever the source's windows.
    std::optional<ByteView> takeAt(std::uint64_t offset, std::size_t count) {
        c_.Seek(offset);
        return c_.Take(count);
    }
    ContentCheckResult cut(std::uint64_t at) { return c_.failed() ? undecided() : damagedAt(at); }

    ContentSource& source_;
    Cursor c_;
    std::uint64_t size_;
    std::uint64_t inflateBudget_ = 0;
    bool undecidedPart_ = false;  // a member not read, bytes nobody accounts for, the bound reached
    Found found_ = Found::No;
};

ZipWalk::Found ZipWalk::findEnd(ZipDirectory& dir, std::uint64_t& endAt) {
    const std::uint64_t from = size_ > kZipEndSearchBytes ? size_ - kZipEndSearchBytes : 0;
    std::vector<std::byte> tail;
    tail.reserve(static_cast<std::size_t>(size_ - from));
    while (from + tail.size() < size_) {
        const std::optional<ByteView> got = source_.Read(from + tail.size(), kWindowBytes);
        if (!got)
            return Found::Unreadable;
        if (got->empty())
            break;
        tail.insert(tail.end(), got->begin(), got->end());
    }
    const ByteView t(tail);
    // The last end record whose directory is where it says: an archive
    // stored in a member, or a stray signature in a trailer, has one too.
    bool splitPart = false;
    for (std::size_t at = t.size() >= kEndBytes ? t.size() - kEndBytes + 1 : 0; at-- > 0;) {
        if (le32(t, at) != kEndSig)
            continue;
        const ByteView e = t.subspan(at, kEndBytes);
        const std::uint64_t recordAt = from + at;
        // The disk numbers (Zip64's marker in one tells nothing by itself).
        std::uint64_t disk = le16(e, 4) == 0xFFFF ? 0 : le16(e, 4);
        std::uint64_t directoryDisk = le16(e, 6) == 0xFFFF ? 0 : le16(e, 6);
        std::uint64_t here = le16(e, 8);
        std::uint64_t cdBytes = le32(e, 12), cdOffset = le32(e, 16), members = le16(e, 10);
        std::uint64_t cdEnd = recordAt;
        bool zip64 = false;
        if ((cdBytes == kZip64Marker || cdOffset == kZip64Marker || members == 0xFFFF) &&
            recordAt >= kEnd64LocatorBytes + kEnd64Bytes) {
            // The Zip64 end record ends where its locator begins (it may
            // carry more, which nothing writes).
            const std::optional<ByteView> locator = takeAt(recordAt - kEnd64LocatorBytes, kEnd64LocatorBytes);
            if (!locator)
                return c_.failed() ? Found::Unreadable : Found::No;
            if (le32(*locator, 0) == kEnd64LocatorSig) {
                const std::uint64_t wideAt = recordAt - kEnd64LocatorBytes - kEnd64Bytes;
                const std::optional<ByteView> wide = takeAt(wideAt, kEnd64Bytes);
                if (!wide)
                    return c_.failed() ? Found::Unreadable : Found::No;
                if (le32(*wide, 0) != kEnd64Sig)
                    continue;
                disk = le32(*wide, 16);
                directoryDisk = le32(*wide, 20);
                here = le64(*wide, 24);
                members = le64(*wide, 32);
                cdBytes = le64(*wide, 40);
                cdOffset = le64(*wide, 48);
                cdEnd = wideAt;
                zip64 = true;
            }
        }
        dir = {};
        dir.members = members;
        dir.zip64 = zip64;
        if (disk != 0 || directoryDisk != 0) {
            // A split archive's part (`zip -s`: the last one ends in the end
            // record): its members lie in other files. It is that, where its
            // record holds together and, when its directory begins in this
            // part, the directory is where it says.
            if (directoryDisk <= disk && here <= members &&
                (directoryDisk < disk || directoryAt(cdBytes, cdOffset, cdEnd, dir)))
                splitPart = true;
            else if (c_.failed())
                return Found::Unreadable;
            continue;
        }
        if (directoryAt(cdBytes, cdOffset, cdEnd, dir)) {
            endAt = recordAt;
            return Found::Yes;
        }
        if (c_.failed())
            return Found::Unreadable;
    }
    return splitPart ? Found::SplitPart : Found::No;
}

// Whether the directory of `cdBytes` recorded at `cdOffset` is in the file:
// right before its end record (a stub before the archive, or a start cut
// off, shifts every offset alike), or where it is recorded.
bool ZipWalk::directoryAt(std::uint64_t cdBytes, std::uint64_t cdOffset, std::uint64_t cdEnd,
                          ZipDirectory& dir) {
    if (cdBytes > cdEnd)
        return false;
    dir.bytes = cdBytes;
    const std::uint64_t candidates[] = {cdEnd - cdBytes, cdOffset};
    for (std::uint64_t at : candidates) {
        if (at > cdEnd || cdEnd - at < cdBytes)
            continue;
        if (cdBytes == 0) {
            if (dir.members != 0)
                return false;
            dir.at = at;
            dir.shift = static_cast<std::int64_t>(at) - static_cast<std::int64_t>(cdOffset);
            return true;
        }
        const std::optional<ByteView> sig = takeAt(at, 4);
        if (!sig)
            return false;
        if (le32(*sig, 0) == kCentralSig) {
            dir.at = at;
            dir.shift = static_cast<std::int64_t>(at) - static_cast<std::int64_t>(cdOffset);
            return true;
        }
    }
    return false;
}

std::optional<ContentCheckResult> ZipWalk::readDirectory(const ZipDirectory& dir, std::vector<ZipMember>& members) {
    if (dir.members > kMaxMembers || dir.members > dir.bytes / kCentralHeaderBytes + 1) {
        if (dir.members > kMaxMembers)
            return undecided();
        return damagedAt(dir.at);
    }
    members.reserve(static_cast<std::size_t>(dir.members));
    const std::uint64_t end = dir.at + dir.bytes;
    std::uint64_t at = dir.at;
    while (at < end && members.size() < dir.members) {
        const std::optional<ByteView> fixed = takeAt(at, kCentralHeaderBytes);
        if (!fixed)
            return cut(at);
        const ByteView h = *fixed;
        if (le32(h, 0) != kCentralSig)
            return damagedAt(at);
        ZipMember m;
        m.flags = le16(h, 8);
        m.method = le16(h, 10);
        m.crc = le32(h, 16);
        m.packed = le32(h, 20);
        m.unpacked = le32(h, 24);
        const std::uint16_t nameLength = le16(h, 28), extraLength = le16(h, 30), commentLength = le16(h, 32);
        const std::uint16_t disk = le16(h, 34);
        m.localAt = le32(h, 42);
        const std::uint64_t next = at + kCentralHeaderBytes + nameLength + extraLength + commentLength;
        if (next > end)
            return damagedAt(at);
        if (extraLength > 0 && (m.unpacked == kZip64Marker || m.packed == kZip64Marker ||
                                m.localAt == kZip64Marker || disk == 0xFFFF)) {
            const std::optional<ByteView> extra = takeAt(at + kCentralHeaderBytes + nameLength, extraLength);
            if (!extra)
                return cut(at);
            // The 64-bit values of the fields marked, in their order.
            for (std::size_t e = 0; e + 4 <= extra->size();) {
                const std::uint16_t tag = le16(*extra, e);
                const std::size_t length = le16(*extra, e + 2);
                if (extra->size() - e - 4 < length)
                    break;
                if (tag == kZip64Tag) {
                    const ByteView f = extra->subspan(e + 4, length);
                    std::size_t k = 0;
                    for (std::uint64_t* field : {&m.unpacked, &m.packed, &m.localAt})
                        if (*field == kZip64Marker && k + 8 <= f.size()) {
                            *field = le64(f, k);
                            k += 8;
                        }
                    break;
                }
                e += 4 + length;
            }
        } else if (disk != 0) {
            return undecided();  // a member on another disk of a split archive
        }
        members.push_back(m);
        at = next;
    }
    // Fewer members than the end record counts: the directory is not whole.
    // (A 16-bit count wraps in an archive of more members.)
    const std::uint64_t counted = dir.zip64 ? dir.members : (dir.members & 0xFFFF);
    if (members.size() != counted && (dir.zip64 || (members.size() & 0xFFFF) != counted))
        return damagedAt(std::min(at, end));
    return std::nullopt;
}

ContentCheckResult ZipWalk::run() {
    if (size_ == 0)
        return damagedAt(0);
    ZipDirectory dir;
    std::uint64_t endAt = 0;
    found_ = findEnd(dir, endAt);
    switch (found_) {
    case Found::Unreadable:
    case Found::SplitPart:
        return undecided();
    case Found::No:
        // No end record in the bytes the file holds: cut short (a carve
        // stops at the end record it walked to, a file system keeps the
        // size that was written), or its directory written over. An
        // archive without its directory is no archive any reader opens.
        return damagedAt(size_);
    case Found::Yes:
        break;
    }
    // An empty directory after other bytes is no archive's: a stray end
    // record proves nothing of the bytes before it.
    if (dir.members == 0 && dir.bytes == 0 && dir.at > 0) {
        found_ = Found::No;
        return damagedAt(size_);
    }
    std::vector<ZipMember> members;
    if (std::optional<ContentCheckResult> r = readDirectory(dir, members))
        return *r;
    std::sort(members.begin(), members.end(),
              [](const ZipMember& a, const ZipMember& b) { return a.localAt < b.localAt; });
    // The members from the first on; what lies before it (a stub, a
    // split archive's marker, a prefix) is no member's. A file that opens
    // with a member's header the directory does not place there holds
    // another archive's member at its start (archives one after the other,
    // or a carve that began inside another archive): nothing proves those
    // bytes this archive's.
    if (!members.empty() && static_cast<std::int64_t>(members.front().localAt) + dir.shift > 0)
        if (const std::optional<ByteView> head = takeAt(0, 4); head && le32(*head, 0) == kLocalSig)
            undecidedPart_ = true;
    std::uint64_t covered = 0;
    for (std::size_t i = 0; i < members.size(); ++i) {
        const ZipMember& m = members[i];
        // Where the member is in this file: before its start (a fragment
        // cut from inside a larger archive), inside the directory, or over
        // the member before it, the directory does not describe this file.
        const std::int64_t placed = static_cast<std::int64_t>(m.localAt) + dir.shift;
        if (m.localAt > static_cast<std::uint64_t>(INT64_MAX) || placed < 0)
            return damagedAt(0);
        const auto at = static_cast<std::uint64_t>(placed);
        if (at < covered || at >= dir.at || dir.at - at < kLocalHeaderBytes)
            return damagedAt(std::min(at, dir.at));
        if (i > 0 && at > covered)
            undecidedPart_ = true;  // bytes between members that none claims
        std::uint64_t next = dir.at;
        if (i + 1 < members.size() && members[i + 1].localAt + dir.shift < next)
            next = members[i + 1].localAt + dir.shift;
        std::uint64_t end = 0;
        if (std::optional<ContentCheckResult> r = checkMember(m, at, next, end))
            return *r;
        covered = end;
    }
    // Between the last member and the directory: an APK's signing block,
    // or what a writer left; nothing this check reads.
    if (covered < dir.at)
        undecidedPart_ = true;
    if (undecidedPart_)
        return undecided();
    const std::optional<ByteView> comment = takeAt(endAt + 20, 2);
    if (!comment)
        return undecided();
    return {ContentCheck::Sound, 0, std::min(size_, endAt + kEndBytes + le16(*comment, 0))};
}

// The member whose local header is at `at`; `next` is where the following
// member (or the directory) starts, `end` gets where this one ends.
std::optional<ContentCheckResult> ZipWalk::checkMember(const ZipMember& m, std::uint64_t at, std::uint64_t next,
                                                       std::uint64_t& end) {
    const std::optional<ByteView> fixed = takeAt(at, kLocalHeaderBytes);
    if (!fixed)
        return cut(at);
    const ByteView h = *fixed;
    if (le32(h, 0) != kLocalSig)
        return damagedAt(at);
    const std::uint16_t flags = le16(h, 6);
    const std::uint16_t method = le16(h, 8);
    if (method != m.method)
        return damagedAt(at);
    // Without a descriptor the header repeats what the directory says
    // (Zip64 puts its sizes in the extra field; a zero is a writer's blank).
    if (!(flags & kFlagDescriptor)) {
        const std::uint32_t crc = le32(h, 14), packed = le32(h, 18), unpacked = le32(h, 22);
        if ((crc != 0 && crc != m.crc) || (packed != 0 && packed != kZip64Marker && packed != m.packed) ||
            (unpacked != 0 && unpacked != kZip64Marker && unpacked != m.unpacked))
            return damagedAt(at);
    }
    const std::uint64_t dataAt = at + kLocalHeaderBytes + le16(h, 26) + le16(h, 28);
    if (dataAt > next || next - dataAt < m.packed)
        return damagedAt(at);
    const bool readable = !((flags | m.flags) & kFlagEncrypted) &&
                          (m.method == kMethodStored || m.method == kMethodDeflate);
    if (!readable) {
        undecidedPart_ = true;  // stepped over by the directory's size
    } else if (std::optional<ContentCheckResult> r = checkData(m, dataAt)) {
        return r;
    }
    end = dataAt + m.packed;
    if (!(flags & kFlagDescriptor))
        return std::nullopt;
    // The descriptor: CRC and sizes after the data, with or without its
    // signature, the sizes 8 bytes wide in a Zip64 archive. Its form is the
    // one that agrees with the directory, ending where the next member
    // starts when one does.
    const std::size_t room = static_cast<std::size_t>(std::min<std::uint64_t>(kLongestDescriptor, next - end));
    const std::optional<ByteView> d = room > 0 ? takeAt(end, room) : std::optional<ByteView>(ByteView{});
    if (!d)
        return cut(end);
    std::size_t best = 0;
    for (std::size_t head : {std::size_t{4}, std::size_t{0}}) {
        if (head == 4 && (d->size() < 4 || le32(*d, 0) != kDescriptorSig))
            continue;
        for (bool wide : {true, false}) {
            const std::size_t length = head + (wide ? 20 : 12);
            if (d->size() < length || le32(*d, head) != m.crc)
                continue;
            const bool sizes = wide ? le64(*d, head + 4) == m.packed && le64(*d, head + 12) == m.unpacked
                                    : le32(*d, head + 4) == (m.packed & 0xFFFFFFFF) &&
                                          le32(*d, head + 8) == (m.unpacked & 0xFFFFFFFF);
            if (!sizes)
                continue;
            if (end + length == next || best == 0)
                best = length;
        }
    }
    if (best == 0) {
        // No room for one: a writer set the flag and wrote none.
        if (end == next)
            return std::nullopt;
        return damagedAt(end);
    }
    end += best;
    return std::nullopt;
}

// A stored or deflated member's data from `dataAt`: its packed size of
// bytes give its unpacked size of bytes with its CRC.
std::optional<ContentCheckResult> ZipWalk::checkData(const ZipMember& m, std::uint64_t dataAt) {
    if (m.method == kMethodStored && m.packed != m.unpacked)
        return damagedAt(dataAt);
    if (m.method == kMethodDeflate && m.unpacked > inflateBudget_) {
        // Past the bound: its structure is still walked, its content not;
        // smaller members are still inflated with what is left.
        undecidedPart_ = true;
        return std::nullopt;
    }
    c_.Seek(dataAt);
    uLong crc = crc32(0L, Z_NULL, 0);
    std::uint64_t made = 0;
    z_stream z{};
    const bool deflated = m.method == kMethodDeflate;
    if (deflated && inflateInit2(&z, -MAX_WBITS) != Z_OK) {
        undecidedPart_ = true;
        return std::nullopt;
    }
    struct End {
        z_stream& z;
        bool on;
        ~End() {
            if (on)
                inflateEnd(&z);
        }
    } endStream{z, deflated};
    std::array<Bytef, 1u << 16> out;
    bool streamEnded = !deflated;
    for (std::uint64_t left = m.packed; left > 0;) {
        const std::uint64_t partAt = c_.offset();
        const std::optional<ByteView> part =
            c_.TakeSome(static_cast<std::size_t>(std::min<std::uint64_t>(left, kWindowBytes)));
        if (!part)
            return undecided();
        if (part->empty())
            return damagedAt(partAt);
        left -= part->size();
        if (!deflated) {
            crc = crc32(crc, reinterpret_cast<const Bytef*>(part->data()), static_cast<uInt>(part->size()));
            made += part->size();
            continue;
        }
        if (streamEnded)
            return damagedAt(partAt);  // packed bytes after the stream's end
        z.next_in = const_cast<Bytef*>(reinterpret_cast<const Bytef*>(part->data()));
        z.avail_in = static_cast<uInt>(part->size());
        for (;;) {
            z.next_out = out.data();
            z.avail_out = static_cast<uInt>(out.size());
            const int r = inflate(&z, Z_NO_FLUSH);
            const std::size_t got = out.size() - z.avail_out;
            crc = crc32(crc, out.data(), static_cast<uInt>(got));
            made += got;
            // More than the directory says is no member of this archive; the
            // check gives up no later than there.
            if (made > m.unpacked)
                return damagedAt(dataAt);
            if (r == Z_STREAM_END) {
                streamEnded = true;
                break;
            }
            if (r == Z_BUF_ERROR)
                break;  // it wants more input
            if (r != Z_OK)
                return damagedAt(partAt + (part->size() - z.avail_in));
            if (z.avail_in == 0 && z.avail_out != 0)
                break;
        }
        if (streamEnded && z.avail_in > 0)
            return damagedAt(partAt + (part->size() - z.avail_in));
    }
    if (deflated) {
        inflateBudget_ -= std::min(inflateBudget_, made);
        if (!streamEnded)
            return damagedAt(dataAt + m.packed);
    }
    if (made != m.unpacked || crc != m.crc)
        return damagedAt(dataAt);
    return std::nullopt;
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
    bool announced = false;      // a header segment says what follows the end marker
    std::array<std::byte, kJpegAnnouncementBytes> segmentHead{};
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

// Bytes skipped before a marker (libjpeg's "extraneous bytes"): between
// header segments a writer's leftovers, no damage. Once the entropy-coded
// data is read they are no damage only as padding (zeros) before a marker
// that is no restart marker: a scan that decodes to its last block before
// its data ends, with data left, was read out of step, and other bytes in
// it are what it shows of that.
bool isPaddingWarning(j_common_ptr cinfo) {
    if (cinfo->err->msg_code != JWRN_EXTRANEOUS_DATA)
        return false;
    const JpegCheck& check = checkOf(cinfo);
    if (!check.decoding)
        return true;
    const int marker = cinfo->err->msg_parm.i[1];
    if (marker >= 0xD0 && marker <= 0xD7)
        return false;
    // The skipped bytes lie right before the marker being read (the
    // library has moved past them, not yet past the marker), in the
    // window, or they are not looked at.
    const auto count = static_cast<std::size_t>(std::max(cinfo->err->msg_parm.i[0], 0));
    if (!check.windowStart || !check.src.next_input_byte)
        return false;
    const auto read = static_cast<std::size_t>(check.src.next_input_byte - check.windowStart);
    if (read < count)
        return false;
    const JOCTET* skipped = check.src.next_input_byte - count;
    return std::all_of(skipped, skipped + count, [](JOCTET b) { return b == 0; });
}

void jpegMessage(j_common_ptr cinfo, int level) {
    if (level == -1 && isDamageWarning(cinfo->err->msg_code) && !isPaddingWarning(cinfo)) {
        JpegCheck& check = checkOf(cinfo);
        check.stop(damagedAt(check.consumed()));
    }
}

// An APP1 or APP2 segment: its head looked at for what it announces, the
// rest skipped. (libjpeg's own saving of markers walks its list for every
// one it adds: a file of many empty segments would take hours.)
boolean jpegAppSegment(j_decompress_ptr cinfo) {
    JpegCheck& check = checkOf(cinfo);
    jpeg_source_mgr& src = *cinfo->src;
    auto next = [&](JOCTET& b) {
        if (src.bytes_in_buffer == 0 && !src.fill_input_buffer(cinfo))
            return false;
        --src.bytes_in_buffer;
        b = *src.next_input_byte++;
        return true;
    };
    JOCTET hi = 0, lo = 0;
    if (!next(hi) || !next(lo))
        return FALSE;
    const unsigned length = (unsigned{hi} << 8) | lo;
    if (length < 2)
        check.stop(damagedAt(check.consumed()));
    const std::size_t body = length - 2;
    const std::size_t kept = std::min(body, check.segmentHead.size());
    for (std::size_t i = 0; i < kept; ++i) {
        JOCTET b = 0;
        if (!next(b))
            return FALSE;
        check.segmentHead[i] = std::byte{b};
    }
    check.announced = check.announced || JpegSegmentAnnouncesTrailer(ByteView(check.segmentHead).first(kept));
    if (body > kept)
        src.skip_input_data(cinfo, static_cast<long>(body - kept));
    return TRUE;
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
    // The head of each APP1 and APP2 segment, for what it announces.
    jpeg_set_marker_processor(&cinfo, JPEG_APP0 + 1, jpegAppSegment);
    jpeg_set_marker_processor(&cinfo, JPEG_APP0 + 2, jpegAppSegment);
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

ContentCheckResult checkJpeg(ContentSource& source, std::uint64_t clusterBytes) {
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
    // The decoder stops right past the end marker.
    const ContentCheckResult decoded{ContentCheck::Sound, 0, check.windowStart ? check.consumed() : 0};
    return JudgeJpegEnd(decoded, check.announced, source, clusterBytes);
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

namespace {

// The ZIP-based kinds the catalogue has no type of its own for, by the
// extension their names end in.
constexpr std::u16string_view kZipExtensions[] = {
    u"apk", u"aab", u"xapk", u"apks", u"war", u"ear", u"aar", u"epub", u"odt", u"ods", u"odp", u"odg", u"odf",
    u"odc", u"odb", u"ott", u"ots", u"otp", u"otg", u"oxt", u"sxw", u"sxc", u"sxi", u"sxd", u"stw", u"stc", u"sti",
    u"whl", u"egg", u"xpi", u"ipa", u"kmz", u"3mf", u"vsdx", u"docm", u"dotx", u"dotm", u"xlsm", u"xltx", u"xltm",
    u"xlam", u"pptm", u"potx", u"potm", u"ppsx", u"ppsm", u"nupkg", u"vsix", u"appx", u"msix", u"cbz", u"ora",
    u"kra", u"usdz", u"mscz", u"sh3d"};

bool namedAsZip(std::u16string_view name) {
    const std::size_t dot = name.rfind(u'.');
    if (dot == std::u16string_view::npos || name.size() - dot - 1 > 5)
        return false;
    std::u16string ext(name.substr(dot + 1));
    for (char16_t& ch : ext)
        if (ch >= u'A' && ch <= u'Z')
            ch = static_cast<char16_t>(ch - u'A' + u'a');
    return std::find(std::begin(kZipExtensions), std::end(kZipExtensions), ext) != std::end(kZipExtensions);
}

}  // namespace

ContentFormat ContentFormatOfNode(const CFileNode& node) {
    const ContentFormat byType = ContentFormatOfType(node.typeId);
    if (byType != ContentFormat::None || node.typeId != FileTypeId::None)
        return byType;
    return namedAsZip(NodeName(node)) ? ContentFormat::Zip : ContentFormat::None;
}

ContentCheckResult CheckFileContent(ContentFormat expected, ContentSource& source, std::uint64_t clusterBytes) {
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
    const bool spanned = (startsWith(h, kZipSpan) || startsWith(h, kZipSpanOld)) && startsWith(h, kZipLocal, 4);
    const bool zipHead = startsWith(h, kZipLocal) || startsWith(h, kZipEnd) || spanned;
    // An archive is read from its end whatever its first bytes: a
    // self-extracting one, one after a script or other bytes, a split
    // archive's last part that begins inside a member.
    if (zipHead || expected == ContentFormat::Zip) {
        ZipWalk walk(source, source.Size());
        const ContentCheckResult r = walk.run();
        switch (walk.found()) {
        case ZipWalk::Found::Yes:
            return JudgeFormatEnd(r, source, clusterBytes);
        case ZipWalk::Found::Unreadable:
        case ZipWalk::Found::SplitPart:
            return undecided();
        case ZipWalk::Found::No:
            // A split archive's first part has no end record; any other
            // archive without one was cut short or lost its directory.
            if (zipHead)
                return spanned ? undecided() : r;
            break;
        }
    }
    if (startsWith(h, kJpegHead))
        return checkJpeg(source, clusterBytes);
    if (startsWith(h, kPngHead))
        return JudgeFormatEnd(checkPng(source), source, clusterBytes);
    // No check's signature where the file starts: another format under
    // this name, or the start written over (FoundContentRules.h).
    return JudgeUnsignedStart(expected, h);
}

std::optional<std::uint64_t> ZipDirectoryStart(ByteView tail, std::uint64_t tailAt, std::uint64_t size) {
    if (tail.size() < kEndBytes || tailAt > size || size - tailAt != tail.size())
        return std::nullopt;
    for (std::size_t at = tail.size() - kEndBytes + 1; at-- > 0;) {
        if (le32(tail, at) != kEndSig)
            continue;
        const std::uint64_t recordAt = tailAt + at;
        std::uint64_t cdBytes = le32(tail, at + 12), cdOffset = le32(tail, at + 16), cdEnd = recordAt;
        const std::size_t wideAt = at >= kEnd64LocatorBytes + kEnd64Bytes ? at - kEnd64LocatorBytes - kEnd64Bytes : 0;
        if ((cdBytes == kZip64Marker || cdOffset == kZip64Marker) && wideAt > 0 &&
            le32(tail, at - kEnd64LocatorBytes) == kEnd64LocatorSig && le32(tail, wideAt) == kEnd64Sig) {
            cdBytes = le64(tail, wideAt + 40);
            cdOffset = le64(tail, wideAt + 48);
            cdEnd = tailAt + wideAt;
        }
        if (cdBytes > cdEnd)
            continue;
        // Where the check looks for it: right before the end, or where it
        // is recorded.
        return std::min(cdEnd - cdBytes, cdOffset < cdEnd ? cdOffset : cdEnd);
    }
    return std::nullopt;
}

ContentCheckResult CheckFileContent(std::int32_t typeId, ByteView bytes, std::uint64_t clusterBytes) {
    MemoryContentSource source(bytes);
    return CheckFileContent(ContentFormatOfType(typeId), source, clusterBytes);
}

bool ContentCheckWanted(const CPartInfo& record, const CFileNode& node) {
    if (node.isFolder() || node.size == 0 || ContentFormatOfNode(node) == ContentFormat::None)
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
