/*
 * Tests the OLE compound file validator and reader on files that OleBuilder makes in memory, and
 * on copies patched at known header, FAT and directory offsets. The type comes from the first
 * known stream name, and a broken FAT, FAT list or directory chain is refused. Input that is short
 * but plausible asks for more data. Streams are found by name in the FAT or the mini stream.
 * Author and dates are read only from the exact summary stream. The chunk validator reads from the
 * hit's LBA, stops at the device's end, and a help file's size is checked against its header.
 */
#include <gtest/gtest.h>

#include "DiskScan/ValidatorDispatch.h"
#include "DiskScan/Validators/OleFile.h"
#include "DocBuilders.h"

namespace {

// The default 5000 bytes is over 4096, so OleBuilder places such a stream in the FAT, not the mini
// stream.
Bytes big(char fill, std::size_t n = 5000) { return Bytes(n, std::byte(fill)); }

ValidateResult check(const Bytes& file, CFoundFileInfo& info) { return CheckOleFile(file, info); }

// FAT entry n of a file built by OleBuilder (one FAT sector at 512).
void setFat(Bytes& file, std::uint32_t n, std::uint32_t value) { putLe(file, 512 + n * 4, value, 4); }

TEST(OleFileTest, FirstKnownStreamNameSetsTheType) {
    struct Case {
        std::vector<std::string> names;
        std::int32_t type;
    } cases[] = {
        {{"WordDocument"}, 36},
        {{"Book"}, 87},
        {{"Workbook", "WordDocument"}, 87},
        {{"Props"}, 91},
        {{"VisioDocument"}, 96},
        {{"Current User", "PowerPoint Document"}, 90},
        {{"Pictures"}, 90},
        {{"Nothing", "WordDocumentX"}, 0},
    };
    for (const Case& c : cases) {
        OleBuilder b;
        for (const std::string& name : c.names)
            b.add(name, big('x'));
        const Bytes file = b.build();
        CFoundFileInfo info;
        // Every case starts at 36. The checker replaces it with the type of the first known name,
        // so Workbook ahead of WordDocument gives 87.
        info.typeId = 36;
        const ValidateResult r = check(file, info);
        // Neither "Nothing" nor "WordDocumentX" is a known name, so a near match does not count.
        if (c.type == 0) {
            EXPECT_EQ(r, ValidateResult::Invalid) << c.names[0];
        } else {
            ASSERT_EQ(r, ValidateResult::Found) << c.names[0];
            EXPECT_EQ(info.typeId, c.type) << c.names[0];
            EXPECT_EQ(info.size, file.size()) << c.names[0];
        }
    }
}

TEST(OleFileTest, BrokenTablesAndShortBytes) {
    const Bytes good = OleBuilder().add("WordDocument", big('w')).build();
    CFoundFileInfo info;
    // A sector named as successor twice joins two chains.
    Bytes twice = good;
    // Sectors 3 and 4 both name sector 5 as their successor.
    setFat(twice, 3, 5);
    setFat(twice, 4, 5);
    EXPECT_EQ(check(twice, info), ValidateResult::Invalid);
    // A successor past the FAT.
    Bytes wild = good;
    // One FAT sector holds 128 entries, so 4000 lies beyond it.
    setFat(wild, 3, 4000);
    EXPECT_EQ(check(wild, info), ValidateResult::Invalid);
    // A directory chain that comes back to itself.
    Bytes loop = good;
    // The directory starts at sector 1; making its entry point to 1 gives a one-sector loop.
    setFat(loop, 1, 1);
    EXPECT_EQ(check(loop, info), ValidateResult::Invalid);
    // The FAT read, the directory not yet: more data, as for the FAT.
    EXPECT_EQ(check(Bytes(good.begin(), good.begin() + 1024), info), ValidateResult::NeedMore);
    EXPECT_EQ(check(Bytes(good.begin(), good.begin() + 600), info), ValidateResult::NeedMore);
    EXPECT_EQ(check(Bytes(good.begin(), good.begin() + 511), info), ValidateResult::Invalid);
    Bytes unsigned_ = good;
    // Byte 3 lies inside the compound file signature, so the file is no longer recognised.
    unsigned_[3] = std::byte{0};
    EXPECT_EQ(check(unsigned_, info), ValidateResult::Invalid);
    // A FAT sector listed twice, and a count that differs from the list.
    Bytes listedTwice = good;
    // The header's FAT sector list starts at 76 and its count is at 44. The second entry, at 80,
    // repeats sector 0, and the count becomes 2.
    putLe(listedTwice, 80, 0, 4);
    putLe(listedTwice, 44, 2, 4);
    EXPECT_EQ(check(listedTwice, info), ValidateResult::Invalid);
    Bytes miscounted = good;
    // The count says 2 while the list names only one sector.
    putLe(miscounted, 44, 2, 4);
    EXPECT_EQ(check(miscounted, info), ValidateResult::Invalid);
}

TEST(OleFileTest, StreamsFromFatAndMiniStreamByName) {
    Bytes small = bytesOf("short stream bytes");
    // 4500 bytes puts WordDocument in the FAT; the short 1Table stream goes to the mini stream.
    const Bytes file = OleBuilder().add("WordDocument", big('w', 4500)).add("1Table", small).build();
    OleFile ole;
    ASSERT_EQ(OpenOleFile(file, ole), OleStatus::Ok);
    std::vector<std::byte> s;
    // With false, "Table" finds the stream 1Table; with true, as below, it does not.
    ASSERT_TRUE(OpenOleStreamByName(ole, "Table", false, s));
    EXPECT_EQ(s, small);
    ASSERT_TRUE(OpenOleStreamByName(ole, "WordDocument", true, s));
    EXPECT_EQ(s.size(), 4500u);
    EXPECT_FALSE(OpenOleStreamByName(ole, "Table", true, s));
    // A stream claiming more than its chain holds is never longer than the chain.
    Bytes claims = file;
    // The directory starts at byte 1024 and entries are 128 bytes, so this is the second entry's
    // size field at offset 120, set far past the file's length.
    putLe(claims, 1024 + 128 + 120, 0x7FFFFFF, 4);
    ASSERT_EQ(OpenOleFile(claims, ole), OleStatus::Ok);
    ASSERT_TRUE(OpenOleStreamByName(ole, "WordDocument", true, s));
    EXPECT_LE(s.size(), claims.size());
}

TEST(OleFileTest, EntryNames) {
    // Builds a 128-byte entry with the UTF-16 name at 0 and its byte length, terminator included,
    // at 64: "A" takes 4 bytes.
    auto entry = [](std::u16string name, std::uint16_t length) {
        Bytes e(128, std::byte{0});
        for (std::size_t i = 0; i < name.size(); ++i)
            putLe(e, i * 2, name[i], 2);
        putLe(e, 64, length, 2);
        return e;
    };
    // 19 characters plus the terminator make 20 UTF-16 units, or 40 bytes.
    EXPECT_TRUE(IsOleEntryName(entry(u"\005SummaryInformation", 40)));
    EXPECT_TRUE(IsOleEntryName(entry(u"A", 4)));
    EXPECT_FALSE(IsOleEntryName(entry(u"A", 6)));   // length disagrees
    EXPECT_FALSE(IsOleEntryName(entry(u"", 0)));
    // A control character inside the name is refused.
    EXPECT_FALSE(IsOleEntryName(entry(u"a\x01", 6)));
    // A character outside ASCII is refused even with the right length.
    EXPECT_FALSE(IsOleEntryName(entry(u"\x4E2D", 4)));
}

// Builds a property set stream: byte order at 0, a set count of 1 at 24, and the set's offset, 48,
// at 44. The set holds four values with ids 4, 8, 12 and 13, read back below as author, last
// author, creation time and save time.
Bytes summaryStream(std::string author, std::u16string lastAuthor, std::uint64_t created, std::uint64_t saved) {
    Bytes s(48, std::byte{0});
    putLe(s, 0, 0xFFFE, 2);
    putLe(s, 24, 1, 4);
    putLe(s, 28 + 16, 48, 4);
    Bytes set(8 + 4 * 8, std::byte{0});
    // Writes the id and the value's offset from the set start into slot index, appends the value
    // and pads the set to 4 bytes.
    auto addValue = [&](int index, std::uint32_t id, const Bytes& value) {
        putLe(set, 8 + index * 8, id, 4);
        putLe(set, 8 + index * 8 + 4, set.size(), 4);
        set.insert(set.end(), value.begin(), value.end());
        set.resize((set.size() + 3) / 4 * 4, std::byte{0});
    };
    Bytes a(8, std::byte{0});
    // Type 30 with a byte count that includes the terminating zero.
    putLe(a, 0, 30, 4);
    putLe(a, 4, author.size() + 1, 4);
    Bytes ab = bytesOf(author);
    a.insert(a.end(), ab.begin(), ab.end());
    a.push_back(std::byte{0});
    addValue(0, 4, a);
    Bytes l(8, std::byte{0});
    putLe(l, 0, 31, 4);
    putLe(l, 4, lastAuthor.size() + 1, 4);
    for (char16_t c : lastAuthor)
        putLe(l, l.size(), c, 2);
    putLe(l, l.size(), 0, 2);
    addValue(1, 8, l);
    Bytes c(12, std::byte{0});
    putLe(c, 0, 64, 4);
    putLe(c, 4, created, 8);
    addValue(2, 12, c);
    // Reuses the creation value's buffer, changing only the time.
    putLe(c, 4, saved, 8);
    addValue(3, 13, c);
    // The set's size is written only after all values are appended.
    putLe(set, 0, set.size(), 4);
    putLe(set, 4, 4, 4);
    s.insert(s.end(), set.begin(), set.end());
    return s;
}

constexpr std::uint64_t kFileTime20240302 = 133538112000000000ull;  // 2024-03-02 00:00:00 UTC

TEST(OleFileTest, SummaryInformationFromTheExactStreamOnly) {
    // 36000000000 hundred-nanosecond units is 3600 seconds, so the save time is one hour later.
    const Bytes summary = summaryStream("Author", u"Editor", kFileTime20240302, kFileTime20240302 + 36000000000ull);
    const Bytes file =
        OleBuilder().add("WordDocument", big('w')).add("\005SummaryInformation", summary).build();
    DocProps props;
    ASSERT_TRUE(ReadSummaryInfo(file, props));
    EXPECT_EQ(props.author, "Author");
    EXPECT_EQ(props.lastAuthor, "Editor");
    EXPECT_EQ(props.created, "2024-03-02 00:00:00");
    EXPECT_EQ(props.modified, "2024-03-02 01:00:00");

    const Bytes other = summaryStream("Wrong", u"Wrong", 0, 0);
    // DocumentSummaryInformation also ends in "SummaryInformation" and comes first; only the exact
    // name may be read.
    const Bytes decoy = OleBuilder()
                            .add("WordDocument", big('w'))
                            .add("\005DocumentSummaryInformation", other)
                            .add("\005SummaryInformation", summary)
                            .build();
    props = {};
    ASSERT_TRUE(ReadSummaryInfo(decoy, props));
    EXPECT_EQ(props.author, "Author");

    // Lengths out of range end the set without reading past the stream.
    Bytes damaged = summary;
    // Values start at 48 + 40, after the 8-byte set header and four 8-byte slots; +4 is the
    // author's length, set to 100000.
    putLe(damaged, 48 + 40 + 4, 100000, 4);
    props = {};
    EXPECT_TRUE(ReadPropertySetTexts(damaged, props));
    EXPECT_EQ(props.author, "");
    // Sixty bytes cut the stream inside the set header; reading still succeeds, with nothing
    // found.
    Bytes cut(summary.begin(), summary.begin() + 60);
    props = {};
    EXPECT_TRUE(ReadPropertySetTexts(cut, props));
}

TEST(OleFileTest, ValidatorReadsFromTheHitAndWaitsForMore) {
    const Bytes doc = OleBuilder().add("Book", big('b', 9000)).build();
    // The chunk starts at LBA 100, so four sectors of filler come before the file.
    Bytes data(512 * 4, std::byte{0x11});  // the file starts at LBA 104
    data.insert(data.end(), doc.begin(), doc.end());
    data.resize((data.size() + 511) / 512 * 512, std::byte{0});
    CFoundFileInfo info;
    info.typeId = 36;
    info.startLba = 104;
    // The whole chunk is asked for; the data holds only its start.
    EXPECT_EQ(ValidateOleFile(info, data, 100), ValidateResult::NeedMore);
    EXPECT_EQ(info.readLength, 16380u * 512);
    // Given a read length that the data holds, the file is found.
    info.readLength = static_cast<std::uint32_t>(data.size() - 4 * 512);
    ASSERT_EQ(ValidateOleFile(info, data, 100), ValidateResult::Found);
    EXPECT_EQ(info.typeId, 87);
    EXPECT_EQ(info.size, doc.size());
}

TEST(OleFileTest, ReadsStopAtTheDeviceEnd) {
    const Bytes doc = OleBuilder().add("Book", big('b', 9000)).build();
    Bytes data(512 * 4, std::byte{0x11});  // the file starts at LBA 104, the device ends after it
    data.insert(data.end(), doc.begin(), doc.end());
    data.resize((data.size() + 511) / 512 * 512, std::byte{0});
    // The device's end, in LBAs, falls right after the padded file.
    const std::uint64_t deviceEnd = 100 + data.size() / 512;
    CFoundFileInfo info;
    info.typeId = 36;
    info.startLba = 104;
    info.scanEndLba = deviceEnd;
    ASSERT_EQ(ValidateOleFile(info, data, 100), ValidateResult::Found);
    EXPECT_EQ(info.size, doc.size());
    // Cut short by the device's end: refused, not left waiting.
    CFoundFileInfo cut;
    cut.typeId = 36;
    cut.startLba = 104;
    // The device ends four sectors earlier and the data is cut to match, so the file cannot be
    // completed.
    cut.scanEndLba = deviceEnd - 4;
    EXPECT_EQ(ValidateOleFile(cut, ByteView(data).first(data.size() - 4 * 512), 100), ValidateResult::Invalid);
}

TEST(OleFileTest, HelpFileSize) {
    Bytes head(512, std::byte{0});
    // A size of 0x4000 with 0x200 in the field at 4 is found; a size of 0x100, or a field at 4
    // (0x800) past a size of 0x600, is refused.
    putLe(head, 0, 0x00035F3F, 4);
    putLe(head, 4, 0x200, 4);
    putLe(head, 12, 0x4000, 4);
    CFoundFileInfo info;
    info.startLba = 7;
    ASSERT_EQ(ValidateHlpFile(info, head, 7), ValidateResult::Found);
    EXPECT_EQ(info.size, 0x4000u);
    putLe(head, 12, 0x100, 4);
    EXPECT_EQ(ValidateHlpFile(info, head, 7), ValidateResult::Invalid);
    putLe(head, 12, 0x600, 4);
    putLe(head, 4, 0x800, 4);
    EXPECT_EQ(ValidateHlpFile(info, head, 7), ValidateResult::Invalid);
}

}  // namespace
