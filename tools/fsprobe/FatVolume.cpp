// fsprobe's adapters for FAT16 and FAT32 volumes.
#include "tools/fsprobe/FatVolume.h"

#include <array>

#include "Base/FoundFileServices.h"
#include "ParseFileSystem/ParseFat/FatBootSector.h"
#include "ParseFileSystem/ParseFat/FatNodeRuns.h"
#include "ParseFileSystem/ParseFat/FatVolume.h"

namespace fsprobe {

// The fixed 512-byte span is passed on as a byte view of the same sector; the FAT32 test below
// does the same.
bool fatIs16BootSector(std::span<const std::uint8_t, 512> s) {
    return fat::IsFat16BootSector(asBytes(s.data(), s.size()));
}

bool fatIs32BootSector(std::span<const std::uint8_t, 512> s) {
    return fat::IsFat32BootSector(asBytes(s.data(), s.size()));
}

// Unlike the exFAT adapter, this leaves openPath, displayName and deviceKind as MakeFatPartInfo
// sets them; modelCommand fills an empty openPath with the image itself. Every parse failure gives
// the one message "the parse failed".
bool fatParse(const std::string& image, std::uint64_t startLba, std::span<const std::uint8_t, 512> boot,
              CPartInfo& part, platform::StatusWord& status, std::string& error) {
    auto disk = fat::OpenSectorFile(image);
    if (!disk) {
        error = "cannot open " + image;
        return false;
    }
    fat::MakeFatPartInfo(part, asBytes(boot.data(), boot.size()), *disk, startLba);
    // fsprobe drives the parse itself: no edition setting decides here.
    if (!fat::ParseFatVolume(part, status, *disk)) {
        error = "the parse failed";
        return false;
    }
    return true;
}

bool fatNodeRuns(CPartInfo& part, std::uint32_t nodeId, DataRunList& runs) {
    // A null found-files service or an unknown id both give false instead of a dereference.
    CFileNode* node = foundFiles() ? foundFiles()->GetFileNode(part, nodeId) : nullptr;
    return node && fat::GetFatNodeRuns(part, runs, *node);
}

}  // namespace fsprobe
