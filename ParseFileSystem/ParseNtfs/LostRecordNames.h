// Names FILE records the device could not give by what the folders' indexes
// still say of them: an index entry carries the child's record number and
// its $FILE_NAME, so a file whose own record is lost can be told by its path
// ("/Photos/Été 2024/plage 1.png") as long as its folder's index reads.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "Base/Bytes.h"
#include "Base/DiskHandle.h"
#include "Base/PartInfo.h"
#include "ParseFileSystem/DataRun.h"
#include "ParseFileSystem/ParseNtfs/FileRecord.h"
#include "Platform/StatusWord.h"

namespace ntfs {

// One entry of an index node: the child's record number, its name (UTF-16)
// and whether it is a folder.
struct IndexEntryName {
    std::uint64_t record = 0;
    std::u16string name;
    bool folder = false;
};

// The named entries of the index node whose entries begin at `first` and
// end at `end` within `bytes` (an INDEX_ROOT's value or an INDX block), in
// order, up to the node's last entry. A DOS 8.3 name is left out: the same
// file's long name stands in an entry of its own (or both in one). Entries
// that run past `end` or are shorter than an entry's header end the list.
std::vector<IndexEntryName> ReadIndexEntryNames(ByteView bytes, std::size_t first, std::size_t end);

// What an index tells of a lost record: its path and whether it is a
// folder, and its name and the folder whose index names it.
struct LostRecordName {
    std::string path;
    bool folder = false;
    IndexedName indexed;
};

// Each lost FILE record in `lost` that a readable index of a live folder of
// the volume names: the folder's path in the node table (nodes stored at
// their record numbers, as the $MFT walk leaves them) and the entry's name. Reads each live folder's own record again and its index
// blocks (those its $BITMAP marks used), within a bound of reads: on a
// large volume some records may stay without a name. Stops early once each
// record has one, or when stopped.
std::unordered_map<std::uint64_t, LostRecordName> NameLostRecords(const platform::StatusWord& runState,
                                                                  const CDiskHandle& disk, const CPartInfo& part,
                                                                  const DataRunList& mftRuns,
                                                                  std::span<const std::uint64_t> lost);

}  // namespace ntfs
