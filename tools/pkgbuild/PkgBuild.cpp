// Builds the configuration package Recovery.dat from folders of source files:
// every file below each folder becomes a ZIP member named by its path
// relative to that folder ("/" separators), in sorted order with a fixed
// time, so that the same sources always give the same bytes. The archive is
// scrambled (each 16-bit little-endian word combined with the mask by
// exclusive-or) and its length and MD5 digest are written into a header
// that the program is compiled with.
//
//   pkgbuild --mask 0x5A3C --out Recovery.dat --header PackageInfo.h DIR...
#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <minizip/zip.h>

namespace fs = std::filesystem;

namespace {

struct Member {
    std::string name;
    fs::path source;
};

std::vector<char> readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(in), {});
}

bool writeFile(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    fs::path temp = path;
    temp += ".tmp";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        if (!out)
            return false;
    }
    fs::rename(temp, path);
    return true;
}

std::string md5Upper(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr) != 1)
        return {};
    static const char kHex[] = "0123456789ABCDEF";
    std::string text;
    for (unsigned int i = 0; i < length; ++i) {
        text += kHex[digest[i] >> 4];
        text += kHex[digest[i] & 15];
    }
    return text;
}

bool zipMembers(const std::vector<Member>& members, const fs::path& zipPath) {
    zipFile zip = zipOpen64(zipPath.c_str(), APPEND_STATUS_CREATE);
    if (!zip)
        return false;
    bool ok = true;
    for (const Member& m : members) {
        std::vector<char> data = readFile(m.source);
        zip_fileinfo info{};
        info.tmz_date.tm_year = 1980;  // a fixed time keeps the archive reproducible
        info.tmz_date.tm_mday = 1;
        if (zipOpenNewFileInZip64(zip, m.name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED, 9, 0) !=
                ZIP_OK ||
            zipWriteInFileInZip(zip, data.data(), static_cast<unsigned>(data.size())) != ZIP_OK ||
            zipCloseFileInZip(zip) != ZIP_OK) {
            std::cerr << "pkgbuild: cannot add " << m.name << "\n";
            ok = false;
            break;
        }
    }
    if (zipClose(zip, nullptr) != ZIP_OK)
        ok = false;
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    unsigned long mask = 0;
    fs::path out, header;
    std::vector<fs::path> roots;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--mask" && i + 1 < argc)
            mask = std::strtoul(argv[++i], nullptr, 0);
        else if (a == "--out" && i + 1 < argc)
            out = argv[++i];
        else if (a == "--header" && i + 1 < argc)
            header = argv[++i];
        else
            roots.emplace_back(a);
    }
    if (out.empty() || header.empty() || roots.empty() || mask > 0xFFFF) {
        std::cerr << "usage: pkgbuild --mask N --out FILE --header FILE DIR...\n";
        return 2;
    }

    std::vector<Member> members;
    for (const fs::path& root : roots) {
        if (!fs::is_directory(root)) {
            std::cerr << "pkgbuild: no folder " << root << "\n";
            return 1;
        }
        for (const auto& entry : fs::recursive_directory_iterator(root)) {
            if (!entry.is_regular_file())
                continue;
            std::string name = fs::relative(entry.path(), root).generic_string();
            if (name.ends_with(".stamp"))
                continue;
            members.push_back({name, entry.path()});
        }
    }
    std::sort(members.begin(), members.end(), [](const Member& a, const Member& b) { return a.name < b.name; });
    for (std::size_t i = 1; i < members.size(); ++i) {
        if (members[i].name == members[i - 1].name) {
            std::cerr << "pkgbuild: two files named " << members[i].name << "\n";
            return 1;
        }
    }

    fs::path zipPath = out;
    zipPath += ".zip";
    fs::create_directories(out.parent_path());
    fs::remove(zipPath);
    if (!zipMembers(members, zipPath))
        return 1;
    std::vector<char> zipped = readFile(zipPath);
    fs::remove(zipPath);
    std::string bytes(zipped.begin(), zipped.end());
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        bytes[i] = static_cast<char>(bytes[i] ^ (mask & 0xFF));
        bytes[i + 1] = static_cast<char>(bytes[i + 1] ^ (mask >> 8));
    }
    std::string digest = md5Upper(bytes);
    if (digest.size() != 32 || !writeFile(out, bytes))
        return 1;

    std::ostringstream h;
    h << "// Generated by pkgbuild with the configuration package: do not edit.\n"
      << "#pragma once\n"
      << "#define PACKAGE_LENGTH " << bytes.size() << "ull\n"
      << "#define PACKAGE_MD5 \"" << digest << "\"\n"
      << "#define PACKAGE_MASK 0x" << std::hex << mask << "u\n";
    // Rewrite the header only when it changes, so the program is not rebuilt for nothing.
    std::vector<char> old = readFile(header);
    if (std::string(old.begin(), old.end()) != h.str() && !writeFile(header, h.str()))
        return 1;
    std::cout << "pkgbuild: " << members.size() << " members, " << bytes.size() << " bytes, md5 " << digest << "\n";
    return 0;
}
