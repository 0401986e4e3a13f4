/*
 * Checks the zip and rar validators, listers and detail text against archives built in memory.
 * onDisk places each archive at byte 1024 of a buffer whose first sector is LBA 8, so candidate
 * sets startLba 10 and every validate call passes 8 as the buffer's LBA. A validator answers one
 * of three ways: Found with size and type filled in, NeedMore with the next read kept in the same
 * CFoundFileInfo for a later call, or Invalid. scanEndLba tells it where the device ends.
 * CheckZipInMemory judges one whole buffer, and the List functions render member lines as UTF-16.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "Base/LangText.h"
#include "Base/TextUtil.h"
#include "DiskScan/ValidatorDispatch.h"
#include "DiskScan/Validators/RarValidator.h"
#include "DiskScan/Validators/ZipValidator.h"
#include "DocBuilders.h"

namespace {

// The archive at LBA 10 of data that starts at LBA 8, padded to sectors.
Bytes onDisk(const Bytes& file, std::size_t tail = 8192) {
    // Rounds front, archive and tail up to whole sectors. A 600-byte archive with the default tail
    // needs 1024 + 600 + 8192 = 9816 bytes, padded to 10240.
    Bytes data((1024 + file.size() + tail + 511) / 512 * 512, std::byte{0});
    // LBA 8 and 9 hold 0x33 rather than zeros. The tail after the archive stays zero.
    std::fill_n(data.begin(), 1024, std::byte{0x33});
    std::copy(file.begin(), file.end(), data.begin() + 1024);
    return data;
}

// LBA 10 is where onDisk puts the archive: 8 + 1024 / 512.
CFoundFileInfo candidate(std::int32_t type) {
    CFoundFileInfo info;
    info.typeId = type;
    info.startLba = 10;
    return info;
}

// Every member gets the same 18-byte body; only the names differ.
std::vector<ZipMember> named(std::initializer_list<const char*> names) {
    std::vector<ZipMember> m;
    for (const char* n : names)
        m.push_back({n, bytesOf("data of the member")});
    return m;
}

TEST(ZipValidatorTest, MemberNamesDecideTheType) {
    struct Case {
        std::vector<ZipMember> members;
        std::int32_t type;
    } cases[] = {
        {named({"word/_rels/document.xml.rels", "xl/_rels/workbook.xml.rels"}), 37},
        {named({"[Content_Types].xml", "xl/_rels/workbook.xml.rels"}), 38},
        {named({"ppt/_rels/presentation.xml.rels"}), 89},
        {named({"links.xml", "content/riffData.cdr"}), 118},
        {named({"content/dataFileList.dat", "META-INF/links.xml"}), 118},
        {named({"content/riffData.cdr"}), 61},
        {named({"Word/_rels/document.xml.rels"}), 61},
    };
    for (const Case& c : cases) {
        const Bytes zip = buildZip(c.members);
        // Every case starts from 61, the type that stays when no name decides otherwise.
        CFoundFileInfo info = candidate(61);
        ASSERT_EQ(ValidateZipFile(info, onDisk(zip), 8), ValidateResult::Found) << c.members[0].name;
        // A name that differs only in case, Word/ against word/, is not matched and leaves 61.
        EXPECT_EQ(info.typeId, c.type) << c.members[0].name;
        EXPECT_EQ(info.size, zip.size());
    }
    std::vector<ZipMember> many;
    // The deciding name comes as the 130th member, after 129 others, and then no longer changes
    // the type.
    for (int i = 0; i < 129; ++i)
        many.push_back({"m" + std::to_string(i), bytesOf("x")});
    many.push_back({"word/_rels/document.xml.rels", bytesOf("x")});
    CFoundFileInfo info = candidate(61);
    ASSERT_EQ(ValidateZipFile(info, onDisk(buildZip(many)), 8), ValidateResult::Found);
    EXPECT_EQ(info.typeId, 61);
}

TEST(ZipValidatorTest, SizeIncludesCommentAndSkipsDescribedData) {
    // A 100-byte archive comment, which is counted in the size.
    const Bytes zip = buildZip(named({"a.txt"}), std::string(100, 'c'));
    CFoundFileInfo info = candidate(61);
    ASSERT_EQ(ValidateZipFile(info, onDisk(zip), 8), ValidateResult::Found);
    EXPECT_EQ(info.size, zip.size());
    // Compressed size 0 in the local header: the data is stepped over by
    // searching for the next signature.
    Bytes described = buildZip(named({"a.txt", "b.txt"}));
    // Offset 18 of the first local header is its compressed size, as buildZip lays it out.
    putLe(described, 18, 0, 4);
    info = candidate(61);
    ASSERT_EQ(ValidateZipFile(info, onDisk(described), 8), ValidateResult::Found);
    EXPECT_EQ(info.size, described.size());
    EXPECT_EQ(CheckZipInMemory(described), ValidateResult::NeedMore);  // below 512 bytes
    // 600 bytes go in after the first header and its 5-byte name, growing that member's data.
    described.insert(described.begin() + 30 + 5, 600, std::byte{'z'});
    // The end record's central offset sits 6 bytes before the end when there is no comment. It
    // moves to the central directory's new place: 30 + 5 + 600 + 18 for the first member, plus 30
    // + 5 + 18 for the second.
    putLe(described, described.size() - 6, 30 + 5 + 600 + 18 + 30 + 5 + 18, 4);
    EXPECT_EQ(CheckZipInMemory(described), ValidateResult::Found);
}

// The same seed gives the same bytes, so every run builds the same archives.
Bytes noise(std::size_t size, unsigned seed) {
    std::mt19937 random(seed);
    Bytes b(size);
    for (std::byte& x : b)
        x = static_cast<std::byte>(random());
    return b;
}

// A streaming writer (zip to a pipe, a DOCX zipped again through one, Java's
// ZipOutputStream) puts the sizes after each member's data; zip reading a
// pipe marks them 0xFFFFFFFF and adds a Zip64 extra field. Members of
// 100 KB and more, with every form of descriptor and of Zip64 header: the
// archive is found whole at once, in memory, and when its end comes in a
// later block.
TEST(ZipValidatorTest, StreamedAndZip64MembersAreFoundWhole) {
    // A stored member holding what looks like a descriptor and a header: its
    // sizes match where it stands, but not its CRC.
    Bytes decoy = noise(5000, 3);
    // A descriptor signature and a CRC placed at offset 3000 of the member.
    const Bytes fake = bytesOf(std::string_view("PK\x07\x08\x11\x22\x33\x44", 8));
    std::copy(fake.begin(), fake.end(), decoy.begin() + 3000);
    // Both sizes say 3000, the number of member bytes before the fake descriptor.
    putLe(decoy, 3008, 3000, 4);
    putLe(decoy, 3012, 3000, 4);
    const Bytes header = bytesOf(std::string_view("PK\x03\x04", 4));
    std::copy(header.begin(), header.end(), decoy.begin() + 3016);
    // The first name decides type 37. The last member is an empty folder entry.
    const std::vector<ZipMember> members{{"word/_rels/document.xml.rels", noise(100 * 1024, 1)},
                                         {"decoy.bin", decoy},
                                         {"word/document.xml", noise(150 * 1024, 2)},
                                         {"empty/", {}}};
    for (const ZipSizes sizes : {ZipSizes::Descriptor, ZipSizes::DescriptorUnsigned, ZipSizes::Descriptor64,
                                 ZipSizes::Descriptor64Unsigned, ZipSizes::Zip64Streamed, ZipSizes::Zip64Extra}) {
        SCOPED_TRACE(static_cast<int>(sizes));
        const Bytes zip = buildZip(members, "", sizes);
        const Bytes all = onDisk(zip);
        CFoundFileInfo info = candidate(61);
        ASSERT_EQ(ValidateZipFile(info, all, 8), ValidateResult::Found);
        EXPECT_EQ(info.size, zip.size());
        EXPECT_EQ(info.typeId, 37);
        EXPECT_EQ(CheckZipInMemory(zip), ValidateResult::Found);

        // 100 sectors, which end inside the first member's 100 KB.
        const Bytes head(all.begin(), all.begin() + 100 * 512);  // inside the first member's data
        info = candidate(61);
        ASSERT_EQ(ValidateZipFile(info, head, 8), ValidateResult::NeedMore);
        // The same info is passed again, and the validator resumes from what NeedMore left in it.
        ASSERT_EQ(ValidateZipFile(info, all, 8), ValidateResult::Found);
        EXPECT_EQ(info.size, zip.size());
        // 120 KB of the archive stops before its end record.
        EXPECT_EQ(CheckZipInMemory(Bytes(zip.begin(), zip.begin() + 120 * 1024)), ValidateResult::NeedMore);
    }
}

// A member whose descriptor never comes is no member: the walk ends at the
// device's end (or the largest file the scan handles) instead of waiting.
TEST(ZipValidatorTest, AStreamedMemberWithoutADescriptorIsInvalid) {
    Bytes zip = buildZip({{"a.bin", noise(20000, 4)}}, "", ZipSizes::Descriptor);
    // Skips the local header, the name and the 20000 data bytes, then the 4-byte signature and
    // 4-byte CRC, landing on the descriptor's compressed size.
    putLe(zip, 30 + 5 + 20000 + 8, 19999, 4);  // the descriptor's size is wrong
    CFoundFileInfo info = candidate(61);
    const Bytes all = onDisk(zip);
    // The device ends where the buffer ends, so the validator cannot wait for more.
    info.scanEndLba = 8 + all.size() / 512;
    EXPECT_EQ(ValidateZipFile(info, all, 8), ValidateResult::Invalid);
}

TEST(ZipValidatorTest, WaitsFromItsFirstSectorAndResumes) {
    std::vector<ZipMember> members{{"word/_rels/document.xml.rels", Bytes(20000, std::byte{'d'})}};
    const Bytes zip = buildZip(members);
    const Bytes all = onDisk(zip);
    // 16 sectors, 8192 bytes, which end inside the 20000-byte member.
    const Bytes head(all.begin(), all.begin() + 16 * 512);  // the end record is not there yet
    CFoundFileInfo info = candidate(61);
    ASSERT_EQ(ValidateZipFile(info, head, 8), ValidateResult::NeedMore);
    // The next read starts at the archive's own first sector, LBA 10, and must cover more than the
    // member. The type is already taken from the member's name.
    EXPECT_EQ(info.readOffset, 0u);
    EXPECT_EQ(info.firstNeededLba, 10u);
    EXPECT_GT(info.readLength, 20000u);
    EXPECT_EQ(info.typeId, 37);
    ASSERT_EQ(ValidateZipFile(info, all, 8), ValidateResult::Found);
    EXPECT_EQ(info.size, zip.size());
}

// Archives that end in the device's last sector: the step reads that pass
// the end read zeros there, instead of waiting for bytes that never come.
TEST(ZipValidatorTest, ArchivesEndingAtTheDeviceEnd) {
    // The marker is 7 bytes, the file block 32 + 5 + 461, and the end block 7: 512 in all, one
    // sector exactly.
    Bytes rar = rarMarker();
    // 512 bytes: the end block's 16-byte read passes the end.
    for (const Bytes& b : {rarFileBlock("a.txt", 461, 500, 0x5C20, 0x5862), rarEnd()})
        rar.insert(rar.end(), b.begin(), b.end());
    const std::pair<Bytes, std::int32_t> cases[] = {
        {buildZip(named({"a.txt", "b.txt"}), std::string(100, 'c')), 61}, {rar, 62}};
    for (const auto& [file, type] : cases) {
        // No tail, so the archive's last byte lies in the buffer's last sector.
        const Bytes data = onDisk(file, 0);
        CFoundFileInfo waiting = candidate(type);
        // Without a device end, the bytes past the buffer could still come, so the validator
        // waits.
        EXPECT_EQ(ValidateFoundFile(data, waiting, 8), ValidateResult::NeedMore) << type;
        CFoundFileInfo info = candidate(type);
        info.scanEndLba = 8 + data.size() / 512;
        ASSERT_EQ(ValidateFoundFile(data, info, 8), ValidateResult::Found) << type;
        EXPECT_EQ(info.size, file.size());
        // Cut by the device end: refused.
        const Bytes cut(data.begin(), data.end() - 512);
        // The buffer is one sector short of the archive and the device ends there, so the archive
        // can never be whole.
        CFoundFileInfo short_ = candidate(type);
        short_.scanEndLba = 8 + cut.size() / 512;
        EXPECT_EQ(ValidateFoundFile(cut, short_, 8), ValidateResult::Invalid) << type;
    }
}

TEST(ZipValidatorTest, GarbageAndCutArchives) {
    CFoundFileInfo info = candidate(61);
    // 64 sectors of spaces hold no signature.
    EXPECT_EQ(ValidateZipFile(info, Bytes(64 * 512, std::byte{0x20}), 8), ValidateResult::Invalid);
    const Bytes zip = buildZip(named({"a", "b"}));
    EXPECT_EQ(CheckZipInMemory(Bytes(511, std::byte{0})), ValidateResult::NeedMore);
    // An empty buffer is Invalid, while 511 zero bytes are NeedMore.
    EXPECT_EQ(CheckZipInMemory({}), ValidateResult::Invalid);
    Bytes big = buildZip({{"a", Bytes(600, std::byte{1})}});
    EXPECT_EQ(CheckZipInMemory(big), ValidateResult::Found);
    // Cutting 25 bytes removes the 22-byte end record and 3 bytes of the central entry.
    EXPECT_EQ(CheckZipInMemory(Bytes(big.begin(), big.end() - 25)), ValidateResult::NeedMore);
    Bytes wild = big;
    // A compressed size of 0xF0000000 runs far past any buffer and is refused rather than waited
    // for.
    putLe(wild, 18, 0xF0000000, 4);
    EXPECT_EQ(CheckZipInMemory(wild), ValidateResult::Invalid);
    // A Zip64 size near 2^64 would step the walk back onto its own header.
    for (const std::uint64_t packed : {~std::uint64_t{0}, std::uint64_t{1} << 62}) {
        Bytes zip64 = buildZip({{"a", Bytes(600, std::byte{1})}}, "", ZipSizes::Zip64Extra);
        // After the 30-byte header, the 1-byte name, the 4-byte extra header and the 8-byte
        // uncompressed size comes the extra's 8-byte compressed size.
        putLe(zip64, 30 + 1 + 12, packed, 8);
        info = candidate(61);
        EXPECT_EQ(ValidateZipFile(info, onDisk(zip64), 8), ValidateResult::Invalid);
        EXPECT_EQ(CheckZipInMemory(zip64), ValidateResult::Invalid);
    }
}

TEST(ArchiveListTest, ZipLinesAndLimits) {
    SetLangText("ZipDetail", "Contents");
    // The third field is the uncompressed size the archive claims: 100 for 50 bytes gives the 50%
    // line.
    std::vector<ZipMember> members{{"doc/a.txt", Bytes(50, std::byte{'a'}), 100},
                                   {"tiny.bin", Bytes(1, std::byte{'t'}), 1000},
                                   {"empty", {}, 0}};
    std::u16string text;
    ASSERT_TRUE(ListZipMembers(buildZip(members), text));
    // Only doc/a.txt gets a line; the 1-of-1000 member and the empty one are left out.
    EXPECT_EQ(utf16ToUtf8(text), "Contents\r\n50%     2024-03-02 00:01   doc/a.txt\r\n");
    EXPECT_FALSE(ListZipMembers(bytesOf("not an archive at all"), text));
    std::vector<ZipMember> lots;
    for (int i = 0; i < 400; ++i)
        lots.push_back({std::string(40, 'n') + std::to_string(i), bytesOf("x")});
    ASSERT_TRUE(ListZipMembers(buildZip(lots), text));
    // 400 members with names of 41 to 43 characters run past the cap, so the text stops at 8192
    // UTF-16 units.
    EXPECT_EQ(text.size(), 8192u);
    const std::string longName(300, 'L');
    ASSERT_TRUE(ListZipMembers(buildZip({{longName, bytesOf("x")}}), text));
    // Taking away the 10 bytes of the head line, the member's line is at most 255 bytes.
    EXPECT_LE(utf16ToUtf8(text).size() - 10, 255u);
    EXPECT_TRUE(utf16ToUtf8(text).ends_with("LLL\r\n"));
}

TEST(RarTest, ValidatorWalksToTheEndBlock) {
    Bytes rar = rarMarker();
    // A 13-byte block with type byte 0x73 at offset 2 and its size at offset 5.
    Bytes archiveHeader(13, std::byte{0});
    archiveHeader[2] = std::byte{0x73};
    putLe(archiveHeader, 5, 13, 2);
    rar.insert(rar.end(), archiveHeader.begin(), archiveHeader.end());
    // 700 packed data bytes follow the header and the name.
    Bytes file = rarFileBlock("a.txt", 700, 900, 0, 0x5862);
    rar.insert(rar.end(), file.begin(), file.end());
    Bytes end = rarEnd();
    Bytes withEnd = rar;
    withEnd.insert(withEnd.end(), end.begin(), end.end());
    CFoundFileInfo info = candidate(62);
    ASSERT_EQ(ValidateRarFile(info, onDisk(withEnd), 8), ValidateResult::Found);
    EXPECT_EQ(info.size, withEnd.size());

    // A 0x75 block after the file block, with no end block, is refused.
    Bytes comment = rar;
    Bytes c(13, std::byte{0});
    c[2] = std::byte{0x75};
    putLe(c, 5, 13, 2);
    comment.insert(comment.end(), c.begin(), c.end());
    info = candidate(62);
    EXPECT_EQ(ValidateRarFile(info, onDisk(comment), 8), ValidateResult::Invalid);
    Bytes zeroSize = rar;
    zeroSize.insert(zeroSize.end(), 7, std::byte{0});
    // Offset 2 of the 7 zero bytes makes a 0x7A block whose size field is 0, so the walk cannot
    // step past it.
    zeroSize[zeroSize.size() - 5] = std::byte{0x7A};
    info = candidate(62);
    EXPECT_EQ(ValidateRarFile(info, onDisk(zeroSize), 8), ValidateResult::Invalid);
}

TEST(RarTest, ListingShowsRatiosAndStopsAtStuckBlocks) {
    SetLangText("ZipDetail", "Contents");
    Bytes rar = rarMarker();
    // 40 of 50 bytes shows 80%, 1 of 1000 shows 0%, and 5 of 5 shows 100%.
    for (Bytes b : {rarFileBlock("big.dat", 40, 50, 0x5C20, 0x5862),      // 11:33, 2024-03-02
                    rarFileBlock("tiny.dat", 1, 1000, 0, 0x5862),
                    rarFileBlock("when.dat", 5, 5, 0xFFFF, 0)})
        rar.insert(rar.end(), b.begin(), b.end());
    // A 0x7A block with size 0, followed by 100 zeros. The listing ends there with three lines and
    // still succeeds.
    Bytes stuck(7, std::byte{0});
    stuck[2] = std::byte{0x7A};
    rar.insert(rar.end(), stuck.begin(), stuck.end());
    rar.insert(rar.end(), 100, std::byte{0});
    std::u16string text;
    ASSERT_TRUE(ListRarMembers(rar, text));
    EXPECT_EQ(utf16ToUtf8(text),
              "Contents\r\n"
              "80%     2024-03-02 11:33   big.dat\r\n"
              "0%      2024-03-02 00:00   tiny.dat\r\n"
              "100%    0000-00-00 00:00   when.dat\r\n");
    // Type 62 over 2048 zero bytes still reports true.
    EXPECT_TRUE(GetFileDetailText(62, Bytes(2048, std::byte{0}), text));
}

}  // namespace
