// fsprobe's partition commands: parts, devices, and list over every partition.
#pragma once

#include "Base/PartInfo.h"
#include "tools/fsprobe/Commands.h"

namespace fsprobe {

// parts IMAGE [--scan] [--min SECTORS]: index, start LBA, sector count, type
// (partition or region), file system and label of what the partition table
// (with --scan: the table and boot sectors found by walking every sector)
// gives. --min lowers the floor of 102400 sectors below which the program
// ignores partitions and gaps.
int runParts(const Options& options);
// devices: the disk list and the partition list, as the device page gets them.
int runDevices(const Options& options);
// The partitions of a disk image that `list` without --start parses; empty
// when the image has no partition table.
std::vector<CPartInfo> imagePartitions(const std::string& image, std::uint64_t minSectors);
// Tells on stderr each entry of the image's partition table that names a
// volume past the image's (the disk's) end, as the window's end of a scan
// tells it; true when there was one.
bool ReportTableEntriesPastEnd(const std::string& image);

}  // namespace fsprobe
