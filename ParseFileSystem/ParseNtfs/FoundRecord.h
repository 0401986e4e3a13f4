// The details the deep scan keeps for NTFS structure sectors it meets: the
// summary of a FILE record and the parent directory of an INDX block.
#pragma once

#include <cstdint>

#include "Base/Bytes.h"
#include "Base/DiskHandle.h"

namespace ntfs {

// The summary of a FILE record found by the deep scan. Scan-state files store
// it as 37 bytes (the two pointers as 32-bit fields that mean nothing in
// another process), followed by the name and the run-list bytes.
struct CFoundFileRecInfo {
    std::uint32_t parentRef = 0;      // parent directory record number
    std::uint32_t recordNumber = 0;   // own record number
    char16_t* name = nullptr;         // zero-terminated UTF-16, tagged block, owned
    std::uint8_t* runList = nullptr;  // mapping-pairs bytes, tagged block, owned
    std::uint16_t nameLength = 0;     // characters
    std::uint16_t runListLength = 0;  // bytes
    std::uint64_t dataSize = 0;
    std::uint64_t allocatedSize = 0;
    std::uint8_t flags = 0;           // see kFoundRec*
};
constexpr std::size_t kFoundFileRecInfoStoredBytes = 37;

enum FoundRecFlag : std::uint8_t {
    kFoundRecInUse = 0x01,
    kFoundRecDirectory = 0x02,
    kFoundRecResident = 0x04,
    kFoundRecHasIndexAlloc = 0x08,
    // The data is compressed or sparse: allocated by compression units, so
    // its slack says nothing of the cluster size.
    kFoundRecPacked = 0x10,
};

// Frees the name and run list and clears the summary.
void FreeFoundFileRecInfo(CFoundFileRecInfo& info);

// Fills a cleared summary from a fixed-up FILE record. False (the summary
// freed) when the record lacks a $STANDARD_INFORMATION or a $FILE_NAME, or
// holds no name other than a DOS one.
bool FillFoundFileRecInfo(CFoundFileRecInfo& info, ByteView record);

// Summarises a record as the scan found it: a fixed-up copy of its first 1024
// bytes (zero-padded when fewer are given) is what is read, so no sector's
// last two bytes hold the update sequence number instead of data.
bool SummariseFoundRecord(ByteView recordBytes, CFoundFileRecInfo& info);

// Summarises the FILE record that the scan met at `lba`, sector `indexInBlock`
// of its scan block, whose bytes from there on are `blockBytes`. A record
// that starts in the block's last sector (its second half lies in the next
// block) is read again from the device.
bool ReadFoundFileRecord(const CDiskHandle& disk, std::uint64_t lba, std::uint32_t indexInBlock, ByteView blockBytes,
                         CFoundFileRecInfo& info);

// The parent directory record number of an INDX block: taken from the first
// index entry that carries a named key. `block` ends at the end of the data.
bool GetIndxParentRef(ByteView block, std::uint32_t& parentRef);

}  // namespace ntfs
