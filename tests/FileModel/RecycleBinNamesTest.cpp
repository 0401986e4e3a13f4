// Recycle-bin entries get their former names and places back from their
// companion files, read off the device of the current scan record.
#include "FileModel/RecycleBinNames.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "Base/AppState.h"
#include "FileModel/Picking.h"
#include "FileModel/TypeFolders.h"
#include "tests/FileModel/ModelTestUtil.h"

using namespace model_test;
namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<std::byte>;

// Writes the low `bytes` bytes of v, least significant first, and drops the rest: v=0x1234 with
// bytes=1 writes only 0x34.
void putLe(Bytes& b, std::uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i)
        b.push_back(static_cast<std::byte>(v >> (8 * i)));
}

// Each UTF-16 unit becomes two little-endian bytes; no terminator is written, so the caller
// appends one.
void putText(Bytes& b, std::u16string_view text) {
    for (char16_t c : text)
        putLe(b, c, 2);
}

// A companion as the system writes it: version 1 holds the path in a field
// of 260 units, version 2 gives its length (terminator included) before it.
// Size and deletion time carry bytes that are not text.
Bytes companion(int version, std::u16string_view path, std::size_t padTo = 0) {
    // The header is an 8-byte version, an 8-byte size and an 8-byte deletion time, plus a 4-byte
    // unit count for version 2: 24 bytes before the text in version 1, 28 in version 2.
    Bytes b;
    putLe(b, version, 8);
    putLe(b, 0x005C003Aull, 8);  // a size whose units read ":\": the last one counts
    putLe(b, 0x01D9A0B0C0D0E0F0ull, 8);
    // The count includes the terminator: u"C:\\d" (4 units) gives 5.
    if (version == 2)
        putLe(b, path.size() + 1, 4);
    putText(b, path);
    putLe(b, 0, 2);
    // Version 1 is zero-padded to 24 header bytes plus 260 units of 2 bytes, 544 in all.
    if (version == 1)
        b.resize(24 + 520, std::byte{0});
    // Pads with zeros to an exact byte count; the fixture uses 10240 and 10241 to put companions
    // on either side of the size the repair will read.
    if (padTo)
        b.resize(padTo, std::byte{0});
    return b;
}

// The name is the text after the last backslash, and the path is everything after the last drive
// prefix, keeping its leading backslash. "C:\\" plus 259 units gives a path of 260 and parses,
// while longer paths fail even when the name itself is short.
TEST(RecycleInfoText, FormerNameAndPathAreFoundAfterTheLastDrive) {
    const struct {
        const char* what;
        Bytes data;
        bool ok;
        std::u16string name, path;
    } cases[] = {
        {"version 1", companion(1, u"C:\\Users\\me\\a.txt"), true, u"a.txt", u"\\Users\\me\\a.txt"},
        {"version 2", companion(2, u"D:\\报告\\计划.docx"), true, u"计划.docx", u"\\报告\\计划.docx"},
        {"two drive paths", companion(2, u"C:\\x\\D:\\y\\two.txt"), true, u"two.txt", u"\\y\\two.txt"},
        {"a bare drive", companion(2, u"E:\\"), false, u"", u""},
        {"no drive", companion(2, u"\\\\server\\share\\f.txt"), false, u"", u""},
        {"path of 260", companion(2, u"C:\\" + std::u16string(259, u'n')), true, std::u16string(259, u'n'),
         u"\\" + std::u16string(259, u'n')},
        {"name of 261", companion(2, u"C:\\" + std::u16string(261, u'n')), false, u"", u""},
        {"path of 261", companion(2, u"C:\\" + std::u16string(255, u'd') + u"\\a.txt"), false, u"", u""},
        {"header alone", Bytes(28, std::byte{0}), false, u"", u""},
        {"empty", Bytes{}, false, u"", u""},
    };
    // Fresh strings for each case; name and path are compared only on success, so what a failed
    // parse leaves in them is not checked.
    for (const auto& c : cases) {
        std::u16string name, path;
        EXPECT_EQ(ParseRecycleInfo(c.data, name, path), c.ok) << c.what;
        if (c.ok) {
            EXPECT_EQ(name, c.name) << c.what;
            EXPECT_EQ(path, c.path) << c.what;
        }
    }
    // Without a terminator the last unit read ends the text.
    Bytes cut = companion(2, u"C:\\d\\abc");
    // Dropping the two terminator bytes leaves 8 units where the count promises 9. The expected
    // "ab" shows that the last unit present, 'c', is taken in the terminator's place.
    cut.resize(cut.size() - 2);
    std::u16string name, path;
    ASSERT_TRUE(ParseRecycleInfo(cut, name, path));
    EXPECT_EQ(name, u"ab");
}

// A found FAT32 volume on an image file (no FAT: a file's bytes run on from
// its start LBA), with "$RECYCLE.BIN" of two user folders.
class RecycleBinTest : public testing::Test {
protected:
    // "Recycle Bin" is the display name the repaired bins get, which is why the expected trees
    // start with it. The pid in the image name keeps parallel test processes off one file.
    void SetUp() override {
        setUpConfig();
        SetLangText("RecycleBin", "Recycle Bin");
        image_ = fs::temp_directory_path() / ("recycle-bin-" + std::to_string(::getpid()) + ".img");
        bytes_.assign(kSectors * 512, std::byte{0});
    }
    // Clears the option and the stored scan record so the next test neither inherits NoFixRecycle
    // nor reads this test's image, then deletes the image.
    void TearDown() override {
        SetCfgValue(BaseCfgTable(), "NoFixRecycle:", "");
        StoreScanPart(CPartInfo{});
        ResetSoftCfgForTests();
        fs::remove(image_);
    }

    // A file whose bytes go to the next free sectors of the image.
    std::uint32_t stored(PartBuilder& b, std::uint32_t parent, std::u16string name, const Bytes& data,
                         NodeKind kind = kKindFile) {
        // With no FAT the bytes lie contiguous from startLba. nextLba_ then skips the sectors used
        // plus one spare, so two files never touch: 100 bytes take sector 8, and the next file
        // starts at 10.
        const std::uint32_t id = b.file(parent, std::move(name), data.size(), 0, 0, kind);
        GetFileNode(b.part, id)->startLba = nextLba_;
        std::copy(data.begin(), data.end(), bytes_.begin() + static_cast<std::ptrdiff_t>(nextLba_ * 512));
        nextLba_ += (data.size() + 511) / 512 + 1;
        return id;
    }
    // Every content file is 100 bytes, which is the size the restored copies are expected to
    // carry.
    std::uint32_t content(PartBuilder& b, std::uint32_t parent, std::u16string name) {
        return stored(b, parent, std::move(name), Bytes(100, std::byte{'x'}));
    }
    // Writes the image and makes it the current scan record's device.
    void storeImage() {
        // The image must be complete before the record is stored, because the repair reads the
        // companions through the stored record's device; volume() therefore calls this last.
        std::ofstream(image_, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes_.data()), static_cast<std::streamsize>(bytes_.size()));
        CPartInfo scan;
        scan.deviceKind = kDevImageFile;
        scan.openPath = image_.string();
        scan.sectorCount = kSectors;
        StoreScanPart(scan);
    }

    // Users/Public/Desktop and Docs live; a bin with two user folders.
    PartBuilder volume(FileSysType fs = kFsFoundFat32, std::u16string binName = u"$RECYCLE.BIN") {
        // Each call starts a fresh image; sectors 0-7 are never handed out.
        nextLba_ = 8;
        bytes_.assign(kSectors * 512, std::byte{0});
        PartBuilder b("DATA", fs);
        const auto users = b.folder(kRootNodeId, u"Users");
        b.folder(b.folder(users, u"Public"), u"Desktop");
        b.file(b.folder(kRootNodeId, u"Docs"), u"live.txt", 5);
        const auto bin = b.folder(kRootNodeId, binName);
        const auto one = b.folder(bin, u"S-1-5-21-1001");
        content(b, one, u"$RAB12CD.txt");
        stored(b, one, u"$IAB12CD.txt", companion(1, u"C:\\Users\\Public\\Desktop\\a.txt"));
        // A folder entry: its contents come back under Docs/Plans.
        const auto folder = b.folder(one, u"$RFOLD01");
        b.file(folder, u"inner.txt", 7);
        stored(b, one, u"$IFOLD01", companion(2, u"C:\\Docs\\Plans"));
        content(b, one, u"$RLOWER.txt");
        // Lower-case "users" is placed apart from the live "Users", as a folder of its own.
        stored(b, one, u"$ILOWER.txt", companion(2, u"C:\\users\\b.txt"));
        content(b, one, u"$RBIG.txt");
        // 10241 bytes: no big.txt is restored, while the 10240-byte companion below restores
        // full.txt, so companions past 10240 bytes are not read.
        stored(b, one, u"$IBIG.txt", companion(2, u"C:\\big.txt", 10241));
        content(b, one, u"$RFULL.txt");
        stored(b, one, u"$IFULL.txt", companion(1, u"C:\\full.txt", 10240));
        content(b, one, u"$RCJK.docx");
        stored(b, one, u"$ICJK.docx", companion(2, u"C:\\文档\\报告.docx"));
        content(b, one, u"$RALONE.txt");  // its companion is gone
        // The second user's z.txt joins a.txt in the same Desktop: both SID folders merge into one
        // restored tree.
        const auto two = b.folder(bin, u"S-1-5-21-1002");
        content(b, two, u"$RZZ.txt");
        stored(b, two, u"$IZZ.txt", companion(2, u"C:\\Users\\Public\\Desktop\\z.txt"));
        storeImage();
        return b;
    }

    // The restored copies (without the coded entries, the companions and
    // the bin's own folders).
    static Paths restored(CPartInfo& part) {
        // Keeps the paths outside the SID folders whose last part starts neither with "$I" nor
        // "$R". Searching from size()-2 skips a folder's trailing slash: "Recycle Bin/Users/"
        // yields the name "Users/", while "Docs/" has no earlier slash, gets an empty name and is
        // kept. rfind(prefix, 0) is 0 (false) only when the name starts with that prefix.
        Paths out;
        for (const std::string& p : tree(part)) {
            const std::size_t slash = p.rfind('/', p.size() - 2);
            const std::string name = slash == std::string::npos ? "" : p.substr(slash + 1);
            if (p.find("S-1-5-21") == std::string::npos && name.rfind("$I", 0) && name.rfind("$R", 0))
                out.insert(p);
        }
        return out;
    }

    // 256 sectors, 128 KiB, enough for every file volume() stores.
    static constexpr std::uint64_t kSectors = 256;
    fs::path image_;
    Bytes bytes_;
    std::uint64_t nextLba_ = 8;
};

// $RBIG and $RALONE are absent: one companion is too large and the other is missing.
const Paths kRestoredUnderTheBin = {
    "Recycle Bin/",
    "Recycle Bin/Users/",
    "Recycle Bin/Users/Public/",
    "Recycle Bin/Users/Public/Desktop/",
    "Recycle Bin/Users/Public/Desktop/a.txt",
    "Recycle Bin/Users/Public/Desktop/z.txt",
    "Recycle Bin/Docs/",
    "Recycle Bin/Docs/Plans/",
    "Recycle Bin/Docs/Plans/inner.txt",
    "Recycle Bin/users/",
    "Recycle Bin/users/b.txt",
    "Recycle Bin/full.txt",
    "Recycle Bin/文档/",
    "Recycle Bin/文档/报告.docx",
};
// Besides the copies, the live Docs/live.txt and the root's "Lost files/" folder; the latter
// appears without any restore as well, as the device-less test shows.
const Paths kRestoredAtTheirPlaces = {
    "Lost files/",
    "Users/",
    "Users/Public/",
    "Users/Public/Desktop/",
    "Users/Public/Desktop/a.txt",
    "Users/Public/Desktop/z.txt",
    "Docs/",
    "Docs/live.txt",
    "Docs/Plans/",
    "Docs/Plans/inner.txt",
    "users/",
    "users/b.txt",
    "full.txt",
    "文档/",
    "文档/报告.docx",
};

// Set union; `a` is taken by value so neither argument changes.
Paths joined(Paths a, const Paths& b) {
    a.insert(b.begin(), b.end());
    return a;
}

// LinkFileNodes with true runs the repair as the end of a parse does.
TEST_F(RecycleBinTest, EntriesAreRestoredUnderTheBinAndAtTheirFormerPlaces) {
    PartBuilder b = volume();
    LinkFileNodes(b.part, true);  // as a parse ends
    EXPECT_EQ(restored(b.part), joined(kRestoredUnderTheBin, kRestoredAtTheirPlaces));
    // The coded entries stay; the one without a readable companion keeps
    // only its coded name.
    const Paths all = tree(b.part);
    // Both members of a pair stay beside the copies made from them.
    for (const char* coded : {"Recycle Bin/S-1-5-21-1001/$RAB12CD.txt", "Recycle Bin/S-1-5-21-1001/$IAB12CD.txt",
                              "Recycle Bin/S-1-5-21-1001/$RBIG.txt", "Recycle Bin/S-1-5-21-1001/$RALONE.txt",
                              "Recycle Bin/S-1-5-21-1002/$RZZ.txt"})
        EXPECT_EQ(all.count(coded), 1u) << coded;

    // Copies are deleted entries over the content's bytes; the live folders
    // they went into stay live, the folders made for them are deleted.
    std::uint32_t bin = 0, user = 0, users = 0, plans = 0;
    ASSERT_TRUE(FindChildByName(kRootNodeId, b.part, u"Recycle Bin", bin));
    EXPECT_EQ(GetFileNode(b.part, bin)->kind(), kKindDeletedFolder);
    ASSERT_TRUE(FindChildByName(bin, b.part, u"S-1-5-21-1001", user));
    std::uint32_t coded = 0;
    ASSERT_TRUE(FindChildByName(user, b.part, u"$RAB12CD.txt", coded));
    ASSERT_TRUE(FindChildByName(kRootNodeId, b.part, u"Users", users));
    EXPECT_EQ(GetFileNode(b.part, users)->kind(), kKindFolder);
    // `at` is both the folder searched and the result, walking Users → Public → Desktop → a.txt.
    std::uint32_t at = users;
    for (const char16_t* name : {u"Public", u"Desktop", u"a.txt"})
        ASSERT_TRUE(FindChildByName(at, b.part, name, at));
    const CFileNode* copy = GetFileNode(b.part, at);
    EXPECT_EQ(copy->kind(), kKindDeletedFile);
    // The copy points at the coded entry's sectors, so no bytes are duplicated.
    EXPECT_EQ(copy->startLba, GetFileNode(b.part, coded)->startLba);
    EXPECT_EQ(copy->size, 100u);
    ASSERT_TRUE(FindChildByName(kRootNodeId, b.part, u"users", users));
    EXPECT_EQ(GetFileNode(b.part, users)->kind(), kKindDeletedFolder);
    std::uint32_t docs = 0;
    ASSERT_TRUE(FindChildByName(kRootNodeId, b.part, u"Docs", docs));
    ASSERT_TRUE(FindChildByName(docs, b.part, u"Plans", plans));
    EXPECT_EQ(GetFileNode(b.part, plans)->kind(), kKindDeletedFolder);
}

// The same checks run with the option off and on; a second LinkFileNodes must find the copies it
// made and add none.
TEST_F(RecycleBinTest, ARepairAgainAddsNoSecondCopy) {
    for (const char* noFix : {"", "1"}) {
        SetCfgValue(BaseCfgTable(), "NoFixRecycle:", noFix);
        PartBuilder b = volume();
        LinkFileNodes(b.part, true);
        const Paths once = tree(b.part);
        LinkFileNodes(b.part, true);
        EXPECT_EQ(tree(b.part), once) << "NoFixRecycle=" << noFix;
        // A clone cut down keeps its copies single too.
        CPartInfo clone;
        ASSERT_TRUE(ClonePartInfo(b.part, clone));
        std::vector<std::uint32_t> all;
        // Every id from the root is listed, so the cut keeps all nodes, and any change would come
        // from the repair running again.
        CollectSubtreeIds(clone, kRootNodeId, all);
        KeepListedNodes(all, clone);
        EXPECT_EQ(tree(clone), once) << "NoFixRecycle=" << noFix;
        FreeNodeTable(clone);
    }
}

// The option keeps the bin's own spelling and its live kind, but the entries are still restored.
TEST_F(RecycleBinTest, NoFixRecycleKeepsTheBinsNameAndKindButRestores) {
    SetCfgValue(BaseCfgTable(), "NoFixRecycle:", "1");
    PartBuilder b = volume(kFsFoundFat32, u"$Recycle.Bin");
    LinkFileNodes(b.part, true);
    Paths expected;
    for (const std::string& p : kRestoredUnderTheBin)
        expected.insert("$Recycle.Bin" + p.substr(std::string("Recycle Bin").size()));
    EXPECT_EQ(restored(b.part), joined(expected, kRestoredAtTheirPlaces));
    std::uint32_t bin = 0;
    ASSERT_TRUE(FindChildByName(kRootNodeId, b.part, u"$Recycle.Bin", bin));
    EXPECT_EQ(GetFileNode(b.part, bin)->kind(), kKindFolder);
}

// The repair depends on the file system type and on the bin name in any letter case: FAT16, carved
// records and "$RECYCLE.BIN2" are left unrenamed.
TEST_F(RecycleBinTest, OnlyRecycleBinsOfTheRepairedFileSystemsAreTouched) {
    const struct {
        FileSysType fs;
        std::u16string bin;
        bool repaired;
    } cases[] = {
        {kFsNtfs, u"$RECYCLE.BIN", true},     {kFsFat32, u"$recycle.bin", true},
        {kFsExfat, u"$Recycle.Bin", true},    {kFsFoundExfat, u"$RECYCLE.BIN", true},
        {kFsFoundFat32, u"$Recycle.Bin", true}, {kFsFat16, u"$RECYCLE.BIN", false},
        {kFsNtfs, u"$RECYCLE.BIN2", false},
        {kFsCarved, u"$RECYCLE.BIN", false},
    };
    for (const auto& c : cases) {
        PartBuilder b = volume(c.fs, c.bin);
        LinkFileNodes(b.part, true);
        std::uint32_t id = 0;
        EXPECT_EQ(FindChildByName(kRootNodeId, b.part, u"Recycle Bin", id), c.repaired) << utf16ToUtf8(c.bin);
    }
}

// Emptying the bin on FAT deletes each pair, and a deleted short name loses
// its first character to the deleted-name mark: "!R..." with "!I..." pair
// there (whatever the mark), not elsewhere, and not when still live.
TEST_F(RecycleBinTest, EmptiedFatPairsPairUnderTheDeletedNameMark) {
    // FAT short names lose their first character when deleted, so pairs are matched by the rest of
    // the name; exFAT keeps whole names and a leading mark there is just a character.
    const struct {
        FileSysType fs;
        char16_t mark;
        NodeKind kind;
        bool restored;
    } cases[] = {
        {kFsFoundFat32, u'!', kKindDeletedFile, true},
        {kFsFoundFat32, u'~', kKindDeletedFile, true},
        {kFsFoundFat32, u'~', kKindFile, false},
        {kFsFoundExfat, u'!', kKindDeletedFile, false},  // exFAT keeps whole names
    };
    // The mark is app-wide state, so it is saved here and restored after the loop.
    const char16_t before = app_state::deletedNameMark();
    for (const auto& c : cases) {
        app_state::setDeletedNameMark(c.mark);
        nextLba_ = 8;
        PartBuilder b("DATA", c.fs);
        const auto user = b.folder(b.folder(kRootNodeId, u"$RECYCLE.BIN"), u"S-1-5-21-1001");
        const std::u16string mark(1, c.mark);
        stored(b, user, mark + u"RAB12CD.txt", Bytes(100, std::byte{'x'}), c.kind);
        stored(b, user, mark + u"IAB12CD.txt", companion(2, u"C:\\Docs\\plan.txt"), c.kind);
        storeImage();
        LinkFileNodes(b.part, true);
        const Paths all = tree(b.part);
        // A restored copy appears both at its former place and under the bin.
        EXPECT_EQ(all.count("Docs/plan.txt"), c.restored ? 1u : 0u) << c.fs << " " << c.kind;
        EXPECT_EQ(all.count("Recycle Bin/Docs/plan.txt"), c.restored ? 1u : 0u) << c.fs << " " << c.kind;
        EXPECT_EQ(all.count("Recycle Bin/S-1-5-21-1001/" + utf16ToUtf8(mark) + "RAB12CD.txt"), 1u)
            << "the coded entry stays";
    }
    app_state::setDeletedNameMark(before);
}

// An empty scan record leaves no device to read companions from, so only the bin's renaming
// happens.
TEST_F(RecycleBinTest, WithoutTheDeviceTheBinIsStillNamed) {
    PartBuilder b = volume();
    StoreScanPart(CPartInfo{});
    LinkFileNodes(b.part, true);
    EXPECT_EQ(restored(b.part), (Paths{"Lost files/", "Users/", "Users/Public/", "Users/Public/Desktop/", "Docs/",
                                       "Docs/live.txt", "Recycle Bin/"}));
}

// The companion's path runs into the $R folder itself; the repaired tree must equal an unrepaired
// FAT16 tree that already has the bin's display name, that is, nothing but the rename.
TEST_F(RecycleBinTest, APathIntoTheEntryItselfAddsNothing) {
    PartBuilder b("DATA", kFsFoundFat32);
    const auto bin = b.folder(kRootNodeId, u"$Recycle.Bin");
    const auto user = b.folder(bin, u"S-1-5-21-1001");
    const auto self = b.folder(user, u"$RSELF01");
    b.file(self, u"in.txt", 3);
    stored(b, user, u"$ISELF01", companion(2, u"C:\\$Recycle.Bin\\S-1-5-21-1001\\$RSELF01\\sub\\x"));
    storeImage();
    const Paths before = [&] {
        PartBuilder plain("DATA", kFsFat16);  // the same tree, not repaired
        const auto u = plain.folder(plain.folder(kRootNodeId, u"Recycle Bin"), u"S-1-5-21-1001");
        plain.file(plain.folder(u, u"$RSELF01"), u"in.txt", 3);
        plain.file(u, u"$ISELF01", 1);
        LinkFileNodes(plain.part, true);
        return tree(plain.part);
    }();
    LinkFileNodes(b.part, true);
    EXPECT_EQ(tree(b.part), before);
}

// Emptied-bin picking must find the bin under "Recycle Bin" after the repair and under
// "$RECYCLE.BIN" when the option kept its name, and keep only what lies inside it.
TEST_F(RecycleBinTest, EmptiedBinModeFindsTheBinByItsOwnNameToo) {
    for (const char* noFix : {"", "1"}) {
        SetCfgValue(BaseCfgTable(), "NoFixRecycle:", noFix);
        PartBuilder b = volume();
        LinkFileNodes(b.part, true);
        std::vector<CPartInfo> out;
        PickAndRecycle(out, b.part, 5);
        ASSERT_EQ(out.size(), 1u) << "NoFixRecycle=" << noFix;
        const Paths kept = tree(out[0]);
        // *noFix is zero for "" and nonzero for "1", which picks the bin name expected.
        const std::string binName = *noFix ? "$RECYCLE.BIN/" : "Recycle Bin/";
        EXPECT_EQ(kept.count(binName + "Users/Public/Desktop/a.txt"), 1u) << "NoFixRecycle=" << noFix;
        EXPECT_EQ(kept.count("Users/"), 0u) << "the former places are outside the bin";
        FreeNodeTable(out[0]);
    }
}

}  // namespace
