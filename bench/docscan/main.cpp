// Times the deep scan's per-sector work over an image held in memory, dense
// with the office documents and archives of the fixture document image
// (docs.img and its manifest), repeated between runs of noise: first the
// signature matcher alone, then the matcher with each hit validated on its
// block, waiting ones through the read window and the pending list. Prints
// MB/s for both and how many of the placed files were found.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "DiskScan/PendingFiles.h"
#include "DiskScan/ReadWindow.h"
#include "DiskScan/SignatureMatcher.h"
#include "DiskScan/ValidatorDispatch.h"
#include "bench/InMemoryScan.h"

namespace {



// The files of the document image, by its manifest.
std::vector<std::vector<std::byte>> readFiles(const std::string& dir) {
    std::ifstream manifest(dir + "/docs.manifest.tsv");
    std::ifstream image(dir + "/docs.img", std::ios::binary);
    std::vector<std::vector<std::byte>> files;
    std::string line;
    std::getline(manifest, line);
    while (std::getline(manifest, line)) {
        std::vector<std::string> cols;
        std::stringstream s(line);
        for (std::string c; std::getline(s, c, '\t');)
            cols.push_back(c);
        if (cols.size() < 10 || cols[9].empty())
            continue;
        std::vector<std::byte> file(std::stoull(cols[1]));
        image.seekg(static_cast<std::streamoff>(std::stoull(cols[9]) * 512));
        image.read(reinterpret_cast<char*>(file.data()), static_cast<std::streamsize>(file.size()));
        files.push_back(std::move(file));
    }
    return files;
}


}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: docscan_bench FIXTURE_DIR [MEGABYTES]\n");
        return 2;
    }
    const std::uint64_t megabytes = argc > 2 ? std::strtoull(argv[2], nullptr, 0) : 2048;
    const auto files = readFiles(argv[1]);
    if (files.empty()) {
        std::fprintf(stderr, "no document image in %s (build the fixture images)\n", argv[1]);
        return 2;
    }
    std::mt19937_64 noise(14);
    std::vector<std::byte> image;
    image.reserve(megabytes << 20);
    std::uint64_t placed = 0;
    for (std::size_t next = 0; image.size() + (16 << 20) < (megabytes << 20); ++next) {
        const auto& file = files[next % files.size()];
        const std::size_t at = image.size();
        image.resize(at + (file.size() + 511) / 512 * 512);
        std::copy(file.begin(), file.end(), image.begin() + static_cast<std::ptrdiff_t>(at));
        ++placed;
        const std::size_t gap = 512 * (1 + noise() % 8);
        for (std::size_t i = 0; i < gap; ++i)
            image.push_back(std::byte(noise() & 0xFF));
    }
    const double mb = image.size() / 1e6;
    std::printf("image: %.0f MB in memory, %llu documents and archives\n", mb,
                static_cast<unsigned long long>(placed));

    const std::uint64_t settled = ReportInMemoryScan(image, 2);
    return settled >= placed ? 0 : 1;
}
