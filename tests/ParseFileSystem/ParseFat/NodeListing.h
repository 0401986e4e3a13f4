// Reads back what a parse put in a record's node table: paths and lookups by
// path, through the installed found-files services.
#pragma once

#include <string>

#include "Base/PartInfo.h"

namespace fat_test {

// "/folder/name" of a node (from the root); "?..." when its chain breaks.
std::string nodePath(CPartInfo& part, std::uint32_t id);
// The node at a path, or null.
CFileNode* findNode(CPartInfo& part, const std::string& path);
// The type id the node table gives a file of this name.
std::uint8_t typeOfName(const std::string& name);

}  // namespace fat_test
