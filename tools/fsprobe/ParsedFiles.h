// What fsprobe carve prints of the parsed records beside the carved files:
// the cluster size of a record's boot copy (the records table's spc
// column), and every file of every parsed record (--files), written with
// --out into OUT/parsed/FS-START-PICK/path through the save engine.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Base/PartInfo.h"

namespace fsprobe {

// Sectors per cluster as the record's boot-sector copy gives them: byte 13
// (times the sector size in 512-byte units) for NTFS and FAT, 2^byte 109
// for exFAT; 0 for carved files and records without a file system.
std::uint32_t recordSectorsPerCluster(const CPartInfo& record);

// The files (named non-folder nodes) of a record.
std::uint64_t countRecordFiles(CPartInfo& record);
// The record's display name; without language texts the file system's
// name, "FindFile" for the carved files.
std::string recordTitle(const CPartInfo& record);

// The node's path from the record's root, "/"-separated, without the root.
std::string nodePath(CPartInfo& record, std::uint32_t id);

// One line per file of each parsed record:
// file, fs, start_lba, pick, id, size, first_lba, path. With `outDir` each
// record's tree is written to OUTDIR/parsed/FS-START-PICK/ through the
// program's save walk (a name already taken gets a free " (n)" variant, a
// file not written whole is left empty unless the image ended in it, a full
// target ends the writing). The number of files not written whole, each
// named on stderr.
int printParsedFiles(std::vector<CPartInfo>& results, const std::string& outDir);

}  // namespace fsprobe
