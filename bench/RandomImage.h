// A file of pseudo-random bytes for the read and scan benchmarks: nothing in
// it matches a signature, so they measure the reading and the sector walk.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

inline bool MakeRandomImage(const std::string& path, std::uint64_t bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    std::vector<char> block(8 << 20);
    std::uint64_t x = 0x9E3779B97F4A7C15ull;
    for (std::uint64_t done = 0; done < bytes && out; done += block.size()) {
        for (std::size_t i = 0; i < block.size(); i += 8) {
            x ^= x << 13, x ^= x >> 7, x ^= x << 17;
            std::copy_n(reinterpret_cast<const char*>(&x), 8, block.data() + i);
        }
        out.write(block.data(), static_cast<std::streamsize>(std::min<std::uint64_t>(block.size(), bytes - done)));
    }
    out.close();
    ::sync();
    return static_cast<bool>(out);
}

// The image named on the command line, or a random one of `bytes` made in
// the temp folder (`made` then names it, for the caller to remove). Empty
// when it cannot be made.
inline std::string ImageFromArgs(int argc, char** argv, const char* benchName, std::uint64_t bytes,
                                 std::filesystem::path& made) {
    if (argc > 1)
        return argv[1];
    made = std::filesystem::temp_directory_path() /
           (std::string(benchName) + "_" + std::to_string(::getpid()) + ".img");
    std::printf("making %s (%llu MiB)...\n", made.c_str(), static_cast<unsigned long long>(bytes >> 20));
    if (!MakeRandomImage(made.string(), bytes)) {
        std::fprintf(stderr, "cannot make the image\n");
        std::filesystem::remove(made);
        return {};
    }
    return made.string();
}
