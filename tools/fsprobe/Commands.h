// The commands of fsprobe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Base/PartInfo.h"

namespace fsprobe {

struct Options {
    std::string command;
    std::string image;
    std::optional<std::uint64_t> startLba;
    std::vector<std::uint32_t> nodeIds;
    std::string out;
    std::vector<std::string> extra;  // options of commands added later
};

int run(const Options& options);
// Prints "fsprobe: <message>" on stderr; returns the failing exit status, 1.
int fail(const std::string& message);
// fsprobe model: the found-files model of the image's volumes (ModelCommand.cpp).
int modelCommand(const Options& options);
// Tells on stderr what the parse of the volume at `startLba` noted as lost
// (ParseStatistics.h: sectors that could not be read, structures that broke,
// a volume cut by the image's end) and empties the list; true when anything
// was lost.
bool ReportVolumeLosses(const std::string& fsName, std::uint64_t startLba);

}  // namespace fsprobe
