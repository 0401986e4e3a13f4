#include "ParseFileSystem/ParseFat/FatTableCheck.h"

#include <algorithm>
#include <cstring>
#include <unordered_set>
#include <vector>

#include "ParseFileSystem/ParseFat/FatTable.h"

namespace fat {
namespace {

constexpr std::uint32_t kEntriesPerSector = 128;
constexpr std::uint32_t kLastClusterValue = 0x0FFFFFEF;
constexpr std::uint32_t kLastEntryValue = 0x0FFFFFFF;
// Past this many chain jumps the set becomes a bitmap of every value (32 MiB):
// a badly fragmented large table stays linear in time and bounded in memory.
constexpr std::size_t kJumpSetLimit = 1u << 20;

// The values already met as chain jumps.
class JumpValues {
public:
    // A table of more entries than the set's limit starts as the bitmap: the
    // scan checks a large table again as each further piece of it arrives,
    // and a set grown and rehashed to a million values each time cost tens
    // of seconds on a fragmented 64 MB table.
    explicit JumpValues(std::uint64_t entries) {
        if (entries > kJumpSetLimit)
            bits_.assign((std::size_t{kLastClusterValue} >> 6) + 1, 0);
    }

    // False when the value was met before.
    bool insert(std::uint32_t v) {
        if (!bits_.empty()) {
            std::uint64_t& word = bits_[v >> 6];
            const std::uint64_t bit = std::uint64_t{1} << (v & 63);
            if (word & bit)
                return false;
            word |= bit;
            return true;
        }
        if (!set_.insert(v).second)
            return false;
        if (set_.size() > kJumpSetLimit) {
            bits_.assign((std::size_t{kLastClusterValue} >> 6) + 1, 0);
            for (std::uint32_t x : set_)
                bits_[x >> 6] |= std::uint64_t{1} << (x & 63);
            set_ = {};
        }
        return true;
    }

private:
    std::unordered_set<std::uint32_t> set_;
    std::vector<std::uint64_t> bits_;
};

}  // namespace

FatTableCheck CheckFatTableData(ByteView table, std::uint64_t& tableBytes) {
    if (table.size() < 512 || !IsFat32TableSector(table.first(512)))
        return FatTableCheck::Invalid;
    if (table.size() < kFatTableHeadBytes)
        return FatTableCheck::NeedMore;
    const std::uint64_t entries = table.size() / 4;
    JumpValues jumps(entries);
    for (std::uint64_t n = 2; n < entries; ++n) {
        const std::uint64_t at = n * 4;
        if (n % kEntriesPerSector == 0 && at > kFatTableHeadBytes && IsFat32TableSector(table.subspan(at, 512))) {
            if (table.size() - at < kFatTableHeadBytes)
                return FatTableCheck::NeedMore;
            if (std::memcmp(table.data() + at, table.data(), kFatTableHeadBytes) == 0) {
                tableBytes = at;
                return FatTableCheck::Found;
            }
            continue;
        }
        const std::uint32_t v = leAt<std::uint32_t>(table, at);
        if (v == 0)
            continue;
        if (v == 1 || v > kLastEntryValue)
            return FatTableCheck::Invalid;
        if (v > kLastClusterValue || v == n + 1)
            continue;
        if (!jumps.insert(v))
            return FatTableCheck::Invalid;
    }
    return FatTableCheck::NeedMore;
}

}  // namespace fat
