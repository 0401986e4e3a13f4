// fsprobe's adapters for FAT16 and FAT32 volumes (their lines in the table of volume kinds).
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "Base/PartInfo.h"
#include "ParseFileSystem/DataRun.h"
#include "Platform/StatusWord.h"

namespace fsprobe {

bool fatIs16BootSector(std::span<const std::uint8_t, 512> sector);
bool fatIs32BootSector(std::span<const std::uint8_t, 512> sector);
bool fatParse(const std::string& image, std::uint64_t startLba, std::span<const std::uint8_t, 512> boot,
              CPartInfo& part, platform::StatusWord& status, std::string& error);
bool fatNodeRuns(CPartInfo& part, std::uint32_t nodeId, DataRunList& runs);

}  // namespace fsprobe
