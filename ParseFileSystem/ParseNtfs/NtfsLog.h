// The log-file step of an NTFS parse: what $LogFile still says of files
// whose FILE records were reused. Its log records become CLsnFileRec records
// (LogReconcile.h merges them, with the change journal, into the node
// table). It runs on record numbers as node ids, after the walk and before
// the tree is built. Everything read from the log is untrusted: every field
// is read within the bytes copied, and record numbers are bounded.
#pragma once

#include <array>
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
    std::uint64_t lsn = 0;
    std::uint64_t previousLsn = 0;
    std::uint64_t usn = 0;
    std::uint32_t position = 0;
    std::uint16_t kind = 0;
    // The record's sequence number as the log tells it (a logged record's
    // header, an index entry's file reference); 0 when it tells none. A
    // record freed and taken again gets another: the same number names the
    // same file.
    std::uint16_t sequence = 0;
    std::uint32_t recordNumber = 0;
    std::uint32_t parent = 0;
    std::uint32_t extraParent = 0;  // a second parent from a '$' index entry (merging)
    std::uint32_t createdNode = 0;  // the folder node made for this record (merging)
    std::uint32_t bitCount = 0;
    std::uint16_t attrOffset = 0;
    std::uint8_t nameSpace = 0;
    std::uint8_t journalFlag = 0;
    CFileNode node{};
};
// A 128 MiB log gives nearly a million of them: no padding between fields.
static_assert(sizeof(CLsnFileRec) <= 56 + sizeof(CFileNode), "keep the log record compact");

// Frees every record's name and run list and empties the vector.
void FreeLsnFileRecs(std::vector<CLsnFileRec>& records);
// Puts records[order[k]] at k, for every k, in place (no second vector of
// them); the records `order` does not name must hold no blocks.
void ReorderLsnFileRecs(std::vector<CLsnFileRec>& records, const std::vector<std::uint32_t>& order);

// Packed local time of a FILETIME (UTC); 0 for 0.
PackedTime PackFileTime(std::uint64_t fileTime);

// The log is read in windows of this many bytes.
constexpr std::size_t kLogWindowBytes = 0x100000;

// The analysis of one log, fed its bytes in order as they are read: it
// holds one window of pages, never the whole log nor a copy of each
// record. As a page is split, each record of the operations collected is
// checked and parsed at once, and what it gave is kept with its LSN; only
// a bitmap record keeps its bytes until the end, since the one after it in
// LSN order may take its range over. Record numbers at or past the
// context's `mftRecords` are refused.
class CLogAnalysis {
public:
    // `logBytes`: the log's size, which bounds the records it holds and the
    // window; `windowBytes` is cut to whole pages.
    CLogAnalysis(const CLogContext& context, std::uint64_t logBytes, std::size_t windowBytes = kLogWindowBytes);
    ~CLogAnalysis();
    CLogAnalysis(const CLogAnalysis&) = delete;
    CLogAnalysis& operator=(const CLogAnalysis&) = delete;

    // The log's next bytes, any number at a time. A last part page is never
    // analysed.
    void add(ByteView bytes);
    // Appends the records to `records` in LSN order, one per LSN (of a
    // record read twice, as a page's tail copies repeat them, the first
    // read stands), bitmap records linked (LinkBitmapRecords). Once only.
    void finish(std::vector<CLsnFileRec>& records);

private:
    enum class Taken : std::uint8_t { Dropped, Nothing, Record, Bitmap };
    // One record as the split met it: its LSN as read (the order's key)
    // and what it gave.
    struct Entry {
        std::uint64_t lsn;
        std::uint32_t index;  // into parsed_ (Record) or bitmaps_ (Bitmap)
        Taken taken;
    };
    struct BitmapRecord {
        std::byte* bytes;
        std::uint32_t length;
        std::uint32_t position;
    };

    void analyseHeld();
    void splitPage(ByteView page, std::uint32_t pageIndex);
    void splitRecords(ByteView buffer, std::uint32_t pageIndex, std::uint32_t carried);
    void take(std::uint32_t position, std::uint64_t lsn, ByteView bytes);
    MutableByteView keepBytes(ByteView bytes);

    CLogContext context_;
    std::size_t windowBytes_;
    std::unique_ptr<std::uint8_t, MemBlockDeleter> window_;
    std::size_t held_ = 0;
    std::uint32_t nextPage_ = 0;  // the page index of the window's first page
    std::array<std::byte, kLogPageBytes> carry_{};
    std::uint32_t carryLength_ = 0;
    std::vector<std::byte> scratch_;
    std::vector<Entry> entries_;
    std::vector<CLsnFileRec> parsed_;
    std::vector<BitmapRecord> bitmaps_;
    std::vector<std::unique_ptr<std::uint8_t, MemBlockDeleter>> bitmapBlocks_;
    std::size_t bitmapBlockBytes_;
    std::size_t blockUsed_ = 0;
};

// The whole log step of one partition; nothing with "NoParseLsn" = "1".
// `disk` is the partition's device as the parse opened it; `mftRuns` the
// walk's extents of its MFT (which bound the record numbers).
void ParseNtfsLsn(platform::StatusWord& runState, CPartInfo& part, const CDiskHandle& disk,
                  const DataRunList& mftRuns);

// What the log analysis needs of a partition: $LogFile's node (16384 to
// 128 MiB), $Bitmap's extents and the cluster size. False without them.
bool FindLogFile(CPartInfo& part, const CFileNode*& logFile, CLogContext& context);
// Reads $LogFile window by window and analyses it. True when at least one
// record came out; an unreadable sector costs only its page's records. A
// stop asked for through runState ends the reading, and nothing comes out.
bool ParseLogAndBitmap(CPartInfo& part, const CDiskHandle& disk, const CFileNode& logFile,
                       const CLogContext& context, std::vector<CLsnFileRec>& records,
                       const platform::StatusWord* runState = nullptr);
bool GetBitmapRunsForLog(CPartInfo& part, DataRunList& runs);

// The analysis of a log held whole in `data`. Logs outside 16384 to 128 MiB
// are not analysed. Record numbers at or past `mftRecords` are refused.
void AnalyseLogFile(MutableByteView data, std::uint32_t clusterBytes, const DataRunList& bitmapRuns,
                    std::vector<CLsnFileRec>& records, std::uint64_t mftRecords = kAnyRecordNumber);
// Applies the update sequence arrays of the log's pages in place.
void FixupLogPages(MutableByteView data);
bool IsLogRecordHeader(ByteView buffer, std::size_t offset);
// The next offset from `offset` on (in steps of 8) at which a record and
// the one after it both hold headers; false when there is none.
bool FindNextLogRecord(ByteView buffer, std::size_t& offset);
// Checks a copied record and mends it in place; false to drop it.
bool CheckLogRecordHeader(MutableByteView record);
void DepthAnalysisProgress(std::size_t index, std::size_t count);
// Parses one checked record; false when it tells of no file.
bool ParseLogRecord(ByteView record, const CLogContext& context, std::uint32_t position, CLsnFileRec& out);
bool IsClusterBitmapPage(const CLogContext& context, std::uint64_t firstLcn, std::uint32_t bitCount);
void LinkBitmapRecords(std::vector<CLsnFileRec>& records);

}  // namespace ntfs
