// A volume rebuilt from found FILE records: a virtual NTFS record (no boot
// sector, no known end) whose node table is parsed from the records of its
// stretches, with the start and cluster size the caller estimated. The
// records go through the parser's record merging: a base record's
// $ATTRIBUTE_LIST names extension records, which are looked up among the
// same found records.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "Base/DiskHandle.h"
#include "Base/PartInfo.h"
#include "Base/ProgressInfo.h"
#include "ParseFileSystem/ParseNtfs/FoundStretch.h"
#include "ParseFileSystem/ParseNtfs/RecordMerge.h"
#include "Platform/StatusWord.h"

namespace ntfs {

// FILE records by number within the pieces of the master file table that
// the found records make out (records that lie two sectors per number
// apart), read from the disk or from the step of records last read; and
// attribute data on the volume being rebuilt. Extension records carry no
// name, so the scan keeps no summary of them: they are found by their
// place among the summarised records around them.
class FoundRecordSource final : public RecordSource {
public:
    // `records` in LBA order; `part` gives start and cluster size.
    FoundRecordSource(const CDiskHandle& disk, const CPartInfo& part, std::span<const FoundRecordRef> records);
    bool ReadRecord(std::uint64_t number, RecordBytes& out) override;
    bool ReadAttributeData(ByteView mappingPairs, std::uint64_t byteCount, std::vector<std::byte>& out) override;
    std::uint64_t RecordLba(std::uint64_t number) override;
    // The records read last, fixed up or not: `sectors` from `lba`.
    void SetStep(std::uint64_t lba, ByteView sectors) { stepLba_ = lba, step_ = sectors; }

private:
    const CDiskHandle& disk_;
    const CPartInfo& part_;
    // A piece of the table: records `firstNumber` .. `lastNumber` from `lba`.
    struct Piece {
        std::uint32_t firstNumber = 0;
        std::uint32_t lastNumber = 0;
        std::uint64_t lba = 0;
    };
    std::vector<Piece> pieces_;
    std::uint64_t stepLba_ = 0;
    ByteView step_;
};

// A fresh virtual record: NTFS, a table entry of kind 3, starting at
// `startLba` with no known end, its boot copy (MakeFoundBootCopy) giving
// `sectorsPerCluster`, opened through `openPath`.
CPartInfo MakeFoundNtfsRecord(std::uint64_t startLba, std::uint32_t sectorsPerCluster, const std::string& openPath);

struct FoundBuildOptions {
    // The type id of a named node (from its name); none leaves type ids 0.
    std::function<std::uint8_t(std::u16string_view name)> typeOfName;
    // Deposits the statistics in the shared progress record (when it is free)
    // as the nodes are counted.
    bool publish = true;
};

// Parses the records (one volume's stretches, in LBA order) into the
// record's node table, then adds the root and lost-files folders, links
// (orphans into the lost-files folder) and compacts. A record that cannot
// be read or parsed is skipped. `stats` (kind 1) counts files, folders,
// deleted files and deleted folders. False when `state` became 2: the
// record then holds what was stored, unlinked.
bool BuildFoundNtfsPart(const CDiskHandle& disk, CPartInfo& part, CProgressInfo& stats,
                        std::span<const FoundRecordRef> records, platform::StatusWord& state,
                        const FoundBuildOptions& options = {});

}  // namespace ntfs
