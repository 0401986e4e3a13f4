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
// Prints "fsprobe: <message>" on stderr; returns the failing exit status, 1.
int fail(const std::string& message);
// fsprobe model: the found-files model of the image's volumes (ModelCommand.cpp).
int modelCommand(const Options& options);

}  // namespace fsprobe
