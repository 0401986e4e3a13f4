// Reading a node's content: resident data from its FILE record, otherwise
// its extents in 4 MB steps. Holes read as zeros; a failed read ends the
// read, and what was read so far stays.
#pragma once

#include <cstdint>
#include <functional>

#include "Base/Bytes.h"
#include "Base/DiskHandle.h"
#include "Base/FileNode.h"
#include "Base/PartInfo.h"
#include "Platform/StatusWord.h"

class CRunReader;

namespace ntfs {

// Copies the value of the unnamed $DATA of the node's FILE record (at its start
// LBA) into `out`, which is zeroed first; `length` is the value's length.
// Only for nodes of at most 1024 bytes whose value lies inside the record.
bool ReadResidentData(const CDiskHandle& disk, const CFileNode& node, std::uint32_t& length,
                      std::uint8_t (&out)[1024]);
// The same from the device of the current scan target.
bool ReadResidentData(const CFileNode& node, std::uint32_t& length, std::uint8_t (&out)[1024]);

// Hands the node's bytes, in order and cut at min(size, byteLimit), to `sink`
// in pieces of at most 4 MB (a compressed node's expanded, see RunReader.h);
// `sink` returns false to stop. Stops when the run
// state becomes 2 or a read fails. With `unread`, a node in clusters is read
// on to its end past a piece that could not be read whole, every sector the
// device could not give is added there, and nothing from the first such
// piece on is handed to `sink`. False when the node's run list (or its
// resident value) cannot be had; true once reading began, also when it
// stopped early.
bool ReadNtfsData(const CDiskHandle& disk, const CPartInfo& part, const CFileNode& node,
                  const platform::StatusWord& runState, std::uint64_t byteLimit,
                  const std::function<bool(ByteView piece)>& sink, UnreadSectors* unread = nullptr);

// Reads the node's bytes (at most byteLimit) into `block`, a tagged block,
// cut at the block's size; opens the record's device.
bool ReadNtfsFileData(const CPartInfo& part, const CFileNode& node, const platform::StatusWord& runState,
                      std::uint64_t byteLimit, std::uint8_t* block);

// For the save workers: copies min(count, value length - offset) bytes of the
// resident value of the FILE record at `lba`, from `offset`; the bytes copied
// (0 when the record or its value cannot be read or the offset lies past it).
std::uint64_t ReadNtfsResidentData(std::uint8_t* out, const CDiskHandle& disk, std::uint64_t lba,
                                   std::uint64_t offset, std::uint64_t count);
// What ReadNtfsResidentValue gave.
struct ResidentRead {
    std::uint64_t bytes = 0;      // bytes copied
    std::uint64_t goodBytes = 0;  // of them, those before the first byte of the record that could not be read
    bool readFailed = false;      // a sector of the record could not be read (not: the source ended)
};
// The first `count` bytes of the resident value of the FILE record at `lba`,
// through the reader's kept table reads: records saved one after another
// come from one read of the records that follow. A record with a sector
// that could not be read is used as far as it goes: the value's bytes in
// that sector are zeros, and a record whose header was lost gives nothing.
ResidentRead ReadNtfsResidentValue(std::uint8_t* out, CRunReader& reader, std::uint64_t lba, std::uint64_t count);

}  // namespace ntfs
