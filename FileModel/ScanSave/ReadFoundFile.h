// Reads the bytes of a found file from the scanned device: through its run
// list, or out of its NTFS file record when the data is resident. Every
// reader returns only bytes that fit the caller's buffer and lie within the
// file; holes read as zeros; a failed device read ends the read, and so does
// the end of the source (after the bytes up to it).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "Base/DiskHandle.h"
#include "Base/FileNode.h"
#include "Base/PartInfo.h"
#include "FileModel/ModelCore.h"
#include "ParseFileSystem/DataRun.h"

class CFoundFileModel;

// A preview or journal window is at most this large.
constexpr std::uint64_t kMaxFoundFileRead = 0x4000000;
// Device reads move in pieces of this many sectors (4 MB).
constexpr std::uint32_t kSavePieceSectors = 8192;
constexpr std::size_t kSavePieceBytes = std::size_t{kSavePieceSectors} * 512;

// Copies up to `size` bytes of the file the runs describe, from byte
// `offset` of the file, into `buffer` (never past its end). Returns the
// bytes copied: fewer when the runs end or a read fails (then those before
// the first byte that could not be read).
std::uint64_t ReadRunsData(const CDiskHandle& handle, const DataRunList& runs, std::uint64_t offset,
                           std::span<std::byte> buffer, std::uint64_t size);

// The same for a node, bounded by the node's size: 0 when the buffer is
// empty or `size` exceeds 64 MB. A resident node is read from its record.
std::uint64_t ReadFoundFileData(const CFileNode& node, std::span<std::byte> buffer, const CDiskHandle& handle,
                                const DataRunList& runs, std::uint64_t offset, std::uint64_t size);

// The record of the device the readers take found files from: the scan's,
// when one is stored. Nothing without a scan (a volume parsed on its own,
// fsprobe): each record's own device then holds its nodes.
std::optional<CPartInfo> ScanDeviceRecord();

// Reads from byte `offset` of the node of `record` into `buffer` (at most its
// size and 64 MB) on a handle of its own on the current scan record's device,
// or the record's own when no scan record is stored. 0 when the extents, the
// node or the device cannot be had.
std::uint64_t ReadRecordNodeData(const CPartInfo& record, const CFileNode& node, std::span<std::byte> buffer,
                                 std::uint64_t offset);

// What a read of a listed file's first bytes gave.
struct PreviewHead {
    // The bytes read from the file's start: all asked for, or those before
    // the first byte the medium could not give (or the end of its extents).
    std::uint64_t bytes = 0;
    // The node's extents and its device were had and read: fewer bytes than
    // asked then means that part of the file could not be read. False when
    // nothing was read for want of the node, its extents or the device.
    bool deviceRead = false;
};

// The first `size` bytes (at most 64 MB, bounded by the buffer) of node
// `nodeId` of the found-files model, for a preview or a content check:
// `partId` a record index or a classification record, whose link leads to
// the real node; read on a handle of its own on the current scan record's
// device.
PreviewHead ReadPreviewHead(CFoundFileModel& model, PartId partId, std::uint32_t nodeId,
                            std::span<std::byte> buffer, std::uint64_t size);
// The same as a count of bytes: 0 when the node, its extents or the device
// cannot be had.
std::uint64_t ReadPreviewData(PartId partId, std::uint32_t nodeId, std::span<std::byte> buffer, std::uint64_t size);
std::uint64_t ReadPreviewData(CFoundFileModel& model, PartId partId, std::uint32_t nodeId,
                              std::span<std::byte> buffer, std::uint64_t size);

// A 64 MB window of a node at a byte offset, bounded by the buffer (the
// change-journal reader walks the journal with it).
std::uint64_t ReadNodeFile(std::span<std::byte> buffer, const CFileNode& node, const CPartInfo& record,
                           std::uint64_t offset);
