// The entries of a folder's index node, read to name FILE records the
// device could not give: the long name of each child, never its DOS name,
// and nothing past the node's end or a damaged entry.
#include "ParseFileSystem/ParseNtfs/LostRecordNames.h"

#include <gtest/gtest.h>

#include "Base/TextUtil.h"
#include "tests/ParseFileSystem/ParseNtfs/NtfsBuilder.h"

namespace {

using ntfs::IndexEntryName;
using ntfs_test::Bytes;
using ntfs_test::putLe;

// An index entry for `record` (sequence 3 in the reference's high bits) named
// `name` in `nameSpace`; a folder's carries the indexed-view flag.
Bytes entry(std::uint64_t record, const std::u16string& name, std::uint8_t nameSpace, bool folder = false) {
    const std::size_t key = 0x42 + 2 * name.size();
    Bytes e((0x10 + key + 7) / 8 * 8, 0);
    putLe(&e[0], record | (3ull << 48), 8);
    putLe(&e[8], e.size(), 2);
    putLe(&e[10], key, 2);
    putLe(&e[0x10], 5, 8);  // the parent folder
    putLe(&e[0x10 + 0x38], folder ? 0x10000000 : 0x20, 4);
    e[0x10 + 0x40] = static_cast<std::uint8_t>(name.size());
    e[0x10 + 0x41] = nameSpace;
    for (std::size_t i = 0; i < name.size(); ++i)
        putLe(&e[0x10 + 0x42 + 2 * i], name[i], 2);
    return e;
}

Bytes lastEntry() {
    Bytes e(0x10, 0);
    putLe(&e[8], 0x10, 2);
    putLe(&e[12], 0x02, 2);
    return e;
}

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

std::vector<std::string> named(const Bytes& node, std::size_t first = 0, std::size_t end = SIZE_MAX) {
    const ByteView bytes(reinterpret_cast<const std::byte*>(node.data()), node.size());
    std::vector<std::string> out;
    for (const IndexEntryName& e : ntfs::ReadIndexEntryNames(bytes, first, std::min(end, node.size())))
        out.push_back(std::to_string(e.record) + (e.folder ? " folder " : " ") + utf16ToUtf8(e.name));
    return out;
}

TEST(LostRecordNamesTest, IndexEntriesGiveLongNamesUpToTheNodesEnd) {
    const Bytes longName = entry(82, u"plage 1.png", 1);
    const Bytes node = concat({entry(81, u"PLAGE~1.PNG", 2), longName, entry(83, u"\u00c9t\u00e9 2024", 3, true),
                               entry(84, u"posix name", 0), lastEntry(), entry(85, u"after the end", 1)});
    EXPECT_EQ(named(node), (std::vector<std::string>{"82 plage 1.png", "83 folder \xc3\x89t\xc3\xa9 2024",
                                                     "84 posix name"}));
    // Entries from where the node says they begin, and only those wholly
    // inside its end.
    const std::size_t second = entry(81, u"PLAGE~1.PNG", 2).size();
    EXPECT_EQ(named(node, second, second + longName.size()), (std::vector<std::string>{"82 plage 1.png"}));
    EXPECT_TRUE(named(node, second, second + longName.size() - 1).empty());
}

TEST(LostRecordNamesTest, DamagedEntriesEndTheListQuietly) {
    struct Case {
        const char* name;
        Bytes node;
        std::vector<std::string> got;
    };
    Bytes zeroLength = entry(90, u"zero", 1);
    putLe(&zeroLength[8], 0, 2);
    Bytes tooLong = entry(91, u"too long", 1);
    putLe(&tooLong[8], 0xFFF0, 2);
    Bytes nameBeyondKey = entry(92, u"name", 1);
    nameBeyondKey[0x10 + 0x40] = 200;  // more characters than the key holds
    Bytes noKey = entry(93, u"short", 1);
    putLe(&noKey[10], 0x20, 2);  // a key too short for the name
    const Case cases[] = {
        {"a zero length", concat({entry(1, u"a", 1), zeroLength, entry(2, u"b", 1)}), {"1 a"}},
        {"a length past the node", concat({entry(1, u"a", 1), tooLong}), {"1 a"}},
        {"a name past its entry", concat({nameBeyondKey, entry(2, u"b", 1)}), {"2 b"}},
        {"a key shorter than its name", concat({noKey, entry(2, u"b", 1)}), {"2 b"}},
        {"garbage", Bytes(64, 0xFF), {}},
        {"a cut entry header", Bytes(8, 0), {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(named(c.node), c.got) << c.name;
}

}  // namespace
