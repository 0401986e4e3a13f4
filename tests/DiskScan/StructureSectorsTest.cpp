/*
 * Tests ClassifyStructureSector, which sorts a sector into a numeric kind from its bytes and LBA,
 * and the name table behind GetTypeName and TypeNameSlot. fileRecord builds a minimal record that
 * classifies as 224, and each case changes one field to show which values keep or lose that kind.
 * classify treats 234 as the kind meaning nothing was found. The partition-table test replaces
 * isFat32Boot and checkMbr in parserTests() and restores them at its end.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "Base/LangText.h"
#include "DiskScan/FileTypeCatalog.h"
#include "DiskScan/ParserTests.h"
#include "DiskScan/SignatureMatcher.h"
#include "DiskScan/StructureSectors.h"
#include "DiskScan/TypeNames.h"

namespace {

using Sector = std::array<std::uint8_t, 512>;

template <class T>
void put(Sector& s, std::size_t off, T v) {
    std::memcpy(s.data() + off, &v, sizeof v);
}

// The 16-bit field at 20 holds 56, the offset of the dword set to 0x10; the cases show that 1024
// at 24 with 1024 at 28 passes, while 1020, 1032 or 4096 at 28 fail.
Sector fileRecord() {
    Sector s{};
    std::memcpy(s.data(), "FILE", 4);
    put<std::uint16_t>(s, 20, 56);
    put<std::uint32_t>(s, 24, 416);
    put<std::uint32_t>(s, 28, 1024);
    put<std::uint32_t>(s, 56, 0x10);
    return s;
}

// The default LBA 77 is neither 0 nor 1, the LBAs that the GPT and partition cases depend on.
std::uint8_t classify(const Sector& s, std::uint64_t lba = 77) {
    std::uint8_t kind = 0;
    const bool found = ClassifyStructureSector(asBytes(s.data(), s.size()), kind, lba);
    EXPECT_EQ(found, kind != 234);
    return kind;
}

TEST(StructureSectorsTest, FileRecordFields) {
    struct Case {
        const char* name;
        std::size_t offset;
        std::uint32_t value;
        int width;
        std::uint8_t kind;
    } cases[] = {
        {"plain", 56, 0x10, 4, 224},
        {"attr-30", 56, 0x30, 4, 224},
        {"attr-end", 56, 0xFFFFFFFF, 4, 224},
        {"attr-40", 56, 0x40, 4, 234},
        {"used-1020", 24, 1020, 4, 234},
        {"used-1024", 24, 1024, 4, 224},
        {"used-1032", 24, 1032, 4, 234},
        {"alloc-4096", 28, 4096, 4, 234},
        {"first-attr-48", 20, 48, 2, 234},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Sector s = fileRecord();
        if (c.width == 2)
            put<std::uint16_t>(s, c.offset, static_cast<std::uint16_t>(c.value));
        else
            put<std::uint32_t>(s, c.offset, c.value);
        EXPECT_EQ(classify(s), c.kind);
    }
}

TEST(StructureSectorsTest, IndxGptAndNothing) {
    Sector s{};
    EXPECT_EQ(classify(s), 234);  // zeros
    std::memcpy(s.data(), "INDX", 4);
    EXPECT_EQ(classify(s), 225);
    Sector gpt{};
    std::memcpy(gpt.data(), "EFI PART", 8);
    EXPECT_EQ(classify(gpt, 1), 232);
    EXPECT_EQ(classify(gpt, 2), 234);  // the signature outside LBA 1 is no header
    EXPECT_EQ(classify(gpt, 0), 234);
}

// A boot sector that is also a partition table counts as the table.
TEST(StructureSectorsTest, PartitionTableWinsOverBootKind) {
    const ParserTests saved = parserTests();
    parserTests().isFat32Boot = [](ByteView s) { return leAt<std::uint8_t>(s, 82) == 'F'; };
    parserTests().checkMbr = [](ByteView s) { return leAt<std::uint8_t>(s, 450) == 0x0C; };
    Sector s{};
    s[0] = 0xEB;
    s[82] = 'F';
    s[510] = 0x55;
    s[511] = 0xAA;
    // With 0xEB at 0, 'F' at 82 and 55 AA at the end, LBA 63 gives 227; setting 0x0C at 450 makes
    // checkMbr pass and the same sector gives 222, or 221 at LBA 0; clearing byte 82 still gives
    // 222 at 2048.
    EXPECT_EQ(classify(s, 63), 227);
    s[450] = 0x0C;
    EXPECT_EQ(classify(s, 63), 222);
    EXPECT_EQ(classify(s, 0), 221);
    s[82] = 0;
    EXPECT_EQ(classify(s, 2048), 222);
    // Ends 55 AA but nothing else: no kind, and no later test is tried.
    s[450] = 0;
    std::memcpy(s.data(), "INDX", 4);
    EXPECT_EQ(classify(s, 5), 234);
    parserTests() = saved;
}

TEST(TypeNamesTest, NamesByTypeAndKind) {
    for (const char* key : {"Document", "Photo", "Image", "Audio", "Video", "ZipFile", "Other"})
        SetLangText(key, key);
    EXPECT_EQ(BuildTypeNameTable(), 1);
    std::u16string name;
    ASSERT_TRUE(GetTypeName(46, name));
    EXPECT_EQ(name, u"jpg");
    ASSERT_TRUE(GetTypeName(61, name));
    EXPECT_EQ(name, u"zip");
    ASSERT_TRUE(GetTypeName(0, name));
    EXPECT_EQ(name, u"***");
    name = u"kept";
    EXPECT_FALSE(GetTypeName(221, name));  // held, but not served
    EXPECT_EQ(name, u"kept");
    EXPECT_FALSE(GetTypeName(177, name));
    EXPECT_FALSE(GetTypeName(-1, name));
    // TypeNameSlot returns the stored entry even where GetTypeName refuses, as for 221 and 231;
    // 229 and 232 hold the placeholder ***.
    EXPECT_EQ(TypeNameSlot(221), u"MBR");
    EXPECT_EQ(TypeNameSlot(228), u"FAT32 FAT Table");
    EXPECT_EQ(TypeNameSlot(229), u"***");
    EXPECT_EQ(TypeNameSlot(231), u"Exfat dir entry");
    EXPECT_EQ(TypeNameSlot(232), u"***");
}

}  // namespace
