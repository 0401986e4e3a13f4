// What reads have found a medium cannot give, kept per device path so that
// the views can mark a found file over it before anything reads that file:
// every sector a device said it could not read (ReadSectors notes them, the
// scan's reads and the parses' among them), and where each medium ends.
// A new scan forgets both, since by then the path may name another medium
// (a stick pulled and another put in).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "Base/DiskHandle.h"

// Notes the runs of sectors a read of the device at `path` lost. At most
// kMaxLostStretches separate stretches are kept per device: a disk that
// loses more is past telling its files apart, and the marks then miss some.
// True when a sector of them was not noted before.
bool NoteLostSectors(const std::string& path, std::span<const SectorRange> runs);
constexpr std::size_t kMaxLostStretches = 1u << 18;
// Whether a read found any sector of [lba, lba + sectors) of that device
// unreadable.
bool AnyLostSector(const std::string& path, std::uint64_t lba, std::uint64_t sectors);
// Rises whenever a sector is noted or everything is forgotten: what was
// judged from the notes at one value may be out of date at another. Never 0.
std::uint64_t LostSectorsVersion();

// Where a medium ends (MediumEnd, Base/DiskHandle.h): measured the first
// time it is asked for (MeasureMediumEnd; the answer is kept, also when the
// path cannot be opened), until everything is forgotten. Nothing when the
// path cannot be opened.
std::optional<MediumEnd> GetMediumEnd(const std::string& path);

// Forgets every note and every medium's end (a new scan begins).
void ForgetLostSectors();
