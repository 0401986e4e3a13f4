// The validators of FAT32 tables and exFAT directory runs, through the
// validator table as the scan calls them.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "DiskScan/ValidatorDispatch.h"
#include "ParseFileSystem/ParseExfat/ExfatDirInfo.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Writes in host byte order, which matches the little-endian on-disk fields only on little-endian
// machines.
void put32(Bytes& b, std::size_t at, std::uint32_t v) { std::memcpy(b.data() + at, &v, 4); }

// One sector of four entry sets (file, stream, two names) of JPEG files.
Bytes dirSector(std::uint32_t firstCluster) {
    // Each set takes 128 bytes: the file entry, the stream entry at +32, and the name entries at
    // +64 and +96. Four sets fill one sector.
    Bytes s(512, 0);
    for (int set = 0; set < 4; ++set) {
        std::uint8_t* e = s.data() + set * 128;
        e[0] = 0x85;
        // The file entry's secondary count of 3 covers the stream entry and both name entries.
        e[1] = 3;
        e[4] = 0x20;
        e[32] = 0xC0;
        e[33] = 3;
        // Name length 5 matches the five UTF-16 units of "a.jpg", which are the 10 bytes copied
        // below.
        e[35] = 5;
        put32(s, set * 128 + 32 + 8, 1000);
        // Each set gets its own first cluster, so sector i covers clusters 10+4i to 13+4i. The
        // lowest cluster of any run is 10.
        put32(s, set * 128 + 32 + 20, firstCluster + set);
        put32(s, set * 128 + 32 + 24, 1000);
        e[64] = 0xC1;
        const char16_t name[] = u"a.jpg";
        std::memcpy(e + 66, name, 10);
        e[96] = 0xC1;
    }
    return s;
}

ValidateResult run(const Bytes& data, CFoundFileInfo& info) {
    return ValidateFoundFile(ByteView(reinterpret_cast<const std::byte*>(data.data()), data.size()), info, 0);
}

TEST(ExfatDirRunValidatorTest, RunEndsAtItsLastDirectorySector) {
    struct Case {
        const char* what;
        int fullSectors;      // sectors of entry sets from the hit on
        bool endAfter;        // then a sector of other data (else the data ends)
        ValidateResult want;
        std::uint32_t readLength;
    } cases[] = {
        {"4096 full bytes, then other data: one step more shows the end", 8, true, ValidateResult::Found, 8192},
        {"a short run ends at its empty slots", 3, true, ValidateResult::Found, 4096},
        {"grows in 4096-byte steps", 12, true, ValidateResult::Found, 8192},
        {"run reaches past the data", 16, false, ValidateResult::NeedMore, 12288},
    };
    // Eight sectors make exactly 4096 bytes of sets, but the read still grows to 8192 before the
    // end shows. Twelve sectors make 6144 bytes, also read as 8192. With 16 sectors and nothing
    // after, it asks for 12288.
    for (const Case& c : cases) {
        Bytes data;
        for (int i = 0; i < c.fullSectors; ++i) {
            Bytes s = dirSector(10 + 4 * i);
            data.insert(data.end(), s.begin(), s.end());
        }
        if (c.endAfter)
            data.resize(data.size() + 16 * 512, 0x5A);
        CFoundFileInfo info;
        info.typeId = 231;
        EXPECT_EQ(run(data, info), c.want) << c.what;
        EXPECT_EQ(info.readLength, c.readLength) << c.what;
        if (c.want == ValidateResult::Found) {
            const auto* s = static_cast<const exfat::CExfatDirInfo*>(info.detail.get());
            ASSERT_NE(s, nullptr) << c.what;
            EXPECT_EQ(s->kind, 2u);
            EXPECT_EQ(s->lowestCluster, 10u);
            EXPECT_EQ(s->sectorsUsed, static_cast<std::uint32_t>(c.fullSectors)) << c.what;
        }
    }
}

TEST(FatTableValidatorTest, TableEndsAtTheSecondCopy) {
    // Each FAT copy is 24 sectors (12288 bytes). Three copies of room are allocated, and the third
    // stays zero.
    const std::size_t copy = 24 * 512;
    Bytes data(3 * copy, 0);
    // Entries 0 to 2 hold the media and end-of-chain markers. Entries 3 to 599 then form one
    // chain, each pointing to the next, with 599 ending it.
    put32(data, 0, 0x0FFFFFF8);
    put32(data, 4, 0x0FFFFFFF);
    put32(data, 8, 0x0FFFFFFF);
    for (std::uint32_t c = 3; c < 600; ++c)
        put32(data, c * 4, c + 1 < 600 ? c + 1 : 0x0FFFFFFF);
    std::memcpy(data.data() + copy, data.data(), copy);
    CFoundFileInfo info;
    info.typeId = 228;
    EXPECT_EQ(run(data, info), ValidateResult::Found);
    // The table is expected to end exactly where the identical second copy begins.
    EXPECT_EQ(info.size, copy);

    // Cutting 4096 bytes into the second copy leaves its head incomplete, so the validator must
    // wait rather than settle.
    Bytes cut(data.begin(), data.begin() + copy + 4096);
    CFoundFileInfo waiting;
    waiting.typeId = 228;
    EXPECT_EQ(run(cut, waiting), ValidateResult::NeedMore) << "the second copy's head is not all there";

    // Cluster 4 already points to 5, so entry 700 pointing to 5 as well makes two chains join.
    // Only the first copy is changed.
    put32(data, 700 * 4, 5);  // a second chain into cluster 5
    CFoundFileInfo bad;
    bad.typeId = 228;
    EXPECT_EQ(run(data, bad), ValidateResult::Invalid);
}

}  // namespace
