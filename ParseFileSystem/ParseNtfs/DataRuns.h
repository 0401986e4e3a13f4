// Decodes NTFS run lists (mapping pairs) into extents and encodes the single
// run that the log analysis gives a node. Run lists come from the medium:
// every run must lie inside the bytes given, and sparse runs are holes.
#pragma once

#include <cstdint>
#include <optional>

#include "Base/Bytes.h"
#include "Base/FileNode.h"
#include "Base/PartInfo.h"
#include "ParseFileSystem/DataRun.h"

namespace ntfs {

// Clears `runs` and decodes the mapping pairs: each header byte gives the
// byte counts of the run's length (low nibble) and signed offset (high
// nibble), each at most 8; a header of 0 ends the list, and so does a run
// whose bytes would pass the end of `bytes`. A run without offset bytes is
// sparse: a hole. A run whose length field is 0 (no length bytes, or a
// length of 0) or of 2^32 clusters or more ends the list too: no run is
// empty and no volume holds that many, so its length field is damaged.
// True when at least one run was decoded.
bool MappingPairsToRuns(ByteView bytes, DataRunList& runs);

// How much of a run list, as an attribute holds it, can be believed: the
// bytes of the runs before the first damaged one. Damage is a run whose
// length field is damaged (see above), a run whose bytes pass the end of
// `bytes` (the list has no end byte), and a run with a place outside the
// volume's `volumeClusters` clusters (before its start or past its end).
// Holes have no place: they are no damage, whatever their length.
struct RunListCheck {
    std::size_t soundBytes = 0;
    bool damaged = false;
};
RunListCheck CheckRunList(ByteView bytes, std::uint64_t volumeClusters);
// The clusters of the record's volume, by its boot sector; the most a
// cluster number can be when the record holds no NTFS boot sector (a volume
// rebuilt from found records, whose end is not known).
std::uint64_t VolumeClusters(const CPartInfo& part);

struct NonResidentHeader;
struct NtfsGeometry;

// Whether every run of a decoded list (cluster deltas, before
// RunsToSectors) that has a place lies wholly inside the volume's
// `volumeClusters` clusters.
bool RunsInsideVolume(const DataRunList& runs, std::uint64_t volumeClusters);
// Whether a decoded list can be the run list of the attribute whose header
// is given: its runs cover exactly the header's VCNs, those lie inside the
// allocated size, and every run with a place lies inside the volume. A list
// that cannot is damage; read as it stands it would send a reader past the
// volume or the attribute.
bool RunListFitsAttribute(const DataRunList& runs, const NonResidentHeader& header, const NtfsGeometry& volume);

// Fills each run's start LBA and sector count: LBA = partition start + the
// running sum of the cluster deltas × sectors per cluster (512-byte sectors).
// A run whose place falls before the volume or outside 64 bits becomes a hole.
void RunsToSectors(DataRunList& runs, std::uint64_t partStartLba, std::uint32_t sectorsPerCluster);
// The same with the record's start LBA and cluster size (its NTFS boot
// sector, or the copy of a volume rebuilt from found records); false when
// the record holds neither.
bool RunsToSectors(DataRunList& runs, const CPartInfo& part);

// Ends the list before the first run that reaches past the volume's last
// sector (an NTFS record with its sector count): such clusters are not the
// volume's, so they are never read, and a file whose data lay there is not
// whole. Holes have no place and stay.
void CutRunsAtVolumeEnd(DataRunList& runs, const CPartInfo& part);

// The largest compression unit read (4 MB); larger ones are damage, and
// their data is read as stored.
constexpr std::uint64_t kMaxCompressionUnitSectors = 8192;

// A node's run-list block: its mapping pairs (the node's startCluster
// bytes); for compressed data (kNodeCompressed) one byte after them, log2
// of the unit's clusters; then, for a stream whose initialized size is
// below its data size, both sizes (u64 each, the initialized one first);
// then, for a file with a reparse point, the point's tag (u32), which says
// whether its content may lie elsewhere (ContentElsewhere). The sizes count only while
// the second is still the node's size.
constexpr std::size_t kInitializedSizesBytes = 16;
constexpr std::size_t kReparseTagBytes = 4;

// Why a file with this reparse tag keeps its content out of its data
// stream, whose holes then stand for it: compressed by the system in a
// stream of its own (WOF, as its compact command and its compressed system
// files leave them), or stored online (the cloud files of a sync service,
// tags 0x9000x01A). Any other tag (0 is none) on a stream that holds no
// cluster (`dataHoldsClusters` false) while its size is not 0 keeps it
// elsewhere too: a deduplicated file's content lies in the volume's chunk
// store, a projected file's with its provider, and no file system writes
// a sized file of holes under a point that needs none. Nothing otherwise:
// the data stream is the content, and a hole in it is zeros.
std::optional<ContestReason> ContentElsewhere(std::uint32_t reparseTag, bool dataHoldsClusters = true);
// Appends the tag (not 0) to the node's run-list block when the node has runs.
void SetNodeReparseTag(CFileNode& node, std::uint32_t reparseTag);

// The extents of a node's run list, with LBAs; false when the node has no
// run list or it decodes to nothing. For a compressed node every run carries
// the unit's sector count. The list ends before a run past the volume's end.
// Past a stream's initialized size the system reads zeros: the runs after
// the cluster (or compression unit) it ends in become one hole, never read,
// and every run carries the size as its zeroFromByte. For a file whose
// content lies elsewhere (ContentElsewhere, by its tag and whether its run
// list, as the record gives it, holds a cluster), each hole within its size
// is contested for that reason: it holds none of the file's bytes.
bool GetNtfsNodeRuns(const CPartInfo& part, const CFileNode& node, DataRunList& runs);

// Encodes one run of `byteSize` bytes at `runLba` (whole clusters from the
// partition start) into `out` (16 bytes, zero-filled), giving in `length` 8
// or 16: the bytes a run list of this one run takes. False when the LBA lies
// before the partition or not on a cluster, when the size is 0, or when the
// run would take 16 bytes or more.
bool EncodeSingleRun(std::uint32_t sectorsPerCluster, std::uint64_t partStartLba, std::uint64_t runLba,
                     std::uint64_t byteSize, std::uint8_t (&out)[16], std::uint32_t& length);

// Replaces the node's run list by the one run of its start LBA and size.
bool SetNodeSingleRun(const CPartInfo& part, CFileNode& node);

}  // namespace ntfs
