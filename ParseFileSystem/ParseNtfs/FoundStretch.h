// The FILE records a deep scan met, read as pieces of master file tables:
// stretches of records that lie two sectors per record number apart, the
// cluster size their slack gives, and where a found $MFT or its $MFTMirr
// copy says its volume begins. Pure functions of the summaries the scan
// kept; nothing here reads the disk.
//
// Every number here comes from a medium: distances and cluster offsets are
// computed in 64 bits and checked before they are used.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "ParseFileSystem/ParseNtfs/FoundRecord.h"

namespace ntfs {

// A FILE record the scan met: its LBA and its summary (null when the
// summary cannot be had: such a record ends or skips a stretch).
struct FoundRecordRef {
    std::uint64_t lba = 0;
    const CFoundFileRecInfo* info = nullptr;
};
using FoundRecordList = std::vector<FoundRecordRef>;

// An INDX block the scan met: its LBA and the directory its entries name as
// their parent.
struct FoundIndxRef {
    std::uint64_t lba = 0;
    std::uint32_t parentRef = 0;
};

// Sectors from a volume's start to its $MFT when nothing better is known
// (3 GiB: where the common formatter puts it on large volumes), and the
// cluster size assumed with it.
constexpr std::uint64_t kFallbackMftOffsetSectors = 0x600000;
constexpr std::uint32_t kFallbackSectorsPerCluster = 8;
// A stretch holds more than this many records beyond its first.
constexpr std::size_t kMinStretchSpan = 50;
// The cluster estimate looks at this many records of a stretch at most.
constexpr std::size_t kMaxSlackRecords = 4096;
// Cluster sizes are powers of two from 1 to 128 sectors; a larger slack is
// no sample.
constexpr std::uint32_t kMaxSectorsPerCluster = 128;

// A stretch: `count` records of the list from `first`.
struct FoundStretch {
    std::size_t first = 0;
    std::size_t count = 0;
};

// The next stretch of records from `start` on: records whose summaries can
// be had and whose LBAs lie two sectors per record number from the first
// one's, 51 or more of them. `start` moves past what was looked at; false
// when no stretch is left (then `start` is the list's size or past the last
// try).
bool GroupFileRecords(std::span<const FoundRecordRef> infos, FoundStretch& stretch, std::size_t& start);

// The volume start that puts a record's $MFT at the fallback offset:
// LBA - 2 × number - 0x600000, or nullopt when that would lie below 0.
std::optional<std::uint64_t> FallbackPartStart(const FoundRecordRef& first);

// Where the $MFT whose record-0 summary is `mft` puts record `number` when
// its volume begins at `startLba` with `spc` sectors per cluster: its run
// list walked extent by extent. nullopt when the runs end, or hold a hole,
// before the record.
std::optional<std::uint64_t> MftRecordLba(const CFoundFileRecInfo& mft, std::uint64_t startLba, std::uint32_t spc,
                                          std::uint32_t number);
// The $MFT of the volume at (`startLba`, `spc`) among the records: record 0,
// named "$MFT", lying where its own run list puts it. Null when none does.
const CFoundFileRecInfo* FindVolumeMft(std::span<const FoundRecordRef> records, std::uint64_t startLba,
                                       std::uint32_t spc);

// ---- the cluster size from slack ----

// (size in bytes, count) pairs in ascending order of size.
using SlackHistogram = std::vector<std::pair<std::uint32_t, std::uint32_t>>;

// A slack of 512 bytes or more rounded up to the next 512 × 2^k, k from 0
// to 7; 0 for a slack below 512 or above 64 KiB (no sample).
std::uint32_t RoundSlackToPowerOfTwo(std::uint64_t slackBytes);
// Counts one sample of `sizeBytes` into the histogram.
void AddSlackSample(SlackHistogram& histogram, std::uint32_t sizeBytes);
// The sample of one record, when it has one: in use, no directory, no
// system file (below record 16), data neither compressed nor sparse, a run
// list, an allocated size that is a non-zero multiple of 512 above a
// non-zero data size. True when a sample was counted.
bool AddRecordSlack(SlackHistogram& histogram, const CFoundFileRecInfo& info);
// Sectors per cluster from the histogram: none when it is empty; with fewer
// than 128 samples the largest size; else from the largest size down the
// first whose count reaches 5 % of the samples (or the largest).
std::optional<std::uint32_t> EstimateClusterSize(const SlackHistogram& histogram);
// The estimate over the records of a stretch (at most 4096 sampled).
std::optional<std::uint32_t> EstimateFoundClusterSize(std::span<const FoundRecordRef> records);

// ---- master file tables found while scanning ----

// A run of FILE records of one scanned block that lie one after the other.
struct CFileRecordRun {
    std::uint32_t firstIndex = 0;  // into the block's FILE records
    std::uint32_t count = 0;
    std::uint64_t lba = 0;         // of the first record
    std::uint32_t isMft = 0;       // the first record's name is exactly "$MFT"
};
// A run of one record.
CFileRecordRun InitFileRecordRun(std::uint32_t index, const FoundRecordRef& record);
// The block's records in runs: a record continues the open run when its LBA
// is the run's LBA + 2 × the run's count.
void FindFileRecordRuns(std::span<const FoundRecordRef> records, std::vector<CFileRecordRun>& runs);
// The first cluster the record's run list names (its first run's offset);
// nullopt when it has none or it is not above 0.
std::optional<std::uint64_t> GetFirstRunCluster(const CFoundFileRecInfo& info);
// Sectors per cluster from the $MFTMirr record, the run's second: its data
// size ÷ 512 when above 4096 bytes, else 8 ÷ its first run's cluster count;
// only powers of two up to 128 count.
std::optional<std::uint32_t> GetSpcFromMftMirr(std::span<const FoundRecordRef> run);
// Where the volume of a run that starts with "$MFT" begins: the run is the
// $MFT itself (its first record gives the first cluster) or, when short,
// its $MFTMirr copy (the second record gives it). nullopt when the
// cluster size or the cluster is not known or the start would lie below 0.
std::optional<std::uint64_t> GetPartStartFromMft(std::span<const FoundRecordRef> run);

}  // namespace ntfs
