// Moov box walk: sample tables of the first video track to sample offsets.
#include "DiskScan/Validators/MoovParse.h"

#include "Base/PackedTime.h"
#include "DiskScan/Validators/QtAtoms.h"
#include "DiskScan/Validators/VideoLists.h"

namespace validators {

// Empties only the sample tables. The handler, built, sampleOffsets and the times are kept, so a
// track whose build failed leaves no rows for the next video track's tables to join.
void CMoovParseState::clearTables() {
    chunkMap.clear();
    sampleSizes.clear();
    fixedSampleSize = 0;
    fixedSampleCount = 0;
    chunkOffsets.clear();
}

void ResetMoovParse(CMoovParseState& state) {
    // Assigning a value-initialised state resets every field, built and sampleOffsets included, to
    // the defaults set in the header.
    state = CMoovParseState{};
}

namespace {

// Tables are kept only for the first video track, until it is built.
bool wantsTables(const CMoovParseState& s) {
    // handler holds whatever the last hdlr walked set, so a track's hdlr must be met before its
    // stbl for its tables to be kept.
    return s.handler == HandlerKind::Video && !s.built;
}

}  // namespace

bool WalkQtAtoms(CMoovParseState& s, const ReadView& v, std::uint64_t start, std::uint64_t end, unsigned depth) {
    // Boxes nested deeper than this are ignored rather than failing the walk, which bounds the
    // recursion on nested or crafted boxes.
    if (depth > kMaxMoovDepth)
        return true;
    std::uint64_t pos = start;
    CQtAtom h;
    // The walk stops at the first header that cannot be read or whose size runs past `end`.
    // Whatever the boxes before it set is kept.
    while (ReadQtAtomInBuffer(v, end, h, pos) && h.size <= end - pos) {
        const std::uint64_t boxEnd = pos + h.size;
        // The payload is taken 8 bytes in, the size and type words of the header.
        const std::uint64_t payload = pos + 8;
        switch (h.type) {
        case QtType("moov"):
        case QtType("trak"):
        case QtType("mdia"):
        case QtType("minf"):
        case QtType("udta"):
        case QtType("tref"):
        case QtType("gmhd"):
        case QtType("CNTH"):
            // Containers are walked with the same state, so the hdlr, mdhd and sample tables of
            // every track all land in one CMoovParseState.
            WalkQtAtoms(s, v, payload, boxEnd, depth + 1);
            break;
        // Once a track's offsets are built, later sample tables are not read. After each stbl a
        // build is tried, and if it did not succeed the partial tables are dropped so the next
        // track starts from empty ones.
        case QtType("stbl"):
            if (!s.built)
                WalkQtAtoms(s, v, payload, boxEnd, depth + 1);
            BuildSampleOffsets(s);
            if (!s.built)
                s.clearTables();
            break;
        case QtType("hdlr"):
            ReadHandlerType(s, v, pos, boxEnd);
            break;
        case QtType("mvhd"):
        case QtType("mdhd"):
            // Both mvhd and mdhd write the same two fields, so the last of them walked sets the
            // creation time and duration.
            ReadMovieTimes(s, v, pos, boxEnd);
            break;
        case QtType("stsc"):
            ReadStscBox(s, v, pos, boxEnd);
            break;
        case QtType("stsz"):
            ReadStszBox(s, v, pos, boxEnd);
            break;
        case QtType("stco"):
            ReadStcoBox(s, v, pos, boxEnd);
            break;
        case QtType("co64"):
            ReadCo64Box(s, v, pos, boxEnd);
            break;
        default:
            break;
        }
        // The next sibling always starts at boxEnd, so no box reader can move the walk.
        pos = boxEnd;
    }
    return true;
}

void ReadMovieTimes(CMoovParseState& s, const ReadView& v, std::uint64_t box, std::uint64_t end) {
    const std::uint64_t payload = box + 8;
    // Only the version 0 layout with 32-bit fields is read; 20 payload bytes reach the end of the
    // duration field.
    if (end < payload + 20 || v.at(payload) != 0)
        return;
    // A creation time of 0 (or before 1970) is no time, not a date in 2040.
    const std::uint32_t created = v.be32(payload + 4);
    s.creationTime = created > kMacToUnixSeconds ? created - kMacToUnixSeconds : 0;
    const std::uint32_t timeScale = v.be32(payload + 12);
    // Whole seconds by integer division: a duration of 36000 at a time scale of 600 gives 60. A
    // zero time scale gives 0 instead of dividing.
    s.duration = timeScale == 0 ? 0 : v.be32(payload + 16) / timeScale;
}

void ReadHandlerType(CMoovParseState& s, const ReadView& v, std::uint64_t box, std::uint64_t end) {
    // The handler subtype follows the 8-byte header, 4 bytes of version and flags and a 4-byte
    // component type.
    const std::uint64_t at = box + 8 + 8;
    if (end < at + 4)
        return;
    const std::uint32_t kind = v.be32(at);
    if (kind == QtType("vide"))
        s.handler = HandlerKind::Video;
    else if (kind == QtType("soun"))
        s.handler = HandlerKind::Sound;
    else if (kind == QtType("subp"))
        s.handler = HandlerKind::Subtitle;
    else if (kind != QtType("alis") && kind != QtType("url "))
        s.handler = HandlerKind::Other;
}

void ReadStscBox(CMoovParseState& s, const ReadView& v, std::uint64_t box, std::uint64_t end) {
    if (!wantsTables(s) || end < box + 16)
        return;
    // Entries are 12 bytes each from box+16: the first chunk, the samples per chunk and a third
    // word that is not read.
    const std::uint64_t count = v.be32(box + 12);
    // count is below 2^32, so the 64-bit product cannot overflow. A table longer than its box is
    // ignored whole.
    if (count * 12 > end - box - 16)
        return;
    std::vector<CChunkMapEntry> map;
    map.reserve(count);
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::uint64_t e = box + 16 + 12 * i;
        const std::uint32_t first = v.be32(e);
        // First chunks are numbered from 1 and rise; anything else is a broken table.
        if (first == 0 || (!map.empty() && first - 1 <= map.back().firstChunk))
            return;
        map.push_back({first - 1, v.be32(e + 4), 0, 0});
    }
    // Example: entries (1, 3) and (4, 2) become first chunks 0 and 3. The first entry spans 3
    // chunks of 3 samples, so the second starts at sample 9. The last entry's chunkCount stays 0
    // until BuildSampleOffsets knows the number of chunks.
    std::uint64_t sample = 0;
    for (std::size_t i = 0; i < map.size(); ++i) {
        map[i].firstSample = static_cast<std::uint32_t>(sample);
        if (i + 1 < map.size()) {
            map[i].chunkCount = map[i + 1].firstChunk - map[i].firstChunk;
            sample += std::uint64_t{map[i].chunkCount} * map[i].samplesPerChunk;
        }
    }
    // Appended, so a second stsc in one table extends the map instead of replacing it.
    s.chunkMap.insert(s.chunkMap.end(), map.begin(), map.end());
}

void ReadStszBox(CMoovParseState& s, const ReadView& v, std::uint64_t box, std::uint64_t end) {
    if (!wantsTables(s) || end < box + 20)
        return;
    const std::uint32_t fixed = v.be32(box + 12);
    const std::uint64_t count = v.be32(box + 16);
    // With a non-zero fixed size no per-sample list is read, and any list read before is dropped.
    if (fixed != 0) {
        s.sampleSizes.clear();
        s.fixedSampleSize = fixed;
        s.fixedSampleCount = count;
        return;
    }
    // Each listed size takes 4 bytes from box+20.
    if (count * 4 > end - box - 20)
        return;
    s.sampleSizes.reserve(s.sampleSizes.size() + count);
    for (std::uint64_t i = 0; i < count; ++i)
        s.sampleSizes.push_back(v.be32(box + 20 + 4 * i));
}

namespace {

void readChunkOffsets(CMoovParseState& s, const ReadView& v, std::uint64_t box, std::uint64_t end, unsigned width) {
    if (!wantsTables(s) || end < box + 16)
        return;
    const std::uint64_t count = v.be32(box + 12);
    // width is 4 for stco and 8 for co64.
    if (count * width > end - box - 16)
        return;
    s.chunkOffsets.reserve(s.chunkOffsets.size() + count);
    for (std::uint64_t i = 0; i < count; ++i)  // of a 64-bit offset the low 32 bits are kept
        s.chunkOffsets.push_back(static_cast<std::uint32_t>(v.be(box + 16 + width * i, width)));
}

}  // namespace

void ReadStcoBox(CMoovParseState& s, const ReadView& v, std::uint64_t box, std::uint64_t end) {
    readChunkOffsets(s, v, box, end, 4);
}

void ReadCo64Box(CMoovParseState& s, const ReadView& v, std::uint64_t box, std::uint64_t end) {
    readChunkOffsets(s, v, box, end, 8);
}

void BuildSampleOffsets(CMoovParseState& s) {
    // A build needs a chunk map, at least one sample, chunk offsets, a last map entry whose first
    // chunk exists and at most kMaxMoovSamples samples.
    if (!wantsTables(s) || s.chunkMap.empty() || s.sampleCount() == 0 || s.chunkOffsets.empty() ||
        s.chunkMap.back().firstChunk >= s.chunkOffsets.size() || s.sampleCount() > kMaxMoovSamples)
        return;
    // The last entry runs to the last chunk offset: with 5 offsets and a last first chunk of 3, it
    // covers chunks 3 and 4.
    s.chunkMap.back().chunkCount = static_cast<std::uint32_t>(s.chunkOffsets.size() - s.chunkMap.back().firstChunk);
    const std::uint64_t samples = s.sampleCount();
    std::uint64_t next = 0;
    // A chunk's samples lie back to back from its offset, each one at the previous offset plus
    // that sample's size. The walk stops once every sample has an offset, or sooner when the
    // chunks run out, leaving fewer offsets than samples.
    for (const CChunkMapEntry& e : s.chunkMap) {
        for (std::uint64_t c = e.firstChunk; c < std::uint64_t{e.firstChunk} + e.chunkCount && c < s.chunkOffsets.size();
             ++c) {
            std::uint32_t offset = s.chunkOffsets[c];
            for (std::uint32_t k = 0; k < e.samplesPerChunk && next < samples; ++k) {
                s.sampleOffsets.push_back(offset);
                offset += s.sampleSize(next++);
            }
        }
    }
    // built is set even when fewer offsets than samples came out; GetMoovSampleOffsets turns that
    // case down.
    s.built = true;
}

bool GetMoovSampleOffsets(const CMoovParseState& s, std::uint64_t& creationTime, std::vector<std::uint32_t>& offsets,
                          std::uint32_t& duration) {
    if (!s.built || s.sampleOffsets.size() != s.sampleCount())
        return false;
    creationTime = s.creationTime;
    offsets = s.sampleOffsets;
    duration = s.duration;
    return true;
}

Answer ValidateMoovRecord(Candidate& candidate, const CandidateData& data) {
    ReadView v;
    // On the first call readLength is 0. The big-endian size word of the moov header then gives
    // the bytes to read, and a size under 8 cannot even hold that header.
    if (candidate.readLength == 0) {
        const Answer r = ReadAt(candidate, data, candidate.readOffset, 4, v);
        // Any answer other than Copied is passed back unchanged, and readLength keeps its value
        // for the next call.
        if (r != Answer::Copied)
            return r;
        candidate.readLength = v.be32(0);
        if (candidate.readLength < 8)
            return Answer::Invalid;
    }
    const Answer r = ReadCandidateView(candidate, data, v);
    if (r != Answer::Copied)
        return r;
    CMoovParseState state;
    ResetMoovParse(state);
    // The walk starts at the view's first byte, so the moov box itself is the first case matched.
    WalkQtAtoms(state, v, 0, v.length, 0);
    std::uint64_t created = 0;
    std::uint32_t duration = 0;
    std::vector<std::uint32_t> offsets;
    // A track with fewer than kMinMoovSamples video samples is not taken as a record.
    if (!GetMoovSampleOffsets(state, created, offsets, duration) || offsets.size() < kMinMoovSamples)
        return Answer::Invalid;
    CMoovDetail* detail = NewMoovDetail();
    // The header's byte position on the device: the first sector times the sector size, plus the
    // header's offset within that sector.
    detail->position = candidate.startLba * kSectorSize + candidate.readOffset;
    detail->boxSize = v.be32(0);
    // An unknown creation time stays 0 instead of being converted.
    detail->creationTime = created == 0 ? 0 : NarrowPackedTime(TimeToPackedTime(static_cast<std::int64_t>(created)));
    detail->duration = duration;
    AppendOffsetList(detail->samples, MakeSampleOffsetList(offsets, kMinMoovSamples));
    // The lambda frees the detail this one replaces.
    ReplaceDetail(candidate, detail, [](void* old) { FreeMoovDetail(static_cast<CMoovDetail*>(old)); });
    return Answer::Found;
}

}  // namespace validators
