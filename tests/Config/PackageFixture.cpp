/*
 * Implements the configuration test helpers. A ScratchProgramFolder makes a fresh temporary
 * folder, points the program folder at it and resets the configuration. On destruction it undoes
 * both and clears the package check. utf16File and zipArchive build member and package bytes, and
 * scramble turns an archive into its on-disk form and returns the PackageCheck for it.
 */
#include "PackageFixture.h"

#include <fstream>
#include <iterator>
#include <span>

#include <minizip/zip.h>

#include "Base/Config.h"
#include "Base/Md5.h"
#include "Base/TextUtil.h"
#include "Platform/Folders.h"

namespace fs = std::filesystem;

namespace cfgtest {

ScratchProgramFolder::ScratchProgramFolder() {
    static int counter = 0;
    // The process id and a counter keep folders from concurrent runs and from successive objects
    // apart.
    dir_ = fs::temp_directory_path() / ("cfgtest_" + std::to_string(::getpid()) + "_" + std::to_string(++counter));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    platform::setProgramFolderForTests(dir_.string());
    ResetSoftCfgForTests();
}

ScratchProgramFolder::~ScratchProgramFolder() {
    ResetSoftCfgForTests();
    SetPackageCheckForTests(nullptr);
    platform::setProgramFolderForTests("");
    std::error_code ec;
    // The error_code form is used so a failed removal does not throw from the destructor.
    fs::remove_all(dir_, ec);
}

void ScratchProgramFolder::write(const std::string& name, const std::string& bytes) const {
    std::ofstream(dir_ / name, std::ios::binary) << bytes;
}

std::string utf16File(const std::string& utf8) {
    std::string crlf;
    for (char c : utf8) {
        if (c == '\n')
            crlf += '\r';
        crlf += c;
    }
    std::u16string wide = u"\uFEFF" + utf8ToUtf16(crlf);
    std::string bytes;
    for (char16_t c : wide) {
        // Low byte first, giving UTF-16LE.
        bytes += static_cast<char>(c & 0xFF);
        bytes += static_cast<char>(c >> 8);
    }
    return bytes;
}

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string zipArchive(const std::map<std::string, std::string>& members) {
    static int counter = 0;
    fs::path file = fs::temp_directory_path() /
                    ("cfgtest_zip_" + std::to_string(::getpid()) + "_" + std::to_string(++counter) + ".zip");
    // minizip writes to a path, so the archive goes through a temporary file that is read back and
    // removed.
    zipFile zip = zipOpen64(file.c_str(), APPEND_STATUS_CREATE);
    for (const auto& [name, bytes] : members) {
        zip_fileinfo info{};
        zipOpenNewFileInZip64(zip, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED, 6, 0);
        zipWriteInFileInZip(zip, bytes.data(), static_cast<unsigned>(bytes.size()));
        zipCloseFileInZip(zip);
    }
    zipClose(zip, nullptr);
    std::string archive = readFile(file);
    fs::remove(file);
    return archive;
}

PackageCheck scramble(std::string& archive, std::uint16_t mask) {
    UnscramblePackage(std::as_writable_bytes(std::span(archive.data(), archive.size())), mask);
    PackageCheck check;
    check.length = archive.size();
    check.mask = mask;
    // The check holds the length, mask and MD5 of the scrambled bytes, which are the form written
    // as Recovery.dat.
    Md5OfBuffer(std::as_bytes(std::span(archive.data(), archive.size())), check.md5);
    return check;
}

}  // namespace cfgtest
