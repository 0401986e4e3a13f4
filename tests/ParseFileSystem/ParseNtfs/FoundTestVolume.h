// A volume whose boot sectors are lost, for the rebuild from found FILE
// records: a contiguous $MFT of a few hundred records with folders whose
// INDX blocks name their children (each folder a vote for the volume's
// start), files of spread sizes (their slack tells the cluster size), and
// the summaries the deep scan would keep of its records.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "NtfsBuilder.h"
#include "ParseFileSystem/ParseNtfs/FoundStretch.h"

namespace ntfs_test {

using ntfs::CFoundFileRecInfo;
using ntfs::FoundIndxRef;
using ntfs::FoundRecordList;

struct FoundVolumeSpec {
    std::uint8_t sectorsPerCluster = 8;
    std::uint64_t partStartLba = 10007;
    std::uint32_t folders = 5;      // each with its INDX block
    std::uint32_t children = 12;    // files per folder
    std::uint32_t rootFiles = 150;  // files in the root
    bool smallRootFiles = false;    // all of them resident
    std::uint64_t totalSectors = 0x100000;
    bool keepBootSector = false;
    // The root files before the folders in the $MFT, and the $MFT split
    // into two extents at this record (0: one extent; a cluster boundary),
    // the second far out: a first piece without a folder that can vote.
    bool rootFilesFirst = false;
    std::uint32_t mftSplitRecord = 0;
};

struct FoundTestVolume {
    FoundVolumeSpec spec;
    VolumeBuilder builder;
    std::uint64_t mftLba = 0;
    std::uint32_t lastRecord = 0;
    std::vector<std::uint32_t> folderRecords;
    std::vector<std::uint64_t> indxLbas;  // one per folder
    std::map<std::uint32_t, Bytes> contents;   // file record -> its bytes
    std::map<std::uint32_t, std::u16string> names;
    std::map<std::uint32_t, std::uint64_t> firstLbas;  // non-resident files: their first extent

    explicit FoundTestVolume(const FoundVolumeSpec& spec = {});
    std::string write(const std::string& name) const;
    // The volume written at `startLba` of a sparse image instead (its
    // records then lie `startLba - spec.partStartLba` sectors further on).
    std::string writeAt(const std::string& name, std::uint64_t startLba) const;

    // The summaries the scan keeps of the records it finds in the image
    // (records without a name give none), owned here.
    struct Summaries {
        std::vector<CFoundFileRecInfo> infos;
        FoundRecordList refs;
        ~Summaries();
    };
    void summarise(Summaries& out, std::uint64_t shift = 0) const;
    std::vector<FoundIndxRef> indxRefs() const;
};

// A 4096-byte INDX block listing the children {record, name} of `parent`,
// its sector tails protected by the update sequence as on disk.
Bytes indxBlock(std::uint32_t parent, const std::vector<std::pair<std::uint32_t, std::u16string>>& children);

}  // namespace ntfs_test
