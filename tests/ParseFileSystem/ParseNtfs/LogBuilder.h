// Builds $LogFile pieces in memory for the log analysis tests: log records
// with their NTFS client headers, the redo data NTFS logs for index
// entries, bitmaps and sizes, and RCRD pages holding them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "NtfsBuilder.h"

namespace ntfs_test {

struct LogRec {
    std::uint64_t lsn = 0;
    std::uint64_t prevLsn = 0;
    std::uint16_t redoOp = 0;
    std::uint16_t undoOp = 0;
    Bytes redo;
    Bytes undo;
    std::uint16_t recordOffset = 0;
    std::uint16_t attrOffset = 0;
    std::uint16_t clusterBlock = 0;  // 512-byte units inside the target cluster
    std::uint64_t vcn = 0;
    std::uint64_t lcn = 0;
};

// The record's bytes: 48-byte header, 40-byte client header, redo then undo
// data (each padded to 8 bytes).
Bytes encodeLogRecord(const LogRec& r);

// The redo data of an index entry as NTFS logs it (the key is a $FILE_NAME).
Bytes indexEntry(std::uint32_t record, std::uint32_t parent, const std::u16string& name, std::uint64_t size,
                 std::uint64_t ctime, std::uint64_t mtime, bool folder = false, std::uint8_t nameSpace = 1);
// {bit offset, bit count}.
Bytes bitRange(std::uint32_t offset, std::uint32_t count);
// The 24 bytes of SetNewAttributeSizes: allocated, data and valid sizes.
Bytes attrSizes(std::uint64_t size);
// A change-journal record, version 2.
Bytes usnRecord(std::uint32_t record, std::uint32_t parent, std::uint64_t usn, std::uint32_t reason,
                const std::u16string& name, std::uint16_t recordSeq = 1);

struct LogPage {
    std::vector<Bytes> records;  // laid one after the other from offset 64
    std::uint64_t lastLsn = 0;
    std::uint64_t lastEndLsn = 0;
    std::uint16_t nextOffset = 0;
    Bytes tail;                  // bytes after the records (junk, a record's start)
    bool protect = true;         // store the sector tails in the update sequence array
};
// A 4096-byte RCRD page.
Bytes buildLogPage(const LogPage& page);
// A 4096-byte RSTR page (its content is not read).
Bytes restartPage();

// A log of the given pages after two restart pages, padded with 0xFF pages
// to at least `minBytes`.
Bytes buildLog(const std::vector<Bytes>& pages, std::size_t minBytes = 0x4000);

}  // namespace ntfs_test
