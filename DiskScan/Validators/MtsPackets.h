// Camera transport-stream packets as the MTS fragment scan sees them: 192
// bytes each, a 4-byte arrival stamp and then a 188-byte transport packet
// that starts with the sync byte 0x47. A run is a stretch of packets whose
// continuity counters go on without a break for the four stream ids the
// scan follows (the program table, the camera's video, audio and a third
// stream); packets of other ids only need their sync byte. A packet without
// payload (a constant-bit-rate muxer's clock-only packets) repeats the
// counter of the payload before it, as the transport-stream standard has it.
//
// Every check reads packet headers in place from a window of at least
// kMtsWindowSpan bytes; nothing is copied.
#pragma once

#include <array>
#include <cstdint>

#include "Base/Bytes.h"

// The stream ids whose counters are followed, in the order of the counter
// arrays of CMtsRunInfo.
constexpr std::array<std::uint16_t, 4> kMtsPids = {0x0000, 0x1011, 0x1100, 0x1200};
constexpr int kMtsPidCount = 4;

constexpr std::uint32_t kMtsPacketBytes = 192;
constexpr std::uint32_t kMtsWindowPackets = 2048;
constexpr std::uint32_t kMtsWindowBytes = kMtsPacketBytes * kMtsWindowPackets;  // 0x60000
constexpr std::uint32_t kMtsWindowSectors = kMtsWindowBytes / 512;               // 0x300
// The bytes a check of a whole window reads: up to the last packet's header.
constexpr std::uint32_t kMtsWindowSpan = kMtsPacketBytes * (kMtsWindowPackets - 1) + 8;
// The shifts a run's first packet may have in its first sector.
constexpr std::array<std::uint32_t, 3> kMtsShifts = {0, 64, 128};
// A run that ends at least this far into a sector counts that sector.
constexpr std::uint32_t kMtsPartialSectorBytes = 320;

using MtsCounters = std::int32_t[kMtsPidCount];

// The index of a followed stream id, or -1.
int MtsPidIndex(std::uint16_t pid);

// The sectors from the start of `data` to the first sector that holds sync
// bytes at 4, 196 and 388, at 68, 260 and 452, or at 132, 324 and 516 from
// its first byte; all of its sectors when none does. A sector whose test
// needs bytes past the end of `data` is kept (not skipped) when the bytes
// there pass: the next block decides it.
std::uint64_t SkipToPacketSector(ByteView data);

// A window that starts a recording: its first byte 0 or 1, a payload-start
// program-table packet with counter 0 first, and all 2048 packets good with
// each followed id starting at counter 0. `last` gets the last counters.
bool IsMtsRunStart(ByteView window, MtsCounters& last);
// A window of 2048 good packets from its first byte, anywhere in a
// recording. `first` and `last` get the first and last counters (-1 for an
// id not seen).
bool IsMtsRunContinuation(ByteView window, MtsCounters& first, MtsCounters& last);
// Follows a run over the window's 2048 packets from `last`; an id seen for
// the first time in the run gets its first counter. True when all packets
// are good; otherwise `goodBytes` holds the bytes of the good packets before
// the first bad one.
bool FollowMtsRun(ByteView window, MtsCounters& last, MtsCounters& first, std::uint32_t& goodBytes);
// The good packets from the start of `from` with fresh counters, at most
// 2048; `first` and `last` get the counters seen (-1 for an id not seen).
std::uint32_t CountMtsRunPackets(ByteView from, MtsCounters& first, MtsCounters& last);
// Whether any followed id was seen.
bool AnyMtsPidSeen(const MtsCounters& counters);
