// The MP4/MOV reassembly after the fragment scan: each validated moov's
// table of sample offsets is matched against the sample positions the scan
// collected; the shifts between file offsets and disk positions give the
// pieces of the video in file order. The videos and the photos the scan
// carved go into one pseudo partition, "VideoFile", which becomes the
// found-files model's carved-files record.
//
// Positions, offsets and shifts are signed 64-bit: a shift is a disk
// position less a file offset and may be negative.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "Base/PackedTime.h"
#include "Base/PartInfo.h"
#include "DiskScan/SectorInfo.h"
#include "DiskScan/Validators/VideoLists.h"

// One piece of an output file.
struct CVideoFrag {
    std::uint64_t startLba;
    std::uint64_t sectorCount;
};

// The records the reassembly works on, sorted by kind (copies; the details
// stay shared with the index).
struct VideoRecordSets {
    std::vector<CSectorInfo> ftyps, moovs, mdats;
    std::vector<CSectorInfo> ranges;     // 203 with result 5
    std::vector<CSectorInfo> pattern20;  // 204
    std::vector<CSectorInfo> pattern02;  // 205
    std::vector<CSectorInfo> pattern01;  // 206
};

using Positions = std::vector<std::int64_t>;

// Appends the "VideoFile" partition to `results`; true.
bool ReassembleVideos(std::vector<CPartInfo>& results);
// The empty "VideoFile" partition of the scanned device, its root nodes
// added (progress "ReassemVideo"); the MP4/MOV and MTS reassemblies fill it.
CPartInfo MakeVideoFilePart();
// The matching and the video nodes; the partition's named-node count.
std::uint32_t MatchMoovMdat(CPartInfo& part);
// The photo nodes; the partition's named-node count.
std::uint32_t AddFoundFilesToVideoPart(CPartInfo& part);

void CollectVideoRecords(const std::vector<CSectorInfo>& index, VideoRecordSets& sets);
void LogVideoRecord(const CSectorInfo& record);
// The absolute byte positions of the records' lists, sorted, without repeats.
void CollectDiskSampleOffsets(Positions& positions, const std::vector<CSectorInfo>& records);
// The moov's sample file offsets; a 32-bit offset that wrapped past 4 GiB
// (its table held 64-bit offsets) is unwrapped.
void CollectMoovSampleOffsets(Positions& offsets, const CVideoListArray* array);
// By the last sample offset, ascending (smaller videos first).
void SortMoovRecords(std::vector<CSectorInfo>& moovs);

bool MapMoovSamples(const Positions& m, const Positions& s, Positions& r);
bool MatchSampleRun(std::size_t c, const Positions& m, const Positions& s, std::size_t& found);
// Looks for `value` in s[from..]; true with its index when there.
bool FindOffsetFrom(const Positions& s, std::size_t from, std::int64_t value, std::size_t& found);
bool FillLeadingSamples(const Positions& m, Positions& r);
bool FillSampleGaps(Positions& r, const Positions& m);
void RemoveUsedOffsets(const Positions& r, Positions& s);

// Chooses the ftyp and mdat of the video whose first sample lies at file
// offset `x` and disk position `y`; true with their indexes.
bool ComputeMdatLba(const std::vector<CSectorInfo>& ftyps, const std::vector<CSectorInfo>& mdats,
                    const CSectorInfo& moov, std::int64_t x, std::int64_t y, std::size_t& ftypIndex,
                    std::size_t& mdatIndex);
// The pieces in file order and the file's real length; false when the
// mapping gives a piece that cannot be read back (empty, reversed or past
// `deviceEndLba`). Samples after `lastLocated` were not found on the device
// but given the shift of that one. `clusterBytes` is the cluster size of
// the volume the file lay on, 0 when not known: a cut between two samples
// then ends the first piece at the first sector boundary at or after the
// last sample under the first shift, else at the one cluster boundary
// between the two samples when there is exactly one. A moov-last file's
// moov that lies whole clusters after where its data ends was cut off from
// it, unless `readBytes` (when given) finds the bytes between a chain of
// boxes that ends at the moov: the padding ('free', 'skip') a camera
// writes there, which belongs to the whole file.
using DeviceByteReader = std::function<bool(std::int64_t position, std::span<std::byte> bytes)>;
bool BuildFragmentsFromMapping(const CSectorInfo& moov, const CSectorInfo& mdat, const CSectorInfo& ftyp,
                               const Positions& m, const Positions& r, std::size_t lastLocated,
                               std::uint64_t deviceEndLba, std::uint64_t clusterBytes, std::vector<CVideoFrag>& pieces,
                               std::uint64_t& fileSize, const DeviceByteReader& readBytes = {});
// Fills the node (cleared first): name, times, pieces as its extra block.
void BuildVideoFragList(const std::vector<CVideoFrag>& pieces, CFileNode& node, const CMoovDetail& moov,
                        std::uint64_t fileSize);

std::string MakeVideoFileName(std::uint64_t lba, PackedTime created);
std::string GetVideoFileExt();
// "0x<lba>.<extension>": a carved photo's name.
std::u16string PhotoNodeName(std::uint64_t lba, int typeId);
