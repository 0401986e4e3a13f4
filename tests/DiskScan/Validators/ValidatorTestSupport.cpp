/*
 * In-memory sector images, byte writers and a thin wrapper over the validator dispatch for the
 * validator tests. Image::put grows the image to whole 512-byte sectors and copies data in; all()
 * and window() then give CandidateData views over those same bytes. validate fills the
 * CFoundFileInfo fields the dispatch reads (type, start LBA, scan end) from its arguments and
 * returns the result together with whatever size the validator left in info. sampleDir runs the
 * sample-making script at most once per process and reports the cached outcome on every call.
 */
#include "ValidatorTestSupport.h"

#include "DiskScan/ValidatorDispatch.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace vtest {

// The end is rounded up to a whole sector, e.g. lba 4 with 700 bytes gives end 2748 and padded
// 3072 (6 sectors). The image only ever grows; new bytes are zero, and bytes already placed under
// the new data are overwritten.
void Image::put(std::uint64_t lba, const std::vector<std::uint8_t>& data) {
    const std::uint64_t end = lba * 512 + data.size();
    const std::uint64_t padded = (end + 511) / 512 * 512;
    if (bytes.size() < padded)
        bytes.resize(padded);
    std::transform(data.begin(), data.end(), bytes.begin() + lba * 512, [](std::uint8_t c) { return std::byte{c}; });
}

// endLba is set only when deviceEndsHere is true; otherwise it keeps CandidateData's default, so
// the window reads as a block with more device after it.
validators::CandidateData Image::window(std::uint64_t first, std::uint64_t count, bool deviceEndsHere) const {
    validators::CandidateData d;
    d.bytes = ByteView(bytes).subspan(first * 512, count * 512);
    d.firstLba = first;
    if (deviceEndsHere)
        d.endLba = first + count;
    return d;
}

// A file that cannot be opened gives equal stream iterators, so the result is an empty vector
// rather than an error.
std::vector<std::uint8_t> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// status is static, so the script runs on the first call only; every later call reuses its exit
// status, failure included. whyNot is written only on failure.
std::string sampleDir(std::string& whyNot) {
    static int status = -1;
    if (status < 0) {
        const std::string command = std::string("sh ") + MEDIA_SAMPLE_SCRIPT + " " + MEDIA_SAMPLE_DIR + " >/dev/null 2>&1";
        status = std::system(command.c_str());
    }
    if (status != 0) {
        whyNot = "media samples could not be made (ImageMagick, exiftool or ffmpeg missing)";
        return {};
    }
    return MEDIA_SAMPLE_DIR;
}

// Most significant byte first: 0x01020304 appends 01 02 03 04.
void be32(std::vector<std::uint8_t>& b, std::uint32_t v) {
    for (int s = 24; s >= 0; s -= 8)
        b.push_back(static_cast<std::uint8_t>(v >> s));
}
void be16(std::vector<std::uint8_t>& b, std::uint16_t v) {
    b.push_back(static_cast<std::uint8_t>(v >> 8));
    b.push_back(static_cast<std::uint8_t>(v));
}
// Least significant byte first: 0x01020304 appends 04 03 02 01.
void le32(std::vector<std::uint8_t>& b, std::uint32_t v) {
    for (int s = 0; s < 32; s += 8)
        b.push_back(static_cast<std::uint8_t>(v >> s));
}
void le16(std::vector<std::uint8_t>& b, std::uint16_t v) {
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
}
void text(std::vector<std::uint8_t>& b, std::string_view t) {
    b.insert(b.end(), t.begin(), t.end());
}

// info is filled in place and passed to the dispatch, so the caller can inspect fields such as
// lastNeededLba afterwards; data.firstLba tells the dispatch which LBA the first byte of
// data.bytes belongs to.
Outcome validate(int type, std::uint64_t lba, const validators::CandidateData& data, CFoundFileInfo& info) {
    info.typeId = type;
    info.startLba = lba;
    info.scanEndLba = data.endLba;
    const ValidateResult r = ValidateFoundFile(data.bytes, info, data.firstLba);
    return {r, info.size};
}

}  // namespace vtest
