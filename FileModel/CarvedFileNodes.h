// The model's way to the scan engine's registration of carved files
// (DiskScan/FindFilePart.h: AddCarvedFileNode, AddFileTypeFolders), and the
// walk over the scan's sector records that feeds it.
#pragma once

#include <cstdint>
#include <vector>

#include "Base/FoundFileServices.h"
#include "Base/PartInfo.h"
#include "DiskScan/FindFilePart.h"

// Stores the carved entries of the sector records (all of them with
// `allTypes`, else those whose type is listed); the count stored. Until the
// scan's sector records are in place this stores nothing.
std::uint32_t AddCarvedFileNodes(const std::vector<CSectorInfo>& infos, CPartInfo& record, bool allTypes);
