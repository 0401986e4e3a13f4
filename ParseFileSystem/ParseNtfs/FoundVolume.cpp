/*
 * Rebuilds a volume's file tree from the FILE records a scan found, at a start and cluster size
 * given by the caller. BuildFoundNtfsPart reads the records in steps of nearby sectors, parses
 * each one into a node, and stores it in an MftNodeStore whose callback counts it into the
 * progress stats. The FoundRecordSource handed to the parse finds other records by number through
 * pieces of contiguous numbering built from the same list, and serves them from the current step
 * when they lie in it. After the last step the store is finished, and the found-file services add
 * root nodes, link the nodes and compact their table.
 */
#include "ParseFileSystem/ParseNtfs/FoundVolume.h"

#include <algorithm>
#include <cstring>

#include "Base/FoundFileServices.h"
#include "ParseFileSystem/ParseNtfs/BootSector.h"
#include "ParseFileSystem/ParseNtfs/FileRecord.h"
#include "ParseFileSystem/ParseNtfs/Mft.h"
#include "ParseFileSystem/ParseNtfs/NtfsLayout.h"
#include "ParseFileSystem/ParseNtfs/ScanLinks.h"

namespace ntfs {
namespace {

constexpr std::size_t kRecordStepSectors = kStepSectors;  // 4 MB of records per read


// The records of one read: from `first` while they lie within a step.
std::size_t stepEnd(std::span<const FoundRecordRef> records, std::size_t first) {
    const std::uint64_t from = records[first].lba;
    std::size_t end = first + 1;
    // A record joins the read while it ends within one step of the first record's LBA; a record
    // lying below that LBA also ends the read, so the later subtraction cannot wrap.
    while (end < records.size() && records[end].lba >= from &&
           records[end].lba - from + kRecordSectors <= kRecordStepSectors)
        ++end;
    return end;
}

void countNode(CProgressInfo& stats, const CFileNode& node, bool publish) {
    switch (node.kind()) {
    case kKindFile:
        ++stats.parse.filesFound;
        break;
    case kKindFolder:
        ++stats.parse.foldersFound;
        break;
    case kKindDeletedFile:
        ++stats.parse.deletedFilesFound;
        break;
    case kKindDeletedFolder:
        ++stats.parse.deletedFoldersFound;
        break;
    }
    if (publish)
        SetProgressInfo(stats);
}

}  // namespace

FoundRecordSource::FoundRecordSource(const CDiskHandle& disk, const CPartInfo& part,
                                     std::span<const FoundRecordRef> records)
    : disk_(disk), part_(part) {
    for (const FoundRecordRef& r : records) {
        if (!r.info)
            continue;
        const std::uint32_t number = r.info->recordNumber;
        if (!pieces_.empty()) {
            Piece& p = pieces_.back();
            // A record extends the last piece when its number rises and its LBA lies
            // kRecordSectors per number past the piece's start; numbers may skip. Example: a piece
            // starting with record 100 at LBA 5000 takes record 104 at 5008, and a record 103
            // after that opens a new piece.
            if (number > p.lastNumber && r.lba >= p.lba &&
                r.lba - p.lba == std::uint64_t{number - p.firstNumber} * kRecordSectors) {
                p.lastNumber = number;
                continue;
            }
        }
        pieces_.push_back({number, number, r.lba});
    }
}

std::uint64_t FoundRecordSource::RecordLba(std::uint64_t number) {
    auto piece = std::find_if(pieces_.begin(), pieces_.end(),
                              [&](const Piece& p) { return number >= p.firstNumber && number <= p.lastNumber; });
    // The first piece that covers the number wins; 0 marks a number that no piece covers, and
    // ReadRecord refuses it.
    return piece == pieces_.end() ? 0 : piece->lba + (number - piece->firstNumber) * kRecordSectors;
}

bool FoundRecordSource::ReadRecord(std::uint64_t number, RecordBytes& out) {
    const std::uint64_t lba = RecordLba(number);
    if (lba == 0)
        return false;
    // Zeroing first means that after a failed disk read RecordIsAt checks zeros rather than bytes
    // left from an earlier record.
    out.fill(std::byte{0});
    // A record lying wholly inside the current step is copied from memory and fixed up; any other
    // record is read from the disk.
    if (lba >= stepLba_ && (lba - stepLba_) * kSectorBytes + kRecordBytes <= step_.size()) {
        std::memcpy(out.data(), step_.data() + (lba - stepLba_) * kSectorBytes, kRecordBytes);
        ApplyFixup(out);
    } else {
        (void)ReadMftRecords(1, out, disk_, lba);
    }
    return RecordIsAt(out, number);
}

bool FoundRecordSource::ReadAttributeData(ByteView mappingPairs, std::uint64_t byteCount,
                                          std::vector<std::byte>& out) {
    return ReadMappedData(disk_, part_, mappingPairs, byteCount, out);
}

CPartInfo MakeFoundNtfsRecord(std::uint64_t startLba, std::uint32_t sectorsPerCluster, const std::string& openPath) {
    CPartInfo part;
    part.fileSysType = kFsNtfs;
    part.tableEntryKind = 3;
    part.deviceKind = kDevPartition;
    part.startLba = startLba;
    part.diskStartLba = startLba;
    part.sectorCount = kUnknownSectorCount;
    part.openPath = openPath;
    MakeFoundBootCopy(part.bootSector, sectorsPerCluster);
    return part;
}

bool BuildFoundNtfsPart(const CDiskHandle& disk, CPartInfo& part, CProgressInfo& stats,
                        std::span<const FoundRecordRef> records, platform::StatusWord& state,
                        const FoundBuildOptions& options) {
    FoundRecordSource source(disk, part, records);
    ParseOptions parse;
    parse.hideMetaFiles = CurrentParseSettings().hideMetaFiles;
    // The index blocks of a rebuilt volume are no known metadata of a parse.
    parse.noteIndexAllocation = false;
    // The parse reaches other records and mapped attribute data through the source.
    parse.extensions = &source;
    MftNodeStore store(part, [&](const CFileNode& node) { countNode(stats, node, options.publish); });
    std::vector<std::byte> buffer;
    RecordBytes rec;
    bool stopped = false;
    for (std::size_t i = 0; i < records.size() && !stopped;) {
        const std::size_t end = stepEnd(records, i);
        const std::uint64_t first = records[i].lba;
        // The read spans from the first record's start to the last record's end, which is at most
        // one step.
        const std::uint64_t sectors = records[end - 1].lba - first + kRecordSectors;
        buffer.assign(static_cast<std::size_t>(sectors * kSectorBytes), std::byte{0});
        // A step that cannot be read whole is read record by record, so
        // that one bad sector costs one record.
        const bool whole = ReadSectors(disk, buffer, first, static_cast<std::uint32_t>(sectors));
        // The source sees the step only when it was read whole; otherwise its ReadRecord goes to
        // the disk as well.
        source.SetStep(first, whole ? ByteView(buffer) : ByteView());
        for (std::size_t k = i; k < end; ++k) {
            // The stop request is checked before each record; once it is set, both loops end.
            if ((stopped = platform::stopRequested(state)))
                break;
            const std::uint64_t lba = records[k].lba;
            if (whole) {
                std::memcpy(rec.data(), buffer.data() + (lba - first) * kSectorBytes, kRecordBytes);
                ApplyFixup(rec);
            } else if (!ReadMftRecords(1, rec, disk, lba)) {
                continue;
            }
            CFileNode node{};
            if (!ParseFileRecord(part, rec, node, parse))
                continue;
            if (options.typeOfName)
                node.typeId = options.typeOfName(NodeName(node));
            store.Store(node, lba);
        }
        i = end;
    }
    // Clears the source's view of `buffer` before the store is finished.
    source.SetStep(0, {});
    // The store is finished even after a stop, but a stopped build returns false before any root
    // nodes are added or nodes linked.
    store.Finish();
    if (stopped)
        return false;
    IFoundFileServices* files = foundFiles();
    files->AddRootNodes(part);
    files->LinkFileNodes(part, true);
    files->CompactNodeTable(part);
    return true;
}

}  // namespace ntfs
