// RAR archives of the block format before version 5: the deep-scan
// validator, which walks the blocks to the end-of-archive block, and the
// preview's member list.
#pragma once

#include <cstdint>
#include <string>

#include "Base/Bytes.h"
#include "DiskScan/FoundFileInfo.h"

ValidateResult ValidateRarFile(CFoundFileInfo& info, ByteView data, std::uint64_t dataLba);
// The "ZipDetail" heading and one line per member walked; always true (it
// lists what it could walk).
bool ListRarMembers(ByteView archive, std::u16string& text);
