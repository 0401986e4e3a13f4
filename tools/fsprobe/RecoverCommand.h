// fsprobe recover: writes the files of a parsed volume into a folder with
// the program's save engine.
#pragma once

#include "Base/PartInfo.h"
#include "tools/fsprobe/Commands.h"
#include "tools/fsprobe/PickOptions.h"

namespace fsprobe {

// recover IMAGE [--start LBA] --out DIR [--node ID ...] [--on-read-error N]
//         [--mode N] [--place PATH] [--base KEY=V]
// Saves the given nodes (the root's children by default) with their
// subtrees below DIR/<record title>; with a mode or a place, from each
// record the picking makes of the volume that holds them. N is the save
// dialog's read-error choice, and starts where the dialog does: 1, keep
// every byte before the first sector that could not be read. Exit 0 only
// when every file was written whole.
int runRecover(const Options& options, CPartInfo& part, const PickOptions& pick);

}  // namespace fsprobe
