/*
 * Builds the machine identifier from the processor's identification bits and the serial number of
 * the disk that holds /usr, using only read-only queries. The system disk is found through the
 * device tree under /sys. Its serial comes from that tree's text files, then from the SCSI unit
 * serial page, and last from the drive's ATA identify data. Helper decoders turn raw identify
 * words and descriptor texts into printable strings, and ComposeMachineId cuts and joins the parts
 * so the result stays within a fixed length.
 */
#include "Base/MachineId.h"

#include <cpuid.h>
#include <fcntl.h>
#include <linux/hdreg.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>

namespace {

// The first three are the cut lengths ComposeMachineId applies; kSerialFileMax bounds each serial
// file read.
constexpr std::size_t kCpuTextMax = 45;
constexpr std::size_t kPartsMax = 60;
constexpr std::size_t kIdMax = 64;
constexpr std::size_t kSerialFileMax = 256;

bool printable(unsigned char c) { return c >= 0x20 && c < 0x7F; }

void trim(std::string& text) {
    const auto blank = [](unsigned char c) { return std::isspace(c) != 0; };
    while (!text.empty() && blank(static_cast<unsigned char>(text.back())))
        text.pop_back();
    std::size_t lead = 0;
    while (lead < text.size() && blank(static_cast<unsigned char>(text[lead])))
        ++lead;
    text.erase(0, lead);
}

int hexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// The block device's name in the system's device tree ("sda").
std::string deviceName(const std::string& devicePath) {
    struct stat st {};
    // For a path that is not a block device, its own file name is used as the name.
    if (::stat(devicePath.c_str(), &st) != 0 || !S_ISBLK(st.st_mode))
        return std::filesystem::path(devicePath).filename().string();
    char link[64];
    // The sysfs link for major:minor resolves to the device's directory, whose last part is the
    // kernel's name even when devicePath is a symlink.
    std::snprintf(link, sizeof link, "/sys/dev/block/%u:%u", major(st.st_rdev), minor(st.st_rdev));
    std::error_code ec;
    const auto real = std::filesystem::canonical(link, ec);
    return ec ? std::filesystem::path(devicePath).filename().string() : real.filename().string();
}

// A small text file of the device tree, printable characters only.
bool readSerialFile(const std::filesystem::path& path, std::string& text) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    char buffer[kSerialFileMax + 1];
    // One byte more than the cap is asked for, so a full read shows that a file is too long to
    // accept.
    in.read(buffer, sizeof buffer);
    const auto got = static_cast<std::size_t>(in.gcount());
    if (got == 0 || got > kSerialFileMax)
        return false;
    std::string value(buffer, got);
    trim(value);
    for (char c : value)
        if (!printable(static_cast<unsigned char>(c)))
            return false;
    text = value;
    return !text.empty();
}

}  // namespace

std::string GetCpuIdText() {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx))
        eax = edx = 0;
    char text[17];
    // Sixteen hex digits plus the terminator fill the 17 bytes; when leaf 1 is unavailable, both
    // registers are 0 and the result is sixteen zeros.
    std::snprintf(text, sizeof text, "%08X%08X", edx, eax);
    return text;
}

bool GetVolumeDiskNumber(std::string& diskDevice, const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return false;
    char link[64];
    // st_dev is the device holding the file, not a device number of the file itself.
    std::snprintf(link, sizeof link, "/sys/dev/block/%u:%u", major(st.st_dev), minor(st.st_dev));
    std::error_code ec;
    std::filesystem::path real = std::filesystem::canonical(link, ec);
    if (ec)
        return false;
    // A partition's directory holds a "partition" file and sits inside its disk's directory, so
    // sda1 becomes sda.
    if (std::filesystem::exists(real / "partition", ec))
        real = real.parent_path();
    diskDevice = "/dev/" + real.filename().string();
    return true;
}

bool GetStorageSerial(const std::string& devicePath, std::string& serial, const std::string& sysRoot) {
    serial.clear();
    const std::string name = deviceName(devicePath);
    if (name.empty() || name == "." || name == "..")
        return false;
    const std::filesystem::path base = std::filesystem::path(sysRoot) / "class" / "block" / name;
    // Tried in order; the first readable, printable, nonempty file wins.
    for (const char* file : {"device/serial", "serial", "device/wwid"})
        if (readSerialFile(base / file, serial))
            return true;
    // The unit serial number page of a SCSI or SATA disk: a 4-byte header
    // whose last byte is the length, then the text.
    std::ifstream in(base / "device" / "vpd_pg80", std::ios::binary);
    unsigned char page[kSerialFileMax];
    in.read(reinterpret_cast<char*>(page), sizeof page);
    const auto got = static_cast<std::size_t>(in.gcount());
    if (got < 4)
        return false;
    // Bounded by both the stated length and the bytes read: with 24 bytes read and a length byte
    // of 30, only 20 are taken.
    const std::size_t length = std::min<std::size_t>(page[3], got - 4);
    std::string text;
    for (std::size_t i = 0; i < length; ++i) {
        if (page[4 + i] == 0)
            break;
        if (!printable(page[4 + i]))
            return false;
        text += static_cast<char>(page[4 + i]);
    }
    trim(text);
    serial = text;
    return !serial.empty();
}

bool GetDiskIdentify(const std::string& devicePath, std::string& serial) {
    serial.clear();
    const int fd = ::open(devicePath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    std::uint16_t identify[256] = {};
    // HDIO_GET_IDENTITY fills the drive's 256 identify words; the serial is words 10 to 19, twenty
    // characters.
    const bool ok = ::ioctl(fd, HDIO_GET_IDENTITY, identify) == 0;
    ::close(fd);
    if (!ok)
        return false;
    serial = IdentifyWordsToText(identify, 10, 19);
    trim(serial);
    return !serial.empty();
}

std::string DecodeSerialText(std::int64_t offset, ByteView descriptor) {
    if (offset <= 0 || static_cast<std::uint64_t>(offset) >= descriptor.size())
        return {};
    // The zero-terminated text, bounded by the descriptor's end.
    std::string text;
    for (std::size_t i = static_cast<std::size_t>(offset); i < descriptor.size(); ++i) {
        const auto c = static_cast<unsigned char>(descriptor[i]);
        if (c == 0)
            break;
        text += static_cast<char>(c);
    }
    std::string bytes;
    const auto digit = [](char c) {
        return hexValue(c == ' ' ? '0' : static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    };
    bool hex = !text.empty();
    // An odd last digit completes no byte, but must still be a digit.
    if (hex && text.size() % 2 == 1 && digit(text.back()) < 0)
        hex = false;
    // Example: "41424344" decodes to "ABCD". "ABCD" itself reads as bytes AB and CD, which are not
    // printable, so it is kept as text.
    for (std::size_t i = 0; hex && i + 1 < text.size(); i += 2) {
        const int hi = digit(text[i]), lo = digit(text[i + 1]);
        if (hi < 0 || lo < 0) {
            hex = false;
            break;
        }
        const auto byte = static_cast<unsigned char>(hi * 16 + lo);
        // Zero bytes are let through here and cut off after the loop.
        if (byte != 0 && !printable(byte)) {
            hex = false;
            break;
        }
        bytes += static_cast<char>(byte);
    }
    if (!hex) {
        for (char c : text)
            if (!printable(static_cast<unsigned char>(c)))
                return {};
        bytes = text;
    } else {
        // A zero byte ends the text, as it ends a C string.
        bytes = bytes.substr(0, bytes.find('\0'));
    }
    // Pairs swapped; an odd last byte would pair with the terminator and drops off.
    std::string swapped;
    // Continuing the example, "ABCD" becomes "BADC".
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        swapped += bytes[i + 1];
        swapped += bytes[i];
    }
    trim(swapped);
    return swapped;
}

std::string IdentifyWordsToText(std::span<const std::uint16_t> identify, std::size_t firstWord, std::size_t lastWord) {
    std::string text;
    for (std::size_t w = firstWord; w <= lastWord && w < identify.size(); ++w) {
        // High byte first: a word 0x4142 gives "AB".
        text += static_cast<char>(identify[w] >> 8);
        text += static_cast<char>(identify[w] & 0xFF);
    }
    // Leading blanks remain; GetDiskIdentify trims them afterwards.
    text = text.substr(0, text.find('\0'));
    while (!text.empty() && text.back() == ' ')
        text.pop_back();
    return text;
}

std::string ComposeMachineId(std::string cpuText, std::string serial) {
    if (cpuText.size() > kCpuTextMax)
        cpuText.resize(kCpuTextMax);
    // Example: a 16-character processor text with a 50-character serial totals 66, so the serial
    // is cut to 44 and the identifier has 16 + 3 + 44 = 63 characters.
    if (cpuText.size() + serial.size() > kPartsMax)
        serial.resize(kPartsMax - cpuText.size());
    std::string id = cpuText + "-_-" + serial;
    for (char& c : id)
        if (c == ' ')
            c = '-';
    if (id.size() > kIdMax)
        id.resize(kIdMax);
    return id;
}

bool GetMachineId(std::string& id) {
    std::string serial;
    std::string disk;
    // The system's own disk: the one that holds the system folder.
    if (GetVolumeDiskNumber(disk, "/usr") && !GetStorageSerial(disk, serial))
        GetDiskIdentify(disk, serial);
    // When neither source gave a serial, it stays empty and the identifier ends in "-_-" after the
    // processor text.
    id = ComposeMachineId(GetCpuIdText(), serial);
    return true;
}
