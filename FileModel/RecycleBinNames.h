// Gives the "$R" entries of "$RECYCLE.BIN" folders back the names and
// places they had before they were deleted, read from their companion
// files: each is copied, shown as deleted, under the recycle-bin folder at
// its former folder path and into the volume's own tree at its former place.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "Base/DiskHandle.h"
#include "Base/PartInfo.h"

// A content entry and the former path (without drive) its companion names.
struct RecycledPair {
    std::uint32_t contentId;
    std::u16string formerPath;
};

// The whole repair of one partition record: NTFS, FAT32 and exFAT (found
// ones too), FAT16 never. Each top recycle-bin folder takes the "RecycleBin"
// text as its name and shows as deleted unless Base.dat's "NoFixRecycle" is
// "1"; its entries and those of its per-user folders are restored either way.
// An entry is restored once: a record repaired again gets no second copy.
// Companions are read from the device of the current scan record.
void FixRecycleBinNames(CPartInfo& part);

// Pairs the content entries of `folderId` with their companions and
// restores them under `targetId` (the recycle-bin folder) and the root.
void FixRecycleFolder(CPartInfo& part, std::uint32_t targetId, std::uint32_t folderId);

// The pairs of the children's content entries ("$R...", or on FAT a deleted
// "!R..." whose "$" the deleted-name mark replaced) with the companions
// that differ from them only in the first two characters, content entries
// in order, each with its companions in order. The device of the current
// scan record is opened once for them; nothing pairs when it cannot be.
// Entries already restored are left out.
std::vector<RecycledPair> ReadRecyclePairs(CPartInfo& part, const std::vector<std::uint32_t>& children);

// Reads companion `infoId` (1 to 10240 bytes, resident data too) from
// `disk` and finds the former name and path in it; false when it is too
// large, empty, unreadable or names no drive path.
bool ReadRecycleInfoFile(std::uint32_t infoId, const CDiskHandle& disk, CPartInfo& part, std::u16string& name,
                         std::u16string& path);

// The former name and path in a companion's bytes, read as UTF-16LE. A
// companion starts with a binary header whose units hold zeros, so the
// drive path is the last ":\" of all units read; path and name end at the
// first NUL after it, at the latest before the last unit read. False when
// there is no drive path, the name is empty, or name or path is longer
// than 260 characters.
bool ParseRecycleInfo(std::span<const std::byte> data, std::u16string& name, std::u16string& path);

// Copies each pair's content entry (with its subtree) under its former name
// into `targetId` at its former folder path, and again at its former place
// from the root. A path that leads into the entry itself adds nothing.
void RestoreRecycledEntries(const std::vector<RecycledPair>& pairs, CPartInfo& part, std::uint32_t targetId);

// Walks from `folderId` down the folders named by all but the last
// component, taking the first folder child of exactly that name and adding
// a deleted folder where there is none; `folderId` becomes the last one.
// False when there are no components or a folder cannot be added.
bool EnsureFolderPath(CPartInfo& part, std::uint32_t& folderId, const std::vector<std::u16string>& components);
