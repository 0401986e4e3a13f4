/*
 * Builds a partition record's summary line: the title from its display name or file-system type,
 * and a file count from walking every node id through the found-file services.
 */
#include "FileModel/RecordSummary.h"

#include "Base/FoundFileServices.h"
#include "Base/PartitionTable.h"

std::uint64_t CountRecordFiles(CPartInfo& record) {
    IFoundFileServices* files = foundFiles();
    // With no services registered the count is 0.
    if (!files)
        return 0;
    std::uint64_t count = 0;
    // Id 0 is skipped; a node counts only when its stored id matches, it has a name and it is no
    // folder.
    for (std::uint32_t id = 1; id < record.nodes().nodeCount; ++id) {
        const CFileNode* node = files->GetFileNode(record, id);
        if (node && node->id == id && node->name && !node->isFolder())
            ++count;
    }
    return count;
}

std::string RecordSummaryTitle(const CPartInfo& record) {
    if (!record.displayName.empty())
        return record.displayName;
    if (record.fileSysType == kFsCarved)
        return "FindFile";
    return FileSysTypeName(record.fileSysType);
}

std::string RecordSummaryLine(CPartInfo& record) {
    // The file-system code and pick state are printed as numbers; the title is the only text
    // column.
    return std::to_string(record.fileSysType) + "\t" + std::to_string(record.startLba) + "\t" +
           std::to_string(record.sectorCount) + "\t" + std::to_string(record.pickState) + "\t" +
           std::to_string(CountRecordFiles(record)) + "\t" + RecordSummaryTitle(record);
}
