// MPEG audio frame lengths, ID3v2 texts and the MP3 frame walk.
#include "DiskScan/Validators/Mp3Validator.h"

#include "Base/TextUtil.h"
#include "DiskScan/FoundFileProps.h"

namespace validators {

namespace {

// Bit rates in kbit/s, selected by row and by the header's 4-bit index. Index 0 (free format) and
// 15 are turned down before any lookup.
constexpr std::uint16_t kBitrates[5][15] = {
    {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},  // MPEG-1 Layer I
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},     // MPEG-1 Layer II
    {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},      // MPEG-1 Layer III
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},     // MPEG-2/2.5 Layer I
    {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},          // MPEG-2/2.5 Layer II, III
};
// Indexed by the 2-bit rate field; value 3 is reserved and turned down before any lookup.
constexpr std::uint32_t kSampleRates[3][3] = {
    {44100, 48000, 32000},  // MPEG-1
    {22050, 24000, 16000},  // MPEG-2
    {11025, 12000, 8000},   // MPEG-2.5
};
constexpr std::size_t kId3FrameHeader = 10;
constexpr std::size_t kId3Reserve = 1034;  // a frame header and its largest text frame must fit

}  // namespace

std::uint32_t GetMpegFrameLength(std::uint8_t b0, std::uint8_t b1, std::uint8_t b2, std::uint8_t /*b3*/) {
    // The first 11 bits must all be set: the frame sync.
    if (b0 != 0xFF || (b1 & 0xE0) != 0xE0)
        return 0;
    const unsigned version = (b1 >> 3) & 3;  // 0 MPEG-2.5, 1 reserved, 2 MPEG-2, 3 MPEG-1
    const unsigned layer = (b1 >> 1) & 3;    // 1 III, 2 II, 3 I
    const unsigned bitrateIndex = b2 >> 4;
    const unsigned rateIndex = (b2 >> 2) & 3;
    const unsigned padding = (b2 >> 1) & 1;
    // Reserved version, layer or rate, free format and a bad bit rate give 0, which the frame walk
    // takes as the end of the audio.
    if (version == 1 || layer == 0 || rateIndex == 3 || bitrateIndex == 0 || bitrateIndex == 15)
        return 0;
    const bool mpeg1 = version == 3;
    const unsigned layerNumber = 4 - layer;  // 1, 2 or 3
    unsigned row;
    if (mpeg1)
        row = layerNumber - 1;
    else
        row = layerNumber == 1 ? 3 : 4;
    const std::uint32_t bitrate = kBitrates[row][bitrateIndex] * 1000u;
    const std::uint32_t rate = kSampleRates[mpeg1 ? 0 : (version == 2 ? 1 : 2)][rateIndex];
    if (layerNumber == 1)
        return (12 * bitrate / rate + padding) * 4;
    const std::uint32_t coefficient = (layerNumber == 3 && !mpeg1) ? 72 : 144;
    // Example, MPEG-1 Layer III at 128 kbit/s and 44100 Hz without padding: 144 * 128000 / 44100 =
    // 417 bytes. MPEG-2 and 2.5 Layer III use 72 instead of 144.
    return coefficient * bitrate / rate + padding;
}

std::string ReadId3TextFrame(const ReadView& v, std::uint64_t offset, std::uint32_t size) {
    // size includes the encoding byte, so 2 to 259 leaves 1 to 258 text bytes.
    if (size < 2 || size > 259)
        return {};
    std::string raw(size, '\0');
    for (std::uint32_t i = 0; i < size; ++i)
        raw[i] = static_cast<char>(v.at(offset + i));
    const std::string_view body = std::string_view(raw).substr(1);
    switch (static_cast<std::uint8_t>(raw[0])) {
    case 0:
        return AnsiToCString(body);
    case 1: {
        // Only the little-endian BOM FF FE is taken; any other start gives an empty string.
        if (size <= 3 || static_cast<std::uint8_t>(raw[1]) != 0xFF || static_cast<std::uint8_t>(raw[2]) != 0xFE)
            return {};
        std::u16string text;
        // Code units after the BOM are read low byte first until a zero unit. An odd trailing byte
        // is dropped by the i + 1 test.
        for (std::size_t i = 3; i + 1 < raw.size(); i += 2) {
            const char16_t ch = static_cast<char16_t>(static_cast<std::uint8_t>(raw[i]) |
                                                      (static_cast<std::uint8_t>(raw[i + 1]) << 8));
            if (ch == 0)
                break;
            text.push_back(ch);
        }
        return utf16ToUtf8(text);
    }
    case 3:
        return Utf8ToCString(body);
    // Encoding 2 and unknown encodings give an empty string.
    default:
        return {};
    }
}

bool ReadId3Tags(const ReadView& v, std::uint32_t tagSize, std::string& artist, std::string& title) {
    // The tag size excludes the tag's own 10-byte header, so frames run from byte 10 to tagSize +
    // 10.
    const std::uint64_t tagEnd = std::uint64_t{tagSize} + kId3FrameHeader;
    // The walk stops when the next frame header would pass the tag's end, or when fewer than
    // kId3Reserve bytes of the view remain from pos.
    for (std::uint64_t pos = kId3FrameHeader; pos + kId3FrameHeader <= tagEnd && pos + kId3Reserve <= v.length;) {
        const std::uint32_t frameSize = v.be32(pos + 4);
        // A zero size is taken as the end of the frames.
        if (frameSize == 0)
            break;
        if (v.equals(pos, "TPE1"))
            artist = ReadId3TextFrame(v, pos + kId3FrameHeader, frameSize);
        else if (v.equals(pos, "TIT2"))
            title = ReadId3TextFrame(v, pos + kId3FrameHeader, frameSize);
        // The frame size is a plain big-endian word; the next frame follows this frame's body. A
        // later TPE1 or TIT2 overwrites an earlier one.
        pos += kId3FrameHeader + frameSize;
    }
    return !artist.empty() || !title.empty();
}

Answer ValidateMp3File(Candidate& candidate, const CandidateData& data) {
    // The scratch words live on the candidate, so after an answer other than Copied the next call
    // resumes the walk where it stopped.
    std::uint32_t& state = candidate.scratch[0];
    std::uint32_t& parts = candidate.scratch[1];
    for (;;) {
        ReadView v;
        // Each pass reads afresh at readOffset, so the current part always starts at offset 0 of
        // the view.
        const Answer r = ReadAt(candidate, data, candidate.readOffset, kMp3ReadLength, v);
        if (r != Answer::Copied)
            return r;
        if (state == 0) {
            // The header must start with ID3 and carry a major version from 2 to 4.
            if (!v.equals(0, "ID3") || v.at(3) < 2 || v.at(3) > 4)
                return Answer::Invalid;
            std::uint32_t tagSize = 0;
            // Bytes 6 to 9 hold the size 7 bits apiece: 00 00 02 01 gives (2 << 7) | 1 = 257. A
            // byte with its top bit set means this is no tag.
            for (int i = 6; i < 10; ++i) {
                if (v.at(i) >= 0x80)
                    return Answer::Invalid;
                tagSize = (tagSize << 7) | v.at(i);
            }
            if (tagSize > kMaxId3TagSize)
                return Answer::Invalid;
            std::string artist, title;
            // Props are set only when an artist or a title was found; album and comment are left
            // empty.
            if (ReadId3Tags(v, tagSize, artist, title))
                ReplaceDetail(candidate, NewFoundFileProps(artist, "", title, ""));
            // Skips the tag body and its 10-byte header; the frame walk begins there.
            candidate.readOffset += tagSize + kId3FrameHeader;
            state = 1;
            continue;
        }
        std::uint64_t length;
        if (v.equals(0, "APETAGEX")) {
            // The first APETAGEX block met moves on by the little-endian size word at 12. After
            // that, in state 2, each further APETAGEX block moves only 32 bytes.
            length = state == 1 ? v.le32(12) : 32;
            state = 2;
        } else if (v.equals(0, "TAG")) {
            // An ID3v1 tag has a fixed 128 bytes and leaves the state unchanged.
            length = 128;
        } else {
            length = GetMpegFrameLength(v.at(0), v.at(1), v.at(2), v.at(3));
        }
        // No known part starts here, so the file ends at readOffset, provided at least
        // kMinMp3Frames parts were walked.
        if (length == 0) {
            if (parts < kMinMp3Frames)
                return Answer::Invalid;
            candidate.size = candidate.readOffset;
            return Answer::Found;
        }
        ++parts;
        // size marks the start of this part, so that it always ends on a part boundary already
        // reached.
        candidate.size = candidate.readOffset;
        candidate.readOffset += length;
    }
}

}  // namespace validators
