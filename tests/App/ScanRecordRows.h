// The result records of a scan in the columns `fsprobe carve --records`
// prints, without the title (a language text): fs, start LBA, sectors,
// pick state, files. The scan tests compare the two.
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "Base/FoundFileServices.h"
#include "Base/PartInfo.h"
#include "tests/support/CommandOutput.h"

namespace testing_support {

inline std::vector<std::string> RecordRows(std::vector<CPartInfo>& results) {
    std::vector<std::string> rows;
    for (CPartInfo& r : results) {
        std::uint64_t files = 0;
        for (std::uint32_t id = 1; id < r.nodes().nodeCount; ++id) {
            const CFileNode* node = foundFiles()->GetFileNode(r, id);
            if (node && node->id == id && node->name && !node->isFolder())
                ++files;
        }
        rows.push_back(std::to_string(r.fileSysType) + "\t" + std::to_string(r.startLba) + "\t" +
                       std::to_string(r.sectorCount) + "\t" + std::to_string(r.pickState) + "\t" +
                       std::to_string(files));
    }
    return rows;
}

// `fsprobe carve ARGS --records`, the same columns.
inline std::vector<std::string> FsprobeRows(const std::string& fsprobe, const std::string& args) {
    std::istringstream out(commandOutput(fsprobe + " carve " + args + " --records"));
    std::vector<std::string> rows;
    std::string line;
    std::getline(out, line);  // the header
    while (std::getline(out, line) && !line.empty()) {
        std::size_t end = 0;
        for (int column = 0; column < 5 && end != std::string::npos; ++column)
            end = line.find('\t', end == 0 ? 0 : end + 1);
        rows.push_back(line.substr(0, end));
    }
    return rows;
}

}  // namespace testing_support
