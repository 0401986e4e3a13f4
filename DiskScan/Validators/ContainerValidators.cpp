// Walks of FLV tags, EBML headers, MPEG packs, RIFF, RealMedia chunks and ASF objects.
#include "Base/FileTypeId.h"
#include "DiskScan/Validators/ContainerValidators.h"

#include <array>
#include <cstring>

namespace validators {

namespace {

// The forms that the RIFF walk re-types its candidate to.
constexpr int kWavTypeId = FileTypeId::Wav;
constexpr int kAviTypeId = FileTypeId::Avi;
constexpr int kAniTypeId = FileTypeId::Ani;
constexpr int kCdrTypeId = FileTypeId::Cdr;
// The MPEG walk is accepted only after at least this many steps past the first.
constexpr std::uint32_t kMinWalkedPackets = 11;

}  // namespace

// Reads 15 bytes per step and keeps its state in scratch, so a NeedsData return resumes at the
// same readOffset: first the file header, whose big-endian length at offset 5 leads to the first
// previous-tag-size field, then one tag per step.
Answer ValidateFlvFile(Candidate& c, const CandidateData& data) {
    std::uint32_t& headerPassed = c.scratch[0];
    std::uint32_t& expected = c.scratch[1];
    std::uint32_t& tags = c.scratch[2];
    for (;;) {
        ReadView v;
        const Answer r = ReadAt(c, data, c.readOffset, 15, v);
        if (r != Answer::Copied)
            return r;
        if (headerPassed == 0) {
            if (!v.equals(0, "FLV"))
                return Answer::Invalid;
            c.readOffset += v.be32(5);
            headerPassed = 1;
            continue;
        }
        const std::uint32_t previousSize = v.be32(0);
        const std::uint8_t tagType = v.at(4);
        const std::uint32_t dataSize = v.be24(5);
        // After two tags, a previous-size field that does not match ends the file where the last
        // walked tag began: readOffset - expected leaves that tag out.
        if (tags > 1 && previousSize != expected) {
            c.size = c.readOffset - expected;
            return Answer::Found;
        }
        if (tagType == 8 || tagType == 9 || tagType == 18) {
            // Example: 100 data bytes give a step of 115 (4 size bytes, an 11-byte tag header, the
            // data), and the next size field must hold 111.
            c.readOffset += std::uint64_t{dataSize} + 15;
            expected = dataSize + 11;
            ++tags;
            continue;
        }
        if (tags <= 1)
            return Answer::Invalid;
        // An unknown tag type after at least two tags ends the file after its 4-byte previous-size
        // field.
        c.size = c.readOffset + 4;
        return Answer::Found;
    }
}

// The count of leading zero bits in the first byte, plus one, is the length, and only 1, 2, 4 or 8
// bytes are accepted. keepMarker keeps the length bit; otherwise it is masked off and an all-ones
// value marks an unknown size. Example: 0x42 0x10 gives length 2 and value 0x0210; a lone 0xFF
// gives 0x7F, unknown.
std::optional<EbmlValue> ReadEbmlElement(const ReadView& v, std::uint64_t offset, bool keepMarker) {
    if (!v.holds(offset, 1))
        return std::nullopt;
    const std::uint8_t first = v.at(offset);
    if (first == 0)
        return std::nullopt;
    unsigned length = 1;
    while ((first & (0x80 >> (length - 1))) == 0)
        ++length;
    if ((length != 1 && length != 2 && length != 4 && length != 8) || !v.holds(offset, length))
        return std::nullopt;
    EbmlValue out;
    out.length = length;
    const std::uint8_t lead = keepMarker ? first : static_cast<std::uint8_t>(first & (0xFF >> length));
    std::uint64_t value = lead;
    for (unsigned i = 1; i < length; ++i)
        value = (value << 8) | v.at(offset + i);
    out.value = value;
    const std::uint64_t allOnes = (std::uint64_t{1} << (7 * length)) - 1;
    out.unknown = !keepMarker && value == allOnes;
    return out;
}

// Reads the first 2048 bytes on every call and takes the size from the element that follows the
// header, so it keeps no walk state.
Answer ValidateMkvFile(Candidate& c, const CandidateData& data) {
    constexpr std::uint32_t kReadLength = 2048;
    ReadView v;
    const Answer r = ReadAt(c, data, 0, kReadLength, v);
    if (r != Answer::Copied)
        return r;
    if (!v.equals(0, "\x1A\x45\xDF\xA3"))
        return Answer::Invalid;
    const auto headerSize = ReadEbmlElement(v, 4, false);
    if (!headerSize || headerSize->unknown)
        return Answer::Invalid;
    // Example: a size byte 0xA3 gives length 1 and value 35, so the next element starts at 4 + 1 +
    // 35 = 40.
    const std::uint64_t e = 4 + headerSize->length + headerSize->value;
    if (e > kReadLength - 32)
        return Answer::Invalid;
    const auto id = ReadEbmlElement(v, e, true);
    if (!id || id->length != 4 || id->value != 0x18538067)
        return Answer::Invalid;
    const auto segmentSize = ReadEbmlElement(v, e + 4, false);
    if (!segmentSize)
        return Answer::Invalid;
    // Size 0, the open size, when the element's size is unknown; otherwise the element's end.
    c.size = segmentSize->unknown ? 0 : e + 4 + segmentSize->length + segmentSize->value;
    return Answer::Found;
}

namespace {

bool startCodeAt(const ReadView& v, std::uint64_t at) {
    return v.holds(at, 4) && v.at(at) == 0 && v.at(at + 1) == 0 && v.at(at + 2) == 1 && v.at(at + 3) >= 0xB0;
}

// Length of the pack header at the view's start: 12 bytes in MPEG-1, 14 plus
// stuffing in MPEG-2.
std::uint64_t packHeaderLength(const ReadView& v) {
    if ((v.at(4) & 0xF0) == 0x20)
        return 12;
    return 14 + (v.at(13) & 0x07);
}

}  // namespace

Answer ValidateMpegPsFile(Candidate& c, const CandidateData& data) {
    constexpr std::uint32_t kReadLength = 512;
    std::uint32_t& firstPassed = c.scratch[0];
    std::uint32_t& packets = c.scratch[3];
    auto setLast = [&](std::uint64_t offset) {
        c.scratch[1] = static_cast<std::uint32_t>(offset);
        c.scratch[2] = static_cast<std::uint32_t>(offset >> 32);
    };
    for (;;) {
        ReadView v;
        const Answer r = ReadAt(c, data, c.readOffset, kReadLength, v);
        if (r != Answer::Copied)
            return r;
        if (firstPassed == 0) {
            // First step: the pack header, then the header after it with its 16-bit length at +4,
            // then one packet whose start code must lie within the first 506 bytes so its length
            // field is in the view.
            const std::uint64_t pack = packHeaderLength(v);
            const std::uint64_t systemHeader = pack;
            // Example: MPEG-2 with no stuffing gives a pack of 14 and, with a header length of 12,
            // next = 14 + 6 + 12 = 32.
            const std::uint64_t next = systemHeader + 6 + v.be16(systemHeader + 4);
            if (next > kReadLength - 6 || !startCodeAt(v, next))
                return Answer::Invalid;
            c.readOffset += next + 6 + v.be16(next + 4);
            firstPassed = 1;
            continue;
        }
        std::uint64_t advance = 0;
        if (startCodeAt(v, 0)) {
            const std::uint8_t code = v.at(3);
            // A pack header, or code 0xB3 taken as 14 bytes, is stepped over together with the
            // packet that must follow it; any other start code is one packet of 6 bytes plus its
            // length.
            if (code == 0xBA || code == 0xB3) {
                const std::uint64_t pack = code == 0xBA ? packHeaderLength(v) : 14;
                if (startCodeAt(v, pack))
                    advance = pack + 6 + v.be16(pack + 4);
            } else {
                advance = 6 + std::uint64_t{v.be16(4)};
            }
        }
        // No start code, or a pack without a packet after it, ends the walk.
        if (advance == 0) {
            if (packets < kMinWalkedPackets)
                return Answer::Invalid;
            // The size is where the last walked step began, which setLast keeps as two 32-bit
            // scratch words.
            c.size = (std::uint64_t{c.scratch[2]} << 32) | c.scratch[1];
            return Answer::Found;
        }
        setLast(c.readOffset);
        c.readOffset += advance;
        ++packets;
    }
}

// Reads 32 bytes from the start and answers Found once they are there; the form at offset 8 only
// chooses the type, and any other form keeps the candidate's type.
Answer ValidateRiffFile(Candidate& c, const CandidateData& data) {
    ReadView v;
    const Answer r = ReadAt(c, data, 0, 32, v);
    if (r != Answer::Copied)
        return r;
    const std::uint64_t size = std::uint64_t{v.le32(4)} + 8;
    // The RIFF size plus its 8-byte header, rounded up to whole sectors: 1000 becomes 1008, then
    // 1024.
    c.size = (size + kSectorSize - 1) / kSectorSize * kSectorSize;
    if (v.equals(8, "WAVEfmt "))
        c.typeId = kWavTypeId;
    else if (v.equals(8, "AVI LIST"))
        c.typeId = kAviTypeId;
    else if (v.equals(8, "ACON"))
        c.typeId = kAniTypeId;
    else if (v.equals(8, "CDR"))
        c.typeId = kCdrTypeId;
    return Answer::Found;
}

// Walks 8-byte chunk headers (an id, then a big-endian size) until it meets an unlisted id or a
// size under 8.
Answer ValidateRmFile(Candidate& c, const CandidateData& data) {
    static constexpr std::array<std::string_view, 6> kChunks = {".RMF", "PROP", "CONT", "MDPR", "DATA", "INDX"};
    std::uint32_t& sinceData = c.scratch[0];
    for (;;) {
        ReadView v;
        const Answer r = ReadAt(c, data, c.readOffset, 8, v);
        if (r != Answer::Copied)
            return r;
        const std::uint32_t size = v.be32(4);
        bool known = false;
        for (std::string_view id : kChunks)
            known = known || v.equals(0, id);
        // A chunk shorter than its own header cannot be walked past.
        if (size < 8 || !known) {
            // sinceData is 0 before a DATA chunk, 1 at it, and counts up for each chunk after it;
            // at least one listed chunk after DATA is needed, and the size ends at the chunk that
            // stopped the walk.
            if (sinceData <= 1)
                return Answer::Invalid;
            c.size = c.readOffset;
            return Answer::Found;
        }
        if (sinceData != 0)
            ++sinceData;
        if (v.equals(0, "DATA"))
            sinceData = 1;
        c.readOffset += size;
    }
}

namespace {

using Guid = std::array<std::uint8_t, 16>;

// A GUID text as stored: the first three groups little-endian.
constexpr Guid guid(const char* t) {
    auto hex = [](char ch) -> std::uint8_t {
        return static_cast<std::uint8_t>(ch <= '9' ? ch - '0' : (ch | 0x20) - 'a' + 10);
    };
    std::uint8_t raw[16] = {};
    int n = 0;
    for (int i = 0; t[i] != '\0' && n < 16; ++i) {
        if (t[i] == '-')
            continue;
        raw[n++] = static_cast<std::uint8_t>(hex(t[i]) << 4 | hex(t[i + 1]));
        ++i;
    }
    // Example: text starting 00112233-4455-6677 gives bytes 33 22 11 00 55 44 77 66, then the rest
    // in order.
    return Guid{raw[3], raw[2], raw[1], raw[0], raw[5], raw[4], raw[7], raw[6],
                raw[8], raw[9], raw[10], raw[11], raw[12], raw[13], raw[14], raw[15]};
}

constexpr Guid kAsfObjects[] = {
    guid("B7DC0791-A9B7-11CF-8EE6-00C00C205365"), guid("75B22636-668E-11CF-A6D9-00AA0062CE6C"),
    guid("8CABDCA1-A947-11CF-8EE4-00C00C205365"), guid("75B22630-668E-11CF-A6D9-00AA0062CE6C"),
    guid("20FB5700-5B55-11CF-A8FD-00805F5C442B"), guid("75B22633-668E-11CF-A6D9-00AA0062CE6C"),
    guid("86D15240-311D-11D0-A3A4-00A0C90348F6"), guid("86D15241-311D-11D0-A3A4-00A0C90348F6"),
    guid("33000890-E5B1-11CF-89F4-00A0C90349CB"), guid("D6E229D3-35DA-11D1-9034-00A0C90349BE"),
    guid("5FBF03B5-A92E-11CF-8EE3-00C00C205365"), guid("ABD3D211-A9BA-11CF-8EE6-00C00C205365"),
    guid("1806D474-CADF-4509-A4BA-9AABCB96AAE8"), guid("7BF875CE-468D-11D1-8D82-006097C9A2B2"),
    guid("D2D0A440-E307-11D2-97F0-00A0C95EA850"), guid("D6E229DC-35DA-11D1-9034-00A0C90349BE"),
    guid("7C4346A9-EFE0-4BFC-B229-393EDE415C85"), guid("C5F8CBEA-5BAF-4877-8467-AA8C44FA4CCA"),
    guid("14E6A5CB-C672-4332-8399-A96952065B5A"), guid("26F18B5D-4584-47EC-9F5F-0E651F0452C9"),
    guid("D9AADE20-7C17-4F9C-BC28-8555DD98E2A2"), guid("D6E229DF-35DA-11D1-9034-00A0C90349BE"),
    guid("A08649CF-4775-4670-8A16-6E35357566CD"), guid("D4FED15B-88D3-454F-81F0-ED5C45999E24"),
    guid("2211B3FB-BD23-11D2-B4B7-00A0C955FC6E"), guid("298AE614-2622-4C17-B935-DAE07EE9289C"),
    guid("2211B3FC-BD23-11D2-B4B7-00A0C955FC6E"), guid("1EFB1A30-0B62-11D0-A39B-00A0C90348F6"),
    guid("F487CD01-A951-11CF-8EE6-00C00C205365"), guid("9A04F079-9840-4286-AB92-E65BE0885F95"),
};

bool guidAt(const ReadView& v, std::uint64_t at, const Guid& g) {
    for (std::size_t i = 0; i < g.size(); ++i)
        if (v.at(at + i) != g[i])
            return false;
    return true;
}

}  // namespace

// Each object has a 24-byte header: an id, then a little-endian 64-bit size at 16. The walk reads
// 512 bytes per step and stops at the first unknown id or a size under 24. It needs at least two
// objects before that point, and the size ends at the object that stopped it.
Answer ValidateAsfFile(Candidate& c, const CandidateData& data) {
    constexpr std::uint64_t kObjectHeader = 24;
    std::uint32_t& objects = c.scratch[0];
    for (;;) {
        ReadView v;
        const Answer r = ReadAt(c, data, c.readOffset, 512, v);
        if (r != Answer::Copied)
            return r;
        bool known = false;
        for (const Guid& g : kAsfObjects)
            known = known || guidAt(v, 0, g);
        const std::uint64_t size = v.le64(16);
        if (!known || size < kObjectHeader) {
            if (objects <= 1)
                return Answer::Invalid;
            c.size = c.readOffset;
            return Answer::Found;
        }
        ++objects;
        // A size that pushes the next read past 2^64, or too far beyond the data, makes that read
        // Invalid.
        c.readOffset += size;
    }
}

}  // namespace validators
