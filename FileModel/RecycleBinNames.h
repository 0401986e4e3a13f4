// Gives the "$R" files of "$RECYCLE.BIN" folders the names they had before
// they were deleted, read from their "$I" companions.
#pragma once

#include "Base/PartInfo.h"

void FixRecycleBinNames(CPartInfo& part);
