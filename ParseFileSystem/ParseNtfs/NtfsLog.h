// The log-file step of an NTFS parse: what $LogFile still says of files
// whose FILE records were reused. Its log records become CLsnFileRec records
// (LogReconcile.h merges them, with the change journal, into the node
// table). It runs on record numbers as node ids, after the walk and before
// the tree is built. Everything read from the log is untrusted: every field
// is read within the bytes copied, and record numbers are bounded.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "Base/Bytes.h"
#include "Base/DiskHandle.h"
#include "Base/FileNode.h"
#include "Base/PartInfo.h"
#include "Base/TaggedMemory.h"
#include "ParseFileSystem/DataRun.h"
#include "Platform/StatusWord.h"

namespace ntfs {

constexpr std::uint32_t kLogPageBytes = 4096;
constexpr std::uint64_t kMinLogFileBytes = 0x4000;
constexpr std::uint64_t kMaxLogFileBytes = 0x8000000;
// LSNs above this are damage and count as 0.
constexpr std::uint64_t kMaxSaneLsn = 0x00FFEEEE11112222ull;
// A collected record holds more than this many bytes (the headers).
constexpr std::uint32_t kLogRecordHeadBytes = 88;
constexpr std::uint32_t kMaxLogRecordBytes = 8192;

// Redo operations that are collected.
enum LogOp : std::uint16_t {
    kOpCompensation = 1,
    kOpInitFileRecord = 2,
    kOpDeallocFileRecord = 3,
    kOpUpdateResidentValue = 7,
    kOpUpdateNonresidentValue = 8,
    kOpUpdateMappingPairs = 9,
    kOpSetNewAttributeSizes = 11,
    kOpAddIndexEntryRoot = 12,
    kOpDeleteIndexEntryRoot = 13,
    kOpAddIndexEntryAllocation = 14,
    kOpDeleteIndexEntryAllocation = 15,
    kOpSetBits = 21,
    kOpClearBits = 22,
};

// What a CLsnFileRec tells.
enum LsnKind : std::uint32_t {
    kLsnInitRecord = 2,
    kLsnDeallocRecord = 3,
    kLsnIndexAdd = 4,
    kLsnIndexDelete = 5,
    kLsnTimes = 6,
    kLsnSize = 7,
    kLsnMappingPairs = 8,
    kLsnJournalRecord = 9,
    kLsnClustersSet = 10,
    kLsnClustersCleared = 11,
    kLsnMftBitSet = 12,
    kLsnMftBitCleared = 13,
    kLsnJournalDelete = 14,
};

// One collected log record: its place in the $LogFile data (page index ×
// 4096 + offset in the page), its LSN, and a copy of its bytes.
struct CLogRecordEntry {
    std::uint32_t position = 0;
    std::uint64_t lsn = 0;
    std::uint32_t length = 0;
    std::unique_ptr<std::uint8_t, MemBlockDeleter> data;

    MutableByteView bytes() { return {reinterpret_cast<std::byte*>(data.get()), length}; }
};

// Record numbers the log may name when the MFT's size is not known: any.
constexpr std::uint64_t kAnyRecordNumber = std::uint64_t{1} << 32;

struct CLogContext {
    std::uint32_t clusterBytes = 0;
    DataRunList bitmapRuns;  // $Bitmap's extents, start LBAs from the partition start
    // The records the MFT holds: a number at or past it is damage. Numbers
    // above the node table's ids are kept: their files come back under new ids.
    std::uint64_t mftRecords = kAnyRecordNumber;
};

// One file record derived from one log record (or one journal record).
// The node's name and run list are tagged blocks the record owns.
struct CLsnFileRec {
    std::uint32_t position = 0;
    std::uint32_t kind = 0;
    std::uint32_t recordNumber = 0;
    std::uint32_t parent = 0;
    std::uint32_t extraParent = 0;  // a second parent from a '$' index entry (merging)
    std::uint32_t createdNode = 0;  // the folder node made for this record (merging)
    std::uint64_t lsn = 0;
    std::uint64_t previousLsn = 0;
    std::uint16_t attrOffset = 0;
    std::uint32_t bitCount = 0;
    std::uint8_t nameSpace = 0;
    std::uint64_t usn = 0;
    std::uint32_t journalFlag = 0;
    CFileNode node{};
};

// Frees every record's name and run list and empties the vector.
void FreeLsnFileRecs(std::vector<CLsnFileRec>& records);

// Packed local time of a FILETIME (UTC); 0 for 0.
PackedTime PackFileTime(std::uint64_t fileTime);

// The whole log step of one partition; nothing with "NoParseLsn" = "1".
// `disk` is the partition's device as the parse opened it; `mftRecords` the
// records its MFT holds (the walk's extents).
void ParseNtfsLsn(platform::StatusWord& runState, CPartInfo& part, const CDiskHandle& disk, std::uint64_t mftRecords);

// Reads $LogFile and the $Bitmap extents and analyses the log. True when at
// least one record came out.
bool ParseLogAndBitmap(CPartInfo& part, const CDiskHandle& disk, std::uint64_t mftRecords,
                       std::vector<CLsnFileRec>& records);
// $LogFile's content in a tagged block of size + 4096 bytes; `size` its size.
std::unique_ptr<std::uint8_t, MemBlockDeleter> ReadLogFileData(CPartInfo& part, const CDiskHandle& disk,
                                                               std::uint64_t& size);
bool GetBitmapRunsForLog(CPartInfo& part, DataRunList& runs);

// Steps of the analysis of `data` (the whole log; pages are fixed up in
// place). Logs outside 16384 to 128 MiB are not analysed. Record numbers at
// or past `mftRecords` are refused.
void AnalyseLogFile(MutableByteView data, std::uint32_t clusterBytes, const DataRunList& bitmapRuns,
                    std::vector<CLsnFileRec>& records, std::uint64_t mftRecords = kAnyRecordNumber);
void FixupLogPages(MutableByteView data);
void CollectLogRecords(ByteView data, std::vector<CLogRecordEntry>& entries);
// Splits one buffer of records (a page, or a carried record and a page);
// `carried` is the number of bytes carried in front of the page's records.
void SplitLogRecords(ByteView buffer, std::uint32_t pageIndex, std::uint32_t carried,
                     std::vector<CLogRecordEntry>& entries);
bool IsLogRecordHeader(ByteView buffer, std::size_t offset);
// The next offset from `offset` on (in steps of 8) at which a record and
// the one after it both hold headers; false when there is none.
bool FindNextLogRecord(ByteView buffer, std::size_t& offset);
void SortUniqueLogRecords(std::vector<CLogRecordEntry>& entries);
void FreeLogRecords(std::vector<CLogRecordEntry>& entries);
// Checks a copied record and mends it in place; false to drop it.
bool CheckLogRecordHeader(MutableByteView record);
void MergeBitmapRecords(const CLogContext& context, std::vector<CLogRecordEntry>& entries);
void WalkLogRecords(std::vector<CLogRecordEntry>& entries, const CLogContext& context,
                    std::vector<CLsnFileRec>& records);
void DepthAnalysisProgress(std::size_t index, std::size_t count);
bool ParseLogRecord(ByteView record, const CLogContext& context, std::uint32_t position,
                    std::vector<CLsnFileRec>& records);
bool IsClusterBitmapPage(const CLogContext& context, std::uint64_t firstLcn, std::uint32_t bitCount);
void LinkBitmapRecords(std::vector<CLsnFileRec>& records);

}  // namespace ntfs
