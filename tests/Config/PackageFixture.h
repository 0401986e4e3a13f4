// Helpers for configuration tests: a scratch program folder, UTF-16 text
// members, and ZIP packages built in memory and scrambled like the real one.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "Base/ConfigPackage.h"

namespace cfgtest {

// A fresh folder that stands in for the program folder while the object
// lives; the configuration is reset on entry and exit.
class ScratchProgramFolder {
public:
    ScratchProgramFolder();
    ~ScratchProgramFolder();
    const std::filesystem::path& path() const { return dir_; }
    void write(const std::string& name, const std::string& bytes) const;

private:
    std::filesystem::path dir_;
};

// UTF-16LE bytes with a byte-order mark; "\n" becomes CR LF.
std::string utf16File(const std::string& utf8);

// A ZIP archive of the given members (name -> bytes).
std::string zipArchive(const std::map<std::string, std::string>& members);

// Scrambles the archive with the mask and returns the check that accepts it.
PackageCheck scramble(std::string& archive, std::uint16_t mask);

std::string readFile(const std::filesystem::path& path);

}  // namespace cfgtest
