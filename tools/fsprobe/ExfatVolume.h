// fsprobe's adapters for exFAT volumes (its line in the table of volume kinds).
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "Base/PartInfo.h"
#include "ParseFileSystem/DataRun.h"
#include "Platform/StatusWord.h"

namespace fsprobe {

bool exfatIsBootSector(std::span<const std::uint8_t, 512> sector);
bool exfatParse(const std::string& image, std::uint64_t startLba, std::span<const std::uint8_t, 512> boot,
                CPartInfo& part, platform::StatusWord& status, std::string& error);
bool exfatNodeRuns(CPartInfo& part, std::uint32_t nodeId, DataRunList& runs);

}  // namespace fsprobe
