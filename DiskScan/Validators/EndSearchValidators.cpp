// PNG chunk walk and PDF end-marker search, over the scan's data in place.
#include "DiskScan/Validators/EndSearchValidators.h"

#include <algorithm>
#include <string_view>

#include "DiskScan/Validators/JpegValidator.h"

namespace validators {

namespace {

constexpr std::uint64_t kPngSignatureBytes = 8;
constexpr std::uint32_t kPngMaxChunkLength = 0x7FFFFFFF;
constexpr std::string_view kPdfEnd = "%%EOF";
constexpr std::string_view kPdfStart = "%PDF-";
constexpr std::size_t kLinearizedLookBytes = 1024;  // the first object of a linearized file
constexpr std::size_t kLinearizedEndSlack = 32;     // room for the marker's line end before the length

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
