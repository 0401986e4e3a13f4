/*
 * Turns the scan's sector records into the inputs of the FAT and exFAT lost-volume rebuilds and
 * wraps each rebuild as a post-scan step that reads through the scanned device's handle.
 * InstallLostVolumeRebuilds puts the two steps into the PostScanSteps seams. The exFAT step posts
 * its stage text before it builds its inputs, and returns before doing anything when the setting
 * is off.
 */
#include "DiskScan/LostVolumes.h"

#include "Base/Config.h"
#include "ParseFileSystem/ParseExfat/ExfatDirSummary.h"
#include "ParseFileSystem/ParseExfat/ExfatDiskSource.h"

std::vector<fat::FoundStructure> FatStructuresOf(const std::vector<CSectorInfo>& infos) {
    std::vector<fat::FoundStructure> out;
    out.reserve(infos.size());
    for (const CSectorInfo& r : infos) {
        fat::FoundStructure s;
        s.kind = r.typeId;
        s.result = r.result;
        s.lba = r.lba;
        s.size = r.size;
        // Only FAT directory records carry a directory detail; every other kind leaves `dir` at
        // its default.
        if (r.typeId == kSectorFatDir)
            s.dir = r.detailAs<fat::CFatDirSectorInfo>();
        out.push_back(s);
    }
    return out;
}

std::vector<exfat::CExfatDirInfo> ExfatSummariesOf(const std::vector<CSectorInfo>& infos) {
    std::vector<exfat::CExfatDirInfo> out;
    for (const CSectorInfo& r : infos) {
        // A record of another kind, or one without an exFAT detail, yields null here and is
        // skipped.
        const auto* d = r.typeId == kSectorExfatDir ? r.detailAs<exfat::CExfatDirInfo>() : nullptr;
        if (!d)
            continue;
        out.push_back(*d);
        out.back().lba = r.lba;  // the record's LBA is the one the scan read
        // The child count is capped at kExfatDirMaxChildren, so no summary claims more children
        // than the rebuild takes.
        out.back().childCount = std::min(out.back().childCount, exfat::kExfatDirMaxChildren);
    }
    return out;
}

std::vector<exfat::ExfatSignatureFile> ExfatSignatureFilesOf(const std::vector<CSectorInfo>& infos) {
    std::vector<exfat::ExfatSignatureFile> out;
    // Kept: carved types that validated as Found and belong to the heap-signature types; the size
    // is narrowed to 32 bits.
    for (const CSectorInfo& r : infos)
        if (r.typeId <= kLastCarvedTypeId && r.result == static_cast<std::uint8_t>(ValidateResult::Found) &&
            exfat::IsHeapSignatureType(r.typeId))
            out.push_back({r.typeId, r.lba, static_cast<std::uint32_t>(r.size)});
    return out;
}

void RebuildLostFatVolumesStep(std::vector<CPartInfo>& results, const CDiskHandle& disk,
                               std::vector<CSectorInfo>& infos, platform::StatusWord& state) {
    fat::DiskHandleSource source(disk);
    const std::vector<fat::FoundStructure> structures = FatStructuresOf(infos);
    // The structures are built first, so the rebuild works on its own list while the records stay
    // untouched.
    fat::RebuildLostFatVolumes(results, source, structures, state);
}

void FindLostExfatVolumesStep(std::vector<CPartInfo>& results, platform::StatusWord& state, CProgressInfo&,
                              const CDiskHandle& disk, std::vector<CSectorInfo>& infos) {
    if (GetSoftCfg("ParseFileSys") != "1")
        return;
    PostStageTexts("GetExfatPartInfo");
    exfat::DiskHandleSource source(disk);
    exfat::FindLostExfatVolumes(results, state, source, ExfatSummariesOf(infos), ExfatSignatureFilesOf(infos));
}

void InstallLostVolumeRebuilds(PostScanSteps& steps) {
    steps.rebuildLostFatVolumes = RebuildLostFatVolumesStep;
    steps.findLostExfatVolumes = FindLostExfatVolumesStep;
}
