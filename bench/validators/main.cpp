// Times the deep scan's per-sector work over an image held in memory, filled
// with small Exif JPEGs and ID3-tagged MP3s between runs of noise: first the
// signature matcher alone, then the matcher with each hit validated as the
// scan does it (on its block, waiting ones through the read window and the
// pending list). Prints MB/s for both and how many files were found.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "DiskScan/PendingFiles.h"
#include "DiskScan/ReadWindow.h"
#include "DiskScan/SignatureMatcher.h"
#include "DiskScan/ValidatorDispatch.h"
#include "bench/InMemoryScan.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

struct Noise {
    std::uint64_t state = 0x9E3779B97F4A7C15ull;
    std::uint8_t next() {  // never 0xFF: no stray markers in entropy data
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        const auto b = static_cast<std::uint8_t>(state >> 24);
        return b == 0xFF ? 0xFE : b;
    }
};

void be16(Bytes& b, unsigned v) {
    b.push_back(static_cast<std::uint8_t>(v >> 8));
    b.push_back(static_cast<std::uint8_t>(v));
}
void text(Bytes& b, const char* t, std::size_t n) { b.insert(b.end(), t, t + n); }

// GCC 12 at -O3 follows vector::insert after push_back into a branch that
// cannot run, and warns of a copy past the buffer that never happens.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
#endif
// A JPEG with an Exif APP1 (Make, Model) and `entropyBytes` of scan data.
Bytes makeJpeg(Noise& noise, std::size_t entropyBytes) {
    Bytes tiff = {'I', 'I', 0x2A, 0, 8, 0, 0, 0, 2, 0,
                  15, 1, 2, 0, 6, 0, 0, 0, 38, 0, 0, 0,   // Make at 38
                  16, 1, 2, 0, 7, 0, 0, 0, 44, 0, 0, 0,   // Model at 44
                  0, 0, 0, 0};
    text(tiff, "Canon\0EOS 5D\0", 13);
    Bytes j = {0xFF, 0xD8, 0xFF, 0xE1};
    be16(j, static_cast<unsigned>(2 + 6 + tiff.size()));
    text(j, "Exif\0\0", 6);
    j.insert(j.end(), tiff.begin(), tiff.end());
    const std::uint8_t sos[] = {0xFF, 0xDA, 0x00, 0x08, 0x01, 0x01, 0x00, 0x00, 0x3F, 0x00};
    j.insert(j.end(), std::begin(sos), std::end(sos));
    for (std::size_t i = 0; i < entropyBytes; ++i)
        j.push_back(noise.next());
    j.push_back(0xFF);
    j.push_back(0xD9);
    return j;
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

// An MP3: an ID3v2.3 tag with artist and title, then MPEG-1 Layer III frames.
Bytes makeMp3(std::size_t frames) {
    Bytes tag;
    auto frame = [&](const char* id, const char* value, std::size_t n) {
        text(tag, id, 4);
        tag.insert(tag.end(), {0, 0, 0, static_cast<std::uint8_t>(n + 1), 0, 0, 0});
        text(tag, value, n);
    };
    frame("TPE1", "Artist", 6);
    frame("TIT2", "Title", 5);
    Bytes m = {'I', 'D', '3', 3, 0, 0, 0, 0, 0, static_cast<std::uint8_t>(tag.size())};
    m.insert(m.end(), tag.begin(), tag.end());
    for (std::size_t f = 0; f < frames; ++f) {
        const std::size_t at = m.size();
        m.resize(at + 417);  // 128 kbit/s, 44.1 kHz
        m[at] = 0xFF;
        m[at + 1] = 0xFB;
        m[at + 2] = 0x90;
    }
    return m;
}



}  // namespace

int main(int argc, char** argv) {
    const std::uint64_t megabytes = argc > 1 ? std::strtoull(argv[1], nullptr, 0) : 512;
    Noise noise;
    std::vector<std::byte> image;
    image.reserve(megabytes << 20);
    std::uint64_t jpegs = 0, mp3s = 0;
    auto place = [&](const Bytes& file) {
        const std::size_t at = image.size();
        image.resize(at + (file.size() + 511) / 512 * 512);
        std::transform(file.begin(), file.end(), image.begin() + at, [](std::uint8_t c) { return std::byte{c}; });
    };
    while (image.size() + (1 << 20) < (megabytes << 20)) {
        place(makeJpeg(noise, 20000 + noise.next() * 200));  // 20 to 71 KB
        ++jpegs;
        if (jpegs % 3 == 0) {
            place(makeMp3(200 + noise.next()));  // 80 to 190 KB
            ++mp3s;
        }
        Bytes gap(512 * (1 + noise.next() % 8));
        for (auto& b : gap)
            b = noise.next();
        place(gap);
    }
    const double mb = image.size() / 1e6;
    std::printf("image: %.0f MB in memory, %llu JPEGs, %llu MP3s\n", mb, static_cast<unsigned long long>(jpegs),
                static_cast<unsigned long long>(mp3s));

    const std::uint64_t settled = ReportInMemoryScan(image, 3);
    return settled == jpegs + mp3s ? 0 : 1;
}
