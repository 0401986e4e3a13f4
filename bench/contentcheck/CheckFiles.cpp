// The content check of each file named on standard input, one path a line,
// by the type its name gives: one line `verdict<TAB>damaged-at<TAB>seconds
// <TAB>path` each (verdict sound, damaged, undecided; "none" for a name of
// no checked type). The corpus and mutant checks (check-corpus.py) run it,
// built from this tree and from another, over the same files.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "Base/FileNode.h"
#include "DiskScan/ContentCheck.h"
#include "DiskScan/FileTypeCatalog.h"

int main() {
    BuildFileTypeTable();
    std::string path;
    while (std::getline(std::cin, path)) {
        std::ifstream in(path, std::ios::binary);
        if (!in)
            continue;
        const std::vector<char> raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const ByteView bytes(reinterpret_cast<const std::byte*>(raw.data()), raw.size());
        int typeId = GetFileTypeByExt(std::string_view(path));
        // A name of a ZIP-based kind without a type of its own is checked as
        // a ZIP (as this tree's checks take it).
        const std::string ext = path.substr(path.rfind('.') + 1);
        for (const char* zipKind : {"apk", "epub", "odt", "ods", "odp", "odg", "ott", "ots", "otp", "otg", "whl",
                                    "oxt", "war", "ear", "aar", "egg", "xpi"})
            if (typeId == FileTypeId::None && ext == zipKind)
                typeId = FileTypeId::Zip;
        const auto start = std::chrono::steady_clock::now();
        // Whole files of this machine: no cluster of a found file's volume.
        const ContentCheckResult r = CheckFileContent(typeId, bytes, 0);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const char* verdict = ContentFormatOfType(typeId) == ContentFormat::None ? "none"
                              : r.verdict == ContentCheck::Sound           ? "sound"
                              : r.verdict == ContentCheck::Damaged         ? "damaged"
                                                                             : "undecided";
        std::printf("%s\t%llu\t%.4f\t%s\n", verdict, static_cast<unsigned long long>(r.damagedAt), seconds,
                    path.c_str());
    }
    return 0;
}
