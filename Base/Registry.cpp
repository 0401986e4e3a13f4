/*
 * Maps the program's lasting values onto files in a key folder below the data folder.
 * AppRegistryKeyFolder builds that folder from two package settings. RegRawRead and RegRawWrite
 * move the bytes of one value file. RegReadAppValue and RegWriteAppValue convert between UTF-8
 * text and the stored little-endian UTF-16 units. Every value call works out the key folder again
 * and keeps no state between calls. GetDetailCode and the brand tests are small readers built on
 * these and on the configuration.
 */
#include "Base/Registry.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "Base/Config.h"
#include "Base/TextUtil.h"
#include "Base/WholeFile.h"
#include "Platform/Folders.h"

namespace {

// IsOwnBrand is true only for these brands, and each is compared exactly against the Brand
// setting.
constexpr std::string_view kOwnBrands[] = {"Keltro", "Dravenly", "Quorvale", "DiskRecovery"};

// One package value as one folder name.
std::optional<std::string> keyPart(const std::string& name) {
    // Empty and dot names are refused because they would name no folder or the parent folder, and
    // the caller then gets no key folder.
    if (name.empty() || name == "." || name == "..")
        return std::nullopt;
    std::string out;
    // Each character is escaped on its own, '%' included, so two different names never map to one
    // folder: "a/b" becomes "a%2Fb" while a literal "a%2Fb" becomes "a%252Fb".
    for (char c : name) {
        if (c == '%')
            out += "%25";
        else if (c == '/')
            out += "%2F";
        else
            out += c;
    }
    return out;
}

// Value names are the program's own; a path separator or a dot name would
// leave the key.
bool valueNameOk(std::string_view name) {
    // A NUL is refused too, because c_str() would end the path at it and open a different file.
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

bool isFolder(const std::string& path) {
    struct stat st {};
    // stat follows symlinks, so a link to a folder passes as a folder.
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

std::optional<std::string> AppRegistryKeyFolder() {
    const auto company = keyPart(GetSoftCfg("Company"));
    const auto local = keyPart(GetSoftCfg("LocalName"));
    if (!company || !local)
        return std::nullopt;
    // Example: Company "A/B" and LocalName "X" give the data folder followed by
    // "Registry/SOFTWARE/A%2FB/X/".
    return platform::dataFolder() + "Registry/SOFTWARE/" + *company + "/" + *local + "/";
}

bool RegRawRead(const std::string& keyFolder, std::string_view valueName, std::vector<char>& bytes) {
    // Cleared first so that every failing path leaves bytes empty.
    bytes.clear();
    // The key folder is only checked and never created, so a missing folder fails the read.
    if (!valueNameOk(valueName) || !isFolder(keyFolder))
        return false;
    const std::string path = keyFolder + std::string(valueName);
    // O_NOFOLLOW refuses a symlink in place of the value file itself.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return false;
    struct stat st {};
    // The fstat size is only a first test, because the file may change after it; the read loop
    // below bounds what is actually taken.
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
              static_cast<std::uint64_t>(st.st_size) <= kRegValueMaxBytes;
    if (ok) {
        // One more byte than allowed tells a value that grew meanwhile.
        char buffer[kRegValueMaxBytes + 1];
        std::size_t got = 0;
        for (;;) {
            const ssize_t n = ::read(fd, buffer + got, sizeof buffer - got);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                // A return of 0 is end of file and keeps ok, while any other error clears it.
                ok = n == 0;
                break;
            }
            got += static_cast<std::size_t>(n);
            // A full buffer of 261 bytes means the file holds more than the limit, and the check
            // below then fails the read.
            if (got == sizeof buffer)
                break;
        }
        ok = ok && got <= kRegValueMaxBytes;
        if (ok)
            bytes.assign(buffer, buffer + got);
    }
    ::close(fd);
    return ok;
}

bool RegRawWrite(const std::string& keyFolder, std::string_view valueName, const void* data, std::size_t byteCount) {
    if (!valueNameOk(valueName) || !isFolder(keyFolder))
        return false;
    // Written beside the value and renamed over it: a reader sees the old
    // value or the new one, never a part.
    const std::string path = keyFolder + std::string(valueName);
    const std::string temp = path + ".new-" + std::to_string(::getpid());
    // O_TRUNC clears a temporary file that an earlier process with the same pid left behind.
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0)
        return false;
    bool ok = WriteFileSafe(fd, static_cast<const char*>(data), byteCount);
    // close is checked too, because a delayed write error shows up there and must stop the rename.
    ok = ::close(fd) == 0 && ok;
    if (ok && ::rename(temp.c_str(), path.c_str()) == 0)
        return true;
    ::unlink(temp.c_str());
    return false;
}

bool RegReadAppValue(std::string& value, std::string_view valueName) {
    const auto key = AppRegistryKeyFolder();
    std::vector<char> bytes;
    if (!key || !RegRawRead(*key, valueName, bytes))
        return false;
    // The reader's buffer is zero-filled: an odd last byte reads as a
    // character of its own, and the text ends at the first zero character.
    std::u16string text;
    // Example: the bytes 41 00 42 give the units 0x0041 and 0x0042, because the lone last byte
    // pairs with a zero high byte, and the text is "AB".
    for (std::size_t i = 0; i < bytes.size(); i += 2) {
        const auto lo = static_cast<unsigned char>(bytes[i]);
        const auto hi = i + 1 < bytes.size() ? static_cast<unsigned char>(bytes[i + 1]) : 0u;
        const auto unit = static_cast<char16_t>(lo | (hi << 8));
        if (unit == 0)
            break;
        text += unit;
    }
    value = utf16ToUtf8(text);
    // Empty text counts as a failure, and that includes a value whose first unit is zero.
    return !value.empty();
}

bool RegWriteAppValue(const std::string& value, std::string_view valueName) {
    const auto key = AppRegistryKeyFolder();
    if (!key)
        return false;
    const std::u16string text = utf8ToUtf16(value);
    std::string bytes;
    // Each UTF-16 unit becomes two bytes, low byte first.
    bytes.reserve(text.size() * 2);
    for (char16_t unit : text) {
        bytes += static_cast<char>(unit & 0xFF);
        bytes += static_cast<char>(unit >> 8);
    }
    // RegRawRead reads back at most kRegValueMaxBytes bytes, which is 130 units.
    return RegRawWrite(*key, valueName, bytes.data(), bytes.size());
}

std::string GetDetailCode() {
    std::string code;
    // A missing, unreadable or empty value gives "0".
    if (!RegReadAppValue(code, "Detail"))
        return "0";
    for (char c : code) {
        // Only ASCII letters and digits pass. Any other byte, including each byte of a non-ASCII
        // character, turns the whole code into "0".
        const bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (!alnum)
            return "0";
    }
    return code;
}

bool IsOwnBrand() {
    const std::string brand = GetBaseCfg("Brand");
    for (std::string_view own : kOwnBrands)
        if (brand == own)
            return true;
    return false;
}

bool IsFennickBrand() { return GetBaseCfg("Brand") == "Fennick"; }
