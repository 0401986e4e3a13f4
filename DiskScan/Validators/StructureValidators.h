// The validators of the two file-system structures the signature matcher
// reports: the first sector of a FAT32 table (kind 228), whose length they
// settle, and the first sector of a run of exFAT directory sectors (kind
// 231), which they measure and summarise.
#pragma once

#include <cstdint>

#include "Base/Bytes.h"
#include "DiskScan/FoundFileInfo.h"

namespace validators {

// Bytes a FAT32 table candidate grows by while no end is seen, and its
// largest size (a larger table is not a FAT this scan can use).
constexpr std::uint32_t kFatTableReadStep = 0x7FFE00;
constexpr std::uint32_t kMaxFatTableBytes = 0x4000000;
// Steps in which an exFAT directory run is read.
constexpr std::uint32_t kExfatRunStep = 4096;

// Found with the size of the first FAT copy; NeedMore while the bytes seen
// hold no end; Invalid for anything that is not a FAT32 table.
ValidateResult ValidateFatTable(CFoundFileInfo& info, ByteView data, std::uint64_t dataLba);

// Reads the run in 4096-byte steps until its last sector is no directory
// sector or its last entry slot ends the directory, then stores the run's
// summary (an exfat::CExfatDirInfo) as the detail. Found, NeedMore or
// Invalid.
ValidateResult ValidateExfatDirRun(CFoundFileInfo& info, ByteView data, std::uint64_t dataLba);

}  // namespace validators
