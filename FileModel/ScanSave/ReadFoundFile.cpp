// Run-list and resident readers of found files.
#include "FileModel/ScanSave/ReadFoundFile.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "FileModel/FoundFileModel.h"
#include "FileModel/ScanSave/NodeRuns.h"
#include "ParseFileSystem/ParseNtfs/FileData.h"
#include "ParseFileSystem/RunReader.h"

std::uint64_t ReadRunsData(const CDiskHandle& handle, const DataRunList& runs, std::uint64_t offset,
                           std::span<std::byte> buffer, std::uint64_t size) {
    // The request is first cut to the buffer's length, so the memcpy below can never write past
    // its end: a size of 100 with a 64-byte buffer copies at most 64.
    size = std::min<std::uint64_t>(size, buffer.size());
    std::uint64_t copied = 0;
    CRunReader reader(handle);
    // A read that failed ends the copy after the bytes before its first
    // lost one.
    reader.Read(runs, offset, size, [&](ByteView piece, GoodBytes good) {
        // The good bytes of each piece land right after those already copied, so `copied` is both
        // the write position and the result.
        std::memcpy(buffer.data() + copied, piece.data(), good.count);
        copied += good.count;
        return good.count == piece.size();
    });
    return copied;
}

std::uint64_t ReadFoundFileData(const CFileNode& node, std::span<std::byte> buffer, const CDiskHandle& handle,
                                const DataRunList& runs, std::uint64_t offset, std::uint64_t size) {
    // An offset at or past the end gives 0: for a node of 1000 bytes, offset 1000 reads nothing.
    if (buffer.empty() || size > kMaxFoundFileRead || offset >= node.size)
        return 0;
    // The read is trimmed three ways: with size 500, node size 1000, offset 800 and a 4096-byte
    // buffer, 200 bytes are read.
    size = std::min({size, node.size - offset, static_cast<std::uint64_t>(buffer.size())});
    if (node.flags & kNodeResident) {
        // Resident data sits inside the file record, so the read is capped at this zeroed
        // 1024-byte buffer.
        std::uint8_t record[1024] = {};
        std::uint64_t n = ntfs::ReadNtfsResidentData(record, handle, node.startLba, offset, std::min<std::uint64_t>(size, sizeof record));
        std::memcpy(buffer.data(), record, n);
        return n;
    }
    return ReadRunsData(handle, runs, offset, buffer, size);
}

// A scan part counts as stored only when its open path is non-empty.
std::optional<CPartInfo> ScanDeviceRecord() {
    CPartInfo scan = GetScanPart();
    if (scan.openPath.empty())
        return std::nullopt;
    return scan;
}

std::uint64_t ReadRecordNodeData(const CPartInfo& record, const CFileNode& node, std::span<std::byte> buffer,
                                 std::uint64_t offset) {
    DataRunList runs;
    // A resident node needs no runs; a non-resident one whose runs cannot be had reads nothing.
    if (!(node.flags & kNodeResident) && !GetNodeRuns(record, node, runs))
        return 0;
    // The scan's device is preferred, and the record's own device is used only when no scan is
    // stored.
    const CPartInfo device = ScanDeviceRecord().value_or(record);
    CDiskHandle disk;
    if (!OpenPartImage(device, disk))
        return 0;
    // The buffer size, capped at 64 MB, is asked for; ReadFoundFileData trims it further to the
    // node's size.
    std::uint64_t n = ReadFoundFileData(node, buffer, disk, runs, offset,
                                        std::min<std::uint64_t>(buffer.size(), kMaxFoundFileRead));
    CloseDisk(disk);
    return n;
}

std::uint64_t ReadPreviewData(PartId partId, std::uint32_t nodeId, std::span<std::byte> buffer, std::uint64_t size) {
    return ReadPreviewData(foundFileModel(), partId, nodeId, buffer, size);
}

std::uint64_t ReadPreviewData(CFoundFileModel& model, PartId partId, std::uint32_t nodeId,
                              std::span<std::byte> buffer, std::uint64_t size) {
    return ReadPreviewHead(model, partId, nodeId, buffer, size).bytes;
}

PreviewHead ReadPreviewHead(CFoundFileModel& model, PartId partId, std::uint32_t nodeId,
                            std::span<std::byte> buffer, std::uint64_t size) {
    const std::optional<NodeInfo> info = model.GetNode(partId, nodeId);
    DataRunList runs;
    // A missing node or run list returns an empty head, so deviceRead stays false.
    if (!info || !GetFileRunsByPart(model, runs, partId, nodeId))
        return {};
    if (buffer.empty() || size > kMaxFoundFileRead)
        return {};
    // What the reader needs of the node; its owned blocks stay in the model.
    CFileNode node{};
    node.startLba = info->startLba;
    node.size = info->size;
    node.flags = info->flags;
    CDiskHandle disk;
    if (!OpenPartImage(GetScanPart(), disk))
        return {};
    PreviewHead head;
    head.bytes = ReadFoundFileData(node, buffer, disk, runs, 0, size);
    // This is set once the device is open, even when fewer bytes than asked were read.
    head.deviceRead = true;
    CloseDisk(disk);
    return head;
}

std::uint64_t ReadNodeFile(std::span<std::byte> buffer, const CFileNode& node, const CPartInfo& record,
                           std::uint64_t offset) {
    return ReadRecordNodeData(record, node, buffer, offset);
}
