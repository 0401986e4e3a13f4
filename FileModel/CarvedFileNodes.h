// STAND-IN for the scan engine's registration of carved files (their names,
// type folders and the folders of the by-type record), which belongs with
// the deep scan. Until it lands there, the model uses these: folders as the
// registration makes them, carved files named "<start LBA in hex>.<ext>"
// without the property prefix, and no sector-index entries (the scan's
// sector record does not exist yet). Replace the whole file when the real
// registration arrives.
#pragma once

#include <cstdint>
#include <vector>

#include "Base/FoundFileServices.h"
#include "Base/PartInfo.h"

// One folder node per category (id 6-12, under the root) and per catalogue
// type (id = type id, under its category), named by the category's display
// name and the type's extension. Parent ids are set; child lists are not.
void AddFileTypeFolders(CPartInfo& part);

// Stores one carved file under its type folder (Word 36/37 under 172, Excel
// 38/87 under 173, PowerPoint 89/90 under 174), linked, the folder made
// sure of first. Types outside the catalogue are not stored.
void AddCarvedFileNode(std::uint32_t typeId, CPartInfo& record, std::uint64_t startLba, std::uint64_t size,
                       const void* properties);

// Stores the carved entries of the sector records (all of them with
// `allTypes`, else those whose type is listed); the count stored. The
// stand-in stores nothing.
std::uint32_t AddCarvedFileNodes(const std::vector<CSectorInfo>& infos, CPartInfo& record, bool allTypes);
