// fsprobe carve IMAGE --out DIR: every sector of the image through the
// signature matcher and the validators, the carved-files record built from
// what they found, and each file of known size written to DIR under its
// carved name. One tab-separated line per file: node id, type id, folder
// path, LBA, size, name.
#pragma once

#include "tools/fsprobe/Commands.h"

namespace fsprobe {

int runCarve(const Options& options);

}  // namespace fsprobe
