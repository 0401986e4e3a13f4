/*
 * Gives scan-state writers zero padding in pieces of at most 512 bytes, and gives the memory
 * buffer appending writes and reads that consume from the front.
 */
#include "DiskScan/ScanStateStream.h"

#include <algorithm>
#include <array>
#include <cstring>

bool WriteZeros(IScanStateWriter& out, std::size_t count) {
    static constexpr std::array<std::byte, 512> kZeros{};
    while (count > 0) {
        // A count of 1300 goes out as 512, 512 and 276 bytes, and the first failed write ends the
        // loop with false.
        const std::size_t n = std::min(count, kZeros.size());
        if (!out.Write(std::span(kZeros).first(n)))
            return false;
        count -= n;
    }
    return true;
}

bool ScanStateBuffer::Write(std::span<const std::byte> bytes) {
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
    return true;
}

bool ScanStateBuffer::Read(std::span<std::byte> bytes) {
    if (bytes.size() > BytesLeft())
        return false;
    if (!bytes.empty())
        std::memcpy(bytes.data(), bytes_.data() + readPos_, bytes.size());
    readPos_ += bytes.size();
    return true;
}
