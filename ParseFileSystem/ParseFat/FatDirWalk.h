// The directory walk of a FAT volume: reads a directory (the FAT16 root
// region or a cluster chain), turns its entries into nodes of the record's
// node table, and goes on through every live and deleted directory below it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Base/PartInfo.h"
#include "ParseFileSystem/ParseFat/Fat32StartCluster.h"
#include "ParseFileSystem/ParseFat/FatBootSector.h"
#include "ParseFileSystem/ParseFat/FatDirEntry.h"
#include "ParseFileSystem/ParseFat/FatTable.h"
#include "ParseFileSystem/ParseFat/SectorSource.h"
#include "Platform/StatusWord.h"

namespace fat {

// A FAT folder holds at most 65,536 entries of 32 bytes (2 MiB), whatever
// its cluster size: no driver grows one past that, so a chain that runs on
// further is damage, and what lies beyond is none of the folder's.
constexpr std::uint32_t kMaxDirEntries = 65536;
constexpr std::uint64_t kMaxDirBytes = std::uint64_t{kMaxDirEntries} * kDirEntrySize;
constexpr std::uint32_t kMaxDirDepth = 256;                // directories below the start one
constexpr std::uint8_t kFolderTypeId = 229;                // type id of directory nodes

// Walks the directory at `startCluster` (0 = the root) under `parentId`, then
// every directory below it, depth first: every live folder of the tree
// before any deleted one. Each entry becomes a node added with `link`;
// `repair` lets the start-cluster recovery touch deleted files too. Every
// directory LBA reached is appended to `dirLbas`. On a FAT16 or FAT32
// record walked without `link`, a live folder (or the root) whose first
// cluster holds no folder, or is a cluster this walk read for another
// folder, is noted as a lost folder (NoteParseReadLoss) by its path; so is
// a FAT32 root whose cluster lies outside the volume, and a live folder
// whose chain runs into another folder's clusters before its entries end
// (it keeps the entries before that point), and a live folder whose
// entries go on after a stretch of zeros (all of them are listed), and a
// live folder whose chain runs on past kMaxDirBytes while its entries still
// run there (those entries are listed). False
// when the run state asked to stop or the start directory gave nothing.
bool WalkFatDir(platform::StatusWord& runState, SectorSource& disk, const ClusterTypeMap& typeMap, CPartInfo& part,
                std::uint32_t startCluster, std::uint32_t parentId, bool link, bool repair,
                std::vector<std::uint64_t>& dirLbas);
bool WalkFatDir(platform::StatusWord& runState, const CDiskHandle& disk, const ClusterTypeMap& typeMap,
                CPartInfo& part, std::uint32_t startCluster, std::uint32_t parentId, bool link, bool repair,
                std::vector<std::uint64_t>& dirLbas);

// The sectors of a directory that could not be read.
struct DirReadLoss {
    std::uint64_t sectors = 0;
    std::uint64_t firstLba = 0;
};

// Why a directory gave nothing to parse, when its first cluster decided it.
enum class DirRefusal {
    None,
    NotAFolder,  // its first sector is plainly no folder (IsFatDirStart)
    Visited,     // its first cluster was read as a directory already
    Outside,     // the FAT32 root: the boot sector names no cluster of the volume
};

// What a directory's chain ran into, past its first cluster, before its
// entries ended: the clusters from there on are not its own.
enum class ChainRunsInto {
    None,
    ReadFolder,   // a cluster another directory was read from (the root's, one read before)
    FolderStart,  // a cluster that begins with "." and "..": a directory not read yet
};

// What reading one directory met.
struct DirRead {
    DirReadLoss lost;                 // sectors the device could not give
    DirRefusal refusal = DirRefusal::None;
    std::uint64_t firstLba = 0;       // of the refused first cluster
    std::vector<std::uint64_t> lbas;  // the cluster LBAs read and entered in the visited list
    ChainRunsInto runsInto = ChainRunsInto::None;
    std::uint64_t runsIntoLba = 0;    // the cluster it ran into
    // A live folder (or the root) whose entries go on after a stretch of
    // zeros (FatDirSpans): part of its entries read as zeros.
    bool zerosHideEntries = false;
    std::uint64_t zerosLba = 0;       // the sector where those zeros begin
    // The chain runs on past kMaxDirBytes, and the entries had not ended
    // there: what the clusters past it held is not read.
    bool pastEntryLimit = false;
    std::uint64_t pastLimitLba = 0;   // the first cluster not read
};

// Reads one directory into `buffer`, at most kMaxDirBytes of it, and gives
// the bytes to parse (0 when nothing was read: refused, visited or
// stopped). `root` says the directory
// is a volume's root, which holds no "." and ".." and may be empty;
// `deleted` that it is a deleted folder (or lies below one), whose first
// sector must read as a directory sector (IsFatDirSector) and whose bytes
// end at the first slot that begins with 0. A live folder's clusters are
// read on past a damaged slot (IsDamagedFatDirSlot) and past its end mark,
// to the end of its chain, for the entries that zeros hid (FatDirSpans). Sectors
// the device cannot give become entries the parse passes over, so the
// entries after them are still read; `read` (may be null) tells how many
// there were, why the directory was refused, and the clusters read.
// `links` (one a walk) answers which clusters are cross-linked.
std::uint64_t ReadFatDir(platform::StatusWord& runState, SectorSource& disk, const CPartInfo& part,
                         const FatGeometry& g, std::uint32_t startCluster, bool root, bool deleted,
                         std::vector<std::uint8_t>& buffer, std::vector<std::uint64_t>& dirLbas,
                         DirRead* read = nullptr, FatCrossLinks* links = nullptr);

// Adds a node for every entry of the directory bytes up to its end mark
// (FindFatDirEnd), and of each run of entries after zeros (FatDirSpans),
// each entry on its own: a bad date or time leaves that
// time empty, a broken or orphaned long name leaves the 8.3 name, an entry
// with an odd 8.3 name is kept under a safe name (GetSafeShortName) when its
// start cluster and size can be real (a live one) or when no file is
// plainly ruled out by its attribute, start cluster or size (a deleted
// one), and a damaged slot that lost its first byte is kept as a live
// entry with an odd name. Past the end mark those rules give way: an entry
// there is listed only as a file system writes one (IsWrittenFatShortEntry,
// a start cluster of the volume, a long name whose parts WrittenFatLongParts
// passes, else its 8.3 name), for the folder's clusters may hold old bytes.
// The first two entries of a folder other than the root are its "." and
// ".." when so named. Returns the count added.
std::uint32_t ParseFatDirEntries(CPartInfo& part, const FatGeometry& g, ByteView dir, std::uint32_t parentId, bool link,
                                 bool root);

}  // namespace fat
