// A file of pseudo-random bytes for the read and scan benchmarks: nothing in
// it matches a signature, so they measure the reading and the sector walk.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <cstdint>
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
