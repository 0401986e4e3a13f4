// Box headers of MP4/QuickTime files and the walk of a carved file's top level.
#include "DiskScan/Validators/QtAtoms.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <limits>

#include "Base/ThreadTrace.h"

namespace validators {

namespace {

constexpr std::array<std::uint32_t, 45> kKnownAtoms = {
    QtType("ftyp"), QtType("moov"), QtType("mvhd"), QtType("trak"), QtType("tkhd"), QtType("edts"), QtType("mdia"),
    QtType("mdhd"), QtType("hdlr"), QtType("minf"), QtType("vmhd"), QtType("smhd"), QtType("dinf"), QtType("dref"),
    QtType("stbl"), QtType("stsd"), QtType("stts"), QtType("ctts"), QtType("stsc"), QtType("stsz"), QtType("stco"),
    QtType("stss"), QtType("stsz"), QtType("esds"), QtType("mp4a"), QtType("mp4v"), QtType("avc1"), QtType("avcC"),
    QtType("wave"), QtType("frma"), QtType("cmov"), QtType("free"), QtType("wide"), QtType("mdat"), QtType("dcom"),
    QtType("cmvd"), QtType("udta"), QtType("meta"), QtType("skip"), QtType("gmhd"), QtType("tref"), QtType("gmin"),
    QtType("tmcd"), QtType("CNTH"), QtType("uuid"),
};

constexpr std::uint32_t kMaxTopLevelBoxes = 100000;  // a carved file of more boxes is garbage

bool isAlnum(std::uint8_t c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

}  // namespace

bool IsTableQtAtom(std::uint32_t type) {
    return std::find(kKnownAtoms.begin(), kKnownAtoms.end(), type) != kKnownAtoms.end();
}

bool IsKnownQtAtom(std::uint32_t type) {
    if (IsTableQtAtom(type))
        return true;
    const std::uint8_t c[4] = {static_cast<std::uint8_t>(type >> 24), static_cast<std::uint8_t>(type >> 16),
                               static_cast<std::uint8_t>(type >> 8), static_cast<std::uint8_t>(type)};
    if (!(isAlnum(c[0]) && isAlnum(c[1]) && isAlnum(c[2]) && isAlnum(c[3])))
        return false;
    char text[48];
    std::snprintf(text, sizeof text, "No hand QtAtom:type = %c%c%c%c  \n", c[0], c[1], c[2], c[3]);
    TraceText(text);
    return true;
}

bool ReadQtAtomHeader(const ReadView& v, Candidate& candidate, CQtAtom& header) {
    if (!v.holds(0, 16))
        return false;
    const std::uint32_t size32 = v.be32(0);
    header.type = v.be32(4);
    std::uint64_t headerBytes = 8;
    header.size = size32;
    if (size32 == 1) {
        header.size = v.be64(8);
        headerBytes = 16;
    }
    if (header.size == 0 || header.size < headerBytes || !IsKnownQtAtom(header.type))
        return false;
    const std::uint32_t moovs = candidate.scratch[0] & 0xFF;
    const std::uint32_t mdats = (candidate.scratch[0] >> 8) & 0xFF;
    if ((header.type == QtType("moov") && moovs >= 1) || (header.type == QtType("mdat") && mdats >= 1))
        return false;
    return true;
}

bool ReadQtAtomInBuffer(const ReadView& v, std::uint64_t end, CQtAtom& header, std::uint64_t position) {
    if (position > end || end - position < 8 || !v.holds(position, 8))
        return false;
    header.size = v.be32(position);
    header.type = v.be32(position + 4);
    return header.size >= 8 && IsKnownQtAtom(header.type);
}

Answer ValidateQtAtoms(Candidate& candidate, const CandidateData& data) {
    // The bytes from the file's start to the end of the scanned device.
    constexpr std::uint64_t kNoEnd = std::numeric_limits<std::uint64_t>::max();
    const std::uint64_t deviceBytes = data.endLba <= candidate.startLba                 ? 0
                                      : data.endLba - candidate.startLba > kNoEnd / kSectorSize ? kNoEnd
                                      : (data.endLba - candidate.startLba) * kSectorSize;
    for (;;) {
        ReadView v;
        const Answer r = ReadAt(candidate, data, candidate.readOffset, 16, v);
        if (r != Answer::Copied)
            return r;
        const bool complete = (candidate.scratch[0] & 0xFF) >= 1 && ((candidate.scratch[0] >> 8) & 0xFF) >= 1;
        CQtAtom header;
        bool ok = candidate.scratch[1] < kMaxTopLevelBoxes && ReadQtAtomHeader(v, candidate, header) &&
                  header.size <= kNoEnd - candidate.readOffset;
        // The file ends at its last good box: a box never reaches past the
        // device (a header there is the bytes after the file), and once the
        // file has its moov and mdat only a box of the known table belongs to
        // it: the bytes after a file are as likely as not to read as four
        // letters and a size.
        if (ok && candidate.readOffset + header.size > deviceBytes)
            ok = false;
        if (ok && complete && !IsTableQtAtom(header.type))
            ok = false;
        if (!ok) {
            if (!complete)
                return Answer::Invalid;
            candidate.size = candidate.readOffset;
            candidate.typeId = kMovTypeId;
            return Answer::Found;
        }
        if (header.type == QtType("moov"))
            candidate.scratch[0] += 1;
        else if (header.type == QtType("mdat"))
            candidate.scratch[0] += 0x100;
        ++candidate.scratch[1];
        candidate.readOffset += header.size;
    }
}

}  // namespace validators
