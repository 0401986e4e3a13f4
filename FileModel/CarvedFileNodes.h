// The model's way to the scan engine's registration of carved files
// (DiskScan/FindFilePart.h: AddCarvedFileNode, AddFileTypeFolders), and the
// live display of what a running deep scan carves.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "Base/FoundFileServices.h"
#include "Base/PartInfo.h"
#include "DiskScan/FindFilePart.h"
#include "DiskScan/SectorInfo.h"

// The registration reaches the node table through the found-files
// services, which this subsystem implements: where nothing installed them
// (or a test took them away), the model's own are put in place.
void EnsureFoundFileServices();

// The entries whose type the listing admits (IsFileTypeAllowed), in order.
std::vector<const CSectorInfo*> FilterAllowedSectorInfos(const std::vector<CSectorInfo>& infos);

// The carved files a running scan shows in the carved-files record, one
// node per start LBA. The scan hands over each block with its neighbours
// and sizes a file by the gap to the next find, so the same start comes
// back, at times with a new size or a new verdict: it then updates the node
// it has (its size and its folders' totals follow), and a start found
// invalid, or found to start a file of a parsed file system (kind 234),
// leaves the record.
class LiveCarvedFiles {
public:
    struct Changes {
        std::uint32_t added = 0;    // new files
        std::uint32_t changed = 0;  // files resized, renamed or taken out
    };
    // Registers the carved entries (types below 177, neither waiting for
    // data nor invalid) of `infos` in `record`.
    Changes Add(CPartInfo& record, const std::vector<const CSectorInfo*>& infos);
    // Forgets every start: the record was replaced or released.
    void Forget() { byLba_.clear(); }
    std::size_t Size() const { return byLba_.size(); }

private:
    CFileNode* known(CPartInfo& record, std::uint64_t lba, std::uint32_t& id);
    void remove(CPartInfo& record, CFileNode& node);
    // False when the type differs; `changed` tells whether anything did.
    bool update(CPartInfo& record, CFileNode& node, const CSectorInfo& info, bool& changed);

    std::unordered_map<std::uint64_t, std::uint32_t> byLba_;  // start LBA -> node id
};
