// Names FILE records the device could not give by what the folders' indexes
// still say of them: an index entry carries the child's record number and
// its $FILE_NAME, so a file whose own record is lost can be told by its path
// ("/Photos/Été 2024/plage 1.png") as long as its folder's index reads. The
// same entries confirm the sequence numbers of live records for the log
// step.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "Base/Bytes.h"
#include "Base/DiskHandle.h"
#include "Base/PartInfo.h"
#include "ParseFileSystem/DataRun.h"
#include "ParseFileSystem/ParseNtfs/FileRecord.h"
#include "ParseFileSystem/ParseNtfs/NtfsLayout.h"
#include "Platform/StatusWord.h"

namespace ntfs {

// One entry of an index node: the child's record number, its name (UTF-16)
// and whether it is a folder.
struct IndexEntryName {
    std::uint64_t record = 0;
    std::uint16_t sequence = 0;  // the record's sequence number the entry's reference gives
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

// The sequence numbers of records in use as the volume tells them twice:
// in the record's own header and in the reference of the entry that names
// it in its folder's index. A log's name of a record with the same number
// is that file's own old name. Folders' indexes are read once each, within
// the bound NameLostRecords keeps.
class LiveSequences {
public:
    LiveSequences(const CDiskHandle& disk, const CPartInfo& part, const DataRunList& mftRuns);
    ~LiveSequences();
    LiveSequences(const LiveSequences&) = delete;
    LiveSequences& operator=(const LiveSequences&) = delete;

    // Record `number`'s, when the node table holds it in use (its parent
    // the folder whose index is read), its header passes its checks and
    // an entry of that index gives the same number; nullopt otherwise, as
    // when either was changed by damage.
    std::optional<std::uint16_t> Of(std::uint32_t number);

private:
    std::optional<std::uint16_t> read(std::uint32_t number);

    struct Reader;
    const CDiskHandle& disk_;
    const CPartInfo& part_;
    const DataRunList& mftRuns_;
    std::unique_ptr<Reader> reader_;
    // Per folder read: the sequence numbers its entries give, by record.
    std::unordered_map<std::uint32_t, std::unordered_map<std::uint64_t, std::uint16_t>> folders_;
    std::unordered_map<std::uint32_t, std::optional<std::uint16_t>> known_;  // by record, as told
    std::array<std::byte, kRecordBytes> record_{};
};

}  // namespace ntfs
