// The deep scan's summary of a run of exFAT directory sectors: its kind,
// its times and cluster range, the size its sub-directories have (which
// gives away the cluster size) and up to 24 children whose type can be met
// again at a cluster's first sector. The lost-volume search works from
// these summaries alone.
#pragma once

#include <cstdint>
#include <string>

#include "Base/Bytes.h"
#include "ParseFileSystem/ParseExfat/ExfatDirInfo.h"

namespace exfat {

// Child type of a sub-directory.
constexpr std::uint8_t kChildDirType = 231;
// Children recorded at most for live and for deleted files (sub-directories
// up to kExfatDirMaxChildren).
constexpr std::uint32_t kMaxFileChildren = 18;
constexpr std::uint32_t kMaxDeletedFileChildren = 8;
// Name characters kept of one entry set.
constexpr std::size_t kMaxSummaryName = 259;

// The file types the scan recognises at their first sector and that a
// summary records: jpg, bmp, docx, xlsx, pptx, zip, rar, wav, mkv, chm.
bool IsHeapSignatureType(std::uint32_t typeId);
// The type of a name by its extension among those ten; 0 for any other.
std::uint8_t HeapSignatureTypeOfName(std::u16string_view name);

// One closed entry set of a directory, as ExfatNameTypeId records it.
struct ExfatSetValues {
    std::uint32_t dataLength = 0;   // low 32 bits of the valid data length
    PackedTime32 creationTime = 0;  // the stored summary's form
    bool directory = false;
    bool deleted = false;
    std::uint32_t firstCluster = 0;
};
void ExfatNameTypeId(CExfatDirInfo& summary, const ExfatSetValues& set, std::u16string_view name);

// Summarises the entries of `run` (whole 512-byte sectors from the run's
// first one) into `summary`, whose LBA the caller sets.
void SummariseExfatDir(ByteView run, CExfatDirInfo& summary);

}  // namespace exfat
