// The program's machine-wide values that outlive a run (the run counter, the
// report opt-in, the support code, the installer's channel code), and the
// brand tests that choose brand-specific behaviour.
//
// The values live in one key folder below the data folder,
// "Registry/SOFTWARE/<Company>/<LocalName>/" with the two package values,
// one file per value holding the value's UTF-16LE characters without a
// terminator. The install step creates the key folder; the program never
// does, so without it every read and write fails and callers fall back to
// their defaults.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Values longer than this many bytes cannot be read.
constexpr std::size_t kRegValueMaxBytes = 260;

// The key folder of the installation ("…/Registry/SOFTWARE/Company/LocalName/"),
// or nothing when a package value is empty or is "." or "..". A '/' inside
// a name is kept in the one folder name as "%2F" ('%' as "%25").
std::optional<std::string> AppRegistryKeyFolder();

// The two primitives, on a key folder as AppRegistryKeyFolder gives it.
// Read: the value's bytes; false when the key or the value is missing,
// cannot be read, or holds more than 260 bytes. Write: replaces the value
// whole (never half written); false when the key is missing or the value
// cannot be stored.
bool RegRawRead(const std::string& keyFolder, std::string_view valueName, std::vector<char>& bytes);
bool RegRawWrite(const std::string& keyFolder, std::string_view valueName, const void* data, std::size_t byteCount);

// The value as text, up to its first zero character; true only when it is
// not empty.
bool RegReadAppValue(std::string& value, std::string_view valueName);
// Stores the text's UTF-16 characters without a terminator.
bool RegWriteAppValue(const std::string& value, std::string_view valueName);

// The installer's channel code "Detail": letters and digits only, else "0".
std::string GetDetailCode();

// The maker's own brands, and the shipped brand "DiskRecovery", which keeps
// the run-state file and gets the brand menus and the support dialog.
bool IsOwnBrand();
// The edition brand "Fennick" (compared exactly).
bool IsFennickBrand();
