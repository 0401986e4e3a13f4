// PNG chunk walk, GIF block walk and PDF end-marker search, over the scan's data in place.
#include "DiskScan/Validators/EndSearchValidators.h"

#include <algorithm>
#include <string_view>

#include "DiskScan/SignatureMatcher.h"
#include "DiskScan/Validators/JpegValidator.h"

namespace validators {

namespace {

constexpr std::uint64_t kPngSignatureBytes = 8;
constexpr std::uint32_t kPngMaxChunkLength = 0x7FFFFFFF;
constexpr std::string_view kPdfEnd = "%%EOF";
constexpr std::string_view kPdfStart = "%PDF-";
constexpr std::size_t kLinearizedLookBytes = 1024;  // the first object of a linearized file
constexpr std::size_t kLinearizedEndSlack = 32;     // room for the marker's line end before the length

// GIF: the header and logical screen descriptor, the blocks' first bytes,
// and the walk's state kept in the scratch words between calls: its step,
// the images met, its byte position (below kGifMaxSize, which fits a word)
// and the sectors from the file's start whose headers it checked.
constexpr std::uint64_t kGifHeaderBytes = 13;
constexpr std::uint64_t kGifImageDescriptorBytes = 10;  // with its introducer
constexpr std::uint8_t kGifExtension = 0x21;
constexpr std::uint8_t kGifImage = 0x2C;
constexpr std::uint8_t kGifTrailer = 0x3B;
constexpr std::uint8_t kGifColourTableFlag = 0x80;
constexpr std::uint8_t kGifMinLzwCodeSize = 1;
constexpr std::uint8_t kGifMaxLzwCodeSize = 11;  // codes grow to 12 bits
enum GifStep : std::uint32_t { kGifAtHeader = 0, kGifAtBlock = 1, kGifAtSubBlock = 2 };
constexpr std::size_t kGifStepWord = 0;
constexpr std::size_t kGifImagesWord = 1;
constexpr std::size_t kGifPositionWord = 2;
constexpr std::size_t kGifSectorsWord = 3;
static_assert(kGifMaxSize <= 0xFFFFFFFF, "the walk's position is kept in one scratch word");

// Bytes of the colour table a packed field announces (none without its flag).
std::uint64_t gifColourTableBytes(std::uint8_t packed) {
    return (packed & kGifColourTableFlag) ? 3u << ((packed & 7) + 1) : 0;
}

// A read of the GIF walk: Copied, or the validator's answer (a read that
// cannot be served, wildly far ahead, leaves the size open).
Answer gifRead(Candidate& candidate, const CandidateData& data, std::uint64_t offset, std::uint64_t length,
               ReadView& v) {
    const Answer r = ReadAt(candidate, data, offset, static_cast<std::uint32_t>(length), v);
    return r == Answer::Invalid ? Answer::Open : r;
}

bool isChunkTypeByte(std::uint8_t b) { return (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z'); }

std::string_view textOf(ByteView bytes) { return {reinterpret_cast<const char*>(bytes.data()), bytes.size()}; }

std::uint64_t roundUpToSector(std::uint64_t n) { return (n + kSectorSize - 1) / kSectorSize * kSectorSize; }

// The length a linearized file gives in its first object ("/L n"); 0 when
// the file is not linearized or gives none.
std::uint64_t linearizedLength(std::string_view text) {
    text = text.substr(0, kLinearizedLookBytes);
    const std::size_t dict = text.find("/Linearized");
    if (dict == std::string_view::npos)
        return 0;
    const std::size_t dictEnd = text.find(">>", dict);
    const std::string_view body = text.substr(dict + 11, dictEnd == std::string_view::npos ? text.npos : dictEnd - dict - 11);
    for (std::size_t at = body.find("/L"); at != std::string_view::npos; at = body.find("/L", at + 2)) {
        std::size_t p = at + 2;
        if (p < body.size() && body[p] != ' ' && body[p] != '\r' && body[p] != '\n' && (body[p] < '0' || body[p] > '9'))
            continue;  // another key that starts with L
        while (p < body.size() && (body[p] == ' ' || body[p] == '\r' || body[p] == '\n'))
            ++p;
        std::uint64_t n = 0;
        std::size_t digits = 0;
        for (; p < body.size() && body[p] >= '0' && body[p] <= '9' && digits < 12; ++p, ++digits)
            n = n * 10 + static_cast<std::uint64_t>(body[p] - '0');
        return digits > 0 ? n : 0;
    }
    return 0;
}

// The size of a file whose end marker starts at `marker`: the marker and the
// line end that follows it.
std::uint64_t endAfterMarker(std::string_view text, std::size_t marker) {
    std::size_t end = marker + kPdfEnd.size();
    if (end < text.size() && text[end] == '\r')
        ++end;
    if (end < text.size() && text[end] == '\n')
        ++end;
    return end;
}

// The first "%PDF-" at a sector start after the file's own: where another
// file begins. npos when there is none in `text`.
std::size_t nextPdfStart(std::string_view text) {
    for (std::size_t at = kSectorSize; at + kPdfStart.size() <= text.size(); at += kSectorSize)
        if (text.compare(at, kPdfStart.size(), kPdfStart) == 0)
            return at;
    return std::string_view::npos;
}

}  // namespace

Answer ValidatePngFile(Candidate& candidate, const CandidateData& data) {
    // The walk resumes at the read offset, the header of the next chunk; the
    // first call starts after the signature. Scratch word 1 counts chunks.
    std::uint64_t at = candidate.readLength == 0 ? kPngSignatureBytes : candidate.readOffset;
    for (;;) {
        ReadView v;
        const Answer r = ReadAt(candidate, data, at, 8, v);
        if (r == Answer::Invalid)
            return Answer::Open;  // a length pointing wildly far: the walk is lost
        if (r != Answer::Copied)
            return r;
        const std::uint32_t length = v.be32(0);
        const bool typeOk = isChunkTypeByte(v.at(4)) && isChunkTypeByte(v.at(5)) && isChunkTypeByte(v.at(6)) &&
                            isChunkTypeByte(v.at(7));
        if (length > kPngMaxChunkLength || !typeOk)
            return Answer::Open;
        if (candidate.scratch[0] == 0 && (!v.equals(4, "IHDR") || length != 13))
            return Answer::Open;
        ++candidate.scratch[0];
        at += 12 + std::uint64_t{length};
        if (v.equals(4, "IEND")) {
            candidate.size = at;
            return Answer::Found;
        }
    }
}

Answer ValidateGifFile(Candidate& candidate, const CandidateData& data) {
    std::uint32_t& step = candidate.scratch[kGifStepWord];
    std::uint32_t& images = candidate.scratch[kGifImagesWord];
    std::uint32_t& position = candidate.scratch[kGifPositionWord];
    std::uint32_t& sectorsChecked = candidate.scratch[kGifSectorsWord];
    for (;;) {
        const std::uint64_t at = position;
        if (at >= kGifMaxSize)
            return Answer::Open;
        ReadView v;
        // Data sub-blocks take any byte, so a walk thrown off by a damaged
        // length can run through the random bytes after the file and on
        // through the next file to its trailer. Another file's header at a
        // sector start the walk passed ends it: that file is not swallowed.
        for (; sectorsChecked > 0 && std::uint64_t{sectorsChecked} * kSectorSize <= at; ++sectorsChecked) {
            if (const Answer r = gifRead(candidate, data, std::uint64_t{sectorsChecked} * kSectorSize, kSectorSize, v);
                r != Answer::Copied)
                return r;
            if (MatchFileHeader(v.present) != 0)
                return Answer::Open;
        }
        if (step == kGifAtHeader) {
            if (const Answer r = gifRead(candidate, data, 0, kGifHeaderBytes, v); r != Answer::Copied)
                return r;
            if (!v.equals(0, "GIF87a") && !v.equals(0, "GIF89a"))
                return Answer::Open;
            position = static_cast<std::uint32_t>(kGifHeaderBytes + gifColourTableBytes(v.at(10)));
            sectorsChecked = 1;
            step = kGifAtBlock;
            continue;
        }
        if (step == kGifAtSubBlock) {
            if (const Answer r = gifRead(candidate, data, at, 1, v); r != Answer::Copied)
                return r;
            const std::uint8_t length = v.at(0);
            position = static_cast<std::uint32_t>(at + 1 + length);
            if (length == 0)
                step = kGifAtBlock;
            continue;
        }
        if (const Answer r = gifRead(candidate, data, at, 1, v); r != Answer::Copied)
            return r;
        const std::uint8_t introducer = v.at(0);
        if (introducer == kGifTrailer) {
            if (images == 0)
                return Answer::Open;
            candidate.size = at + 1;
            return Answer::Found;
        }
        if (introducer == kGifExtension) {
            position = static_cast<std::uint32_t>(at + 2);  // the introducer and the label: any label's sub-blocks follow
            step = kGifAtSubBlock;
            continue;
        }
        if (introducer != kGifImage)
            return Answer::Open;
        if (const Answer r = gifRead(candidate, data, at, kGifImageDescriptorBytes, v); r != Answer::Copied)
            return r;
        const std::uint64_t codeSizeAt = kGifImageDescriptorBytes + gifColourTableBytes(v.at(9));
        if (const Answer r = gifRead(candidate, data, at, codeSizeAt + 1, v); r != Answer::Copied)
            return r;
        const std::uint8_t codeSize = v.at(codeSizeAt);
        if (codeSize < kGifMinLzwCodeSize || codeSize > kGifMaxLzwCodeSize)
            return Answer::Open;
        ++images;
        position = static_cast<std::uint32_t>(at + codeSizeAt + 1);
        step = kGifAtSubBlock;
    }
}

Answer ValidatePdfFile(Candidate& candidate, const CandidateData& data) {
    if (candidate.readLength == 0)
        candidate.readLength = RestOfBlockBytes(candidate, data);
    for (;;) {
        candidate.readLength = std::min(candidate.readLength, kPdfMaxReadLength);
        ReadView v;
        const Answer r = ReadAt(candidate, data, 0, candidate.readLength, v);
        if (r != Answer::Copied)
            return r;
        const std::string_view text = textOf(v.present);
        // Nothing more to read: the device ended inside the read, or the read is at its limit.
        const bool last = text.size() < v.length || candidate.readLength >= kPdfMaxReadLength;
        std::uint64_t want = 0;  // the read length that would settle the search

        if (const std::uint64_t n = linearizedLength(text); n > kLinearizedEndSlack) {
            if (n <= text.size()) {
                if (text.substr(n - kLinearizedEndSlack, kLinearizedEndSlack).find(kPdfEnd) != text.npos) {
                    candidate.size = n;
                    return Answer::Found;
                }
            } else if (!last && n <= kPdfMaxReadLength) {
                want = n;
            }
        }

        const std::size_t next = nextPdfStart(text);
        const std::string_view own = text.substr(0, next);
        const std::size_t first = own.find(kPdfEnd);
        if (want == 0) {
            if (first == text.npos) {
                if (next != text.npos || last)
                    return Answer::Open;
                want = std::uint64_t{candidate.readLength} + kPdfReadGrowth;
            } else {
                const std::uint64_t limit = first + kPdfEnd.size() + kPdfUpdateSpan;
                if (next != text.npos || own.size() >= limit || last) {
                    const std::string_view span = own.substr(0, std::min<std::uint64_t>(own.size(), limit));
                    candidate.size = endAfterMarker(own, span.rfind(kPdfEnd));
                    return Answer::Found;
                }
                want = limit;
            }
        }
        candidate.readLength = static_cast<std::uint32_t>(std::min<std::uint64_t>(roundUpToSector(want), kPdfMaxReadLength));
    }
}

}  // namespace validators
