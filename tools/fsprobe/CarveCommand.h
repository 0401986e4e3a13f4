// fsprobe carve IMAGE [--out DIR] [--start LBA] [--mode 1|2|5]
//                     [--option NAME=V]... [--base KEY=V]... [--records]
//                     [--state-dir DIR] [--save | --pause-after N]
//                     [--resume FILE] [--infos]
// A deep scan of the image (or of the volume at --start) through the scan
// threads and the post-scan organisation, as the program runs them.
// --option sets a deep-scan option by its name (ScanNtfs, DropDuplicates...),
// --base a Base.dat value (NoPickFile...).
// Output: one tab-separated line per carved file: node id, type id, folder
// path, LBA, size, name; with --out each file of known size is written to
// DIR under its carved name, read through its extents. --records prints
// first one line per result record: FileSysType, start LBA, sectors, pick
// state, files, title (then, with --out, a blank line and the carved files).
// The scan-state options and the lines they add: ScanStateCommand.h.
#pragma once

#include "tools/fsprobe/Commands.h"

namespace fsprobe {

int runCarve(const Options& options);

}  // namespace fsprobe
