// Recognises the file-system structures among the sectors that matched no
// signature: partition tables, boot sectors of NTFS, FAT16, FAT32 and exFAT,
// NTFS FILE and INDX records, FAT directory sectors and the GPT header.
#pragma once

#include <cstdint>

#include "Base/Bytes.h"

// 223 NTFS, 226 FAT16, 227 FAT32, 230 exFAT boot sector; 234 otherwise.
std::uint8_t GetBootSectorKind(ByteView sector);

// Kind 221-232 of a structure sector and true; 234 and false when the
// sector is none. A boot sector that is also a partition table counts as
// the table: 222, or 221 at LBA 0.
bool ClassifyStructureSector(ByteView sector, std::uint8_t& kind, std::uint64_t lba);

// A FILE record as the scan keeps it: 1024 bytes allocated, a plausible used
// size and first attribute.
bool IsFoundFileRecordSector(ByteView sector);
