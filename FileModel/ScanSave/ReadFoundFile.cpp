// Run-list and resident readers of found files.
#include "FileModel/ScanSave/ReadFoundFile.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "FileModel/ScanSave/NodeRuns.h"
#include "ParseFileSystem/ParseNtfs/FileData.h"
#include "ParseFileSystem/RunReader.h"

std::uint64_t ReadRunsData(const CDiskHandle& handle, const DataRunList& runs, std::uint64_t offset,
                           std::span<std::byte> buffer, std::uint64_t size) {
    size = std::min<std::uint64_t>(size, buffer.size());
    std::uint64_t copied = 0;
    CRunReader reader(handle);
    reader.Read(runs, offset, size, [&](ByteView piece, bool failed) {
        if (failed)
            return false;
        std::memcpy(buffer.data() + copied, piece.data(), piece.size());
        copied += piece.size();
        return true;
    });
    return copied;
}

std::uint64_t ReadFoundFileData(const CFileNode& node, std::span<std::byte> buffer, const CDiskHandle& handle,
                                const DataRunList& runs, std::uint64_t offset, std::uint64_t size) {
    if (buffer.empty() || size > kMaxFoundFileRead || offset >= node.size)
        return 0;
    size = std::min({size, node.size - offset, static_cast<std::uint64_t>(buffer.size())});
    if (node.flags & kNodeResident) {
        std::uint8_t record[1024] = {};
        std::uint64_t n = ntfs::ReadNtfsResidentData(record, handle, node.startLba, offset, std::min<std::uint64_t>(size, sizeof record));
        std::memcpy(buffer.data(), record, n);
        return n;
    }
    return ReadRunsData(handle, runs, offset, buffer, size);
}

std::uint64_t ReadRecordNodeData(const CPartInfo& record, const CFileNode& node, std::span<std::byte> buffer,
                                 std::uint64_t offset) {
    DataRunList runs;
    if (!(node.flags & kNodeResident) && !GetNodeRuns(record, node, runs))
        return 0;
    CDiskHandle disk;
    if (!OpenPartImage(GetScanPart(), disk))
        return 0;
    std::uint64_t n = ReadFoundFileData(node, buffer, disk, runs, offset,
                                        std::min<std::uint64_t>(buffer.size(), kMaxFoundFileRead));
    CloseDisk(disk);
    return n;
}

std::uint64_t ReadNodeFile(std::span<std::byte> buffer, const CFileNode& node, const CPartInfo& record,
                           std::uint64_t offset) {
    return ReadRecordNodeData(record, node, buffer, offset);
}
