// The commands of fsprobe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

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
// fsprobe model: the found-files model of the image's volumes (ModelCommand.cpp).
int modelCommand(const Options& options);

}  // namespace fsprobe
