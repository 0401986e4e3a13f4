// The machine identifier's parts: the serial decoders, the serial read from
// a fake device tree, and how the parts make the identifier.
#include "Base/MachineId.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;

std::vector<std::byte> descriptor(std::size_t offset, const std::string& text, std::size_t size = 64) {
    std::vector<std::byte> d(std::max(size, offset + text.size()));
    std::memcpy(d.data() + offset, text.data(), text.size());
    return d;
}

TEST(MachineIdTest, DecodeSerialTextTable) {
    struct Case {
        const char* what;
        std::int64_t offset;
        std::string text;
        std::string expected;
    };
    const Case cases[] = {
        {"hex text: bytes, then pairs swapped", 8, "3457384e", "W4N8"},
        {"hex with blanks as zeros, upper case", 8, "2020574D", "MW"},
        {"plain text: only swapped and trimmed", 8, "  WD-WCC1234 ", "DWW-CC2143"},
        {"odd plain text loses its last byte", 8, "ABCDE", "BADC"},
        {"hex spelling an unprintable byte is read as plain", 8, "0102", "1020"},
        {"unprintable plain text gives nothing", 8, "AB\x01" "C", ""},
        {"offset 0 gives nothing", 0, "3457384e", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto d = descriptor(c.offset == 0 ? 8 : static_cast<std::size_t>(c.offset), c.text);
        EXPECT_EQ(DecodeSerialText(c.offset, d), c.expected);
    }
    // Offsets outside the bytes, and a text without a terminator that
    // reaches the end: nothing read past the descriptor.
    const auto d = descriptor(8, "ZZ");
    EXPECT_EQ(DecodeSerialText(-4, d), "");
    EXPECT_EQ(DecodeSerialText(static_cast<std::int64_t>(d.size()), d), "");
    std::vector<std::byte> unterminated(12, std::byte{'A'});
    EXPECT_EQ(DecodeSerialText(8, unterminated), "AAAA");
}

TEST(MachineIdTest, IdentifyWordsGiveHighThenLowByte) {
    std::uint16_t words[256] = {};
    const char serial[] = "S3Z9NB0K123456  ";  // as the drive stores it, each word byte-swapped
    for (std::size_t i = 0; i < 8; ++i)
        words[10 + i] = static_cast<std::uint16_t>((serial[2 * i] << 8) | static_cast<unsigned char>(serial[2 * i + 1]));
    words[18] = words[19] = 0x2020;
    EXPECT_EQ(IdentifyWordsToText(words, 10, 19), "S3Z9NB0K123456");
    EXPECT_EQ(IdentifyWordsToText(std::span(words, 12), 10, 19), "S3Z9");  // past the data: not read
}

TEST(MachineIdTest, SerialFromAFakeDeviceTree) {
    const fs::path sys = fs::temp_directory_path() / ("fake-sys-" + std::to_string(::getpid()));
    auto put = [&](const std::string& rel, const std::string& bytes) {
        fs::create_directories((sys / rel).parent_path());
        std::ofstream(sys / rel, std::ios::binary) << bytes;
    };
    put("class/block/nvme0n1/device/serial", "  S4EWNX0R123456     \n");
    put("class/block/vda/serial", "virt-disk-7\n");
    put("class/block/sda/device/vpd_pg80", std::string("\0\x80\0\x0c", 4) + "  WD-ABC123 ");
    put("class/block/sdb/device/serial", std::string("bad\x01serial"));
    put("class/block/sdc/device/model", "no serial here");
    struct Case {
        const char* device;
        bool found;
        const char* serial;
    };
    for (const Case& c : {Case{"/dev/nvme0n1", true, "S4EWNX0R123456"}, Case{"/dev/vda", true, "virt-disk-7"},
                          Case{"/dev/sda", true, "WD-ABC123"}, Case{"/dev/sdb", false, ""},
                          Case{"/dev/sdc", false, ""}, Case{"/dev/..", false, ""}}) {
        SCOPED_TRACE(c.device);
        std::string serial = "old";
        EXPECT_EQ(GetStorageSerial(c.device, serial, sys.string()), c.found);
        EXPECT_EQ(serial, c.serial);
    }
    fs::remove_all(sys);
}

TEST(MachineIdTest, IdentifierFromItsParts) {
    const std::string cpu = GetCpuIdText();
    ASSERT_EQ(cpu.size(), 16u);
    EXPECT_EQ(cpu.find_first_not_of("0123456789ABCDEF"), std::string::npos);
    EXPECT_EQ(ComposeMachineId("00000F4100000001", "WD WCC 1"), "00000F4100000001-_-WD-WCC-1");
    EXPECT_EQ(ComposeMachineId("00000F4100000001", ""), "00000F4100000001-_-");
    // The serial is cut so that both parts hold 60 characters.
    const std::string id = ComposeMachineId("00000F4100000001", std::string(80, 'S'));
    EXPECT_EQ(id, "00000F4100000001-_-" + std::string(44, 'S'));
    EXPECT_EQ(ComposeMachineId(std::string(50, 'C'), "").size(), 48u);  // cut to 45 first
    std::string mine;
    EXPECT_TRUE(GetMachineId(mine));
    EXPECT_TRUE(mine.starts_with(cpu + "-_-"));
    EXPECT_LE(mine.size(), 64u);
}

}  // namespace
