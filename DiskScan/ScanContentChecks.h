// The content checks of the files the deep scan carves, made on the bytes
// the carve read anyway to find each file's end: a carved JPEG, PNG or ZIP
// found whole in the scan's data is copied and checked on the check workers
// while the scan goes on; the post-scan gives each carved file its verdict.
// A file the scan could not hand over (found past its data, larger than
// kMaxScanCheckBytes, or of a resumed scan) stays unchecked: the recovery,
// a preview or the results' check after the scan reads it then.
#pragma once

#include <cstdint>
#include <optional>

#include "Base/Bytes.h"
#include "Base/FileNode.h"
#include "DiskScan/FoundFileInfo.h"

// Files up to this size are checked during the scan.
constexpr std::uint64_t kMaxScanCheckBytes = 32u << 20;
// What the copies waiting for a check may hold at most.
constexpr std::size_t kMaxScanCheckHeldBytes = 16u << 20;

// Session start: forgets the verdicts of the last scan.
void BeginScanContentChecks();
// A candidate the validators just found (result Found), in `data` whose
// first sector is `dataLba`: queued for its check when its type calls for
// one and all its bytes are there. On the scan's handler thread.
void OfferScanContentCheck(const CFoundFileInfo& info, ByteView data, std::uint64_t dataLba);
// A file of a parsed volume as it stands (one whose bytes need no check)
// that starts at `lba` and holds `size` bytes: a carved file of that start
// and size most likely is that very file, whose check the post-scan gives
// from its extents instead (ShareCarvedContentChecks), so the scan spends no
// check on it. On a camera card nearly every carved photo is a live one.
void NoteLiveScanFile(std::uint64_t lba, std::uint64_t size);
// Session end: waits for the checks handed over (a stopped scan drops
// those not started) and ends the workers.
void FinishScanContentChecks(bool stopped);
// The verdict of the carved file of `typeId` at `lba`; nothing when it was
// not checked.
std::optional<ContentCheck> ScanContentCheckOf(std::uint64_t lba, std::int32_t typeId);
