// The signature matcher: a fixed decision tree over the first bytes of a
// 512-byte sector that names the file type whose header the sector holds,
// or one of the two file-system structures validated like files (the first
// sector of a FAT32 table, the first sector of a run of exFAT directory
// sectors). It runs for every sector of a deep scan, so each test compares
// 32-bit words first and nothing allocates. The order of the tests is part
// of the answer: where two tests could match, the earlier wins.
#pragma once

#include <cstdint>

#include "Base/Bytes.h"

// Type id of a file-type header (36-176), 228 (FAT32 table) or 231 (exFAT
// directory run); 234 and false when nothing matches. A sector shorter than
// 512 bytes matches nothing.
bool MatchSectorSignature(ByteView sector, int& type, std::uint64_t lba);

// The file type (36-176) whose header starts the 512-byte sector, or 0:
// the matcher's file headers alone, without its structure tests and with
// nothing remembered. A sector shorter than 512 bytes matches nothing.
int MatchFileHeader(ByteView sector);
// The type a file's first sector opens by its signature, markup included
// (which the scan takes only where no header matched); 0 for none.
int MatchFileStart(ByteView sector);

// The 8 bytes at 0 are one of the drawing-file versions AC1009 to AC1027
// followed by two zero bytes.
bool IsDwgVersionHeader(ByteView sector);

// The LBA of the last sector that passed an exFAT directory test: a
// directory sector right after it continues the run and is no new hit,
// unless that sector's last entry slot held the directory's end entry.
std::uint64_t LastExfatDirLba();
// Forgets the run; done at the start of every scan, so that a directory
// sector of one scan is never taken as the continuation of another's.
void ResetLastExfatDirLba();
